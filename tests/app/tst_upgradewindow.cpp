// The firmware upgrade window, driven through its own controls against the simulated
// fixture and its simulated PIC18 bootloader on one controller, with the program's real
// windows around it.
//
// The window is modal: once it is up, the test's own waits sit inside its loop until it
// closes. So what a user does in it is a Script of steps (ModalScript.h); the test checks what
// the steps recorded after the window has closed.

#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "AppHarness.h"
#include "ModalScript.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "sim/SimWorkbench.h"
#include "upgrade/PICUpgrade.h"
#include "upgradecore/BootProtocol.h"

namespace {
constexpr int Wait = 10000;
const QString DemoHex = QStringLiteral(TB_DEMO_HEX);

const QStringList Connected = {"Device bootloader connected..."};
const QStringList ProgramLines = {
    "Erase Device...Please be patient", "Erase Complete!", "Program Device...Please be patient", "Program Complete!",
    "Beginning verify, please wait.....", "Downloaded PIC Data", "Verify passed!"};

bool WindowUp()
{
    return formPICUpgrade && formPICUpgrade->isVisible();
}

QStringList UpgradeConsole()
{
    return formPICUpgrade->ConsoleLines();
}

bool UpgradeConsoleHas(const QString& line)
{
    return UpgradeConsole().contains(line);
}

// The window is up and its connection has been tried.
bool Idle()
{
    return WindowUp() && !formPICUpgrade->CommandRunning();
}

// Opens the HEX file the dialog answers with, chooses Program and, once Program has ended,
// keeps the console's lines in `lines` and closes the window.
void OpenProgramThenClose(QStringList& lines)
{
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when(Idle, [&] {
            lines = UpgradeConsole();
            formPICUpgrade->Close();
        });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The image of the program region from the HEX file: $FF where the file gives nothing.
QByteArray ExpectedProgramRegion(const SimBootloader::Profile& profile)
{
    const SimBootloader::Region& r = profile.program();
    QByteArray image(int(r.length), char(0xFF));
    quint32 base = 0;
    for (const QByteArray& raw : ReadAll(DemoHex).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.size() < 11)
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        const int count = quint8(bytes[0]);
        const quint32 address = quint32(quint8(bytes[1])) << 8 | quint8(bytes[2]);
        const int type = quint8(bytes[3]);
        if (type == 4)
            base = (quint32(quint8(bytes[4])) << 8 | quint8(bytes[5])) << 16;
        if (type != 0)
            continue;
        for (int i = 0; i < count; ++i) {
            const quint32 a = base + address + quint32(i);
            if (a >= r.start && a < r.end())
                image[int(a - r.start)] = bytes[4 + i];
        }
    }
    return image;
}

// A workbench of the fixture and its bootloader, and the program's windows on it.
struct Bench {
    // The part starts in its bootloader unless `inBootloader` is false.
    explicit Bench(SimBootloader::Profile profile = SimBootloader::Profile::standard(), bool inBootloader = true)
        : bench(AppHarness::fixtureConfig(), std::move(profile))
    {
        h.writeFixtureSettings();
        if (inBootloader)
            bench.startInBootloader();
        SetOpenFileResponder([this](const OpenFileRequest& r) {
            dialogs.append(r);
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
    }
    ~Bench() { SetOpenFileResponder({}); }

    void start(const std::function<void(TformPICUpgrade&)>& setUp = {})
    {
        h.startOn(bench.controller());
        if (setUp)
            setUp(*formPICUpgrade);
    }
    SimBootloader& boot() { return *bench.bootloader(); }

    SimWorkbench bench; // outlives the windows
    AppHarness h;
    QList<OpenFileRequest> dialogs;
    QStringList answers;
};
} // namespace

class UpgradeWindowTest : public QObject {
    Q_OBJECT
private slots:
    void layoutAndTexts();
    void wholeUpgradeAsAUserDoesIt();
    void upgradeThatClearsTheSerialNumberKeepsTheConfiguration();
    void blankNeighbourNeverTakesTheSave_data();
    void blankNeighbourNeverTakesTheSave();
    void neighbourPulledDuringTheUpgrade_data();
    void neighbourPulledDuringTheUpgrade();
    void heldNeighbourPulledKeepsTheBootloadersHalfReply();
    void openDialogAndItsFolder();
    void folderNotRememberedStillImports_data();
    void folderNotRememberedStillImports();
    void openFailuresLeaveNoGoodImport_data();
    void openFailuresLeaveNoGoodImport();
    void deviceInfoTexts();
    void extendedDeviceInfoTexts();
    void infoRepliesThatNeverCome_data();
    void infoRepliesThatNeverCome();
    void eraseThatNeverEnds();
    void connectionThatFails();
    void unplugEndsTheWaitAtOnce_data();
    void unplugEndsTheWaitAtOnce();
    void closingEndsTheRunningCommand();
    void otherCommandsRefusedDuringAWait();
    void unusablePacketSizeNeverCostsTheApplication_data();
    void unusablePacketSizeNeverCostsTheApplication();
    void openSaysWhatProgramWouldNotWrite();
    void fileCutShortIsNamedAfterItsImport();
    void lateReadBackReplyIsNotTakenForAnotherBlock();
};

void UpgradeWindowTest::layoutAndTexts()
{
    Bench b;
    b.start();
    QStringList options, bar, hints;
    bool greyAtStart = false, tickMatchesPicture = false, noScrollBars = false, readOnly = false;
    QString caption;
    Script s;
    s.when(Idle, [&] {
        TformPICUpgrade& w = *formPICUpgrade;
        caption = w.windowTitle();
        for (QAction* a : w.menuOptions->actions())
            options << (a->isSeparator() ? QString("-") : a->text());
        for (QAction* a : w.MainMenu1->actions())
            bar << a->text();
        for (QToolButton* t : {w.tbtnFileOpen, w.tbtnProgram, w.tbtnVerify, w.tbtnClose})
            hints << t->toolTip();
        greyAtStart = w.VerifyPicture() == 5 && !w.HexImportGood();
        tickMatchesPicture = w.tbtnVerify->icon().pixmap(QSize(16, 16)).toImage() ==
                             QIcon(w.ImageList1[5]).pixmap(QSize(16, 16)).toImage();
        noScrollBars = w.memoUpgradeConsole->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                       w.memoUpgradeConsole->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
        readOnly = w.memoUpgradeConsole->isReadOnly();
        w.Close();
    });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QVERIFY(!s.stuck);
    QCOMPARE(caption, QString("Firmware Upgrade"));
    QCOMPARE(options, (QStringList{"Device Info", "Extended Device Info", "Verify", "-", "Reset PIC"}));
    QCOMPARE(bar, (QStringList{"Options", "Program"}));
    QCOMPARE(hints, (QStringList{"Open File", "Program Device", "Verify Device", "Exit"}));
    QVERIFY(greyAtStart);
    QVERIFY(tickMatchesPicture);
    QVERIFY(noScrollBars);
    QVERIFY(readOnly);
    // The decided bounds.
    QCOMPARE(formPICUpgrade->Utils.ReplyTimeOutMs, 1000);
    QCOMPARE(formPICUpgrade->Utils.EraseTimeOutMs, 30000);
}

void UpgradeWindowTest::wholeUpgradeAsAUserDoesIt()
{
    // The fixture runs its old firmware; the user chooses "Firmware Update".
    Bench b(SimBootloader::Profile::standard(), false);
    b.bench.setFirmwareAfterReset(2, 1);
    b.answers << DemoHex;
    b.start();
    QVERIFY(QTest::qWaitFor([&] { return b.h.consoleHas("Connection complete"); }, Wait));
    SimFixture& fixture = *b.bench.fixture();
    const QByteArray config = fixture.configMemory();
    QCOMPARE(config.size(), 256);
    // The new firmware starts with a blank configuration.
    QObject::connect(&b.bench, &SimWorkbench::bootloaderArrived, &b.bench,
                     [&] { fixture.setConfigMemory(QByteArray(256, '\0')); });

    int pictureAfterImport = -1;
    QStringList lines;
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when([] { return Idle() && UpgradeConsoleHas("Hex File imported successfully."); },
              [&] {
                  pictureAfterImport = formPICUpgrade->VerifyPicture();
                  formPICUpgrade->tbtnProgram->click();
              })
        .when([] { return Idle() && UpgradeConsoleHas("Verify passed!"); },
              [&] {
                  lines = UpgradeConsole();
                  formPICUpgrade->tbtnClose->click(); // Exit
              });
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QVERIFY(!s.stuck);

    // The window's console, from its showing to the reset.
    // The save made for this upgrade opens it: the window shows it once it has cleared.
    QCOMPARE(lines, QStringList{"Config data saved"} + Connected + QStringList{"Hex File imported successfully."} + ProgramLines);
    QCOMPARE(UpgradeConsole().last(), QString("Reset Device..."));
    QCOMPARE(pictureAfterImport, 4);
    // The flash holds the file; nothing was written outside the program region.
    QCOMPARE(b.boot().programImage(), ExpectedProgramRegion(b.boot().profile()));
    QVERIFY(b.boot().refusedWrites().isEmpty());
    QCOMPARE(b.boot().eraseCount(), 1);

    // The part left its bootloader; the fixture came back with the new firmware, connected,
    // and got its configuration back.
    QTRY_VERIFY_WITH_TIMEOUT(b.h.consoleHas("Config data restored"), Wait);
    QCOMPARE(fixture.configMemory(), config);
    QVERIFY(!QFile::exists(b.h.path("EEPROMSave.bin")));
    QCOMPARE(formMain->FirmwareVerStr(), std::string("Firmware Ver: 2.1"));
    QVERIFY(!formMain->link.serial.BootMode);
    const QStringList commands = b.h.console();
    const int started = int(commands.indexOf("Bootloader Started"));
    QVERIFY(commands.indexOf("Config data saved") < started);
    QVERIFY(started < commands.indexOf("Bootloader unplugged"));
    QVERIFY(commands.indexOf("Bootloader unplugged") < commands.lastIndexOf("Connection complete"));
    QCOMPARE(b.bench.fixtureReturns(), 1);

    // A later upgrade in the same run starts afresh: its own save's line only, and the grey tick.
    QStringList secondShowing;
    int secondPicture = -1;
    Script again;
    again.when(Idle, [&] {
        secondShowing = UpgradeConsole();
        secondPicture = formPICUpgrade->VerifyPicture();
        formPICUpgrade->Close();
    });
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(again.finished() && !WindowUp(), Wait);
    QCOMPARE(secondShowing, QStringList{"Config data saved"} + Connected);
    QCOMPARE(secondPicture, 5);
}

// The new firmware rewrites the configuration memory and clears the serial number kept with
// it: the fixture comes back reporting none, and still gets its own configuration back.
void UpgradeWindowTest::upgradeThatClearsTheSerialNumberKeepsTheConfiguration()
{
    Bench b(SimBootloader::Profile::standard(), false);
    SimFixture& fixture = *b.bench.fixture();
    fixture.setUpgradeClearsSerialNumber(true);
    b.answers << DemoHex;
    b.start();
    QVERIFY(QTest::qWaitFor([&] { return b.h.consoleHas("Connection complete"); }, Wait));
    const QByteArray config = fixture.configMemory();
    QByteArray recordDuringUpgrade;
    QObject::connect(&b.bench, &SimWorkbench::bootloaderArrived, &b.bench,
                     [&] { recordDuringUpgrade = b.h.readFile("EEPROMSave.serial"); });

    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when([] { return Idle() && UpgradeConsoleHas("Verify passed!"); },
              [] { formPICUpgrade->tbtnClose->click(); }); // Exit: resets into the new firmware
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QVERIFY(!s.stuck);

    QTRY_VERIFY_WITH_TIMEOUT(b.h.consoleHas("Config data restored"), Wait);
    QCOMPARE(recordDuringUpgrade, QByteArray("QX090001\n"));
    QCOMPARE(fixture.serialNumber(), QByteArray(8, char(0xFF)));
    // It came back from the upgrade: that, not a blank serial number alone, gives it the save.
    QCOMPARE(formMain->HeldFixtureIdentity(), std::optional<FixtureIdentity>(FixtureIdentity::Reported("", true)));
    QCOMPARE(fixture.configMemory(), config);
    QVERIFY(!QFile::exists(b.h.path("EEPROMSave.bin")));
    QVERIFY(!QFile::exists(b.h.path("EEPROMSave.serial")));
    QCOMPARE(b.bench.fixtureReturns(), 1);
}

namespace {
// A new unit with a blank serial number, on the same bench as the fixture upgraded.
std::shared_ptr<SimFixture> BlankNeighbour()
{
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.serialNumber = QByteArray(8, char(0xFF));
    QByteArray memory(256, '\0');
    for (int i = 0; i < memory.size(); ++i)
        memory[i] = char(0xA0 ^ i);
    config.configMemory = memory;
    return std::make_shared<SimFixture>(config);
}

// Plugs `neighbour` in beside the bench's fixture, which is then plugged in again so that it
// is listed last, and so held. Before the controller starts.
void PlugInBeside(Bench& b, const std::shared_ptr<SimFixture>& neighbour)
{
    b.bench.controller().plug(neighbour);
    b.bench.fixture()->unplugNow();
    b.bench.fixture()->plugBackIn();
}

// Open, Program, then Exit, which resets the part into its new firmware.
void UpgradeScript(Script& s)
{
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when([] { return Idle() && UpgradeConsoleHas("Verify passed!"); },
              [] { formPICUpgrade->tbtnClose->click(); });
}
} // namespace

// The part takes a while to restart as its bootloader and back, as real parts do: the new unit
// beside it is held and connects meanwhile, and must not take the configuration saved for the
// upgrade, whether or not the upgrade clears the serial number of the fixture upgraded.
void UpgradeWindowTest::blankNeighbourNeverTakesTheSave_data()
{
    QTest::addColumn<bool>("clearsSerial");
    QTest::newRow("the upgrade keeps the serial number") << false;
    QTest::newRow("the upgrade clears the serial number") << true;
}

void UpgradeWindowTest::blankNeighbourNeverTakesTheSave()
{
    QFETCH(bool, clearsSerial);
    Bench b(SimBootloader::Profile::standard(), false);
    // The program's own discovery tick and handshake bound, and a part that takes a second or
    // so to restart each way.
    b.h.intervalMs = FormOptions().intervalMs;
    b.h.handshakeTimeOutMs = FormOptions().handshakeTimeOutMs;
    b.bench.setHandoverDelayMs(1200);
    SimFixture& fixture = *b.bench.fixture();
    fixture.setUpgradeClearsSerialNumber(clearsSerial);
    const auto neighbour = BlankNeighbour();
    PlugInBeside(b, neighbour);
    const QByteArray neighbourConfig = neighbour->configMemory();
    b.answers << DemoHex;
    b.start();
    QVERIFY(QTest::qWaitFor([&] { return b.h.consoleHas("Connection complete"); }, Wait));
    QCOMPARE(formMain->HeldFixtureIdentity(), std::optional<FixtureIdentity>(FixtureIdentity::Reported("QX090001")));
    const QByteArray config = fixture.configMemory();

    Script s;
    UpgradeScript(s);
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), 3 * Wait);
    QVERIFY(!s.stuck);
    QTRY_VERIFY_WITH_TIMEOUT(b.h.consoleHas("Config data restored"), 2 * Wait);

