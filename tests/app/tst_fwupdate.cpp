// The "Firmware Update" command and the configuration save and restore around an upgrade,
// driven through the real windows against the simulated fixture.

#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>

#include "AppHarness.h"
#include "sim/SimFrame.h"
#include "app/StatusBar.h"
#include "upgrade/PICUpgrade.h"

#include <sys/stat.h>

namespace {
constexpr int Wait = 5000;
constexpr int LongBoundMs = 30000; // a wait that must end at once never comes near it
const char* const SaveFile = "EEPROMSave.bin";
const char* const SerialFile = "EEPROMSave.serial";
const char* const KeptLine = "Config data kept: the saved configuration has not been restored yet";
const char* const Question = "This will place the Tallowen in the Firmware Update mode";
const char* const NoSerialRecord = "(no serial number)\n";
// What a fixture with a blank serial memory sends: no character of a serial number.
const QByteArray BlankSerial(8, char(0xFF));
const char* const SerialUnknown =
    "Firmware Update refused: the fixture has not reported its serial number yet. Try again once it has connected.";

QByteArray Pattern(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 13 + seed) & 0xFF));
    return bytes;
}

// Requests from index `from` on, as (type, payload).
QList<SimFrame> RequestsFrom(const SimFixture& fixture, int from)
{
    return fixture.requests().mid(from);
}

QList<int> TypesOf(const QList<SimFrame>& frames)
{
    QList<int> types;
    for (const SimFrame& f : frames)
        types << f.type;
    return types;
}

QList<int> ConfigBlockTypes(int count)
{
    QList<int> types;
    for (int b = 0; b < count; ++b)
        types << 0x80 + b;
    return types;
}

bool UpgradeConsoleHas(const QString& line)
{
    return formPICUpgrade->ConsoleLines().contains(line);
}

// The text a status message for panel -1 went to.
QString StatusText(const AppHarness& h)
{
    return formMain->sbarInfo->SimplePanel() ? h.simpleText() : h.panel(0);
}

// The log holds `line` whole. It is read as it stands on disk, after the log has been closed.
bool LogHas(AppHarness& h, const QString& line)
{
    DestroyForms();
    return h.readFile("LogFile-Tallowen_Combo.txt").contains((line + "\r\n").toLatin1());
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A configuration saved before an upgrade and waiting to be restored: the save file and, unless
// `record` is empty, the serial number record of the fixture it came from.
bool WriteSavedConfiguration(const AppHarness& h, const QByteArray& saved, const QByteArray& record = {})
{
    return WriteFile(h.path(SaveFile), saved) && (record.isEmpty() || WriteFile(h.path(SerialFile), record));
}

// Config blocks ($80..$8F) among the requests from index `from` on.
QList<int> BlocksFrom(const SimFixture& fixture, int from = 0)
{
    QList<int> blocks;
    for (const SimFrame& f : fixture.requests().mid(from))
        if (f.type >= 0x80 && f.type <= 0x8F)
            blocks << f.type;
    return blocks;
}

std::shared_ptr<SimFixture> FixtureWithSerial(const QByteArray& serial)
{
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.serialNumber = serial;
    return std::make_shared<SimFixture>(config);
}

// Chooses "Firmware Update" from inside the handshake's wait, as a click then comes, once
// `fixture` has been asked for its serial number; `alongside` runs at that moment too.
void ChooseUpdateOnceSerialAsked(SimFixture& fixture, bool& chosen, std::function<void()> alongside = {})
{
    QObject::connect(&fixture, &SimFixture::requestReceived, &fixture,
                     [&chosen, alongside = std::move(alongside)](quint8 type, const QByteArray&) {
                         if (type != PKT_SERIAL_NUMBER || chosen)
                             return;
                         chosen = true;
                         QTimer::singleShot(0, formMain, [] { formMain->subOptions_FWUpdate->trigger(); });
                         if (alongside)
                             alongside();
                     });
}

// Chooses "Firmware Update", whose question (the one box it shows) is answered OK, and waits
// until the fixture has left for its bootloader; `sent` gets what the fixture was sent meanwhile.
void UpdateUntilTheFixtureLeaves(AppHarness& h, SimFixture& fixture, QList<SimFrame>& sent)
{
    fixture.unplugOnRequest(PKT_ENTER_BOOTLOADER);
    const int before = int(fixture.requests().size());
    const auto boxes = h.dialogs.size();
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen unplugged"), Wait);
    QCOMPARE(h.dialogs.size(), boxes + 1);
    QCOMPARE(h.dialogs.last().kind, DialogKind::Confirmation);
    QCOMPARE(h.dialogs.last().text, QString(Question));
    sent = RequestsFrom(fixture, before);
}
} // namespace

