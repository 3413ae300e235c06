// Port readings: conversion, five-sample averaging, gauges and temperature labels, the fixture
// type's layout and the current scale.

#include "Main.h"

#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>

#include <cmath>

#include "link/Boards.h"
#include "platform/SegmentGauge.h"

namespace {
// Readings are multiplied in extended precision and stored as single, as the fixture's
// makers calibrated against.
constexpr long double VoltsPerCount = 57.3L / 4096.0L;
// Temperature counts are masked to nine bits (0 to 511), so the highest reading is 511 x 0.48 =
// 245.28 °C.
constexpr long double CelsiusPerCount = 0.48L;
// Outer window widths used by ApplyWindowWidth: the cell width for boards of at most four ports,
// the rack width for more.
constexpr int CellWidth = 544;
constexpr int RackWidth = 810;

// The product is formed in long double and narrowed to float once, e.g. 4095 counts x 57.3/4096
// gives about 57.286 V.
float Convert(unsigned counts, long double factor)
{
    return static_cast<float>(static_cast<long double>(counts) * factor);
}
} // namespace

// Sums every slot and divides by five however many readings have arrived; after ResetAveraging
// zeroes the slots, a first reading of 10 V shows as 2 V and climbs to 10 V over five frames.
float TformMain::AverageOf(const TAvgPortData& values)
{
    float sum = 0;
    for (float v : values)
        sum = sum + v;
    return static_cast<float>(static_cast<long double>(sum) / 5.0L);
}

// Called at the end of each handshake, so readings taken before it do not blend into the new
// connection's averages.
void TformMain::ResetAveraging()
{
    AveragingIndexAmps = 0;
    AveragingIndexVolts = 0;
    for (auto& w : PortVolts)
        w.fill(0);
    for (auto& w : PortAmps)
        w.fill(0);
}

void TformMain::SetVolts(int port, float value)
{
    const int i = port - 1;
    // Port is 1-based. The slot advances only after port MaxPorts is written, so all ports of one
    // frame share one slot; DecodePortData writes ports in ascending order to keep this.
    PortVolts[i][AveragingIndexVolts] = value;
    FVolts[i] = AverageOf(PortVolts[i]);
    segPortVolts[i]->setValue(FVolts[i]);
    if (port == MaxPorts)
        AveragingIndexVolts = static_cast<std::uint8_t>((AveragingIndexVolts + 1) % 5);
}

void TformMain::SetAmps(int port, float value)
{
    const int i = port - 1;
    PortAmps[i][AveragingIndexAmps] = value;
    FAmps[i] = AverageOf(PortAmps[i]);
    // The gauge shows milliamps: an average of 0.25 A is set as 250.
    segPortAmps[i]->setValue(static_cast<double>(FAmps[i]) * 1000.0);
    if (port == MaxPorts)
        AveragingIndexAmps = static_cast<std::uint8_t>((AveragingIndexAmps + 1) % 5);
}

void TformMain::DecodePortData(const TPortData& data)
{
    // Bit 15 of the first word marks a voltage frame; the low twelve bits of each word are the
    // counts. Only current frames write a data record, carrying the latest averaged volts beside
    // them.
    if (data[0] & 0x8000) {
        for (int port = 1; port <= MaxPorts; ++port)
            SetVolts(port, Convert(data[port - 1] & 0x0FFF, VoltsPerCount));
        return;
    }
    for (int port = 1; port <= MaxPorts; ++port)
        SetAmps(port, Convert(data[port - 1] & 0x0FFF, varAmpsConversion));
    if (FUSBRecordON)
        WriteDataRecord();
}

void TformMain::DecodeMiscData(const TPortData& data)
{
    // Misc frames without bit 15 carry no temperatures and are ignored.
    if (!(data[0] & 0x8000))
        return;
    for (int port = 1; port <= MaxPorts; ++port)
        SetTemperature(port, Convert(data[port - 1] & 0x01FF, CelsiusPerCount));
}

QString TformMain::TemperatureText(float celsius)
{
    // Three significant digits at most, and exactly one decimal: one rounding, at whichever
    // of the two is coarser (100.32 -> 100.0, 49.92 -> 49.9, 0.48 -> 0.5).
    const double v = celsius;
    // Digits before the point: 100.32 gives floor(2.001) + 1 = 3, so decimals = min(1, 0) = 0 and
    // it rounds to 100; below 1 it counts 0 digits and keeps one decimal.
    const int intDigits = std::fabs(v) >= 1.0 ? static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1 : 0;
    const int decimals = std::min(1, 3 - intDigits);
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(v * scale) / scale;
    // The thousands separator of the locale is removed, so 1234.5 shows without one.
    return QLocale().toString(rounded, 'f', 1).remove(QLocale().groupSeparator()) + QString::fromUtf8("\u00B0C");
}

void TformMain::SetTemperature(int port, float value)
{
    FTemperature[port - 1] = value;
    QLabel* label = labelTemperature[port - 1];
    label->setText(TemperatureText(value));
    // Above 50 °C the label turns red, otherwise dark green; the palette is replaced only when the
    // colour changes.
    const QColor colour = value > 50.0f ? QColor(Qt::red) : QColor(0, 128, 0);
    if (label->palette().color(QPalette::WindowText) != colour) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }
}

void TformMain::SetTempInCelsius(bool on)
{
    FTempInCelsius = on;
    for (int port = 1; port <= MaxPorts; ++port)
        SetTemperature(port, FTemperature[port - 1]);
}

void TformMain::SetFixtureType(TFixtureType type)
{
    FFixtureType = type;
    SetupScreen(type);
}

void TformMain::SetupScreen(TFixtureType type)
{
    const int ports = BoardOf(type).ports;
    // Group boxes 0 to 3 stay visible; only those from the fifth port on follow the board's port
    // count.
    for (int i = 4; i < MaxPorts; ++i)
        gboxPort[i]->setVisible(i < ports);
    FMaxPortsDisplayed = ports;
    ApplyWindowWidth();
}

void TformMain::ApplyWindowWidth()
{
    // The width is the outer one, frame included; only the first two columns fit into the
    // narrow one. The frame is known once the window is shown, so showing applies it again.
    const int frame = frameGeometry().width() - geometry().width();
    // For example, with a 16-pixel frame a rack board gets 810 - 16 = 794.
    const int width = (BoardOf(FFixtureType).ports > 4 ? RackWidth : CellWidth) - frame;
    setFixedSize(width, 518 + menuBar()->sizeHint().height());
}

void TformMain::SetCurrentScale(std::uint8_t scale)
{
    static const struct {
        double amps;
        const char* text;
    } scales[] = {{8.8, "Scale is set to 8A"}, {2.2, "Scale is set to 2A"}, {1.1, "Scale is set to 1A"}};
    if (scale > 2)
        return;
    FCurrentScale = scale;
    // Amps per count, e.g. 8.8 / 4096 is about 0.00215 A on the 8A scale; a code above 2 leaves
    // the previous factor.
    varAmpsConversion = static_cast<float>(scales[scale].amps / 4096);
    SbarInfoMsg(scales[scale].text, 0);
}

void TformMain::AmpScaleChg(std::uint8_t code)
{
    SendToFixture(PKT_CURRENT_SCALE, code);
}

void TformMain::ScaleClick(std::uint8_t code)
{
    if (!FixtureCommandAllowed())
        return;
    // The scale is applied locally before the command goes to the fixture.
    SetCurrentScale(code);
    AmpScaleChg(code);
}