    // The neighbour was held and connected while the part was away, and was refused the save.
    QVERIFY(b.h.consoleHas("Config of QX090001 not restored"));
    QCOMPARE(neighbour->configMemory(), neighbourConfig);
    for (const SimFrame& f : neighbour->requests())
        QVERIFY2(f.type < 0x80 || f.type > 0x8F, "a configuration block reached the neighbour");
    // The fixture upgraded has its own configuration back, and the files are gone.
    QCOMPARE(fixture.configMemory(), config);
    QCOMPARE(formMain->TallowenHID, HidDeviceRef(b.bench.fixture()));
    QVERIFY(formMain->Held().cameBack);
    QVERIFY(!QFile::exists(b.h.path("EEPROMSave.bin")));
    QVERIFY(!QFile::exists(b.h.path("EEPROMSave.serial")));
}

// A neighbour pulled while the part beside it is programmed or verified is not the part: the
// upgrade goes on undisturbed and verifies.
void UpgradeWindowTest::neighbourPulledDuringTheUpgrade_data()
{
    QTest::addColumn<QString>("pulledAt");
    QTest::newRow("program") << "Program Device...Please be patient";
    QTest::newRow("verify") << "Beginning verify, please wait.....";
}

void UpgradeWindowTest::neighbourPulledDuringTheUpgrade()
{
    QFETCH(QString, pulledAt);
    Bench b(SimBootloader::Profile::standard(), false);
    const auto neighbour = BlankNeighbour();
    PlugInBeside(b, neighbour);
    b.answers << DemoHex;
    b.start();
    QVERIFY(QTest::qWaitFor([&] { return b.h.consoleHas("Connection complete"); }, Wait));
    // Pulled from inside the command's own wait, as a hand at the bench does. The bootloader's
    // reader runs on through the pass that follows: a real one, closed and opened again,
    // would lose the reply on its way.
    int bootReadsStopped = -1;
    QObject::connect(formPICUpgrade->memoUpgradeConsole, &QPlainTextEdit::textChanged, neighbour.get(), [&] {
        if (neighbour->isPlugged() && UpgradeConsoleHas(pulledAt)) {
            bootReadsStopped = b.boot().readsStopped();
            neighbour->unplugNow();
        }
    });
    QStringList lines;
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when([] { return Idle() && (UpgradeConsoleHas("Verify passed!") || UpgradeConsoleHas("Verify failed!")); },
              [&] {
                  lines = UpgradeConsole();
                  formPICUpgrade->tbtnClose->click();
              });
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), 3 * Wait);
    QVERIFY(!s.stuck);
    QVERIFY(!neighbour->isPlugged());
    QVERIFY2(lines.contains("Verify passed!"), qPrintable(lines.join('\n')));
    QVERIFY(!lines.contains("Get Data Failed"));
    QCOMPARE(b.boot().programImage(), ExpectedProgramRegion(b.boot().profile()));
    QCOMPARE(b.boot().readsStopped(), bootReadsStopped);
}