class FirmwareUpdateTest : public QObject {
    Q_OBJECT
private slots:
    void savesThenEntersBootloaderAndRestoresOnReturn();
    void sendsNothingWithoutConsent_data();
    void sendsNothingWithoutConsent();
    void failedSaveKeepsTheFixtureRunning_data();
    void failedSaveKeepsTheFixtureRunning();
    void failedRestoreKeepsTheFileAndConnects_data();
    void failedRestoreKeepsTheFileAndConnects();
    void bootloaderModeStartsAndEndsWithAnEmptyRing();
    void updateKeepsAConfigurationWaitingForThisFixture_data();
    void updateKeepsAConfigurationWaitingForThisFixture();
    void restoresOnlyToTheFixtureItCameFrom_data();
    void restoresOnlyToTheFixtureItCameFrom();
    void updateRefusedWhileASaveNotItsOwnWaits_data();
    void updateRefusedWhileASaveNotItsOwnWaits();
    void recordsTheSerialNumberReported_data();
    void recordsTheSerialNumberReported();
    void handshakeResumedAfterAnUpdateRestoresNothing();
    void fileThatIsNoSaveIsSetAside();
    void saveFileThatIsNoRegularFileIsRefused_data();
    void saveFileThatIsNoRegularFileIsRefused();
    void secondFixtureIsNeverTakenForTheFirst_data();
    void secondFixtureIsNeverTakenForTheFirst();
    void numberSetInThisRunOutlastsANeighbour();
    void updateChosenForOneFixtureNeverGoesToAnother();
    void fixturePulledAsItsDumpEndsIsNotUpdated();
};

void FirmwareUpdateTest::savesThenEntersBootloaderAndRestoresOnReturn()
{
    AppHarness h;
    auto fixture = AppHarness::makeFixture();
    QVERIFY(h.startConnected(fixture));
    QVERIFY(formMain->subOptions_FWUpdate->isEnabled());
    const QByteArray config = fixture->configMemory();
    QCOMPARE(config.size(), 256);

    // What lies beside the program when the bootloader request reaches the fixture.
    QByteArray fileAtBootloaderRequest;
    QObject::connect(fixture.get(), &SimFixture::requestReceived, fixture.get(), [&](quint8 type, const QByteArray&) {
        if (type == PKT_ENTER_BOOTLOADER)
            fileAtBootloaderRequest = h.readFile(SaveFile);
    });
    // It leaves as it would for its bootloader; which bootloader comes is not this test's matter.
    QList<SimFrame> sent;
    UpdateUntilTheFixtureLeaves(h, *fixture, sent);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(TypesOf(sent), (QList<int>{PKT_FLASH_DUMP, PKT_ENTER_BOOTLOADER}));
    QCOMPARE(sent[0].payload, QByteArray(2, '\0'));
    QCOMPARE(sent[1].payload, QByteArray(1, '\0'));
    QCOMPARE(fileAtBootloaderRequest, config);
    QCOMPARE(h.readFile(SaveFile), config);
    QCOMPARE(h.readFile(SerialFile), QByteArray("QX090001\n"));
    QVERIFY(h.consoleHas("Config data saved"));
    // Kept for the upgrade window, which clears its console as it opens.
    QCOMPARE(formMain->ConfigTransfer()->TakeSaveLines(), std::vector<std::string>{"Config data saved"});
    QVERIFY(h.consoleHas("0000:11 18 1F 26 2D 34 3B 42 49 50 57 5E 65 6C 73 7A ...&-4;BIPW^elsz"));

    // The upgrade left the fixture with a blank configuration; it comes back and connects.
    fixture->setConfigMemory(QByteArray(256, '\0'));
    fixture->clearUnplugOnRequest();
    const int beforeReturn = int(fixture->requests().size());
    fixture->plugBackIn();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Config data restored"), Wait);
    const QStringList lines = h.console();
    QVERIFY(lines.lastIndexOf("Connection complete") < lines.lastIndexOf("Config data restored"));
    QCOMPARE(fixture->configMemory(), config);
    const QList<SimFrame> returned = RequestsFrom(*fixture, beforeReturn);
    QCOMPARE(TypesOf(returned).mid(4), ConfigBlockTypes(16));
    for (int b = 0; b < 16; ++b)
        QCOMPARE(returned[4 + b].payload, config.mid(16 * b, 16));
    QVERIFY(!QFile::exists(h.path(SaveFile)));
    QVERIFY(!QFile::exists(h.path(SerialFile)));
    QVERIFY(!UpgradeConsoleHas("Config data restored")); // the command console only

    // The connection after that has nothing to restore.
    fixture->unplugNow();
    QTRY_VERIFY_WITH_TIMEOUT(!formMain->TallowenHID, Wait);
    const int beforeThird = int(fixture->requests().size());
    const int completes = int(h.console().count("Connection complete"));
    fixture->plugBackIn();
    QTRY_COMPARE_WITH_TIMEOUT(int(h.console().count("Connection complete")), completes + 1, Wait);
    QTest::qWait(50);
    QCOMPARE(TypesOf(RequestsFrom(*fixture, beforeThird)),
             (QList<int>{PKT_CONNECT, PKT_SERIAL_NUMBER, PKT_FIRMWARE_VER, PKT_API_LEVEL}));
    QCOMPARE(int(h.console().count("Config data restored")), 1);
    QVERIFY(LogHas(h, "Config data saved"));
}

void FirmwareUpdateTest::sendsNothingWithoutConsent_data()
{
    QTest::addColumn<bool>("withFixture");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true << true;
    QTest::newRow("no fixture held") << false << false;
}

void FirmwareUpdateTest::sendsNothingWithoutConsent()
{
    QFETCH(bool, withFixture);
    QFETCH(bool, cancel);
    AppHarness h;
    auto fixture = AppHarness::makeFixture();
    if (withFixture) {
        QVERIFY(h.startConnected(fixture));
    } else {
        h.writeFixtureSettings();
        h.start();
    }
    if (cancel)
        h.answers << DialogResult::Cancel;
    const int before = int(fixture->requests().size());
    const QStringList consoleBefore = h.console();
    formMain->subOptions_FWUpdate->trigger();
    QTest::qWait(50);
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].text, QString(Question));
    QCOMPARE(int(fixture->requests().size()), before);
    QCOMPARE(h.console(), consoleBefore);
    QVERIFY(!QFile::exists(h.path(SaveFile)));
}

