#include "ConfigSaveRule.h"

WaitingSaveAction DecideWaitingSave(WaitingSave save, const std::string& recordedSerial, const FixtureSerial& fixture)
{
    const bool unknown = fixture.kind == FixtureSerial::Kind::UnknownForGood;
    const bool noNumber = fixture.kind == FixtureSerial::Kind::NoNumber;
    switch (save) {
    case WaitingSave::None:
        return {AtConnection::Nothing, AtFirmwareUpdate::DumpAndSave};
    case WaitingSave::Serial:
        // A fixture that reports none may be the one it came from, its serial number cleared
        // by the upgrade; another fixture's calibration would be wrong in this one.
        if (noNumber || (!unknown && fixture.number == recordedSerial))
            return {AtConnection::Restore, AtFirmwareUpdate::Keep};
        return {AtConnection::Keep, AtFirmwareUpdate::Refuse};
    case WaitingSave::NoSerial:
        if (noNumber)
            return {AtConnection::Restore, AtFirmwareUpdate::Keep};
        return {AtConnection::Keep, AtFirmwareUpdate::Refuse};
    case WaitingSave::NoRecord:
        return {AtConnection::Restore, AtFirmwareUpdate::Refuse};
    case WaitingSave::NotASave:
        return {AtConnection::Keep, AtFirmwareUpdate::Replace};
    }
    return {AtConnection::Keep, AtFirmwareUpdate::Refuse};
}