namespace {
// The receive queue as the parser stands on it: its ends, its bytes and the parser's state.
QString RingState()
{
    const SerialProcesses& rx = formMain->link.serial;
    QByteArray queued;
    for (int i = 0; i < rx.Queued(); ++i)
        queued.append(char(rx.PeekRxByte(i)));
    return QString("head %1 tail %2 header %3 parsing %4 bytes %5")
        .arg(rx.RxHead)
        .arg(rx.RxTail)
        .arg(rx.HeaderFound)
        .arg(rx.ParseActive)
        .arg(QString::fromLatin1(queued.toHex()));
}
} // namespace

// The new unit beside the part is held as soon as the part leaves for its bootloader. Pulled
// then, it takes its own record with it and nothing more: the queue holds the bootloader's
// replies, and the upgrade goes on with the bootloader.
void UpgradeWindowTest::heldNeighbourPulledKeepsTheBootloadersHalfReply()
{
    Bench b(SimBootloader::Profile::standard(), false);
    const auto neighbour = BlankNeighbour();
    PlugInBeside(b, neighbour);
    b.start();
    QVERIFY(QTest::qWaitFor([&] { return b.h.consoleHas("Connection complete"); }, Wait));
    const HidDeviceRef bootloader = b.bench.bootloader();
    const auto unplugLines = [&] { return int(b.h.console().count("USB Tallowen unplugged")); };
    int unpluggedBefore = 0;
    QString before, after;
    bool heldAfter = true, bootloaderHeld = false, windowUp = false;
    Script s;
    s.when([&] { return Idle() && formMain->TallowenHID == HidDeviceRef(neighbour) && formMain->link.serial.BootMode; },
           [&] {
               // The first half of a query reply: the bootloader's piece waits for the rest.
               QByteArray half(HidReportSize / 2, '\0');
               half[0] = char(BOOT_QUERY);
               formMain->JvHidCtrlDeviceData(formMain->link.hid.BootHIDDevice, 0, half);
           })
        .when([] { return formMain->link.serial.Queued() == HidReportSize / 2; },
              [&] {
                  before = RingState();
                  unpluggedBefore = unplugLines();
                  neighbour->unplugNow();
              })
        .when([&] { return unplugLines() > unpluggedBefore; },
              [&] {
                  after = RingState();
                  heldAfter = formMain->TallowenHID != nullptr;
                  bootloaderHeld = formMain->link.hid.BootHIDDevice == bootloader && formMain->link.serial.BootMode;
                  windowUp = WindowUp();
                  formPICUpgrade->Close();
              });
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), 3 * Wait);
    QVERIFY(!s.stuck);
    QVERIFY(!neighbour->isPlugged());
    QVERIFY(!before.isEmpty());
    QCOMPARE(after, before);
    QVERIFY(!heldAfter);
    QVERIFY(bootloaderHeld);
    QVERIFY(windowUp);
}