void FirmwareUpdateTest::failedSaveKeepsTheFixtureRunning_data()
{
    QTest::addColumn<int>("dumpBlocks");
    QTest::addColumn<bool>("unplug");
    QTest::newRow("no dump") << 0 << false;
    QTest::newRow("one packet short") << 15 << false;
    QTest::newRow("unplugged mid-dump") << 8 << true;
}

void FirmwareUpdateTest::failedSaveKeepsTheFixtureRunning()
{
    QFETCH(int, dumpBlocks);
    QFETCH(bool, unplug);
    AppHarness h;
    auto fixture = AppHarness::makeFixture();
    QVERIFY(h.startConnected(fixture));
    // An unplug must end the wait at once, far inside its bound.
    formMain->ConfigTransfer()->SetBounds({unplug ? LongBoundMs : 300, 1000});
    if (unplug)
        fixture->unplugDuringNextDump(dumpBlocks);
    else
        fixture->cutNextDump(dumpBlocks);
    QElapsedTimer clock;
    clock.start();
    formMain->subOptions_FWUpdate->trigger();
    QVERIFY(clock.elapsed() < LongBoundMs / 2);

    QVERIFY(h.consoleHas("Config data save failed"));
    // No upgrade window opens for it: the line is the command console's and the log's.
    QVERIFY(!formPICUpgrade->isVisible());
    QVERIFY(!h.consoleHas("Config data saved"));
    QVERIFY(!QFile::exists(h.path(SaveFile)));
    QTest::qWait(50);
    QVERIFY(!h.requestTypes().contains(PKT_ENTER_BOOTLOADER));
    QCOMPARE(fixture->isPlugged(), !unplug);
    QVERIFY(!formMain->ConfigTransfer()->Busy());
}

void FirmwareUpdateTest::failedRestoreKeepsTheFileAndConnects_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("silentBlock"); // -1: every block acknowledged
    QTest::addColumn<int>("unplugBlock"); // -1: stays
    QTest::addColumn<int>("blocksSent");
    QTest::addColumn<QString>("reason"); // in the console and the log; "%1" is the save file's path
    QTest::addColumn<QString>("status"); // what fits on the status bar beside the serial number
    QTest::newRow("short save file") << 100 << -1 << -1 << 0 << "%1 is not 256 bytes long"
                                     << "Config file is no save: not restored";
    QTest::newRow("block 0 not acknowledged") << 256 << 0 << -1 << 1 << "block 0 not acknowledged"
                                              << "Config restore: block 0 unanswered";
    QTest::newRow("block 5 not acknowledged") << 256 << 5 << -1 << 6 << "block 5 not acknowledged"
                                              << "Config restore: block 5 unanswered";
    QTest::newRow("unplugged at block 3") << 256 << -1 << 3 << 4 << "fixture unplugged"
                                          << "Config restore failed: unplugged";
}

void FirmwareUpdateTest::failedRestoreKeepsTheFileAndConnects()
{
    QFETCH(int, fileSize);
    QFETCH(int, silentBlock);
    QFETCH(int, unplugBlock);
    QFETCH(int, blocksSent);
    QFETCH(QString, reason);
    QFETCH(QString, status);
    AppHarness h;
    const QByteArray saved = Pattern(fileSize, 1);
    QVERIFY(WriteSavedConfiguration(h, saved));
    auto fixture = AppHarness::makeFixture();
    const QByteArray config = fixture->configMemory();
    if (silentBlock >= 0)
        fixture->setSilent(quint8(0x80 + silentBlock));
    if (unplugBlock >= 0)
        fixture->unplugOnRequest(quint8(0x80 + unplugBlock));
    h.writeFixtureSettings();
    h.start(fixture);
    // Shorter than the handshake's time-out, so that a handshake cut short would leave it running.
    formMain->ConfigTransfer()->SetBounds({5000, unplugBlock >= 0 ? LongBoundMs : 150});
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Config data restore failed"), Wait);
    QVERIFY(clock.elapsed() < LongBoundMs / 2);
    // The rest of the handshake ran: its time-out is stopped.
    QVERIFY(!formMain->timerTimeOut->isActive());
    const QStringList lines = h.console();
    QVERIFY(lines.indexOf("Connection complete") < lines.indexOf("Config data restore failed"));
    QVERIFY(!h.consoleHas("Config data restored"));
    QCOMPARE(h.readFile(SaveFile), saved);
    QList<int> blocks;
    for (int t : h.requestTypes())
        if (t >= 0x80 && t <= 0x8F)
            blocks << t;
    QCOMPARE(blocks, ConfigBlockTypes(blocksSent));
    // Shown where the user looks, not only in the command window; the whole sentence in the
    // console and the log.
    const QString sentence = "Config data restore failed: " + reason.arg(Native(h.path(SaveFile)));
    QCOMPARE(StatusText(h), status);
    QVERIFY(h.consoleHas(sentence));
    if (unplugBlock < 0) {
        QCOMPARE(fixture->configMemory().mid(16 * blocksSent), config.mid(16 * blocksSent));
        QVERIFY(formMain->link.hid.Entry(formMain->TallowenListIndex())->InitDone);
    }
    QVERIFY(LogHas(h, sentence));
}

