/*
 * Simulates a measurement fixture whose running state starts as a copy of a `Config`. While it is
 * plugged in, read and streaming, a timer sends one period of per-port volts, amps and temperature
 * words as frames. A second timer adds record sets to memory on its own clock until the memory is
 * full. `updateTimers` is the one place that starts or stops both timers, and every setter that
 * changes a period or a condition calls it.
 */
#include "SimFixture.h"

#include <algorithm>

namespace {
// The data rate code is used as a 1-based index, so code 3 gives 1000 ms.
constexpr int RatePeriodsMs[] = {200, 500, 1000, 2000, 5000, 10000, 30000, 60000}; // codes 1..8
constexpr int IntervalPeriodsMs[] = {100, 200, 500, 1000, 2000, 5000,
                                      10000, 30000, 60000, 120000, 300000, 600000}; // codes 0..11
// Volts and amps are clamped to 12 bits and temperature to 9, which leaves bit 15 free for the
// first-word flag.
constexpr quint16 VoltsMask = 0x0FFF;
constexpr quint16 TempMask = 0x01FF;
constexpr quint16 FirstWordFlag = 0x8000;

int portsFor(const SimFixture::Config& c)
{
    // Only 4 or 6 are taken from the config; any other value uses the port count of the board
    // named there.
    if (c.ports == 4 || c.ports == 6)
        return c.ports;
    return BoardOf(BoardNamed(std::string_view(c.boardName.constData(), std::size_t(c.boardName.size())))).ports;
}

QByteArray configMemoryFor(const SimFixture::Config& c)
{
    QByteArray memory = c.configMemory.left(SimFixture::ConfigMemoryBytes);
    // An unset memory gets a pattern in which every byte tells its address apart.
    for (int i = int(memory.size()); i < SimFixture::ConfigMemoryBytes; ++i)
        memory.append(char((i * 7 + 0x11) & 0xFF));
    return memory;
}
} // namespace

SimFixture::Config SimFixture::Config::combo()
{
    return Config{};
}

SimFixture::Config SimFixture::Config::rack()
{
    Config c;
    c.boardName = BoardName(ftyTallowenRack);
    c.productId = 0x5443;
    return c;
}

std::array<SimFixture::PortReading, SimFixture::MaxPorts> SimFixture::Config::defaultReadings()
{
    std::array<PortReading, MaxPorts> r{};
    for (int i = 0; i < MaxPorts; ++i)
        r[std::size_t(i)] = {quint16(0x0800 + 0x40 * i), quint16(0x0100 + 0x20 * i), quint16(60 + 5 * i)};
    return r;
}

std::array<SimFixture::CalTable, 4> SimFixture::Config::defaultCalTables()
{
    std::array<CalTable, 4> t{};
    for (int table = 0; table < 4; ++table)
        for (int i = 0; i < MaxPorts; ++i)
            t[std::size_t(table)][std::size_t(i)] = quint16(0x1000 * (table + 1) + 0x10 * i + 1);
    return t;
}

SimFixture::SimFixture() : SimFixture(Config{}) {}

SimFixture::SimFixture(Config config)
    : SimDevice(config.vendorId, config.productId, config.productName),
      factory_(std::move(config)),
      ports_(portsFor(factory_)),
      boardName_(factory_.boardName),
      serial_(factory_.serialNumber),
      dataRate_(factory_.dataRateCode),
      scale_(factory_.currentScale),
      readings_(factory_.readings),
      calTables_(factory_.calTables),
      standAloneCode_(factory_.standAloneCode),
      firmwareMajor_(factory_.firmwareMajor),
      firmwareMinor_(factory_.firmwareMinor),
      recording_(factory_.recording),
      memory_(factory_.recordCapacitySets),
      configMemory_(configMemoryFor(factory_)),
      upgradeClearsSerial_(factory_.upgradeClearsSerialNumber),
      streaming_(factory_.streaming),
      periodOverrideMs_(factory_.periodOverrideMs),
      recordPeriodOverrideMs_(factory_.recordPeriodOverrideMs),
      calibrateMs_(qMax(0, factory_.calibrateMs))
{
    connect(&streamTimer_, &QTimer::timeout, this, &SimFixture::streamTick);
    connect(&recordTimer_, &QTimer::timeout, this, &SimFixture::recordTick);
    addRecordSets(int(factory_.recordSets));
}

SimFixture::~SimFixture() = default;

int SimFixture::streamPeriodMs() const
{
    if (periodOverrideMs_ > 0)
        return periodOverrideMs_;
    // A code outside 1..8 streams once a second.
    return dataRate_ >= 1 && dataRate_ <= 8 ? RatePeriodsMs[dataRate_ - 1] : 1000;
}

int SimFixture::recordPeriodMs() const
{
    if (recordPeriodOverrideMs_ > 0)
        return recordPeriodOverrideMs_;
    // A code the fixture has no interval for still records, once a second.
    return standAloneCode_ <= 11 ? IntervalPeriodsMs[standAloneCode_] : 1000;
}