void UpgradeWindowTest::openDialogAndItsFolder()
{
    Bench b;
    QTemporaryDir other;
    const QString copy = other.filePath("FIRMWARE.HEX");
    QVERIFY(QFile::copy(DemoHex, copy));
    b.answers << copy << QString(); // the second dialog is cancelled
    b.start();
    QStringList lines;
    int pictureAfterCancel = -1;
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->menuProgram->trigger(); })
        .when(Idle, [&] {
            lines = UpgradeConsole();
            pictureAfterCancel = formPICUpgrade->VerifyPicture();
            formPICUpgrade->Close();
        });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QCOMPARE(b.dialogs.size(), 2);
    for (const OpenFileRequest& r : b.dialogs) {
        QCOMPARE(r.title, QString("New HEX File"));
        QVERIFY(r.filter.contains("*.HEX") && r.filter.contains("*.hex"));
    }
    // The first dialog of a run opens beside the program, the next in the folder chosen last,
    // which the settings file keeps.
    QCOMPARE(QDir(b.dialogs[0].directory), QDir(b.h.path("")));
    const QString folder = QFileInfo(copy).absolutePath() + '/';
    QCOMPARE(b.dialogs[1].directory, folder);
    QCOMPARE(QString::fromStdString(IniFile(b.h.path("TallowenX.INI")).ReadString("Setup", "HEX File Dir", "")),
             folder);
    QCOMPARE(lines, (Connected + QStringList{"Hex File imported successfully.", "No file selected!",
                                             "Must select a hex file first!"}));
    QCOMPARE(pictureAfterCancel, 5);
    QCOMPARE(b.boot().eraseCount(), 0);
}