void FirmwareUpdateTest::bootloaderModeStartsAndEndsWithAnEmptyRing()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    // The fixture's last report ends with the start of a frame: the parser waits for the rest.
    QByteArray report(64, '\0');
    report.replace(60, 4, QByteArray::fromHex("ffff3308"));
    h.fixture->sendReport(report);
    QTRY_VERIFY_WITH_TIMEOUT(formMain->link.serial.HeaderFound, Wait);

    auto boot = AppHarness::makeBootloaderStandIn();
    bool sent = false;
    bool emptyOnEntry = false;
    BootReply first{};
    // An extended query reply: its piece is kept whole by the upgrade window.
    QByteArray reply(64, 'A');
    reply[0] = char(0x0C);
    QTimer driver;
    // Runs inside the upgrade window's modal loop once it is up.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!formPICUpgrade || !formPICUpgrade->isVisible())
            return;
        if (!sent) {
            sent = true;
            const SerialProcesses& s = formMain->link.serial;
            emptyOnEntry = s.BootMode && s.Queued() == 0 && !s.HeaderFound && !s.ParseActive;
            boot->sendReport(reply);
        } else if (formPICUpgrade->Utils.ExtBootInfo[0] == 0x0C) {
            first = formPICUpgrade->Utils.ExtBootInfo;
            boot->unplugNow();
        }
    });
    driver.start(5);
    h.controller.plug(boot);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Bootloader unplugged"), Wait);
    QVERIFY(emptyOnEntry);
    QCOMPARE(first[0], std::uint8_t(0x0C));
    QCOMPARE(first[1], std::uint8_t('A'));
    QCOMPARE(first[63], std::uint8_t('A'));
    const SerialProcesses& s = formMain->link.serial;
    QVERIFY(!s.BootMode);
    QCOMPARE(s.Queued(), 0);
    QVERIFY(!s.HeaderFound);
    // The fixture's next frame is read as one again.
    QVERIFY(h.fixtureSends({simEncodeFrame(PKT_API_LEVEL, simBytes({7, 1}))}));
    QCOMPARE(formMain->APILevel_USB(), std::uint8_t(7));
}

void FirmwareUpdateTest::updateKeepsAConfigurationWaitingForThisFixture_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("fixtureSerial");
    QTest::addColumn<bool>("kept"); // false: the update is refused with a box
    QTest::newRow("saved from this fixture") << QByteArray("QX090001\n") << QByteArray("QX090001") << true;
    // Not come back from an upgrade in this run, a fixture reporting none may be any new unit.
    QTest::newRow("X's save, a fixture reporting none") << QByteArray("QX090001\n") << BlankSerial << false;
    QTest::newRow("saved from a fixture without serial number, another such") << QByteArray(NoSerialRecord) << BlankSerial
                                                                              << false;
}

void FirmwareUpdateTest::updateKeepsAConfigurationWaitingForThisFixture()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, fixtureSerial);
    QFETCH(bool, kept);
    AppHarness h;
    const QByteArray saved = Pattern(256, 2);
    QVERIFY(WriteSavedConfiguration(h, saved, record));
    // The restore at the connection fails at its first block: the fixture is half restored
    // at best, and the file is the only whole copy.
    auto fixture = FixtureWithSerial(fixtureSerial);
    fixture->setSilent(0x80);
    h.writeFixtureSettings();
    h.start(fixture);
    formMain->ConfigTransfer()->SetBounds({300, 150});
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Config data restore failed"), Wait);

    if (!kept) {
        const int before = int(fixture->requests().size());
        formMain->subOptions_FWUpdate->trigger();
        QTest::qWait(50);
        QCOMPARE(h.dialogs.size(), 1);
        QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
        QCOMPARE(int(fixture->requests().size()), before);
        QCOMPARE(h.readFile(SaveFile), saved);
        QCOMPARE(h.readFile(SerialFile), record);
        return;
    }
    QList<SimFrame> sent;
    UpdateUntilTheFixtureLeaves(h, *fixture, sent);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(h.dialogs.size(), 1);
    // No dump over it; the upgrade goes on.
    QCOMPARE(TypesOf(sent), (QList<int>{PKT_ENTER_BOOTLOADER}));
    QCOMPARE(h.readFile(SaveFile), saved);
    QCOMPARE(h.readFile(SerialFile), record);
    QVERIFY(h.consoleHas(KeptLine));
    QCOMPARE(formMain->ConfigTransfer()->TakeSaveLines(), std::vector<std::string>{KeptLine});
    QVERIFY(!h.consoleHas("Config data saved"));
    QVERIFY(!h.consoleHas("Config data save failed"));
}

void FirmwareUpdateTest::restoresOnlyToTheFixtureItCameFrom_data()
{
    QTest::addColumn<QByteArray>("record"); // empty: saved without a serial number record
    QTest::addColumn<QByteArray>("fixtureSerial");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("sentence"); // why not, in the console and the log
    QTest::addColumn<QString>("status");   // the status bar's short text
    const QString blank = "this fixture, which reported no serial number";
    QTest::newRow("the fixture it came from") << QByteArray("QX090001\n") << QByteArray("QX090001") << true << "" << "";
    QTest::newRow("saved without a record") << QByteArray() << QByteArray("QX090777") << true << "" << "";
    QTest::newRow("another fixture") << QByteArray("QX090001\n") << QByteArray("QX090777") << false
                                     << "fixture QX090001, not to QX090777" << "Config of QX090001 not restored";
    // A new unit that did not come back from an upgrade in this run is nobody's.
    QTest::newRow("X's save, a new unit") << QByteArray("QX090001\n") << BlankSerial << false
                                          << "fixture QX090001, not to " + blank << "Config of QX090001 not restored";
    QTest::newRow("saved from no serial number, another new unit")
        << QByteArray(NoSerialRecord) << BlankSerial << false
        << "a fixture that reported no serial number, not to " + blank << "Config of a new unit not restored";
    QTest::newRow("saved from no serial number, another")
        << QByteArray(NoSerialRecord) << QByteArray("QX090777") << false
        << "a fixture that reported no serial number, not to QX090777" << "Config of a new unit not restored";
}

