#include "ConfigSaveRule.h"

WaitingSaveAction DecideWaitingSave(WaitingSave save, const std::string& recordedSerial, const FixtureIdentity& fixture)
{
    switch (save) {
    case WaitingSave::None:
        return {AtConnection::Nothing, AtFirmwareUpdate::DumpAndSave};
    case WaitingSave::Serial:
        // Its upgrade may have cleared the serial number of the fixture that came back; any
        // other fixture reporting none may be a new unit beside it.
        if (fixture.Reports(recordedSerial)
            || (fixture.cameBack && fixture.serial == FixtureIdentity::Serial::None))
            return {AtConnection::Restore, AtFirmwareUpdate::Keep};
        return {AtConnection::Keep, AtFirmwareUpdate::Refuse};
    case WaitingSave::NoSerial:
    case WaitingSave::UnknownSerial:
        // Nothing but coming back tells this fixture from another new unit.
        if (fixture.cameBack)
            return {AtConnection::Restore, AtFirmwareUpdate::Keep};
        return {AtConnection::Keep, AtFirmwareUpdate::Refuse};
    case WaitingSave::NoRecord:
        return {AtConnection::Restore, AtFirmwareUpdate::Refuse};
    case WaitingSave::NotASave:
        return {AtConnection::Keep, AtFirmwareUpdate::SetAside};
    }
    return {AtConnection::Keep, AtFirmwareUpdate::Refuse};
}