void UpgradeWindowTest::folderNotRememberedStillImports_data()
{
    QTest::addColumn<QString>("settings"); // how the settings file refuses the write
    QTest::addColumn<QString>("why");      // part of the reason given
    QTest::newRow("frozen 0444") << "frozen" << "nobody has write permission";
    QTest::newRow("hard-linked") << "hard link" << "2 hard links";
}

// Remembering the folder is a side write: the part waits in its bootloader, and a settings
// file that will not take the folder must not keep the file from being imported.
void UpgradeWindowTest::folderNotRememberedStillImports()
{
    QFETCH(QString, settings);
    QFETCH(QString, why);
    Bench b;
    const QString ini = b.h.path("TallowenX.INI");
    const QByteArray before = ReadAll(ini);
    QTemporaryDir elsewhere;
    if (settings == "frozen")
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    else
        QCOMPARE(::link(QFile::encodeName(ini).constData(),
                        QFile::encodeName(elsewhere.filePath("Other.INI")).constData()), 0);
    b.answers << DemoHex;
    b.start();
    QStringList lines;
    bool importGood = false;
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [&] {
            lines = UpgradeConsole();
            importGood = formPICUpgrade->HexImportGood();
            formPICUpgrade->Close();
        });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QVERIFY(!s.stuck);

    const QString prefix = "The HEX file's folder could not be remembered: ";
    QCOMPARE(lines.filter(prefix).size(), 1);
    const QString said = lines.filter(prefix).first();
    QVERIFY2(said.startsWith(prefix) && said.contains("TallowenX.INI") && said.contains(why), qPrintable(said));
    QCOMPARE(lines, (Connected + QStringList{said, "Hex File imported successfully."}));
    QVERIFY(importGood);
    QVERIFY2(b.h.dialogs.isEmpty(), qPrintable(b.h.dialogs.value(0).text));
    QCOMPARE(ReadAll(ini), before);
    // The log file keeps the same line.
    DestroyForms();
    const QStringList log = QString::fromLatin1(b.h.readFile("LogFile-Tallowen_Combo.txt")).split("\r\n");
    QCOMPARE(log.count(said), 1);
}

void UpgradeWindowTest::openFailuresLeaveNoGoodImport_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: the file does not exist
    QTest::addColumn<QString>("line");       // console lines of the failed import, if any
    QTest::addColumn<QString>("error");      // part of the error box, if any
    QTest::newRow("missing") << "gone.hex" << QByteArray() << QString() << QString("No such file or directory");
    // A FIFO would block the open for ever.
    QTest::newRow("fifo") << "pipe.hex" << QByteArray("<fifo>") << QString() << QString("not a regular file");
    QTest::newRow("checksum") << "bad.hex" << QByteArray(":0410000001020304E3\r\n") << "Error: Line checksum is bad"
                              << QString();
    QTest::newRow("outside") << "outside.hex" << QByteArray(":0400000001020304F2\r\n:00000001FF\r\n")
                             << "Nothing was imported!\nWarning: 4 bytes lie outside the memory the bootloader "
                                "reported and were not imported."
                             << QString();
}

void UpgradeWindowTest::openFailuresLeaveNoGoodImport()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, line);
    QFETCH(QString, error);
    Bench b;
    const QString path = b.h.path(name);
    if (content == "<fifo>") {
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    b.answers << DemoHex << path;
    b.start();
    QStringList lines;
    int picture = -1;
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [&] {
            picture = formPICUpgrade->VerifyPicture();
            formPICUpgrade->tbtnProgram->click();
            formPICUpgrade->tbtnVerify->click();
        })
        .when(Idle, [&] {
            lines = UpgradeConsole();
            formPICUpgrade->Close();
        });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QStringList expected = Connected + QStringList{"Hex File imported successfully."};
    if (!line.isEmpty())
        expected << line.split('\n');
    expected << "Must select a hex file first!" << "No file selected!";
    QCOMPARE(lines, expected);
    QCOMPARE(picture, 5);
    // The earlier, good file is not flashed in place of the one chosen.
    QCOMPARE(b.boot().eraseCount(), 0);
    QCOMPARE(b.boot().requestCount(simboot::BOOT_PROGRAM), 0);
    if (error.isEmpty()) {
        QVERIFY(b.h.dialogs.isEmpty());
    } else {
        QCOMPARE(b.h.dialogs.size(), 1);
        QCOMPARE(b.h.dialogs[0].kind, DialogKind::Error);
        QVERIFY2(b.h.dialogs[0].text.contains(error) && b.h.dialogs[0].text.contains(name),
                 qPrintable(b.h.dialogs[0].text));
    }
}