void FirmwareUpdateTest::restoresOnlyToTheFixtureItCameFrom()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, fixtureSerial);
    QFETCH(bool, restored);
    QFETCH(QString, sentence);
    QFETCH(QString, status);
    AppHarness h;
    const QByteArray saved = Pattern(256, 3);
    QVERIFY(WriteSavedConfiguration(h, saved, record));
    auto fixture = FixtureWithSerial(fixtureSerial);
    const QByteArray own = fixture->configMemory();
    QVERIFY(h.startConnected(fixture));
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Config data restored") || h.consoleHas("Config data restore failed"), Wait);

    if (restored) {
        QVERIFY(h.consoleHas("Config data restored"));
        QCOMPARE(fixture->configMemory(), saved);
        QVERIFY(!QFile::exists(h.path(SaveFile)));
        QVERIFY(!QFile::exists(h.path(SerialFile)));
        return;
    }
    // Nothing is sent, both files stay, and the status bar says whose configuration it is.
    QCOMPARE(BlocksFrom(*fixture), QList<int>());
    QCOMPARE(fixture->configMemory(), own);
    QCOMPARE(h.readFile(SaveFile), saved);
    QCOMPARE(h.readFile(SerialFile), record);
    QCOMPARE(StatusText(h), status);
    const QString whole = "Config data restore failed: the saved configuration belongs to " + sentence;
    QVERIFY2(h.consoleHas(whole), qPrintable(h.console().join('\n')));
    QVERIFY(LogHas(h, whole));
}

void FirmwareUpdateTest::updateRefusedWhileASaveNotItsOwnWaits_data()
{
    QTest::addColumn<QByteArray>("record"); // empty: none
    QTest::addColumn<QString>("text");      // %1 the save file, %2 its record
    // Each path on a line of its own, so that no box breaks one in the middle of a name.
    QTest::newRow("another fixture's") << QByteArray("QX090001\n")
        << "The configuration of fixture QX090001 is waiting to be restored:\n%1\n%2\n"
           "This fixture reports QX090777, not QX090001.\n"
           "Plug fixture QX090001 in to restore it, or move both files away to update this fixture.";
    QTest::newRow("a fixture's without serial number") << QByteArray(NoSerialRecord)
        << "The configuration of a fixture that reported no serial number is waiting to be restored:\n%1\n%2\n"
           "Only that fixture coming back from its upgrade in this run can be told from another unit, and this "
           "fixture did not come back from it.\n"
           "To give the configuration to a fixture, move %2 away and connect only that fixture; or move both files "
           "away to update this fixture.";
    QTest::newRow("a fixture's whose serial number was unknown") << QByteArray("(serial unknown)\n")
        << "The configuration of a fixture whose serial number was unknown is waiting to be restored:\n%1\n%2\n"
           "Only that fixture coming back from its upgrade in this run can be told from another unit, and this "
           "fixture did not come back from it.\n"
           "To give the configuration to a fixture, move %2 away and connect only that fixture; or move both files "
           "away to update this fixture.";
    QTest::newRow("saved without a record") << QByteArray()
        << "The configuration of a fixture it holds no record of is waiting to be restored:\n%1\n"
           "Whose it is cannot be known, so this fixture's configuration can neither be saved over it nor be left "
           "unsaved.\nPlug in the fixture it belongs to (it gets the configuration back when it connects), or move "
           "it away to update this fixture.";
}

void FirmwareUpdateTest::updateRefusedWhileASaveNotItsOwnWaits()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, text);
    AppHarness h;
    auto fixture = FixtureWithSerial("QX090777");
    QVERIFY(h.startConnected(fixture));
    // Placed after the connection: one without a record would have gone back to it.
    const QByteArray saved = Pattern(256, 4);
    QVERIFY(WriteSavedConfiguration(h, saved, record));

    const int before = int(fixture->requests().size());
    formMain->subOptions_FWUpdate->trigger();
    QTest::qWait(50);
    // One box, no question asked, nothing sent, nothing written.
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QCOMPARE(h.dialogs[0].text,
             QString(text).replace("%1", Native(h.path(SaveFile))).replace("%2", Native(h.path(SerialFile))));
    QCOMPARE(int(fixture->requests().size()), before);
    QVERIFY(fixture->isPlugged());
    QCOMPARE(h.readFile(SaveFile), saved);
    QCOMPARE(h.readFile(SerialFile), record);
}

void FirmwareUpdateTest::recordsTheSerialNumberReported_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("serialReply"); // ms after the request; -1: never
    QTest::addColumn<bool>("duringHandshake");
    QTest::addColumn<QByteArray>("givenInRun"); // a serial number sent to it before the update
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("blank serial memory") << BlankSerial << 0 << false << QByteArray() << QByteArray(NoSerialRecord);
    QTest::newRow("chosen while the serial reply is on its way") << QByteArray("QX090001") << 150 << true
                                                                 << QByteArray() << QByteArray("QX090001\n");
    // Not "no serial number": this fixture may report one, which no other fixture's save holds.
    QTest::newRow("serial reply never comes") << QByteArray("QX090001") << -1 << true << QByteArray()
                                              << QByteArray("(serial unknown)\n");
    // What it will report after its restart, not what it reported at its connection.
    QTest::newRow("new unit given a number in this run") << BlankSerial << 0 << false << QByteArray("QX090123")
                                                         << QByteArray("QX090123\n");
    QTest::newRow("renumbered in this run") << QByteArray("QX090001") << 0 << false << QByteArray("QX090124")
                                            << QByteArray("QX090124\n");
}

