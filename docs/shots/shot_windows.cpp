// Pictures of the program's windows for the README and the help page, as a user sees them:
// the program's real windows against the simulated six-port fixture and its bootloader, on
// the display the program runs on. Run by scripts/screenshot.sh on a virtual display:
//   shot_windows <folder> <firmware.hex>
// It walks the README's way through an upgrade and saves, in <folder>:
//   main-window.png        the readings once each port's five-sample average has filled
//   standalone-window.png  "Stand Alone Settings" after "Get Configuration"
//   upgrade-window.png     "Firmware Upgrade" after "Verify passed!"
//   command-window.png     the command window once the fixture is back and has its
//                          configuration again ("Config data restored")
//   help-window.png        the help page

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

#include "tests/app/ModalScript.h"
#include "app/DebugWindow.h"
#include "app/Forms.h"
#include "app/HelpScreen.h"
#include "app/Main.h"
#include "app/StandAlone.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/HidController.h"
#include "sim/SimWorkbench.h"

namespace {
QString folder;
int failures = 0;

void Save(QWidget* window, const char* name)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    const bool saved = window->grab().save(path);
    failures += saved ? 0 : 1;
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
}

bool ConsoleHas(const char* line)
{
    return formDebug->ConsoleLines().contains(QString::fromLatin1(line));
}

bool UpgradeIdle()
{
    return formPICUpgrade && formPICUpgrade->isVisible() && !formPICUpgrade->CommandRunning();
}

// A moment for a window to paint what it was just given.
bool After(qint64 ms)
{
    static QElapsedTimer since;
    static qint64 until = -1;
    if (until < 0) {
        since.start();
        until = ms;
    }
    if (since.elapsed() < until)
        return false;
    until = -1;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    Application app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: shot_windows <folder> <firmware.hex>\n");
        return 2;
    }
    ApplyDarkStyle(app);
    folder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString firmware = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QDir().mkpath(folder);

    // The program's files go to a folder of their own, with the help page beside them.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QFile settings(work.filePath("TallowenX.INI"));
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write("[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=$5442\r\n");
    settings.close();
    QFile::copy(QStringLiteral(TB_SOURCE_DIR "/src/app/Help.html"), work.filePath("Help.html"));

    SimFixture::Config fixture = SimFixture::Config::rack();
    fixture.vendorId = 0x1209;
    fixture.productId = 0x5442;
    fixture.recordSets = 1234;
    SimWorkbench bench(fixture);
    SetOpenFileResponder([firmware](const OpenFileRequest&) { return firmware; });
    SetDialogResponder([](DialogKind, const QString&, DialogButtons buttons) {
        return buttons == DialogButtons::YesNo ? DialogResult::Yes : DialogResult::Ok;
    });

    FormOptions options;
    options.controller = &bench.controller();
    options.exeDir = work.path();
    options.intervalMs = 50;
    CreateForms(options);
    QObject::connect(formMain, &TformMain::closed, &app, [] { QCoreApplication::exit(1); });
    formMain->show();

    // The averages restart at the connection; they are full once five packets of volts and
    // five of amps have come after it. The packets are counted in the fixture's reports as
    // they arrive (a frame may span two reports).
    bool connected = false;
    QByteArray received;
    QObject::connect(&bench.controller(), &HidController::deviceData, &app,
                     [&](HidDeviceRef, quint8, const QByteArray& data) {
                         if (connected)
                             received += data;
                     });
    const QByteArray portData("\xFF\xFF\x33", 3);

    Script s;
    s.onStuck = [] { QCoreApplication::exit(1); };
    s.when([] { return ConsoleHas("Connection complete"); }, [&] { connected = true; })
        // Six of each, so the last counted has been handled too.
        .when([&] { return received.count(portData) >= 12 && After(300); },
              [] {
                  Save(formMain, "main-window.png");
                  formStandAlone->show();
                  formStandAlone->btnGetCFG->click();
              })
        .when([] { return formStandAlone->labelRecordCount->text().endsWith("1234") && After(300); },
              [] {
                  Save(formStandAlone, "standalone-window.png");
                  formStandAlone->hide();
                  formHelp->ShowHelp();
              })
        .when([] { return After(500); },
              [] {
                  Save(formHelp, "help-window.png");
                  formHelp->hide();
                  formMain->subOptions_FWUpdate->trigger();
              })
        .when(UpgradeIdle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(UpgradeIdle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when([] { return UpgradeIdle() && formPICUpgrade->ConsoleLines().contains("Verify passed!") && After(300); },
              [] {
                  Save(formPICUpgrade, "upgrade-window.png");
                  formPICUpgrade->tbtnClose->click();
              })
        .when([] { return ConsoleHas("Config data restored"); }, [] { formDebug->show(); })
        .when([] { return After(300); },
              [] {
                  Save(formDebug, "command-window.png");
                  QCoreApplication::exit(failures == 0 ? 0 : 1);
              });
    const int result = app.exec();
    DestroyForms();
    return s.finished() ? result : 1;
}