void UpgradeWindowTest::deviceInfoTexts()
{
    Bench b;
    b.start();
    QStringList lines;
    bool scrollBar = false;
    Script s;
    s.when(Idle, [] { formPICUpgrade->menuGetdeviceInfo->trigger(); }).when(Idle, [&] {
        lines = UpgradeConsole();
        scrollBar = formPICUpgrade->memoUpgradeConsole->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
        formPICUpgrade->Close();
    });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    // Three regions of types 1 to 3; the end-of-list slot shows nothing.
    QCOMPARE(lines, (Connected + QStringList{
                                    "-----> DEVICE INFO <-----",
                                    "Packet Data Field Size:3A",
                                    "Bytes Per Address:     01",
                                    "Version Flag:          A5",
                                    "Memory Type:           Program",
                                    "Address start:         00001000",
                                    "Address length:        00007000",
                                    "Memory Type:           EEPROM",
                                    "Address start:         00F00000",
                                    "Address length:        00000100",
                                    "Memory Type:           Configuration",
                                    "Address start:         00300000",
                                    "Address length:        0000000E",
                                    " ",
                                }));
    QVERIFY(scrollBar);
}

void UpgradeWindowTest::extendedDeviceInfoTexts()
{
    Bench b;
    b.answers << DemoHex;
    b.start();
    QStringList lines;
    Script s;
    // After the demo firmware is in: its version word is $0201.
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->menuProgram->trigger(); })
        .when([] { return Idle() && UpgradeConsoleHas("Verify passed!"); },
              [] {
                  formPICUpgrade->memoUpgradeConsole->clear();
                  formPICUpgrade->menuExtDeviceInfo->trigger();
              })
        .when(Idle, [&] {
            lines = UpgradeConsole();
            formPICUpgrade->Close();
        });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QCOMPARE(lines, (QStringList{
                        "-----> Extended DEVICE INFO <-----",
                        "Bootloader Size:       0102",
                        "Application Version:   0201",
                        "Signature Address:     00001006",
                        "Signature Value:       600D",
                        "Erase Page Size:       00000040",
                        "Config1L Mask:         00",
                        "Config1H Mask:         00",
                        "Config2L Mask:         3F",
                        "Config2H Mask:         1F",
                        "Config3L Mask:         00",
                        "Config3H Mask:         87",
                        "Config4L Mask:         C5",
                        "Config4H Mask:         00",
                        "Config5L Mask:         0F",
                        "Config5H Mask:         C0",
                        "Config6L Mask:         0F",
                        "Config6H Mask:         E0",
                        "Config7L Mask:         0F",
                        "Config7H Mask:         40",
                    }));
}

void UpgradeWindowTest::infoRepliesThatNeverCome_data()
{
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("line");
    QTest::newRow("device info") << false << "Unable to retrieve Device info!";
    QTest::newRow("extended device info") << true << "Unable to retrieve Ext Device info!";
}

void UpgradeWindowTest::infoRepliesThatNeverCome()
{
    QFETCH(bool, extended);
    QFETCH(QString, line);
    Bench b;
    // The first of each kind answers the connection; the second is lost.
    b.boot().setReplyFault({extended ? simboot::BOOT_EXT_QUERY : simboot::BOOT_QUERY, 2}, SimBootloader::ReplyFault::Lost);
    b.start([](TformPICUpgrade& w) { w.Utils.ReplyTimeOutMs = 200; });
    QStringList lines;
    qint64 waited = 0;
    QElapsedTimer clock;
    Script s;
    s.when(Idle,
           [&] {
               clock.start();
               (extended ? formPICUpgrade->menuExtDeviceInfo : formPICUpgrade->menuGetdeviceInfo)->trigger();
           })
        .when(Idle, [&] {
            waited = clock.elapsed();
            lines = UpgradeConsole();
            formPICUpgrade->Close();
        });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QCOMPARE(lines, Connected + QStringList{line});
    // A coarse timer may fire a little early, never much.
    QVERIFY2(waited >= 180, qPrintable(QString::number(waited)));
}

void UpgradeWindowTest::eraseThatNeverEnds()
{
    Bench b;
    b.answers << DemoHex;
    // The query after the erase (the second query) is never answered.
    b.boot().setReplyFault({simboot::BOOT_QUERY, 2}, SimBootloader::ReplyFault::Lost);
    b.start([](TformPICUpgrade& w) { w.Utils.EraseTimeOutMs = 300; });
    QStringList lines;
    OpenProgramThenClose(lines);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lines, (Connected + QStringList{"Hex File imported successfully.", "Erase Device...Please be patient",
                                             "Device Erase Failed"}));
    QCOMPARE(b.boot().requestCount(simboot::BOOT_PROGRAM), 0);
    QCOMPARE(b.boot().requestCount(simboot::BOOT_GET_DATA), 0);
}

void UpgradeWindowTest::connectionThatFails()
{
    Bench b;
    b.boot().setReplyFault({simboot::BOOT_EXT_QUERY, 1}, SimBootloader::ReplyFault::Lost);
    b.answers << DemoHex;
    b.start([](TformPICUpgrade& w) { w.Utils.ConnectTimeOutMs = 200; });
    QStringList lines;
    Script s;
    // The commands stay available; with no regions known nothing is imported.
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); }).when(Idle, [&] {
        lines = UpgradeConsole();
        formPICUpgrade->Close();
    });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QCOMPARE(lines, (QStringList{"Device bootloader connection FAILED!", "Nothing was imported!"}));
}

