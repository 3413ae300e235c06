// How the simulated fixture answers each command it is sent.
#include "SimFixture.h"

#include "link/BigEndian.h"

namespace {
constexpr quint8 DownloadStarted = 1;
constexpr quint8 DownloadFinished = 2;

// Factory tables are stored under the code of the scale they were calibrated at.
int factoryTableForCode(quint8 code)
{
    switch (code) {
    case 0x10: return SimFixture::CalFactory1x;
    case 0x20: return SimFixture::CalFactory4x;
    case 0x30: return SimFixture::CalFactory8x;
    default: return -1;
    }
}
} // namespace

void SimFixture::handleOutputReport(const QByteArray& report)
{
    const std::optional<SimFrame> request = simDecodeRequest(report);
    if (!request) {
        ++malformed_;
        return;
    }
    requests_.append(*request);
    emit requestReceived(request->type, request->payload);
    if (unplugOn_.contains(request->type)) {
        unplugNow();
        return;
    }
    handleRequest(request->type, request->payload);
}

void SimFixture::reply(quint8 requestType, const QList<SimOutItem>& items)
{
    if (silent_.contains(requestType))
        return;
    if (loseReplies_ > 0) {
        --loseReplies_;
        return;
    }
    QList<SimOutItem> out = items;
    if (truncateTo_ && !out.isEmpty()) {
        out.first().bytes.truncate(*truncateTo_);
        truncateTo_.reset();
    }
    sendItems(out, replyDelayFor(requestType));
}

void SimFixture::reply(quint8 requestType, quint8 type, const QByteArray& payload)
{
    reply(requestType, QList<SimOutItem>{{simEncodeFrame(type, payload), true}});
}

void SimFixture::handleRequest(quint8 type, const QByteArray& payload)
{
    const auto byteAt = [&payload](int i) { return i < payload.size() ? quint8(payload[i]) : quint8(0); };

    if (type >= simpkt::PKT_CONFIG_BLOCK_FIRST && type <= simpkt::PKT_CONFIG_BLOCK_LAST) {
        takeConfigBlock(type, payload);
        return;
    }
    switch (type) {
    case simpkt::PKT_CONNECT: {
        if (!pendingSerial_.isEmpty()) {
            serial_ = pendingSerial_;
            pendingSerial_.clear();
        }
        QByteArray body(1, '\0');
        body.append(boardName_.left(simpkt::MaxPayload - 1));
        reply(type, type, body);
        break;
    }
    case simpkt::PKT_SERIAL_NUMBER:
        reply(type, type, serial_);
        break;
    case simpkt::PKT_FIRMWARE_VER:
        reply(type, type, simBytes({firmwareMajor_, firmwareMinor_}));
        break;
    case simpkt::PKT_API_LEVEL:
        reply(type, type, simBytes({factory_.apiUsb, factory_.apiBtle}));
        break;
    case simpkt::PKT_DATA_RATE:
        // A code it has no rate for leaves the rate in force; the reply tells which.
        if (byteAt(0) >= 1 && byteAt(0) <= 8)
            dataRate_ = byteAt(0);
        updateTimers();
        reply(type, type, simBytes({dataRate_, 0, 0}));
        break;
    case simpkt::PKT_CURRENT_SCALE:
        if (byteAt(0) <= 2)
            scale_ = byteAt(0);
        reply(type, type, QByteArray(1, char(scale_)));
        break;
    case simpkt::PKT_SET_CONFIG:
        standAloneCode_ = byteAt(0);
        memory_.erase();
        recording_ = true;
        updateTimers();
        break;
    case simpkt::PKT_GET_CONFIG: {
        QByteArray body = simBytes({standAloneCode_, 0, 0});
        simAppendLong(body, memory_.setCount());
        simAppendLong(body, memory_.pointer());
        reply(type, type, body);
        break;
    }
    case simpkt::PKT_RECORD_DATA: {
        QList<SimOutItem> items{{simEncodeFrame(simpkt::PKT_DOWNLOAD_STATE, QByteArray(1, char(DownloadStarted))), true}};
        for (const SimRecordMemory::Record& r : memory_.records())
            items.append({simEncodeFrame(simpkt::PKT_RECORD_DATA, QByteArray(1, char(r.kind)) + r.words), true});
        items.append({simEncodeFrame(simpkt::PKT_DOWNLOAD_STATE, QByteArray(1, char(DownloadFinished))), true});
        reply(type, items);
        break;
    }
    case simpkt::PKT_CALIBRATE:
        calibrate(byteAt(0));
        reply(type, type, QByteArray(1, '\0'));
        break;
    case simpkt::PKT_CAL_DATA: {
        const quint8 table = byteAt(0);
        if (table > CalFactory8x)
            break; // no such table: nothing to answer with
        QByteArray body;
        for (int i = 0; i < ports_; ++i)
            simAppendWord(body, calTables_[table][std::size_t(i)]);
        reply(type, type, body);
        break;
    }
    case simpkt::PKT_SET_CAL_DATA:
        storeCalTable(payload);
        break;
    case simpkt::PKT_FACTORY_RESET:
        restoreFactorySettings();
        break;
    case simpkt::PKT_FLASH_DUMP:
        dumpConfigMemory(type);
        break;
    case simpkt::PKT_SET_SERIAL_NUMBER:
        if (!payload.isEmpty())
            pendingSerial_ = payload.left(8);
        break;
    case simpkt::PKT_ENTER_BOOTLOADER:
        unplugNow();
        emit enteredBootloader();
        break;
    case simpkt::PKT_FLASH_TEST:
        answerFlashTest(byteAt(0));
        break;
    default:
        // The three test commands and anything unknown: recorded, not answered.
        break;
    }
}

