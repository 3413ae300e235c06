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
    formPICUpgrade = new TformPICUpgrade(formMain->link, formMain, formMain);
    formPICUpgrade->SetExeDir(options.exeDir);
    formPICUpgrade->ConfigTransfer.SetHost(formMain);
    formPICUpgrade->ConfigTransfer.SetExeDir(options.exeDir);
}

void DestroyForms()
{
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