void UpgradeWindowTest::unplugEndsTheWaitAtOnce_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("k");
    QTest::addColumn<QStringList>("tail");
    // The cable goes once the query after the erase has been taken: the erase's wait ends.
    QTest::newRow("erase") << int(simboot::BOOT_QUERY) << 2
                           << QStringList{"Erase Device...Please be patient", "Device Erase Failed"};
    // Program requests are not waited for: the next writes fail, and so does the read-back.
    QTest::newRow("program") << int(simboot::BOOT_PROGRAM) << 2
                             << QStringList{"Erase Device...Please be patient", "Erase Complete!",
                                            "Program Device...Please be patient", "Program Complete!",
                                            "Beginning verify, please wait.....", "Get Data Failed",
                                            "Verify failed!"};
    // The cable goes while a get-data reply is awaited.
    QTest::newRow("verify") << int(simboot::BOOT_GET_DATA) << 3
                            << QStringList{"Erase Device...Please be patient", "Erase Complete!",
                                           "Program Device...Please be patient", "Program Complete!",
                                           "Beginning verify, please wait.....", "Get Data Failed",
                                           "Verify failed!"};
}

void UpgradeWindowTest::unplugEndsTheWaitAtOnce()
{
    QFETCH(int, command);
    QFETCH(int, k);
    QFETCH(QStringList, tail);
    Bench b;
    b.answers << DemoHex;
    b.boot().unplugAt({quint8(command), k});
    // Bounds far beyond the test's patience: only the unplug can end the waits in time.
    b.start([](TformPICUpgrade& w) {
        w.Utils.EraseTimeOutMs = 60000;
        w.Utils.ReplyTimeOutMs = 60000;
    });
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); }).when(Idle, [] {
        formPICUpgrade->tbtnProgram->click();
    });
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp() && b.h.consoleHas("Bootloader unplugged"), Wait);
    QVERIFY(!s.stuck);
    QVERIFY(clock.elapsed() < 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!formPICUpgrade->CommandRunning(), Wait);
    QCOMPARE(UpgradeConsole(), Connected + QStringList{"Hex File imported successfully."} + tail);
}

void UpgradeWindowTest::closingEndsTheRunningCommand()
{
    SimBootloader::Profile slow = SimBootloader::Profile::standard();
    slow.eraseBusyMs = 60000;
    Bench b(slow);
    b.answers << DemoHex;
    b.start();
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when([&] { return b.boot().isErasing(); }, [] { formPICUpgrade->Close(); }); // the close box
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(!formPICUpgrade->CommandRunning(), Wait);
    QCOMPARE(UpgradeConsole().mid(2), (QStringList{"Erase Device...Please be patient", "Device Erase Failed"}));
    // Nothing more was sent: the part stays in its bootloader.
    QCOMPARE(b.boot().requestCount(simboot::BOOT_PROGRAM), 0);
    QCOMPARE(b.boot().requestCount(simboot::BOOT_RESET), 0);
    QVERIFY(formMain->link.serial.BootMode);
}

void UpgradeWindowTest::otherCommandsRefusedDuringAWait()
{
    SimBootloader::Profile slow = SimBootloader::Profile::standard();
    slow.eraseBusyMs = 400;
    Bench b(slow);
    b.answers << DemoHex;
    b.start();
    bool disabled = false;
    QStringList lines;
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when([&] { return b.boot().isErasing(); },
              [&] {
                  TformPICUpgrade& w = *formPICUpgrade;
                  disabled = !w.menuProgram->isEnabled() && !w.menuVerify->isEnabled() &&
                             !w.menuGetdeviceInfo->isEnabled() && !w.menuExtDeviceInfo->isEnabled() &&
                             !w.menuReset->isEnabled() && !w.tbtnFileOpen->isEnabled() &&
                             !w.tbtnProgram->isEnabled() && !w.tbtnVerify->isEnabled() && !w.tbtnClose->isEnabled();
                  // Even reached past the disabled controls, every other command is refused.
                  w.menuProgramClick();
                  w.menuVerifyClick();
                  w.menuGetdeviceInfoClick();
                  w.menuExtDeviceInfoClick();
                  w.tbtnFileOpenClick();
                  w.menuResetClick();
              })
        .when([] { return Idle() && UpgradeConsoleHas("Verify passed!"); }, [&] {
            lines = UpgradeConsole();
            formPICUpgrade->Close();
        });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QVERIFY(disabled);
    QCOMPARE(b.boot().requestCount(simboot::BOOT_QUERY), 2); // the connection's and the erase's end
    QCOMPARE(lines, Connected + QStringList{"Hex File imported successfully."} + ProgramLines);
    QCOMPARE(b.boot().eraseCount(), 1);
    QCOMPARE(b.boot().requestCount(simboot::BOOT_EXT_QUERY), 1);
    QCOMPARE(b.boot().requestCount(simboot::BOOT_RESET), 0);
    QCOMPARE(b.dialogs.size(), 1);
    QVERIFY(formPICUpgrade->menuProgram->isEnabled());
}