int SimFixture::replyDelayFor(quint8 requestType) const
{
    if (lateReplies_.contains(requestType))
        return lateReplies_.value(requestType);
    // Calibrating takes the fixture a while; every other reply comes at once.
    if (requestType == simpkt::PKT_CALIBRATE && calibrateMs_ > 0)
        return calibrateMs_;
    return -1;
}

void SimFixture::answerFlashTest(quint8 source)
{
    // The fixture reports the test of a memory as a text line between its packets.
    const QByteArray memory = source == 0 ? "PIC" : source == 1 ? "SST" : "unknown";
    reply(simpkt::PKT_FLASH_TEST, QList<SimOutItem>{{"Flash test " + memory + " passed\r\n", false}});
}

void SimFixture::calibrate(quint8 scale)
{
    // With the shorting plugs fitted the offsets it measures depend on scale and port only.
    for (int i = 0; i < MaxPorts; ++i)
        calTables_[CalCurrent][std::size_t(i)] = quint16(0x0400 + 0x100 * qMin<int>(scale, 2) + 7 * i);
}

void SimFixture::storeCalTable(const QByteArray& payload)
{
    // Two forms: eight plain words for the table in use, or a scale code and one word per port
    // for a factory table. Anything else is not a table and is left alone.
    int table = -1;
    int first = 0;
    if (payload.size() == 16) {
        table = CalCurrent;
    } else if (payload.size() == 1 + 2 * ports_) {
        table = factoryTableForCode(quint8(payload[0]));
        first = 1;
    }
    if (table < 0)
        return;
    for (int i = 0; i < ports_; ++i) {
        const int at = first + 2 * i;
        calTables_[std::size_t(table)][std::size_t(i)] =
            ReadBE16(reinterpret_cast<const std::uint8_t*>(payload.constData()) + at);
    }
}

void SimFixture::restoreFactorySettings()
{
    // Serial number, factory tables and the recorded data survive a reset.
    dataRate_ = factory_.dataRateCode;
    scale_ = factory_.currentScale;
    standAloneCode_ = factory_.standAloneCode;
    calTables_[CalCurrent] = factory_.calTables[CalCurrent];
    recording_ = factory_.recording;
    updateTimers();
}
