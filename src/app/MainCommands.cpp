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
    if (!formPICUpgrade || !FixtureCommandAllowed())
        return;
    ConfigSaveRestore& config = formPICUpgrade->ConfigTransfer;
    // Chosen again while its own save (or the restore of a connection) waits: refused.
    if (config.Busy())
        return;
    if (ShowMessage(this, DialogKind::Confirmation, "This will place the Tallowen in the Firmware Update mode",
                    DialogButtons::OkCancel, DialogResult::Ok)
        != DialogResult::Ok)
        return;
    // The box's own loop may have let a restore start, or the fixture go.
    if (!TallowenHID || config.Busy())
        return;
    formPICUpgrade->SetEEPROMMemIndex(0);
    const std::uint8_t dumpRequest[2] = {0, 0}; // memory source 0, index 0
    SendToFixture(PKT_FLASH_DUMP, dumpRequest, 2);
    // Without its configuration safely on disk the fixture stays in normal operation.
    if (config.SaveConfigData(ConfigSaveRestore::ConfigSize) != ConfigSaveRestore::Result::Done)
        return;
    SendToFixture(PKT_ENTER_BOOTLOADER, 0);
}
