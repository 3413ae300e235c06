// Fixture commands of the main menu: stand-alone mode, factory reset, calibration.

#include "Main.h"

#include "StandAlone.h"
#include "platform/Dialogs.h"

bool TformMain::SendToFixture(std::uint8_t type, const std::uint8_t* payload, int length)
{
    return link.serial.SendPacket(TallowenHID, type, payload, length);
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