void SimFixture::setReading(int port, PortReading reading)
{
    // Ports past `ports_` are stored but never sent, and indexes outside 0..MaxPorts-1 are
    // ignored.
    if (port >= 0 && port < MaxPorts)
        readings_[std::size_t(port)] = reading;
}

QByteArray SimFixture::words(quint32 tick, int which) const
{
    QByteArray out;
    for (int i = 0; i < ports_; ++i) {
        const PortReading& r = readings_[std::size_t(i)];
        // `which` 0 is volts, 1 is amps and 2 is temperature; amps use the volts mask.
        const quint16 mask = which == 2 ? TempMask : VoltsMask;
        int value = which == 0 ? r.volts : which == 1 ? r.amps : r.temperature;
        if (factory_.wobble)
            value += int((tick + quint32(i)) % 3) - 1;
        // Out-of-range values are clamped, so volts of 5000 are sent as 0x0FFF and a negative
        // value as 0.
        auto word = quint16(std::clamp(value, 0, int(mask)));
        if (i == 0 && which != 1)
            word |= FirstWordFlag;
        simAppendWord(out, word);
    }
    return out;
}

QByteArray SimFixture::voltsWords(quint32 tick) const { return words(tick, 0); }
QByteArray SimFixture::ampsWords(quint32 tick) const { return words(tick, 1); }
QByteArray SimFixture::temperatureWords(quint32 tick) const { return words(tick, 2); }

void SimFixture::setStreaming(bool on)
{
    streaming_ = on;
    updateTimers();
}

void SimFixture::setStreamPeriodOverrideMs(int ms)
{
    periodOverrideMs_ = qMax(0, ms);
    updateTimers();
}

void SimFixture::setRecordPeriodOverrideMs(int ms)
{
    recordPeriodOverrideMs_ = qMax(0, ms);
    updateTimers();
}

void SimFixture::addRecordSets(int count)
{
    for (int i = 0; i < count; ++i) {
        // The set index serves as the tick, so each stored set's wobble follows its position;
        // adding stops at the first set the memory refuses.
        const quint32 t = memory_.setCount();
        if (!memory_.addSet(voltsWords(t), ampsWords(t), temperatureWords(t)))
            break;
    }
}

void SimFixture::setSilent(quint8 requestType, bool silent)
{
    if (silent)
        silent_.insert(requestType);
    else
        silent_.remove(requestType);
}

void SimFixture::setLateReply(quint8 requestType, int delayMs)
{
    if (delayMs < 0)
        lateReplies_.remove(requestType);
    else
        lateReplies_.insert(requestType, delayMs);
}

void SimFixture::stateChanged()
{
    updateTimers();
}

void SimFixture::updateTimers()
{
    const bool stream = isPlugged() && isBeingRead() && streaming_;
    // The timer restarts only when it is stopped or its period has changed, so repeated calls keep
    // its phase.
    if (stream && (!streamTimer_.isActive() || streamTimer_.interval() != streamPeriodMs()))
        streamTimer_.start(streamPeriodMs());
    else if (!stream)
        streamTimer_.stop();

    // It records on its own clock, whether a host is there or not; the timer runs only while
    // there is something to do.
    const bool record = recording_ && !memory_.isFull();
    if (record && (!recordTimer_.isActive() || recordTimer_.interval() != recordPeriodMs()))
        recordTimer_.start(recordPeriodMs());
    else if (!record)
        recordTimer_.stop();
}

void SimFixture::streamTick()
{
    // The endpoint still holds what was sent before: this period's readings are not sent.
    // Queueing them instead would let the stream run ahead of the host without bound.
    if (queuedReports() > 0) {
        ++skippedPeriods_;
        return;
    }
    // The tick advances only for periods that are actually sent, so skipped periods leave no gap
    // in the wobble pattern.
    const quint32 t = tick_++;
    QList<SimOutItem> items{
        {simEncodeFrame(simpkt::PKT_PORT_DATA, voltsWords(t)), true},
        {simEncodeFrame(simpkt::PKT_PORT_DATA, ampsWords(t)), true},
    };
    // With `textLineEvery` 3, ticks 2, 5, 8 and so on carry the text line between the amps and
    // temperature frames.
    if (factory_.textLineEvery > 0 && t % quint32(factory_.textLineEvery) == quint32(factory_.textLineEvery - 1))
        items.append({factory_.textLine + "\r\n", false});
    items.append({simEncodeFrame(simpkt::PKT_MISC_DATA, temperatureWords(t)), true});
    // These items queue behind the outbox, and the first one waits the reply delay.
    sendItems(items);
}

void SimFixture::recordTick()
{
    addRecordSets(1);
    // Once the memory fills, `updateTimers` stops the record timer.
    if (memory_.isFull())
        updateTimers();
}
