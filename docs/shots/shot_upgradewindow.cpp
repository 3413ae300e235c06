// Picture of the firmware upgrade window for the README, as a user sees it after "Verify
// passed!": the program's real windows against the simulated bootloader, driven through the
// upgrade window's own buttons, the demo firmware opened through the file dialog's place.
// Run by scripts/screenshot.sh --upgrade on a virtual display:
//   shot_upgradewindow <picture.png> <firmware.hex>

#include <QDir>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

#include "tests/app/ModalScript.h"
#include "app/Forms.h"
#include "app/Main.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "sim/SimWorkbench.h"

namespace {
bool Idle()
{
    return formPICUpgrade && formPICUpgrade->isVisible() && !formPICUpgrade->CommandRunning();
}

bool ConsoleHas(const char* line)
{
    return formPICUpgrade->ConsoleLines().contains(QString::fromLatin1(line));
}
} // namespace

int main(int argc, char** argv)
{
    Application app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: shot_upgradewindow <picture.png> <firmware.hex>\n");
        return 2;
    }
    ApplyDarkStyle(app);
    const QString picture = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString firmware = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();

    // The program's files go to a folder of their own.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QFile settings(work.filePath("TallowenX.INI"));
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write("[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=$5442\r\n");
    settings.close();

    SimFixture::Config fixture = SimFixture::Config::combo();
    fixture.vendorId = 0x1209;
    fixture.productId = 0x5442;
    SimWorkbench bench(fixture);
    bench.startInBootloader();
    SetOpenFileResponder([firmware](const OpenFileRequest&) { return firmware; });

    FormOptions options;
    options.controller = &bench.controller();
    options.exeDir = work.path();
    options.intervalMs = 50;
    CreateForms(options);
    QObject::connect(formMain, &TformMain::closed, &app, [] { QCoreApplication::exit(1); });
    formMain->show();

    int result = 1;
    Script s;
    s.onStuck = [] { QCoreApplication::exit(1); };
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when([] { return Idle() && ConsoleHas("Verify passed!"); },
              [&] {
                  // A moment for the window to paint its last line.
                  QTimer::singleShot(300, [&] {
                      result = formPICUpgrade->grab().save(picture) ? 0 : 1;
                      std::printf("%s %s\n", result == 0 ? "saved" : "could not save", qPrintable(picture));
                      formPICUpgrade->Close();
                      QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
                  });
              });
    app.exec();
    DestroyForms();
    return result;
}