void FirmwareUpdateTest::recordsTheSerialNumberReported()
{
    QFETCH(QByteArray, serial);
    QFETCH(int, serialReply);
    QFETCH(bool, duringHandshake);
    QFETCH(QByteArray, givenInRun);
    QFETCH(QByteArray, record);
    AppHarness h;
    auto fixture = FixtureWithSerial(serial);
    const QByteArray config = fixture->configMemory();
    if (serialReply > 0)
        fixture->setLateReply(PKT_SERIAL_NUMBER, serialReply);
    fixture->setSilent(PKT_SERIAL_NUMBER, serialReply < 0);
    fixture->unplugOnRequest(PKT_ENTER_BOOTLOADER);
    // Chosen from inside the handshake's wait, as a click then comes, once the serial number
    // has been asked for.
    bool chosen = false;
    bool connectedWhenChosen = false;
    QObject::connect(fixture.get(), &SimFixture::requestReceived, fixture.get(), [&](quint8 type, const QByteArray&) {
        if (type != PKT_SERIAL_NUMBER || chosen || !duringHandshake)
            return;
        chosen = true;
        QTimer::singleShot(0, formMain, [&] {
            connectedWhenChosen = h.consoleHas("Connection complete");
            formMain->subOptions_FWUpdate->trigger();
        });
    });
    h.writeFixtureSettings();
    h.start(fixture);
    if (serialReply < 0) {
        // Refused until the handshake has given up on it, with nothing sent or written.
        QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas(SerialUnknown), Wait);
        QVERIFY(h.dialogs.isEmpty());
        QVERIFY(!h.requestTypes().contains(PKT_FLASH_DUMP));
        QVERIFY(!QFile::exists(h.path(SaveFile)));
        QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Unable to connect to device!"), Wait);
        QTest::qWait(4 * AppHarness::IntervalMs); // no new handshake follows
        formMain->subOptions_FWUpdate->trigger();
    } else if (!duringHandshake) {
        QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
        if (!givenInRun.isEmpty()) {
            // As the command window's "Set S/N" sends it.
            QVERIFY(formMain->SendToFixture(PKT_SET_SERIAL_NUMBER, reinterpret_cast<const std::uint8_t*>(givenInRun.constData()),
                                            int(givenInRun.size())));
            QTRY_COMPARE_WITH_TIMEOUT(fixture->requests().last().payload, givenInRun, Wait);
        }
        formMain->subOptions_FWUpdate->trigger();
    }
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen unplugged"), Wait);
    QVERIFY(!connectedWhenChosen);
    QVERIFY(h.consoleHas("Config data saved"));
    QCOMPARE(h.readFile(SaveFile), config);
    QCOMPARE(h.readFile(SerialFile), record);
}

