// Fixture commands of the main menu: stand-alone mode, factory reset, calibration, firmware update.

#include "Main.h"

#include "DebugWindow.h"
#include "StandAlone.h"
#include "upgrade/PICUpgrade.h"
#include "platform/Dialogs.h"

bool TformMain::SendToFixture(std::uint8_t type, const std::uint8_t* payload, int length)
{
    if (!FixtureCommandAllowed())
        return false;
    return link.serial.SendPacket(TallowenHID, type, payload, length);
}

std::string TformMain::FixtureSerialNumber() const
{
    // Cleared when the fixture leaves and at each request, so it is the fixture held that said it.
    if (!TallowenHID || !link.dispatcher.SerialNumberReceived)
        return {};
    const std::string label = "S/N: ";
    return FSerialNumberStr.rfind(label, 0) == 0 ? FSerialNumberStr.substr(label.size()) : FSerialNumberStr;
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
    // Another fixture's configuration waits for it: this fixture's would have nowhere to go.
    if (const QString waiting = config.OtherFixtureWaitingText(); !waiting.isEmpty()) {
        ShowMessage(this, DialogKind::Error, waiting);
        return;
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
    const ConfigSaveRestore::Result saved = config.SaveConfigData(ConfigSaveRestore::ConfigSize);
    if (saved == ConfigSaveRestore::Result::OtherFixture) {
        ShowMessage(this, DialogKind::Error, config.OtherFixtureWaitingText());
        return;
    }
    if (saved != ConfigSaveRestore::Result::Done && saved != ConfigSaveRestore::Result::Kept)
        return;
    SendToFixture(PKT_ENTER_BOOTLOADER, 0);
}