void UpgradeWindowTest::unusablePacketSizeNeverCostsTheApplication_data()
{
    QTest::addColumn<bool>("afterErase"); // reported from the reply after the erase on
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("erases");
    QTest::newRow("when connecting") << false
                                     << QStringList{"Bootloader packet size not usable!",
                                                    "Device bootloader connection FAILED!", "Nothing was imported!",
                                                    "Must select a hex file first!"}
                                     << 0;
    QTest::newRow("after the erase") << true
                                     << Connected + QStringList{"Hex File imported successfully.",
                                                                "Erase Device...Please be patient", "Erase Complete!",
                                                                "Bootloader packet size not usable!"}
                                     << 1;
}

void UpgradeWindowTest::unusablePacketSizeNeverCostsTheApplication()
{
    QFETCH(bool, afterErase);
    QFETCH(QStringList, lines);
    QFETCH(int, erases);
    SimBootloader::Profile profile = SimBootloader::Profile::standard();
    if (!afterErase)
        profile.packetSize = 60;
    Bench b(profile);
    b.answers << DemoHex;
    if (afterErase)
        QObject::connect(&b.boot(), &SimBootloader::eraseFinished, &b.boot(), [&b] { b.boot().setReportedPacketSize(60); });
    const QByteArray before = b.boot().programImage();
    b.start();
    QStringList shown;
    OpenProgramThenClose(shown);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(shown, lines);
    QCOMPARE(b.boot().eraseCount(), erases);
    if (erases == 0)
        QCOMPARE(b.boot().programImage(), before);
    QCOMPARE(b.boot().requestCount(simboot::BOOT_PROGRAM), 0);
    QCOMPARE(b.boot().requestCount(simboot::BOOT_GET_DATA), 0);
}

void UpgradeWindowTest::openSaysWhatProgramWouldNotWrite()
{
    Bench b;
    // A file for a larger part that holds EEPROM data and, for program memory, only bytes
    // beyond this part's end ($8000).
    const QString path = b.h.path("larger.hex");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(":0200000400F00A\r\n"
                ":0400000001020304F2\r\n"
                ":020000040000FA\r\n"
                ":04800000AABBCCDD6E\r\n"
                ":00000001FF\r\n");
    }
    b.answers << path;
    b.start();
    QStringList lines;
    int picture = -1;
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); }).when(Idle, [&] {
        lines = UpgradeConsole();
        picture = formPICUpgrade->VerifyPicture();
        formPICUpgrade->Close();
    });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QCOMPARE(lines, (Connected + QStringList{
                                     "Hex File imported successfully.",
                                     "Warning: 4 bytes lie outside the memory the bootloader reported and were not imported.",
                                     "Warning: the file holds nothing for the program memory; Program would leave it blank.",
                                 }));
    // The import itself stands as it always has.
    QCOMPARE(picture, 4);
}

void UpgradeWindowTest::fileCutShortIsNamedAfterItsImport()
{
    Bench b;
    // A copy of the firmware that stopped at a line boundary halfway: every line it has is
    // good, and its end-of-file record is missing with the rest.
    const QByteArray whole = ReadAll(DemoHex);
    QVERIFY(whole.trimmed().endsWith(":00000001FF"));
    const QString path = b.h.path("half.hex");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(whole.left(whole.indexOf('\n', whole.size() / 2) + 1));
    }
    b.answers << path;
    b.start();
    QStringList lines;
    OpenProgramThenClose(lines);
    // It still imports and programs as it stands; the warning right after the import is what
    // tells the user that half of the firmware may be missing.
    QCOMPARE(lines, (Connected +
                     QStringList{"Hex File imported successfully.",
                                 "Warning: the file has no end-of-file record; it may have been cut short."} +
                     ProgramLines));
    QVERIFY(b.boot().programImage() != ExpectedProgramRegion(b.boot().profile()));
}

void UpgradeWindowTest::lateReadBackReplyIsNotTakenForAnotherBlock()
{
    Bench b;
    b.answers << DemoHex;
    // The seventh block's reply comes after its bound, just before the next reply sent.
    b.boot().setReplyFault({simboot::BOOT_GET_DATA, 7}, SimBootloader::ReplyFault::Held);
    b.start([](TformPICUpgrade& w) { w.Utils.ReplyTimeOutMs = 200; });
    QStringList afterProgram, afterVerify;
    Script s;
    s.when(Idle, [] { formPICUpgrade->tbtnFileOpen->click(); })
        .when(Idle, [] { formPICUpgrade->tbtnProgram->click(); })
        .when(Idle,
              [&] {
                  afterProgram = UpgradeConsole();
                  formPICUpgrade->memoUpgradeConsole->clear();
                  formPICUpgrade->tbtnVerify->click();
              })
        .when(Idle, [&] {
            afterVerify = UpgradeConsole();
            formPICUpgrade->Close();
        });
    QTRY_VERIFY_WITH_TIMEOUT(s.finished() && !WindowUp(), Wait);
    QCOMPARE(afterProgram.mid(afterProgram.size() - 2), (QStringList{"Get Data Failed", "Verify failed!"}));
    // The late reply reaches the next Verify's first wait: dropped, and every block is read
    // where it belongs.
    QCOMPARE(afterVerify, (QStringList{"Beginning verify, please wait.....", "Downloaded PIC Data", "Verify passed!"}));
    QCOMPARE(b.boot().programImage(), ExpectedProgramRegion(b.boot().profile()));
    QCOMPARE(b.boot().requestCount(simboot::BOOT_GET_DATA), 7 + (0x7000 + 57) / 58);
}

QTEST_MAIN(UpgradeWindowTest)
#include "tst_upgradewindow.moc"
