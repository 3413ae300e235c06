// What the receive path hands to the command, stand-alone and upgrade windows.

#include "Main.h"

#include "DebugWindow.h"
#include "StandAlone.h"
#include "upgrade/PICUpgrade.h"

void TformMain::StandAloneSetDataRate(std::uint8_t code)
{
    if (formStandAlone)
        formStandAlone->SetDataRate(code);
}

void TformMain::StandAloneSetRecordCount(std::uint32_t count)
{
    if (formStandAlone)
        formStandAlone->SetRecordCount(count);
}

void TformMain::StandAloneSetFlashPtr(std::uint32_t ptr)
{
    if (formStandAlone)
        formStandAlone->SetFlashPtr(ptr);
}

void TformMain::UpdateCalData(const TCalData& data)
{
    if (formDebug)
        formDebug->UpdateCalData(data);
}

// The receive path hands calibrate replies over also while one is still owed to a stopped
// run, so that a late reply is used up there and not taken by the next run.
bool TformMain::FactoryCalibrationActive() const
{
    return formDebug && formDebug->FactoryCal.TakesReplies();
}

void TformMain::SetWaitingCalConfirmation()
{
    if (formDebug)
        formDebug->FactoryCal.CalibrateReplyReceived();
}

void TformMain::SetWaitingCalData()
{
    if (formDebug)
        formDebug->FactoryCal.TableReceived();
}

void TformMain::StoreEEPROMByte(std::uint8_t byte)
{
    if (!formPICUpgrade)
        return;
    formPICUpgrade->EEPROMMemory[static_cast<std::size_t>(formPICUpgrade->EEPROMMemIndex())] = byte;
    formPICUpgrade->SetEEPROMMemIndex(formPICUpgrade->EEPROMMemIndex() + 1);
}
