// Fixture commands of the main menu: stand-alone mode, factory reset, calibration.

#include "Main.h"

#include "StandAlone.h"
#include "platform/Dialogs.h"

void TformMain::SendToFixture(std::uint8_t type, std::uint8_t value)
{
    link.serial.SendPacket(TallowenHID, type, &value, 1);
}

void TformMain::subSetup_StandAloneClick()
{
    if (formStandAlone)
        formStandAlone->ShowModal();
}

void TformMain::subOptions_FactoryResetClick()
{
    SendToFixture(PKT_FACTORY_RESET, 0);
}

void TformMain::subCalibrateClick()
{
    if (ShowMessage(this, DialogKind::Confirmation,
                    "Remove all USB Tallowen Cells and install the shorting plugs, Press OK when ready",
                    DialogButtons::OkCancel, DialogResult::Ok)
        != DialogResult::Ok)
        return;
    SendToFixture(PKT_CALIBRATE, 0);
}
