// Fixture commands of the main menu: stand-alone mode, factory reset, calibration, firmware update.

#include "Main.h"

#include "DebugWindow.h"
#include "StandAlone.h"
#include "upgrade/PICUpgrade.h"
#include "platform/Dialogs.h"
#include "platform/NestedWait.h"

namespace {
const char* const SerialUnknownText =
    "Firmware Update refused: the fixture has not reported its serial number yet. Try again once it has connected.";
} // namespace

bool TformMain::SendToFixture(std::uint8_t type, const std::uint8_t* payload, int length)
{
    if (!FixtureCommandAllowed())
        return false;
    return link.serial.SendPacket(TallowenHID, type, payload, length);
}

std::optional<FixtureSerial> TformMain::FixtureSerialNumber() const
{
    // Only what the fixture held said of itself: another one plugged in meanwhile may be held now.
    if (!TallowenHID || TallowenHID != askedDevice_)
        return std::nullopt;
    if (link.dispatcher.SerialNumberReceived) {
        const std::string label = "S/N: ";
        return FixtureSerial::Reported(FSerialNumberStr.rfind(label, 0) == 0 ? FSerialNumberStr.substr(label.size())
                                                                              : FSerialNumberStr);
    }
    // It may be any fixture: not one that reports none, whose save may wait for it.
    if (handshakeFailed_)
        return FixtureSerial::Unknown();
    return std::nullopt;
}

bool TformMain::AwaitFixtureSerialNumber()
{
    // A running handshake (below this command on the stack) cannot send its next attempt until
    // the command returns: its current attempt's time-out bounds the wait.
    if (!link.dispatcher.SerialNumberReceived && handshakesRunning_ > 0 && TallowenHID && !timerTimeOutExpired) {
        const WaitEnd end = WaitUntil(
            [this] { return link.dispatcher.SerialNumberReceived || !TallowenHID || timerTimeOutExpired; },
            options_.handshakeTimeOutMs);
        if (end == WaitEnd::Quit)
            return false;
    }
    if (FixtureSerialNumber())
        return true;
    if (TallowenHID)
        SbarInfoMsg(SerialUnknownText, -1);
    return false;
}

bool TformMain::SendCalibrationStep(std::uint8_t type, const std::uint8_t* payload, int length)
{
    return link.serial.SendPacket(TallowenHID, type, payload, length);
}

bool TformMain::FixtureCommandAllowed()
{
    if (!formDebug || !formDebug->FactoryCalibrationActive)
        return true;
    SbarInfoMsg("Factory calibration running: command refused", -1);
    return false;
}

void TformMain::subSetup_StandAloneClick()
{
    if (formStandAlone)
        formStandAlone->ShowModal();
}

void TformMain::subOptions_FactoryResetClick()
{
    if (!FixtureCommandAllowed())
        return;
    SendToFixture(PKT_FACTORY_RESET, 0);
}

void TformMain::subCalibrateClick()
{
    if (!FixtureCommandAllowed())
        return;
    if (ShowMessage(this, DialogKind::Confirmation,
                    "Remove all USB Tallowen Cells and install the shorting plugs, Press OK when ready",
                    DialogButtons::OkCancel, DialogResult::Ok)
        != DialogResult::Ok)
        return;
    SendToFixture(PKT_CALIBRATE, 0);
}

void TformMain::subOptions_FWUpdateClick()
{
    if (!formPICUpgrade || !configTransfer_ || !FixtureCommandAllowed())
        return;
    ConfigSaveRestore& config = *configTransfer_;
    // Chosen again while its own save (or the restore of a connection) waits: refused.
    if (config.Busy())
        return;
    if (TallowenHID) {
        // Whose configuration this is decides what may be done with it and what waits.
        if (!AwaitFixtureSerialNumber())
            return;
        if (const QString refusal = config.UpdateRefusalText(); !refusal.isEmpty()) {
            ShowMessage(this, DialogKind::Error, refusal);
            return;
        }
    }
    if (ShowMessage(this, DialogKind::Confirmation, "This will place the Tallowen in the Firmware Update mode",
                    DialogButtons::OkCancel, DialogResult::Ok)
        != DialogResult::Ok)
        return;
    // The box's own loop may have let a restore start, or the fixture go.
    if (!TallowenHID || config.Busy())
        return;
    // Without its configuration safely on disk (saved now, or still waiting from before) the
    // fixture stays in normal operation.
    const HidDeviceRef saving = TallowenHID;
    const ConfigSaveRestore::Result saved = config.SaveConfigData(ConfigSaveRestore::ConfigSize);
    switch (saved) {
    case ConfigSaveRestore::Result::Done:
    case ConfigSaveRestore::Result::Kept:
        // Another fixture held by now has not had its configuration saved.
        if (TallowenHID != saving)
            return;
        ++bootloaderRequests_;
        SendToFixture(PKT_ENTER_BOOTLOADER, 0);
        return;
    case ConfigSaveRestore::Result::OtherFixture:
    case ConfigSaveRestore::Result::UnknownFixture:
        // Another fixture came in while the box was up.
        ShowMessage(this, DialogKind::Error, config.UpdateRefusalText());
        return;
    case ConfigSaveRestore::Result::SerialUnknown:
        SbarInfoMsg(SerialUnknownText, -1);
        return;
    default:
        return; // the save said why
    }
}
