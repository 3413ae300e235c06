#include "FactoryCalibration.h"

#include "link/BigEndian.h"
#include "link/Boards.h"
#include "link/PacketTypes.h"
#include "platform/NestedWait.h"

const char* FactoryCalibration::ScaleName(std::uint8_t scale)
{
    switch (scale) {
    case 0: return "8A";
    case 1: return "2A";
    default: return "1A";
    }
}

FactoryCalibration::Result FactoryCalibration::Run()
{
    if (!host_)
        return Result::NoFixture;
    if (FactoryCalibrationActive)
        return Result::Busy;
    FactoryCalibrationActive = true;
    host_->SetCalDataRequested(0);
    if (Result r = WaitForOwedReply(); r != Result::Completed)
        return Stop(r, 0);
    for (std::uint8_t scale = 0; scale <= 2; ++scale) {
        if (!CalibrateScale(scale))
            return Stop(NotWritten(), scale);
        if (Result r = WaitFor(WaitingCalConfirmation, bounds_.calibrateMs, Result::NoCalibrateReply);
            r != Result::Completed)
            return Stop(r, scale);
        if (!RequestTable())
            return Stop(NotWritten(), scale);
        if (Result r = WaitFor(WaitingCalData, bounds_.tableMs, Result::NoTable); r != Result::Completed)
            return Stop(r, scale);
        // A table that never reached the fixture must not end as a completed calibration.
        if (!StoreFactoryCalData(scale))
            return Stop(NotWritten(), scale);
    }
    FactoryCalibrationActive = false;
    return Result::Completed;
}

bool FactoryCalibration::CalibrateScale(std::uint8_t scale)
{
    host_->SetCurrentScale(scale);
    WaitingCalConfirmation = false;
    WaitingCalData = false;
    return host_->SendCalibrationPacket(PKT_CALIBRATE, &scale, 1);
}

bool FactoryCalibration::RequestTable()
{
    // A table that came before this scale's calibrate reply holds the old offsets: only the
    // answer to this request may become the factory table.
    WaitingCalData = false;
    const std::uint8_t current = 0;
    return host_->SendCalibrationPacket(PKT_CAL_DATA, &current, 1);
}

bool FactoryCalibration::StoreFactoryCalData(std::uint8_t scale)
{
    const int words = BoardOf(host_->FixtureType()).calWords;
    std::uint8_t payload[1 + 2 * 8] = {FactoryCode(scale)};
    const TCalData& table = host_->ActiveCalData();
    for (int i = 0; i < words; ++i)
        WriteBE16(payload + 1 + 2 * i, table[static_cast<std::size_t>(i)]);
    return host_->SendCalibrationPacket(PKT_SET_CAL_DATA, payload, 1 + 2 * words);
}

void FactoryCalibration::CalibrateReplyReceived()
{
    if (CalibrateReplyOwed) {
        CalibrateReplyOwed = false;
        return;
    }
    if (FactoryCalibrationActive)
        WaitingCalConfirmation = true;
}

void FactoryCalibration::TableReceived()
{
    if (FactoryCalibrationActive)
        WaitingCalData = true;
}

FactoryCalibration::Result FactoryCalibration::WaitForOwedReply()
{
    // The fixture replies to a calibrate request without saying which one it answers. Were a
    // new request sent while it still calibrates for the old one, the old reply would be taken
    // for the new and the table read in the middle of a calibration stored as factory table.
    if (!CalibrateReplyOwed)
        return Result::Completed;
    host_->ConsoleLine("Factory calibration: waiting for the reply to the last calibrate request");
    const WaitEnd end = WaitUntil([&] { return !CalibrateReplyOwed || !host_->FixtureHeld(); }, bounds_.calibrateMs);
    if (end == WaitEnd::Quit)
        return Result::Quit;
    // Not come within a second bound: the request is taken as lost.
    CalibrateReplyOwed = false;
    return Result::Completed;
}

FactoryCalibration::Result FactoryCalibration::NotWritten() const
{
    return host_->FixtureHeld() ? Result::NotSent : Result::NoFixture;
}

FactoryCalibration::Result FactoryCalibration::WaitFor(const bool& flag, int ms, Result onTimeOut)
{
    const WaitEnd end = WaitUntil([&] { return flag || !host_->FixtureHeld(); }, ms);
    if (end == WaitEnd::Quit)
        return Result::Quit;
    if (flag)
        return Result::Completed;
    if (!host_->FixtureHeld())
        return Result::NoFixture;
    return onTimeOut;
}

FactoryCalibration::Result FactoryCalibration::Stop(Result why, std::uint8_t scale)
{
    FactoryCalibrationActive = false;
    WaitingCalConfirmation = false;
    WaitingCalData = false;
    CalibrateReplyOwed = why == Result::NoCalibrateReply;
    const std::string at = std::string("Factory calibration stopped at the ") + ScaleName(scale) + " scale: ";
    switch (why) {
    case Result::NoCalibrateReply: host_->ConsoleLine(at + "no calibrate reply"); break;
    case Result::NoTable: host_->ConsoleLine(at + "no calibration table"); break;
    case Result::NoFixture: host_->ConsoleLine(at + "no fixture"); break;
    case Result::NotSent: host_->ConsoleLine(at + "a packet could not be sent"); break;
    default: break; // closing: nobody is left to read it
    }
    return why;
}
