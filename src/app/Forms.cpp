/*
 * Creates the program's windows in a fixed order and links a configuration save-and-restore object
 * between them: it works on the upgrade window's EEPROM buffer and console and is handed to the
 * main window. DestroyForms takes that object back from the main window first, then deletes the
 * windows in reverse order.
 */
#include "Forms.h"

#include "DebugWindow.h"
#include "HelpScreen.h"
#include "Main.h"
#include "StandAlone.h"
#include "upgrade/PICUpgrade.h"

TformMain* formMain = nullptr;
TformDebug* formDebug = nullptr;
TformHelp* formHelp = nullptr;
TformStandAlone* formStandAlone = nullptr;
TformPICUpgrade* formPICUpgrade = nullptr;

void CreateForms(const FormOptions& options)
{
    formMain = new TformMain(options);
    formDebug = new TformDebug();
    formDebug->SetSerialListDir(options.exeDir);
    formDebug->SetConsoleLineLimit(options.consoleLineLimit);
    formHelp = new TformHelp(options.exeDir);
    formStandAlone = new TformStandAlone(formMain);
    // The upgrade window is given the main window's link, so the main window must be created
    // first.
    formPICUpgrade = new TformPICUpgrade(formMain->link, formMain, formMain);
    formPICUpgrade->SetExeDir(options.exeDir);

    TformPICUpgrade* upgrade = formPICUpgrade;
    auto transfer = std::make_unique<ConfigSaveRestore>(
        upgrade->EEPROMMemory, [upgrade] { return upgrade->EEPROMMemIndex(); },
        [upgrade](int index) { upgrade->SetEEPROMMemIndex(index); });
    transfer->SetHost(formMain);
    transfer->SetExeDir(options.exeDir);
    transfer->SetUpgradeConsole([upgrade](const std::string& line) {
        // Lines reach the upgrade console only while that window is shown; otherwise they are
        // dropped.
        if (upgrade->isVisible())
            upgrade->AddConsoleLine(line);
    });
    upgrade->SetOpeningLines([] {
        // The transfer is looked up through the global at call time, so once DestroyForms has
        // cleared it this yields no lines.
        ConfigSaveRestore* t = formMain ? formMain->ConfigTransfer() : nullptr;
        return t ? t->TakeSaveLines() : std::vector<std::string>{};
    });
    formMain->SetConfigTransfer(std::move(transfer));
}

void DestroyForms()
{
    // It works on the upgrade window's buffer.
    if (formMain)
        formMain->SetConfigTransfer(nullptr);
    delete formPICUpgrade;
    formPICUpgrade = nullptr;
    delete formStandAlone;
    formStandAlone = nullptr;
    delete formHelp;
    formHelp = nullptr;
    delete formDebug;
    formDebug = nullptr;
    delete formMain;
    formMain = nullptr;
}
