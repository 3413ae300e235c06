// The data file: start line, recordings started by the user or by a download, record lines;
// the data-rate menu and command.

#include "Main.h"

#include <QString>

#include <cmath>

#include "LocalTime.h"
#include "StandAlone.h"
#include "link/BigEndian.h"
#include "link/Boards.h"
#include "platform/Dialogs.h"

namespace {
const char* const DataFileName = "DataFile-Tallowen_Combo.csv";

struct RateItem {
    std::uint8_t code;
    float seconds;
};
constexpr RateItem RateItems[8] = {{1, 0.2f}, {2, 0.5f}, {3, 1.0f},  {4, 2.0f},
                                   {5, 5.0f}, {6, 10.0f}, {7, 30.0f}, {8, 60.0f}};

std::string ReadingText(float value)
{
    // Always a decimal point: the columns are read by other programs, whatever the locale.
    return QString::number(static_cast<double>(value), 'f', 5).toStdString();
}
} // namespace

std::string TformMain::RunTimeText(double seconds)
{
    // The value is first rounded to six significant digits, then that decimal number to
    // three decimals, half up: rounding the binary value once would write 0.502 for the
    // 0.5025 hours of 1809 seconds. From a million seconds on the six digits no longer hold
    // the whole number; the column then shows whole seconds rather than exponent notation.
    // Always a decimal point: a decimal comma would split the value into two columns.
    if (!std::isfinite(seconds))
        return "0.000";
    const bool negative = seconds < 0;
    const double magnitude = std::fabs(seconds);
    long long thousandths;
    if (magnitude >= 1e6) {
        thousandths = std::llround(magnitude) * 1000;
    } else {
        // "d.ddddde+XX": six significant digits, correctly rounded from the binary value.
        const QString sig = QString::number(magnitude, 'e', 5);
        const long long digits = sig.left(1).toLongLong() * 100000 + sig.mid(2, 5).toLongLong();
        const int exponent = sig.mid(sig.indexOf('e') + 1).toInt();
        // value = digits x 10^(exponent - 5); in thousandths: digits x 10^(exponent - 2)
        const int shift = exponent - 2;
        if (shift >= 0) {
            thousandths = digits;
            for (int i = 0; i < shift; ++i)
                thousandths *= 10;
        } else if (shift < -7) {
            thousandths = 0; // far below half a thousandth
        } else {
            long long divisor = 1;
            for (int i = 0; i < -shift; ++i)
                divisor *= 10;
            thousandths = (digits + divisor / 2) / divisor;
        }
    }
    const std::string sign = negative && thousandths != 0 ? "-" : "";
    return sign + std::to_string(thousandths / 1000) + "." + QString::number(thousandths % 1000).rightJustified(3, '0').toStdString();
}

void TformMain::StartDataFile()
{
    DataFile.setFailureHandler([this](const std::string& m) { ReportFileFailure(m); });
    DataFile.setFlushEachLine(true);
    if (!DataFile.open(DataFileName, TextFileWriter::Mode::Append))
        return;
    DataFile.writeLine("Program Start on " + LocalDateText() + " " + LocalTimeText() + " App Version: "
                       + VersionStr.toStdString());
    DataFile.writeLine("");
}

void TformMain::SetRunTimeCounter(std::int64_t value)
{
    FRunTimeCounter = value;
    RunTime = static_cast<double>(value) * static_cast<double>(DataCollectionRate);
}

void TformMain::WriteCollectionStart()
{
    // A file that failed before (a full disk, a folder in its place) may take text again; if
    // not, the user hears of it once for this recording.
    DataFile.retry();
    DataFile.writeLine("");
    DataFile.writeLine("Collection Started on " + LocalDateText() + " " + LocalTimeText() + " " + FSerialNumberStr
                       + " " + FFirmwareVerStr);
    std::string header = "secs,hours";
    for (int port = 1; port <= BoardOf(FFixtureType).ports; ++port)
        header += ",P" + std::to_string(port) + "V,P" + std::to_string(port) + "A";
    DataFile.writeLine(header);
}

void TformMain::WriteCollectionStop()
{
    DataFile.writeLine("");
    DataFile.writeLine("Collection Stopped on " + LocalDateText() + " " + LocalTimeText());
}

void TformMain::NUSBStartClick()
{
    if (!FFixtureConnected) {
        ShowMessage(this, DialogKind::Error, "Test fixture is not connected!");
        return;
    }
    FUSBRecordON = true;
    SetRunTimeCounter(0);
    WriteCollectionStart();
}

void TformMain::NUSBStopClick()
{
    WriteCollectionStop();
    FUSBRecordON = false;
}

void TformMain::DownLoadStarted()
{
    SbarInfoMsg("Download started", 0);
    FUSBRecordON = true;
    SetRunTimeCounter(0);
    WriteCollectionStart();
}

void TformMain::DownLoadStopped()
{
    NUSBStopClick();
    SbarInfoMsg("Download finished", 0);
}

void TformMain::WriteDataRecord()
{
    std::string line = RunTimeText(RunTime) + "," + RunTimeText(RunTime / 3600) + ",";
    const int ports = BoardOf(FFixtureType).ports;
    for (int i = 0; i < ports; ++i) {
        if (i > 0)
            line += ",";
        line += ReadingText(FVolts[i]) + "," + ReadingText(FAmps[i]);
    }
    // The count is that of the lines in the file: a line that was not written is not counted.
    if (DataFile.writeLine(line))
        SetRunTimeCounter(FRunTimeCounter + 1);
}

void TformMain::SendDataRate(std::uint8_t code, std::uint16_t value)
{
    std::uint8_t payload[3] = {code};
    WriteBE16(payload + 1, value);
    SendToFixture(PKT_DATA_RATE, payload, 3);
}

void TformMain::DataRateClick(int item)
{
    if (!FixtureCommandAllowed())
        return;
    SendDataRate(RateItems[item].code, 0);
    DataCollectionRate = RateItems[item].seconds;
}

void TformMain::subOptions_DownloadClick()
{
    if (formStandAlone)
        formStandAlone->btnGetDataClick();
}