// A fixture takes its time to restart in its bootloader: the handshake that resumes after a
// firmware update chosen in its wait sends no configuration to it meanwhile.
void FirmwareUpdateTest::handshakeResumedAfterAnUpdateRestoresNothing()
{
    AppHarness h;
    auto fixture = FixtureWithSerial("QX090001");
    fixture->setLateReply(PKT_SERIAL_NUMBER, 150);
    bool chosen = false;
    ChooseUpdateOnceSerialAsked(*fixture, chosen);
    // The user reads the box meanwhile: the handshake's other replies come in.
    SetDialogResponder([&](DialogKind kind, const QString& text, DialogButtons) {
        h.dialogs.push_back({kind, text});
        QTest::qWait(200);
        return DialogResult::Ok;
    });
    h.writeFixtureSettings();
    h.start(fixture);
    QTRY_VERIFY_WITH_TIMEOUT(h.requestTypes().contains(PKT_ENTER_BOOTLOADER), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete") || h.consoleHas("Unable to connect to device!"), Wait);
    QTest::qWait(4 * AppHarness::IntervalMs);
    QCOMPARE(BlocksFrom(*fixture, int(h.requestTypes().indexOf(PKT_ENTER_BOOTLOADER))), QList<int>());
    QVERIFY(!h.consoleHas("Config data restore failed"));
    QVERIFY(!h.consoleHas("Config data restored"));
    QCOMPARE(h.readFile(SerialFile), QByteArray("QX090001\n"));
}

void FirmwareUpdateTest::fileThatIsNoSaveIsSetAside()
{
    AppHarness h;
    auto fixture = FixtureWithSerial("QX090777");
    const QByteArray config = fixture->configMemory();
    QVERIFY(h.startConnected(fixture));
    // Another fixture's whole save, with a line break an editor added, and its record: it may
    // be the only copy that fixture has.
    const QByteArray edited = Pattern(256, 6) + "\n";
    QVERIFY(WriteSavedConfiguration(h, edited, "QX090001\n"));
    QList<SimFrame> sent;
    UpdateUntilTheFixtureLeaves(h, *fixture, sent);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(TypesOf(sent), (QList<int>{PKT_FLASH_DUMP, PKT_ENTER_BOOTLOADER}));
    QCOMPARE(h.readFile(SaveFile), config);
    QCOMPARE(h.readFile(SerialFile), QByteArray("QX090777\n"));
    QCOMPARE(h.readFile("EEPROMSave.not-a-save-257-bytes.bin"), edited);
    QCOMPARE(h.readFile("EEPROMSave.not-a-save-257-bytes.serial"), QByteArray("QX090001\n"));
    const QString line = Native(h.path(SaveFile)) + " was not a configuration save (257 bytes, not 256): it is kept as "
                         + Native(h.path("EEPROMSave.not-a-save-257-bytes.bin")) + " with its record "
                         + Native(h.path("EEPROMSave.not-a-save-257-bytes.serial"));
    QVERIFY(h.console().indexOf(line) >= 0);
    QVERIFY(h.console().indexOf(line) < h.console().indexOf("Config data saved"));
    QCOMPARE(formMain->ConfigTransfer()->TakeSaveLines(),
             (std::vector<std::string>{line.toStdString(), "Config data saved"}));
    QVERIFY(LogHas(h, line));
}

void FirmwareUpdateTest::saveFileThatIsNoRegularFileIsRefused_data()
{
    QTest::addColumn<QString>("fifo");
    QTest::newRow("save file") << QString(SaveFile);
    QTest::newRow("serial number record") << QString(SerialFile);
}

void FirmwareUpdateTest::saveFileThatIsNoRegularFileIsRefused()
{
    QFETCH(QString, fifo);
    AppHarness h;
    if (fifo != SaveFile)
        QVERIFY(WriteFile(h.path(SaveFile), Pattern(256, 5)));
    QCOMPARE(::mkfifo(QFile::encodeName(h.path(fifo)).constData(), 0600), 0);
    const QString refused = Native(h.path(fifo)) + " is not a regular file";

    // At the connection: no read that waits for a writer, nothing sent.
    auto fixture = AppHarness::makeFixture();
    QVERIFY(h.startConnected(fixture));
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Config data restore failed"), Wait);
    QCOMPARE(StatusText(h), QString("Config file is no regular file"));
    QVERIFY(h.consoleHas("Config data restore failed: " + refused));
    QCOMPARE(BlocksFrom(*fixture), QList<int>());

    // At a firmware update: no save over it, and the fixture stays in normal operation.
    const int before = int(fixture->requests().size());
    formMain->subOptions_FWUpdate->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(h.dialogs.size(), 2, Wait);
    QCOMPARE(h.dialogs[1].kind, DialogKind::Error);
    QCOMPARE(h.dialogs[1].text, "Cannot write " + Native(h.path(fifo)) + ": it is not a regular file");
    QVERIFY(h.consoleHas("Config data save failed"));
    // No upgrade window opens for it: the line is the command console's and the log's.
    QVERIFY(!formPICUpgrade->isVisible());
    QCOMPARE(TypesOf(RequestsFrom(*fixture, before)), QList<int>());
    QVERIFY(QFileInfo(h.path(fifo)).exists() && !QFileInfo(h.path(fifo)).isFile());
}


void FirmwareUpdateTest::secondFixtureIsNeverTakenForTheFirst_data()
{
    QTest::addColumn<bool>("chosenAtOnce");
    QTest::newRow("chosen once the second has connected") << false;
    QTest::newRow("chosen before the second's handshake") << true;
}

void FirmwareUpdateTest::secondFixtureIsNeverTakenForTheFirst()
{
    QFETCH(bool, chosenAtOnce);
    AppHarness h;
    auto a = FixtureWithSerial("QX090001");
    const QByteArray configA = a->configMemory();
    QVERIFY(h.startConnected(a));
    const HidDeviceRef heldA = formMain->TallowenHID;
    auto b = FixtureWithSerial("QX090777");
    const QByteArray configB = Pattern(256, 33);
    b->setConfigMemory(configB);
    b->unplugOnRequest(PKT_ENTER_BOOTLOADER);
    const int connectsA = int(a->requests().size());
    h.controller.plug(b);
    // The window holds the fixture enumerated last.
    QTRY_VERIFY_WITH_TIMEOUT(formMain->TallowenHID && formMain->TallowenHID != heldA, Wait);
    if (chosenAtOnce) {
        formMain->subOptions_FWUpdate->trigger();
        QCOMPARE(StatusText(h), QString(SerialUnknown));
        QVERIFY(!TypesOf(b->requests()).contains(PKT_FLASH_DUMP));
        QVERIFY(!QFile::exists(h.path(SaveFile)));
    }
    // The second fixture gets a handshake of its own, and only its own serial number counts.
    QTRY_COMPARE_WITH_TIMEOUT(formMain->HeldFixtureIdentity(), std::optional<FixtureIdentity>(FixtureIdentity::Reported("QX090777")), Wait);
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen unplugged"), Wait);
    QCOMPARE(h.readFile(SaveFile), configB);
    QCOMPARE(h.readFile(SerialFile), QByteArray("QX090777\n"));
    QVERIFY(!TypesOf(RequestsFrom(*a, connectsA)).contains(PKT_FLASH_DUMP));
    QVERIFY(!TypesOf(RequestsFrom(*a, connectsA)).contains(PKT_ENTER_BOOTLOADER));

    // The first is held again and connects anew: the second's configuration waits for it.
    QTRY_COMPARE_WITH_TIMEOUT(formMain->HeldFixtureIdentity(), std::optional<FixtureIdentity>(FixtureIdentity::Reported("QX090001")), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(h.console().count("Connection complete") >= 3, Wait);
    QCOMPARE(BlocksFrom(*a), QList<int>());
    QCOMPARE(a->configMemory(), configA);
    QCOMPARE(h.readFile(SaveFile), configB);
}

// A serial number given in this run belongs to the fixture it was sent to, even when another
// fixture plugged in beside it is held for a while: held again, it is still the same fixture,
// and its save is recorded under the number it reports after its restart.
void FirmwareUpdateTest::numberSetInThisRunOutlastsANeighbour()
{
    AppHarness h;
    auto a = FixtureWithSerial("QX090001");
    QVERIFY(h.startConnected(a));
    const HidDeviceRef heldA = formMain->TallowenHID;
    const QByteArray given = "QX090124";
    QVERIFY(formMain->SendToFixture(PKT_SET_SERIAL_NUMBER, reinterpret_cast<const std::uint8_t*>(given.constData()),
                                    int(given.size())));
    QTRY_COMPARE_WITH_TIMEOUT(a->requests().last().payload, given, Wait);

    auto b = FixtureWithSerial("QX090777");
    h.controller.plug(b);
    QTRY_COMPARE_WITH_TIMEOUT(formMain->HeldFixtureIdentity(), std::optional<FixtureIdentity>(FixtureIdentity::Reported("QX090777")), Wait);
    b->unplugNow();
    QTRY_VERIFY_WITH_TIMEOUT(formMain->TallowenHID == heldA, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(h.console().count("Connection complete") >= 3, Wait);
    QCOMPARE(formMain->Held().serialSetInRun, std::string("QX090124"));

    a->unplugOnRequest(PKT_ENTER_BOOTLOADER);
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!a->isPlugged(), Wait);
    QCOMPARE(h.readFile(SerialFile), given + "\n");
}

// "Firmware Update" chosen for a fixture whose serial reply is on its way, and that fixture is
// pulled meanwhile: the one beside it, known from before, is held again, but the update was
// never chosen for it.
void FirmwareUpdateTest::updateChosenForOneFixtureNeverGoesToAnother()
{
    AppHarness h;
    auto neighbour = FixtureWithSerial("QX090777");
    QVERIFY(h.startConnected(neighbour));
    auto chosen = FixtureWithSerial("QX090001");
    chosen->setLateReply(PKT_SERIAL_NUMBER, 150);
    bool asked = false;
    ChooseUpdateOnceSerialAsked(*chosen, asked, [&] { QTimer::singleShot(30, chosen.get(), [&] { chosen->unplugNow(); }); });
    const int neighbourBefore = int(neighbour->requests().size());
    h.controller.plug(chosen);
    QTRY_VERIFY_WITH_TIMEOUT(asked && !chosen->isPlugged(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(formMain->TallowenHID, HidDeviceRef(neighbour), Wait);
    QTest::qWait(300);
    // No question asked, nothing dumped or sent to either, nothing written.
    QVERIFY(h.dialogs.isEmpty());
    QVERIFY(h.consoleHas(SerialUnknown));
    QVERIFY(!TypesOf(RequestsFrom(*neighbour, neighbourBefore)).contains(PKT_FLASH_DUMP));
    QVERIFY(!TypesOf(RequestsFrom(*neighbour, neighbourBefore)).contains(PKT_ENTER_BOOTLOADER));
    QVERIFY(!TypesOf(chosen->requests()).contains(PKT_FLASH_DUMP));
    QVERIFY(!QFile::exists(h.path(SaveFile)));
}

// The fixture whose configuration is dumped is pulled as its last dump report comes in, and
// the one beside it is held in the same turn: neither is sent to its bootloader, and no save
// waits that could be taken for the one held now.
void FirmwareUpdateTest::fixturePulledAsItsDumpEndsIsNotUpdated()
{
    AppHarness h;
    auto beside = FixtureWithSerial("QX090777");
    QVERIFY(h.startConnected(beside));
    auto dumped = FixtureWithSerial("QX090001");
    h.controller.plug(dumped);
    QTRY_VERIFY_WITH_TIMEOUT(formMain->TallowenHID == HidDeviceRef(dumped), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(int(h.console().count("Connection complete")), 2, Wait);
    // After the window's own handler: the report is queued by then, and its pass comes next.
    int dumpReports = 0;
    QObject::connect(&h.controller, &HidController::deviceData, dumped.get(),
                     [&](const HidDeviceRef& d, quint8, const QByteArray& data) {
                         if (d != HidDeviceRef(dumped) || !data.startsWith(QByteArray::fromHex("ffff1f")))
                             return;
                         if (++dumpReports == 16)
                             dumped->unplugNow();
                     });
    const int besideBefore = int(beside->requests().size());
    formMain->subOptions_FWUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Config data save failed") || h.consoleHas("Config data saved"), Wait);
    QTest::qWait(50);
    QCOMPARE(dumpReports, 16);
    QVERIFY(h.consoleHas("Config data save failed"));
    QVERIFY(!TypesOf(RequestsFrom(*beside, besideBefore)).contains(PKT_ENTER_BOOTLOADER));
    QVERIFY(!TypesOf(RequestsFrom(*beside, besideBefore)).contains(PKT_FLASH_DUMP));
    QVERIFY(beside->isPlugged());
    QVERIFY(!QFile::exists(h.path(SaveFile)));
}

QTEST_MAIN(FirmwareUpdateTest)
#include "tst_fwupdate.moc"
