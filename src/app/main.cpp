// Tallowen Bench: start-up.
//   tallowen-bench               looks for a real fixture among the HID devices
//   tallowen-bench --simulate    runs against a simulated fixture (--board=rack for six ports)
//                                and, after its enter-bootloader command, its PIC18 HID bootloader;
//                                --serial=QX090777: the serial number it reports (a second
//                                fixture); --upgrade-clears-serial: an upgrade leaves it with a
//                                blank configuration memory and no serial number;
//                                --blank-neighbour: a new unit with a blank serial number is
//                                plugged in beside it

#include <QCommandLineParser>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <memory>

#include "Forms.h"
#include "Main.h"
#include "platform/Application.h"
#include "platform/HidapiController.h"
#include "platform/IniFile.h"
#include "sim/SimWorkbench.h"

namespace {
// The simulated fixture answers to the IDs the settings name, so a settings file made for a
// real fixture works unchanged; without them it keeps its own.
void AdoptConfiguredIds(SimFixture::Config& config, const QString& exeDir)
{
    try {
        IniFile ini(QDir(exeDir).filePath("TallowenX.INI"));
        const long long vid = StrToID(ini.ReadString("Setup", "Vendor ID", "0000"));
        const long long pid = StrToID(ini.ReadString("Setup", "USB Tallowen PID", "0000"));
        if (pid > 0 && pid <= 0xFFFF && vid >= 0 && vid <= 0xFFFF) {
            config.vendorId = static_cast<quint16>(vid);
            config.productId = static_cast<quint16>(pid);
        }
    } catch (const std::exception&) {
        // The main window reports a bad settings file itself.
    }
}
} // namespace

int main(int argc, char** argv)
{
    // Under a file-size limit (ulimit -f) the system would kill the program at the first write
    // past it, with its log cut mid-line and the recording lost. Ignored, such a write fails
    // like one to a full disk, which the files already report and outlive.
    std::signal(SIGXFSZ, SIG_IGN);
    Application app(argc, argv);
    app.processEvents();
    ApplyDarkStyle(app);
    SetApplicationTitle();

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption simulate("simulate", "Run against a simulated fixture instead of real hardware.");
    QCommandLineOption board("board", "Board of the simulated fixture: combo (4 ports) or rack (6 ports).", "board",
                             "combo");
    QCommandLineOption clearsSerial("upgrade-clears-serial",
                                    "The simulated fixture comes back from an upgrade with its configuration memory "
                                    "and its serial number blank.");
    QCommandLineOption serial("serial",
                              "Serial number the simulated fixture reports, 8 characters (default QX090001).",
                              "serial");
    parser.addOption(simulate);
    parser.addOption(board);
    parser.addOption(serial);
    QCommandLineOption blankNeighbour("blank-neighbour",
                                      "A second simulated fixture, a new unit with a blank serial number, is plugged "
                                      "in beside the first, which stays the one held.");
    parser.addOption(clearsSerial);
    parser.addOption(blankNeighbour);
    parser.process(app);
    const QByteArray simulatedSerial = parser.value(serial).toLatin1();
    // The fixture's serial-number reply carries exactly eight characters.
    if (parser.isSet(serial) && (simulatedSerial.size() != 8 || parser.value(serial).size() != 8)) {
        std::fprintf(stderr, "--serial takes exactly 8 characters, such as QX090777.\n");
        return 2;
    }

    const QString exeDir = QCoreApplication::applicationDirPath();
    std::unique_ptr<HidapiController> hidapi;
    std::unique_ptr<SimWorkbench> workbench;
    std::shared_ptr<SimFixture> neighbour;
    HidController* controller = nullptr;
    if (parser.isSet(simulate)) {
        SimFixture::Config config =
            parser.value(board).compare("rack", Qt::CaseInsensitive) == 0 ? SimFixture::Config::rack()
                                                                           : SimFixture::Config::combo();
        config.upgradeClearsSerialNumber = parser.isSet(clearsSerial);
        if (parser.isSet(serial))
            config.serialNumber = simulatedSerial;
        AdoptConfiguredIds(config, exeDir);
        workbench = std::make_unique<SimWorkbench>(config);
        // A real part takes about a second to restart as its bootloader and back; meanwhile a
        // fixture beside it is held and connects.
        workbench->setHandoverDelayMs(1200);
        if (parser.isSet(blankNeighbour)) {
            SimFixture::Config unit = config;
            unit.serialNumber = QByteArray(8, char(0xFF));
            unit.upgradeClearsSerialNumber = false;
            unit.configMemory = QByteArray(256, char(0x5A)); // told apart from the other at a glance
            neighbour = std::make_shared<SimFixture>(unit);
            workbench->controller().plug(neighbour);
            // Plugged in again after it, the first is listed last, and so held.
            workbench->fixture()->unplugNow();
            workbench->fixture()->plugBackIn();
        }
        controller = &workbench->controller();
    } else {
        hidapi = std::make_unique<HidapiController>();
        controller = hidapi.get();
    }

    FormOptions options;
    options.controller = controller;
    options.exeDir = exeDir;
    CreateForms(options);
    // exit() rather than the automatic quit: it also ends a handshake's wait or a modal
    // window that runs at the moment the user closes the main window.
    QObject::connect(formMain, &TformMain::closed, &app, [] { QCoreApplication::exit(0); });
    formMain->show();
    const int result = app.exec();
    DestroyForms();
    return result;
}
