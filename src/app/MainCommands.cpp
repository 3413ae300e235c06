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
    if (!link.serial.SendPacket(TallowenHID, type, payload, length))
        return false;
    // From its next start the fixture reports the number it was sent: a save taken before
    // then is recorded under it. Only the characters its serial reply can carry count.
    if (type == PKT_SET_SERIAL_NUMBER) {
        std::string serial;
        for (int i = 0; i < length; ++i)
            if (payload[i] >= '0' && payload[i] <= 'z')
                serial.push_back(static_cast<char>(payload[i]));
        held_.serialSetInRun = serial;
    }
    return true;
}

void TformMain::SetSerialNumberStr(const std::string& text)
{
    FSerialNumberStr = text;
    // Only the fixture held is read, and its queue starts afresh when another is held: the
    // reply is its own.
    const std::string label = "S/N: ";
    held_.reportedSerial = text.rfind(label, 0) == 0 ? text.substr(label.size()) : text;
}

bool TformMain::AwaitFixtureSerialNumber()
{
    // A running handshake (below this command on the stack) cannot send its next attempt until
    // the command returns: its current attempt's time-out bounds the wait.
    const HidDeviceRef device = TallowenHID;
    if (!held_.reportedSerial && held_.handshakesRunning > 0 && device && !timerTimeOutExpired) {
        const WaitEnd end = WaitUntil(
            [this, &device] { return held_.reportedSerial || TallowenHID != device || timerTimeOutExpired; },
            options_.handshakeTimeOutMs);
        if (end == WaitEnd::Quit)
            return false;
    }
    // Another fixture held by now is not the one the command was chosen for.
    if (TallowenHID == device && held_.Identity())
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
        // The save ends as "fixture gone" when another is held meanwhile, so the fixture held
        // now is the one whose configuration is on disk. From here on it gets nothing
        // restored, and the watch for the fixture that comes back starts (its unplug comes
        // from the event loop, after this).
        if (SendToFixture(PKT_ENTER_BOOTLOADER, 0)) {
            held_.sentToBootloader = true;
            return_.SentToBootloader(saving);
        } else {
            config.TakeSaveLines(); // no upgrade window opens for them
        }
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
