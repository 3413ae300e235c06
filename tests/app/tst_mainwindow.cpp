// The main window against the simulated fixture: start-up, discovery, the handshake and its
// failures, unplug and replug, the port layout and the readings.

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

#include <functional>

#include "AppHarness.h"
#include "tests/FileSizeLimit.h"
#include "tests/SmallDisk.h"
#include "sim/SimFrame.h"
#include <QPlainTextEdit>
#include "platform/HidapiController.h"
#include "platform/SegmentGauge.h"
#include "app/HelpScreen.h"
#include "upgrade/PICUpgrade.h"
#include "app/StandAlone.h"
#include "platform/Application.h"

#include <qpa/qplatformwindow.h>

namespace {
constexpr int Wait = 5000;

TPortData Words(std::initializer_list<std::uint16_t> words)
{
    TPortData d{};
    std::size_t i = 0;
    for (auto w : words)
        d[i++] = w;
    return d;
}
// Starts the program against the simulated fixture streaming a report every 2 ms, starts a
// recording, lets it reach `atLeast` reports and closes the program, so its files are complete;
// `records` is how many reports the recording holds.
void recordFromStreamingFixture(AppHarness& h, std::int64_t atLeast, int timeoutMs, std::int64_t& records)
{
    h.writeFixtureSettings();
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.streaming = true;
    config.periodOverrideMs = 2;
    h.start(std::make_shared<SimFixture>(config));
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    formMain->NUSBStart->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(formMain->RunTimeCounter() >= atLeast, timeoutMs);
    records = formMain->RunTimeCounter();
    DestroyForms();
}

// A fault the simulated fixture is given before start-up.
using FixtureFault = std::function<void(SimFixture&)>;
// Console lines and how often each shows.
using ConsoleCounts = QMap<QString, int>;
} // namespace

Q_DECLARE_METATYPE(FixtureFault)

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithoutSettingsFile();
    void badIdTextIsReportedAndStartupGoesOn_data();
    void badIdTextIsReportedAndStartupGoesOn();
    void accessCodeEnablesF12_data();
    void accessCodeEnablesF12();
    void handshakeConnects();
    void handshakeFaults_data();
    void handshakeFaults();
    void unplugDuringHandshakeAndReplug();
    void sixPortFixtureWidensWindow();
    void liveReadingsReachTheGauges();
    void voltageAveraging();
    void currentScales_data();
    void currentScales();
    void scaleCodeOutOfRangeChangesNothing();
    void temperatureColours_data();
    void temperatureColours();
    void temperaturePacketWithoutFlagIsDropped();
    void apiLevelBox();
    void logFileStartLineAndQueueDumps();
    void logFileThatCannotBeCreated();
    void logFileStopsAtItsSizeLimit();
    void logFileLeavesTheDataFileItsRoom_data();
    void logFileLeavesTheDataFileItsRoom();
    void logTailCutShortAtClose_data();
    void logTailCutShortAtClose();
    void filesThatAreNotRegularAreRefused_data();
    void filesThatAreNotRegularAreRefused();
    void loadTestCannotBeChosen();
    void connectMessagesWithOtherWParamDoNothing();
    void deviceChangeKeepsAConnectedFixture();
    void onlyTheHeldFixtureIsRead();
    void neighbourUnplugLeavesTheHeldOneAlone();
    void bootloaderModeReadsOnlyTheBootloader();
    void unplugEmptiesTheRing();
    void bootloaderModeUntilUnplugged();
    void upgradeWindowClosedLeavesBootloaderMode();
    void statusTextsAreNotMarkup();
    void heldKeyActsOnce();
    void closingTakesTheOtherWindowsAlong();
    void captionsAsTheWindowManagerShowsThem();
    void readingsThroughTransportFaults();
    void partialBoardTypeReply_data();
    void partialBoardTypeReply();
    void fixtureThatCannotBeOpened();
    void repliesForTheOtherWindows();
};

void MainWindowTest::startsWithoutSettingsFile()
{
    AppHarness h;
    h.start();
    QCOMPARE(formMain->link.hid.HIDDeviceCount, 1);
    QCOMPARE(formMain->TallowenListIndex(), 0);
    QVERIFY(formMain->sbarInfo->SimplePanel());
    QVERIFY(QRegularExpression("^Version: \\d+\\.\\d+\\.\\d+\\.\\d+$").match(h.simpleText()).hasMatch());
    QCOMPARE(formMain->MaxPortsDisplayed(), 4);
    QVERIFY(!formMain->FixtureConnected());
    QCOMPARE(formMain->APILevel_USB(), 1);
    QVERIFY(h.dialogs.isEmpty());
    DestroyForms(); // the log reaches the disk when it is closed
    QVERIFY(h.readFile("LogFile-Tallowen_Combo.txt").startsWith("Program Start on "));
    QVERIFY(h.readFile("DataFile-Tallowen_Combo.csv").startsWith("Program Start on "));
}

void MainWindowTest::badIdTextIsReportedAndStartupGoesOn_data()
{
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QString>("message");
    QTest::newRow("short") << QByteArray("12x4") << "'12x4' is not a valid integer value";
    QTest::newRow("quoted") << QByteArray("\"12x4\"") << "'12x4' is not a valid integer value";
    QTest::newRow("markup") << QByteArray("<b>1</b>") << "'<b>1</b>' is not a valid integer value";
    const QByteArray longText = "x" + QByteArray(99, '7') + "abc";
    QTest::newRow("100 characters shown")
        << longText << "'x" + QString(99, '7') + QChar(0x2026) + "' is not a valid integer value";
    QTest::newRow("one megabyte") << QByteArray(1 << 20, 'z') << "'" + QString(100, 'z') + QChar(0x2026) + "' is not a valid integer value";
}

void MainWindowTest::badIdTextIsReportedAndStartupGoesOn()
{
    QFETCH(QByteArray, product);
    QFETCH(QString, message);
    AppHarness h;
    h.writeSettings("[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=" + product + "\r\n");
    h.start();
    QTRY_COMPARE_WITH_TIMEOUT(h.dialogs.size(), 1, Wait);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QCOMPARE(h.dialogs[0].text, message);
    QCOMPARE(formMain->link.hid.HIDDeviceCount, 1);
    // The steps that don't need the table still ran.
    QVERIFY(h.simpleText().startsWith("Version: "));
    DestroyForms();
    QVERIFY(h.readFile("LogFile-Tallowen_Combo.txt").startsWith("Program Start on "));
    QVERIFY(h.readFile("DataFile-Tallowen_Combo.csv").startsWith("Program Start on "));
}

void MainWindowTest::accessCodeEnablesF12_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("exact") << QByteArray("GoAhead") << true;
    QTest::newRow("case") << QByteArray("goahead") << false;
    QTest::newRow("trailing") << QByteArray("GoAhead!") << false;
    QTest::newRow("in double quotes") << QByteArray("\"GoAhead\"") << true;
    QTest::newRow("default") << QByteArray() << false;
}

void MainWindowTest::accessCodeEnablesF12()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);
    AppHarness h;
    h.writeSettings(value.isEmpty() ? QByteArray("[Setup]\r\n") : "[Setup]\r\nDebug Window=" + value + "\r\n");
    h.start();
    QTest::keyRelease(formMain, Qt::Key_F12);
    QCOMPARE(formDebug->isVisible(), enabled);
    QTest::keyRelease(formMain, Qt::Key_F12);
    QVERIFY(!formDebug->isVisible());
}

void MainWindowTest::handshakeConnects()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));

    const QStringList expected = {"Cal Data set to current", "USB Tallowen plugged in", "Sent connection request",
                                  "Board Type: Tallowen Combo", "S/N: QX090001 Firmware Ver: 1.10", "USB Interface API Level is 2",
                                  "Connection complete"};
    QCOMPARE(h.console(), expected);
    QCOMPARE(h.requestTypes(), (QList<int>{0xF7, 0xF5, 0xF4, 0xF3}));
    // The connection request goes out as one report: ID 0, the frame, zeros.
    QByteArray report(65, '\0');
    report.replace(1, 6, QByteArray::fromHex("ffff f701 00fe"));
    QCOMPARE(h.fixture->writtenReports().first(), report);

    QVERIFY(!formMain->sbarInfo->SimplePanel());
    QCOMPARE(h.panel(1), QString("S/N: QX090001 Firmware Ver: 1.10"));
    QCOMPARE(h.panel(0), QString("Connection complete"));
    QVERIFY(formMain->FixtureConnected());
    QCOMPARE(formMain->FixtureType(), ftyTallowenCell);
    QCOMPARE(formMain->APILevel_USBStr, std::string("USB API Level=2"));
    QCOMPARE(formMain->APILevel_BTLEStr, std::string("BTLE API Level=1"));
    QVERIFY(formMain->link.hid.Entry(formMain->TallowenListIndex())->InitDone);
    // The next tick finds the fixture set up and ends discovery.
    QTRY_VERIFY_WITH_TIMEOUT(!formMain->timerInterval->isActive(), Wait);
    QCOMPARE(formMain->HandshakesRun(), 1u);
    DestroyForms();
    QVERIFY(h.readFile("LogFile-Tallowen_Combo.txt").contains("\r\nSent connection request\r\n"));
}

void MainWindowTest::handshakeFaults_data()
{
    QTest::addColumn<FixtureFault>("fault");
    QTest::addColumn<QList<int>>("requests"); // request types the fixture received, in order
    QTest::addColumn<QString>("endText");
    QTest::addColumn<ConsoleCounts>("counts"); // console lines and how often each shows
    QTest::addColumn<QString>("panel1");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("fixtureType");
    QTest::addColumn<bool>("setUp");           // the fixture's table entry
    QTest::addColumn<bool>("discoveryGoesOn"); // a new handshake at a later tick

    const QString failed = "Unable to connect to device!";
    QTest::newRow("lost reply is retried")
        << FixtureFault([](SimFixture& f) { f.loseNextReplies(1); }) << QList<int>{0xF7, 0xF7, 0xF5, 0xF4, 0xF3}
        << "Connection complete" << ConsoleCounts{{failed, 0}, {"Sent connection request", 1}}
        << "S/N: QX090001 Firmware Ver: 1.10" << true << int(ftyTallowenCell) << true << false;
    QTest::newRow("silent fixture fails after four attempts")
        << FixtureFault([](SimFixture& f) { f.setSilent(0xF7); }) << QList<int>{0xF7, 0xF7, 0xF7, 0xF7} << failed
        << ConsoleCounts{{"Sent connection request", 1}} << "" << false << int(ftyNONE) << false << true;
    QTest::newRow("unknown board is not set up")
        << FixtureFault([](SimFixture& f) { f.setBoardName("tallowen combo"); }) << QList<int>{0xF7, 0xF7, 0xF7, 0xF7}
        << failed << ConsoleCounts{{"Unrecognized USB system", 4}, {"Board Type: tallowen combo", 4}}
        << "Unrecognized USB system" << true << int(ftyNONE) << false << true;
    // The board-type reply set the entry up, so the next tick ends discovery.
    QTest::newRow("known board without serial stops discovery")
        << FixtureFault([](SimFixture& f) { f.setSilent(0xF5); }) << QList<int>{0xF7, 0xF5, 0xF7, 0xF5, 0xF7, 0xF5, 0xF7, 0xF5}
        << failed << ConsoleCounts{{"Sent connection request", 1}} << "" << true << int(ftyTallowenCell) << true << false;
}

void MainWindowTest::handshakeFaults()
{
    QFETCH(FixtureFault, fault);
    QFETCH(QList<int>, requests);
    QFETCH(QString, endText);
    QFETCH(ConsoleCounts, counts);
    QFETCH(QString, panel1);
    QFETCH(bool, connected);
    QFETCH(int, fixtureType);
    QFETCH(bool, setUp);
    QFETCH(bool, discoveryGoesOn);

    AppHarness h;
    h.writeFixtureSettings();
    auto fixture = AppHarness::makeFixture();
    fault(*fixture);
    h.start(fixture);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas(endText), Wait);
    QCOMPARE(h.requestTypes(), requests);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const qsizetype shown = h.console().count(it.key());
        QVERIFY2(shown == it.value(), qPrintable(QString("\"%1\" shows %2 times").arg(it.key()).arg(shown)));
    }
    QCOMPARE(h.panel(1), panel1);
    QCOMPARE(formMain->FixtureConnected(), connected);
    QCOMPARE(int(formMain->FixtureType()), fixtureType);
    QCOMPARE(formMain->link.hid.Entry(formMain->TallowenListIndex())->InitDone, setUp);

    if (discoveryGoesOn) {
        QTRY_VERIFY_WITH_TIMEOUT(formMain->HandshakesRun() >= 2, Wait);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!formMain->timerInterval->isActive(), Wait);
        QTest::qWait(5 * AppHarness::IntervalMs);
        QCOMPARE(formMain->HandshakesRun(), 1u);
    }
}

void MainWindowTest::unplugDuringHandshakeAndReplug()
{
    AppHarness h;
    h.writeFixtureSettings();
    auto fixture = AppHarness::makeFixture();
    fixture->unplugOnRequest(0xF5);
    h.start(fixture);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen unplugged"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Unable to connect to device!"), Wait);
    QVERIFY(!formMain->TallowenHID);
    QVERIFY(!formMain->FixtureConnected());
    QVERIFY(formMain->sbarInfo->SimplePanel());
    QCOMPARE(formMain->MaxPortsDisplayed(), 4);
    QVERIFY(!h.consoleHas("Connection complete"));

    fixture->clearUnplugOnRequest();
    fixture->plugBackIn();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    QVERIFY(formMain->FixtureConnected());

    // Unplugged once connected: back to waiting for a fixture.
    fixture->unplugNow();
    QTRY_COMPARE_WITH_TIMEOUT(h.simpleText(), QString("USB Tallowen unplugged"), Wait);
    QVERIFY(!formMain->FixtureConnected());
    QVERIFY(formMain->timerInterval->isActive());
    QVERIFY(!formMain->link.hid.Entry(formMain->TallowenListIndex())->InitDone);
}

void MainWindowTest::sixPortFixtureWidensWindow()
{
    AppHarness h;
    h.writeFixtureSettings();
    h.start(AppHarness::makeFixture(true));
    QTRY_COMPARE_WITH_TIMEOUT(formMain->frameGeometry().width(), 544, Wait);
    QVERIFY(formMain->gboxPort[4]->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    QCOMPARE(formMain->FixtureType(), ftyTallowenRack);
    QCOMPARE(formMain->MaxPortsDisplayed(), 6);
    QCOMPARE(formMain->frameGeometry().width(), 810);
    QVERIFY(formMain->gboxPort[4]->isVisible() && formMain->gboxPort[5]->isVisible());

    h.fixture->unplugNow();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen unplugged"), Wait);
    QCOMPARE(formMain->MaxPortsDisplayed(), 4);
    QCOMPARE(formMain->frameGeometry().width(), 544);
    QVERIFY(formMain->gboxPort[5]->isHidden());
}

void MainWindowTest::liveReadingsReachTheGauges()
{
    AppHarness h;
    h.writeFixtureSettings();
    SimFixture::Config config = AppHarness::fixtureConfig(true);
    config.wobble = false;
    config.streaming = true;
    config.periodOverrideMs = 5;
    for (auto& r : config.readings)
        r = {0x800, 0x400, 104}; // 28.65 V, 2.2 A on the 8 A scale, 49.92 degrees
    h.start(std::make_shared<SimFixture>(config));
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    // Averaging restarts after the handshake; five packets later the mean is the reading.
    QTRY_COMPARE_WITH_TIMEOUT(formMain->segPortVolts[5]->text(), QString("28.650"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(formMain->segPortAmps[0]->text(), QString("1100.0"), Wait);
    QCOMPARE(formMain->Amps(1), 2.2f);
    QTRY_COMPARE_WITH_TIMEOUT(formMain->labelTemperature[2]->text(), QString::fromUtf8("49.9\u00B0C"), Wait);
    // The text lines between packets reach the console.
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Tallowen ok"), Wait);
}

void MainWindowTest::voltageAveraging()
{
    AppHarness h;
    h.start();
    const char* shown[] = {"5.730", "11.460", "17.190", "22.920", "28.650", "28.650"};
    for (const char* text : shown) {
        formMain->DecodePortData(Words({0x8800}));
        QCOMPARE(formMain->segPortVolts[0]->text(), QString(text));
    }
    // Port 2 had zeros so far; its full-scale reading enters one slot of five.
    formMain->DecodePortData(Words({0x8000, 0x0FFF}));
    QVERIFY(qFuzzyCompare(formMain->Volts(2), 57.286f / 5));
    QCOMPARE(formMain->segPortVolts[1]->text(), QString("11.457"));
    QCOMPARE(formMain->segPortVolts[0]->text(), QString("22.920"));
    // Word 0 without bit 15 makes every word a current, whatever the others carry.
    formMain->DecodePortData(Words({0x0000, 0x8800}));
    QVERIFY(qFuzzyCompare(formMain->Amps(2), 4.4f / 5));
}

void MainWindowTest::currentScales_data()
{
    QTest::addColumn<int>("menuItem");
    QTest::addColumn<int>("counts");
    QTest::addColumn<QString>("status");
    QTest::addColumn<float>("amps");
    QTest::addColumn<QString>("gauge");
    QTest::newRow("8 A, full scale") << 0 << 4095 << "Scale is set to 8A" << 8.7978515625f << "1100.0";
    QTest::newRow("2 A, 2048") << 1 << 2048 << "Scale is set to 2A" << 1.1f << "1100.0";
    QTest::newRow("1 A, 2048") << 2 << 2048 << "Scale is set to 1A" << 0.55f << "550.00";
    QTest::newRow("1 A, 10") << 2 << 10 << "Scale is set to 1A" << 0.002685546875f << "2.6855";
}

void MainWindowTest::currentScales()
{
    QFETCH(int, menuItem);
    QFETCH(int, counts);
    QFETCH(QString, status);
    QFETCH(float, amps);
    QFETCH(QString, gauge);
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));

    QAction* items[] = {formMain->N8Amps1, formMain->N4Amps1, formMain->N1Amps1};
    items[menuItem]->trigger();
    QCOMPARE(h.panel(0), status);
    QCOMPARE(h.console().last(), status);
    // The fixture is told, in one frame $FF $FF $35 $01 code $FE.
    QTRY_VERIFY_WITH_TIMEOUT(!h.fixture->requests().isEmpty() && h.fixture->requests().last().type == 0x35, Wait);
    QCOMPARE(h.fixture->requests().last().payload, QByteArray(1, char(menuItem)));

    for (int i = 0; i < 5; ++i)
        formMain->DecodePortData(Words({std::uint16_t(counts)}));
    QCOMPARE(formMain->Amps(1), amps);
    QCOMPARE(formMain->segPortAmps[0]->text(), gauge);
}

void MainWindowTest::scaleCodeOutOfRangeChangesNothing()
{
    AppHarness h;
    h.start();
    formMain->SetCurrentScale(1);
    const float before = formMain->AmpsConversion();
    const int lines = h.console().size();
    formMain->SetCurrentScale(3);
    QCOMPARE(formMain->AmpsConversion(), before);
    QCOMPARE(h.console().size(), lines);
    // Without a fixture the menu changes the factor and sends nothing.
    formMain->N8Amps1->trigger();
    QCOMPARE(formMain->AmpsConversion(), static_cast<float>(8.8 / 4096));
    QCOMPARE(h.panel(0), QString("Scale is set to 8A"));
}

void MainWindowTest::temperatureColours_data()
{
    QTest::addColumn<int>("counts");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");
    QTest::newRow("0") << 0 << QString::fromUtf8("0.0\u00B0C") << false;
    QTest::newRow("1") << 1 << QString::fromUtf8("0.5\u00B0C") << false;
    QTest::newRow("104") << 104 << QString::fromUtf8("49.9\u00B0C") << false;
    QTest::newRow("105") << 105 << QString::fromUtf8("50.4\u00B0C") << true;
    QTest::newRow("209") << 209 << QString::fromUtf8("100.0\u00B0C") << true;
    QTest::newRow("511") << 511 << QString::fromUtf8("245.0\u00B0C") << true;
}

void MainWindowTest::temperatureColours()
{
    QFETCH(int, counts);
    QFETCH(QString, text);
    QFETCH(bool, red);
    AppHarness h;
    h.start();
    formMain->DecodeMiscData(Words({0x8000, 0, std::uint16_t(counts | 0x0E00)}));
    QLabel* label = formMain->labelTemperature[2];
    QCOMPARE(label->text(), text);
    const QColor colour = label->palette().color(QPalette::WindowText);
    QCOMPARE(colour, red ? QColor(Qt::red) : QColor(0, 128, 0));
}

void MainWindowTest::temperaturePacketWithoutFlagIsDropped()
{
    AppHarness h;
    h.start();
    QCOMPARE(formMain->labelTemperature[0]->text(), QString::fromUtf8("0.0\u00B0C"));
    formMain->DecodeMiscData(Words({0x0068, 0x0068}));
    QCOMPARE(formMain->labelTemperature[0]->text(), QString::fromUtf8("0.0\u00B0C"));
    QCOMPARE(formMain->Temperature(2), 0.0f);
}

void MainWindowTest::apiLevelBox()
{
    AppHarness h;
    h.start();
    formMain->subOptions_APILevel->trigger();
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Information);
    QCOMPARE(h.dialogs[0].text, QString("USB Interface API Level is 1"));
}

void MainWindowTest::logFileStartLineAndQueueDumps()
{
    AppHarness h;
    h.writeSettings("[Setup]\r\n");
    h.start();
    // After the controller's first pass, which holds what it finds (nothing); with discovery
    // stopped, no handshake writes into the log either.
    QTest::qWait(2 * AppHarness::IntervalMs);
    formMain->timerInterval->stop();
    // A report of the device held as the fixture, handed over without a handshake.
    auto fixture = std::make_shared<SimFixture>(AppHarness::fixtureConfig());
    QByteArray report(64, '\0');
    report.replace(0, 3, "OK\r");
    formMain->HoldFixture(fixture);
    formMain->JvHidCtrlDeviceData(fixture, 0, report);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("OK"), Wait);
    formMain->HoldFixture(nullptr);
    DestroyForms();

    const QByteArray log = h.readFile("LogFile-Tallowen_Combo.txt");
    QRegularExpression startLine("^Program Start on [^\r\n]+\r\n\r\n");
    QVERIFY2(startLine.match(QString::fromLatin1(log)).hasMatch(), log.left(80).constData());
    const QByteArray dumps = log.mid(log.indexOf("\r\n\r\n") + 4);

    QByteArray queued = "RxHeadPtr=0  RxTailPtr=64\r\n";
    for (int i = 0; i < 64; ++i) {
        const char c = report[i];
        queued += QByteArray::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, '0') + "@" + c + " -";
        if (i % 16 == 15)
            queued += "\r\n";
    }
    queued += "---------------------------------\r\nO-K-\r\n=================================\r\n\r\n";
    const QByteArray drained = "RxHeadPtr=64  RxTailPtr=64\r\n---------------------------------\r\n\r\n"
                               "=================================\r\n\r\n";
    QCOMPARE(dumps, queued + queued + drained);
}

void MainWindowTest::logFileThatCannotBeCreated()
{
    AppHarness h;
    QVERIFY(QDir(h.path("")).mkdir("LogFile-Tallowen_Combo.txt"));
    h.writeFixtureSettings();
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.streaming = true;
    config.periodOverrideMs = 5;
    h.start(std::make_shared<SimFixture>(config));
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(formMain->Volts(1) > 0, Wait);
    QCOMPARE(h.dialogs.size(), 1);
    QVERIFY2(h.dialogs[0].text.contains("LogFile-Tallowen_Combo.txt"), qPrintable(h.dialogs[0].text));
}

void MainWindowTest::logFileStopsAtItsSizeLimit()
{
    AppHarness h;
    h.logSizeLimit = 20000;
    std::int64_t records = 0;
    // Well past the limit: every report leaves three dump blocks of a few hundred bytes.
    recordFromStreamingFixture(h, 60, Wait, records);
    if (QTest::currentTestFailed())
        return;

    const QByteArray log = h.readFile("LogFile-Tallowen_Combo.txt");
    const QByteArray lastLine = "Logging stopped at the size limit of 20000 bytes\r\n";
    QVERIFY2(log.size() <= 20000 && log.size() > 20000 - 2000, QByteArray::number(log.size()).constData());
    QVERIFY(log.endsWith(lastLine));
    QCOMPARE(log.count(lastLine), 1);
    QVERIFY(log.contains("\r\nSent connection request\r\n"));
    // The recording goes on whole, and nobody is bothered about the log.
    QVERIFY(h.readFile("DataFile-Tallowen_Combo.csv").count("\r\n") >= 4 + records);
    QVERIFY(h.dialogs.isEmpty());
}

void MainWindowTest::logFileLeavesTheDataFileItsRoom_data()
{
    QTest::addColumn<int>("reserveKiB"); // 0: the program's own, more than the whole disk
    QTest::newRow("less free than the reserve from the start") << 0;
    QTest::newRow("reserve reached while logging") << 128;
}

// On a disk smaller than its size limit the log would fill the disk and stop the recording:
// it stops while the disk has less than its reserve free, with a last line saying so, and the
// data file keeps every record.
void MainWindowTest::logFileLeavesTheDataFileItsRoom()
{
    QFETCH(int, reserveKiB);
    constexpr int DiskKiB = 256;
    constexpr int Records = 200; // the log alone would have filled the disk after about 70
    AppHarness h;
    SmallDisk disk(h.path(""), DiskKiB);
    if (!disk.mounted())
        QSKIP(qPrintable("cannot mount a small file system here: " + disk.error));
    if (reserveKiB > 0)
        h.logFreeSpaceReserve = std::uint64_t(reserveKiB) * 1024;
    std::int64_t records = 0;
    recordFromStreamingFixture(h, Records, 4 * Wait, records);
    if (QTest::currentTestFailed())
        return;

    const QByteArray log = h.readFile("LogFile-Tallowen_Combo.txt");
    const QByteArray lastLine =
        "Logging stopped: less than " + QByteArray::number(h.logFreeSpaceReserve) + " bytes free on the disk\r\n";
    QVERIFY2(log.endsWith(lastLine), log.right(200).constData());
    QCOMPARE(log.count("Logging stopped"), 1);
    if (reserveKiB == 0) {
        QCOMPARE(log, lastLine);
    } else {
        QVERIFY(log.startsWith("Program Start on "));
        QVERIFY(log.contains("\r\nSent connection request\r\n"));
        // It looks at the free space after every eighth of the reserve it writes.
        QVERIFY2(log.size() <= (DiskKiB - reserveKiB + reserveKiB / 8) * 1024, QByteArray::number(log.size()).constData());
    }

    const QList<QByteArray> lines = h.readFile("DataFile-Tallowen_Combo.csv").split('\n');
    const qsizetype header = lines.indexOf("secs,hours,P1V,P1A,P2V,P2A,P3V,P3A,P4V,P4A\r");
    QVERIFY(header > 0);
    QCOMPARE(lines.size() - header - 2, records); // the split leaves an empty piece after the last CR LF
    for (qsizetype i = 0; i < records; ++i)
        QVERIFY2(lines[header + 1 + i].startsWith(QByteArray::number(i) + ".000,"), lines[header + 1 + i].constData());
    QVERIFY(lines.last().isEmpty());
    QVERIFY(h.dialogs.isEmpty());
}

void MainWindowTest::logTailCutShortAtClose_data()
{
    QTest::addColumn<QByteArray>("tail"); // the last write, still buffered at closing
    QTest::addColumn<int>("room");        // bytes of it that the disk still takes
    QTest::addColumn<QByteArray>("kept"); // what of it stays in the file
    QTest::newRow("inside its only line") << QByteArray("The tail the disk cuts\r\n") << 10 << QByteArray();
    QTest::newRow("inside its second line") << QByteArray("First of two\r\nSecond of two\r\n") << 20
                                            << QByteArray("First of two\r\n");
    QTest::newRow("between CR and LF") << QByteArray("First of two\r\nSecond of two\r\n") << 13 << QByteArray();
}

// The log is buffered: at closing it writes its tail. When the disk takes only part of it, the
// log ends on its last whole line, and the user hears of it once, then and there.
void MainWindowTest::logTailCutShortAtClose()
{
    QFETCH(QByteArray, tail);
    QFETCH(int, room);
    QFETCH(QByteArray, kept);
    AppHarness h;
    // With a reserve the log flushes before it looks at the free space, and with this one it
    // looks before every write: at closing the buffer holds the last write alone.
    h.logFreeSpaceReserve = 1;
    h.writeSettings("[Setup]\r\n");
    h.start();
    const QString log = h.path("LogFile-Tallowen_Combo.txt");
    formMain->WriteLogLine("Before the tail");
    formMain->WriteLogLine(tail.chopped(2).toStdString());
    const QByteArray before = h.readFile("LogFile-Tallowen_Combo.txt");
    QVERIFY2(before.endsWith("\r\n\r\nBefore the tail\r\n"), before.constData());
    {
        FileSizeLimit limit(rlim_t(before.size() + room));
        QVERIFY(limit.ok());
        formMain->close();
        // Said at once: the program ends as soon as its window has closed.
        QCOMPARE(h.dialogs.size(), 1);
    }
    QCOMPARE(h.readFile("LogFile-Tallowen_Combo.txt"), before + kept);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QVERIFY2(h.dialogs[0].text.contains(QDir(log).absolutePath()) && h.dialogs[0].text.endsWith("(logging stops)"),
             qPrintable(h.dialogs[0].text));
    DestroyForms();
    QTest::qWait(10);
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.readFile("LogFile-Tallowen_Combo.txt"), before + kept);
}

void MainWindowTest::filesThatAreNotRegularAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("settings, FIFO") << "TallowenX.INI" << "fifo";
    QTest::newRow("settings, endless device") << "TallowenX.INI" << "/dev/zero";
    QTest::newRow("log, FIFO") << "LogFile-Tallowen_Combo.txt" << "fifo";
    QTest::newRow("data, FIFO") << "DataFile-Tallowen_Combo.csv" << "fifo";
    QTest::newRow("data, endless device") << "DataFile-Tallowen_Combo.csv" << "/dev/zero";
}

// A FIFO without a reader or writer would stall the start-up, a device would be read without
// end or swallow the recording: each is refused with a message naming it, and the rest runs.
void MainWindowTest::filesThatAreNotRegularAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    AppHarness h;
    const bool settings = name == "TallowenX.INI";
    if (!settings)
        h.writeFixtureSettings();
    if (kind == "fifo")
        QCOMPARE(mkfifo(h.path(name).toLocal8Bit().constData(), 0600), 0);
    else
        QVERIFY(QFile::link(kind, h.path(name)));
    h.start(AppHarness::makeFixture());
    QTRY_COMPARE_WITH_TIMEOUT(h.dialogs.size(), 1, Wait);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QVERIFY2(h.dialogs[0].text.contains("\"" + h.path(name) + "\": it is not a regular file"), qPrintable(h.dialogs[0].text));
    QVERIFY(h.simpleText().startsWith("Version: ") || h.simpleText() == "USB Tallowen plugged in");
    if (settings)
        return; // no fixture entry without the settings: nothing more to find
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    if (name.startsWith("Data")) {
        formMain->NUSBStart->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(h.dialogs.size(), 2, Wait); // tried again at Start, refused again
    }
    DestroyForms();
    const QString other = name.startsWith("Log") ? "DataFile-Tallowen_Combo.csv" : "LogFile-Tallowen_Combo.txt";
    QVERIFY(h.readFile(other).startsWith("Program Start on "));
}

void MainWindowTest::loadTestCannotBeChosen()
{
    AppHarness h;
    h.start();
    QVERIFY(!formMain->subLoadTest->isEnabled());
    QCOMPARE(formMain->subLoadTest->text(), QString("Load Test"));
    QCOMPARE(formMain->windowTitle(), QString("Kestrava USB Tallowen"));
}

void MainWindowTest::connectMessagesWithOtherWParamDoNothing()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    QTRY_VERIFY_WITH_TIMEOUT(!formMain->timerInterval->isActive(), Wait);
    h.fixture->clearWrittenReports();
    for (std::uintptr_t wParam : {0u, 2u}) {
        formMain->OnDeviceConnect(wParam);
        formMain->OnGetSerialNumber(wParam);
        formMain->OnGetFirmwareVer(wParam);
        formMain->OnGetAPILevel(wParam);
    }
    QTest::qWait(3 * AppHarness::IntervalMs);
    QVERIFY(h.fixture->writtenReports().isEmpty());
    QVERIFY(!formMain->timerInterval->isActive());
    QCOMPARE(formMain->HandshakesRun(), 1u);
}

void MainWindowTest::deviceChangeKeepsAConnectedFixture()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    QTRY_VERIFY_WITH_TIMEOUT(!formMain->timerInterval->isActive(), Wait);
    const int lines = h.console().size();

    // Another HID device comes: the fixture is checked in and out again and stays set up.
    SimFixture::Config other = AppHarness::fixtureConfig();
    other.productId = 0x1111;
    auto stranger = std::make_shared<SimFixture>(other);
    h.controller.plug(stranger);
    QTRY_VERIFY_WITH_TIMEOUT(h.controller.deviceCount() == 2, Wait);
    QTest::qWait(3 * AppHarness::IntervalMs);
    QCOMPARE(h.console().size(), lines); // the stranger is not announced
    QVERIFY(formMain->TallowenHID);
    QVERIFY(h.controller.isCheckedOut(formMain->TallowenHID));
    QVERIFY(!h.controller.isCheckedOut(stranger));
    QVERIFY(!formMain->sbarInfo->SimplePanel());
    QVERIFY(!formMain->timerInterval->isActive());
    QCOMPARE(formMain->HandshakesRun(), 1u);
}

// A fixture pulled that is not held: the held one's connection and the half frame waiting in
// its receive queue stay as they are.
void MainWindowTest::neighbourUnplugLeavesTheHeldOneAlone()
{
    AppHarness h;
    h.writeFixtureSettings();
    auto neighbour = AppHarness::makeFixture();
    h.start(neighbour);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    auto held = AppHarness::makeFixture();
    h.controller.plug(held);
    QTRY_VERIFY_WITH_TIMEOUT(formMain->TallowenHID == HidDeviceRef(held), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(int(h.console().count("Connection complete")), 2, Wait);
    QTest::qWait(50);
    // The held fixture's last report ends with the start of a frame: the parser waits for the rest.
    QByteArray report(64, '\0');
    report.replace(60, 4, QByteArray::fromHex("ffff3308"));
    held->sendReport(report);
    QTRY_VERIFY_WITH_TIMEOUT(formMain->link.serial.HeaderFound, Wait);
    const int readsStopped = held->readsStopped();
    neighbour->unplugNow();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen unplugged"), Wait);
    QTest::qWait(2 * AppHarness::IntervalMs); // the change pass that follows the unplug
    QVERIFY(formMain->link.serial.HeaderFound);
    // Its reader ran on: a real device's, closed and opened again, would lose what is on its way.
    QCOMPARE(held->readsStopped(), readsStopped);
    QCOMPARE(formMain->TallowenHID, HidDeviceRef(held));
    QVERIFY(formMain->FixtureConnected());
    QCOMPARE(formMain->HeldFixtureIdentity(), std::optional<FixtureIdentity>(FixtureIdentity::Reported("QX090001")));
}

void MainWindowTest::onlyTheHeldFixtureIsRead()
{
    AppHarness h;
    h.writeFixtureSettings();
    auto streaming = [](const QByteArray& serial, SimFixture::PortReading reading) {
        SimFixture::Config config = AppHarness::fixtureConfig();
        config.serialNumber = serial;
        config.wobble = false;
        config.streaming = true;
        config.periodOverrideMs = 5;
        config.readings.fill(reading);
        return std::make_shared<SimFixture>(config);
    };
    auto a = streaming("QX090001", {0x800, 0x400, 104}); // 28.65 V, 2.2 A, 49.9 degrees
    h.start(a);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(formMain->segPortVolts[0]->text(), QString("28.650"), Wait);
    const HidDeviceRef heldA = formMain->TallowenHID;

    // The second stays checked out beside the first, and the window holds it.
    auto b = streaming("QX090777", {0x400, 0x100, 50}); // 14.325 V, 0.55 A, 24.0 degrees
    h.controller.plug(b);
    QTRY_VERIFY_WITH_TIMEOUT(formMain->TallowenHID && formMain->TallowenHID != heldA, Wait);
    QVERIFY(h.controller.isCheckedOut(heldA));
    QTRY_COMPARE_WITH_TIMEOUT(int(h.console().count("Connection complete")), 2, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(formMain->segPortVolts[0]->text(), QString("14.325"), Wait);

    // Whatever the window shows between two events while it records.
    QSet<QString> shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        shown << formMain->segPortVolts[0]->text() + " " + formMain->segPortAmps[3]->text() + " "
                     + formMain->labelTemperature[1]->text();
    });
    look.start(0);
    formMain->NUSBStart->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(formMain->RunTimeCounter() >= 40, Wait);
    formMain->NUSBStop->trigger();
    look.stop();
    QCOMPARE(shown, (QSet<QString>{QString::fromUtf8("14.325 550.00 24.0\u00B0C")}));

    const QList<QByteArray> lines = h.readFile("DataFile-Tallowen_Combo.csv").split('\n');
    qsizetype at = lines.size() - 1;
    while (at > 0 && !lines[at].startsWith("Collection Started on "))
        --at;
    QVERIFY(lines[at].endsWith(" S/N: QX090777 Firmware Ver: 1.10\r"));
    const QByteArray reading = "14.32500,0.55000";
    const QByteArray values = QByteArrayList(4, reading).join(',') + "\r";
    int records = 0;
    for (at += 2; at < lines.size() && lines[at] != "\r"; ++at, ++records)
        QCOMPARE(lines[at].split(',').mid(2).join(','), values);
    QCOMPARE(records, int(formMain->RunTimeCounter()));
}

void MainWindowTest::bootloaderModeReadsOnlyTheBootloader()
{
    AppHarness h;
    auto fixture = AppHarness::makeFixture();
    QVERIFY(h.startConnected(fixture));
    auto boot = AppHarness::makeBootloaderStandIn();
    // An extended query reply from the fixture that stays beside the bootloader, then a
    // get-data reply from the bootloader, each a report of its own.
    QByteArray fromFixture(64, 'F'), fromBootloader(64, 'B');
    fromFixture[0] = char(0x0C);
    fromBootloader[0] = char(0x07);
    bool sent = false;
    QTimer driver;
    // Runs inside the upgrade window's modal loop once it is up.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!formPICUpgrade || !formPICUpgrade->isVisible() || !formMain->link.serial.BootMode)
            return;
        if (!sent) {
            sent = true;
            fixture->sendReport(fromFixture);
            boot->sendReport(fromBootloader);
            // No handshake either: none of its replies could be read.
            formMain->PostMessage(WM_DEVICECONNECT, 1);
        } else if (formPICUpgrade->Utils.GetDataReply[0] == 0x07) {
            boot->unplugNow();
        }
    });
    driver.start(5);
    h.controller.plug(boot);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Bootloader unplugged"), Wait);
    QVERIFY(sent);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(formPICUpgrade->Utils.GetDataReply.data()), 64), fromBootloader);
    QVERIFY(formPICUpgrade->Utils.ExtBootInfo[0] != 0x0C);
    QCOMPARE(int(h.console().count("Sent connection request")), 1);
}

void MainWindowTest::unplugEmptiesTheRing()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    // A frame start at the very end of a report: the parser waits for the rest.
    QByteArray report(64, '\0');
    report.replace(60, 4, QByteArray::fromHex("ffff3308"));
    h.fixture->sendReport(report);
    QTRY_VERIFY_WITH_TIMEOUT(formMain->link.serial.HeaderFound, Wait);
    h.fixture->unplugNow();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen unplugged"), Wait);
    QCOMPARE(formMain->link.serial.Queued(), 0);
    QVERIFY(!formMain->link.serial.HeaderFound);
    QVERIFY(!formMain->link.serial.ParseActive);
}

void MainWindowTest::bootloaderModeUntilUnplugged()
{
    AppHarness h;
    h.writeSettings("[Setup]\r\n");
    auto boot = AppHarness::makeBootloaderStandIn();
    bool sent = false;
    bool modeOn = false;
    bool entryUp = false;
    QTimer driver;
    // An extended query reply and a get-data reply, each a report of its own.
    QByteArray ext(64, 'A'), data(64, 'B');
    ext[0] = char(0x0C);
    data[0] = char(0x07);
    // Runs inside the upgrade window's modal loop once it is up.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!formPICUpgrade || !formPICUpgrade->isVisible())
            return;
        if (!sent) {
            sent = true;
            modeOn = formMain->link.serial.BootMode;
            entryUp = formMain->link.hid.Entry(0)->InitDone;
            boot->sendReport(ext);
            boot->sendReport(data);
        } else if (formPICUpgrade->Utils.ExtBootInfo[0] == 0x0C && formPICUpgrade->Utils.GetDataReply[0] == 0x07) {
            boot->unplugNow();
        }
    });
    driver.start(5);
    h.start(boot);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Bootloader unplugged"), Wait);
    QVERIFY(modeOn);
    QVERIFY(entryUp);
    // Each 64-byte piece reached the upgrade window whole, routed by its first byte.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(formPICUpgrade->Utils.ExtBootInfo.data()), 64), ext);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(formPICUpgrade->Utils.GetDataReply.data()), 64), data);
    QVERIFY(h.consoleHas("Bootloader Started"));
    QVERIFY(!formPICUpgrade->isVisible());
    QVERIFY(!formMain->link.serial.BootMode);
    QVERIFY(!formMain->link.hid.BootHIDDevice);
    QCOMPARE(h.simpleText(), QString("Bootloader unplugged"));
    QVERIFY(!formMain->link.hid.Entry(0)->InitDone);
}

void MainWindowTest::upgradeWindowClosedLeavesBootloaderMode()
{
    AppHarness h;
    h.writeSettings("[Setup]\r\n");
    auto boot = AppHarness::makeBootloaderStandIn();
    int shown = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (formPICUpgrade && formPICUpgrade->isVisible()) {
            ++shown;
            formPICUpgrade->reject(); // the user closes it
        }
    });
    driver.start(5);
    h.start(boot);
    QTRY_VERIFY_WITH_TIMEOUT(shown == 1 && !formPICUpgrade->isVisible(), Wait);
    QTest::qWait(5 * AppHarness::IntervalMs);
    QCOMPARE(shown, 1);
    QVERIFY(formMain->link.serial.BootMode);
    QVERIFY(!formMain->timerInterval->isActive());
}

void MainWindowTest::statusTextsAreNotMarkup()
{
    AppHarness h;
    h.writeFixtureSettings();
    auto fixture = AppHarness::makeFixture();
    fixture->setBoardName("<b>Tallowen</b>");
    h.start(fixture);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Board Type: <b>Tallowen</b>"), Wait);
    const QList<QLabel*> label = formMain->sbarInfo->findChildren<QLabel*>();
    bool plain = !label.isEmpty();
    for (QLabel* l : label)
        plain = plain && l->textFormat() == Qt::PlainText;
    QVERIFY(plain);
}

void MainWindowTest::heldKeyActsOnce()
{
    AppHarness h;
    h.writeSettings("[Setup]\r\nDebug Window=GoAhead\r\n");
    h.start();
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_F12, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(formMain, &repeat);
    QVERIFY(!formDebug->isVisible());
    QTest::keyRelease(formMain, Qt::Key_F12);
    QVERIFY(formDebug->isVisible());
}

void MainWindowTest::closingTakesTheOtherWindowsAlong()
{
    AppHarness h;
    h.writeFixtureSettings("Debug Window=GoAhead\r\n");
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.streaming = true;
    config.periodOverrideMs = 5;
    h.start(std::make_shared<SimFixture>(config));
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    QTest::keyRelease(formMain, Qt::Key_F12);
    QTest::keyRelease(formMain, Qt::Key_F1);
    QVERIFY(formDebug->isVisible() && formHelp->isVisible());
    int closedSignals = 0;
    QObject::connect(formMain, &TformMain::closed, [&] { ++closedSignals; });
    formMain->close();
    QCOMPARE(closedSignals, 1);
    QVERIFY(!formDebug->isVisible());
    QVERIFY(!formHelp->isVisible());
    // Reports that still come in find the files closed: no error for them.
    QTest::qWait(10 * 5);
    QVERIFY(h.dialogs.isEmpty());
}

void MainWindowTest::readingsThroughTransportFaults()
{
    AppHarness h;
    h.writeFixtureSettings();
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.wobble = false;
    config.streaming = true;
    config.periodOverrideMs = 5;
    config.textLineEvery = 2;
    const quint16 volts[] = {2048, 1000, 4095, 3000};
    const quint16 amps[] = {100, 300, 1, 500};
    const quint16 temps[] = {104, 1, 105, 209};
    for (std::size_t i = 0; i < 4; ++i)
        config.readings[i] = {volts[i], amps[i], temps[i]};
    auto fixture = std::make_shared<SimFixture>(config);
    fixture->packer().setPackFrames(true);
    // Every batch it sends, the handshake's replies included, has junk before its first frame
    // and that frame split across two reports, at each place in turn. The link's text scan
    // keeps bytes from $20 to $80, so the junk stays outside that range (and off CR and $FF).
    const QList<QByteArray> junk = {QByteArray("\x01", 1), QByteArray("\x00\x1B\x81\xC3", 4),
                                    QByteArray("\x0A\x1F\xFE\x90\x02", 5)};
    int armed = 0;
    const auto arm = [&] {
        fixture->packer().splitNextFrame(1 + armed % 12);
        fixture->packer().injectBeforeNextFrame(junk[armed % junk.size()]);
        ++armed;
    };
    arm();
    QObject::connect(fixture.get(), &SimDevice::reportSent, fixture.get(), arm);
    h.start(fixture);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(h.console().count("Tallowen ok") >= 20, Wait);
    QVERIFY(armed >= 40);

    const char* voltsShown[] = {"28.650", "13.989", "57.286", "41.968"};
    const char* ampsShown[] = {"214.84", "644.53", "2.1484", "1074.2"};
    const char* tempsShown[] = {"49.9", "0.5", "50.4", "100.0"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(formMain->segPortVolts[i]->text(), QString(voltsShown[i]));
        QCOMPARE(formMain->segPortAmps[i]->text(), QString(ampsShown[i]));
        QCOMPARE(formMain->labelTemperature[i]->text(), QString(tempsShown[i]) + QString::fromUtf8("\u00B0C"));
    }
    // The handshake went through at the first attempt, and the console has its lines and the
    // fixture's text lines, nothing else.
    QCOMPARE(h.requestTypes().mid(0, 4), (QList<int>{0xF7, 0xF5, 0xF4, 0xF3}));
    QCOMPARE(formMain->HandshakesRun(), 1u);
    QStringList console = h.console();
    console.removeAll("Tallowen ok");
    const QStringList expected = {"Cal Data set to current", "USB Tallowen plugged in", "Sent connection request",
                                  "Board Type: Tallowen Combo", "S/N: QX090001 Firmware Ver: 1.10", "USB Interface API Level is 2",
                                  "Connection complete"};
    QCOMPARE(console, expected);
    QCOMPARE(formMain->link.serial.DroppedReports, 0u);
}

void MainWindowTest::partialBoardTypeReply_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QStringList>("firstAttempt"); // console lines the cut reply leaves
    QTest::addColumn<QList<int>>("requests");
    const QString unrecognized = "Unrecognized USB system";
    const QList<int> retried = {0xF7, 0xF7, 0xF5, 0xF4, 0xF3};
    // A lone start byte is no header: the attempt waits for its time-out like a lost reply.
    QTest::newRow("start byte") << 1 << QStringList{} << retried;
    // A header reads the length its frame promises from the zero fill: an empty name.
    QTest::newRow("type, no length") << 3 << QStringList{"Board Type: ", unrecognized} << retried;
    QTest::newRow("header") << 4 << QStringList{"Board Type: ", unrecognized} << retried;
    QTest::newRow("inside the name") << 10 << QStringList{"Board Type: Tallo", unrecognized} << retried;
    // Only the end byte missing: a zero stands in for it, and the name is whole.
    QTest::newRow("all but the end byte") << 19 << QStringList{} << QList<int>{0xF7, 0xF5, 0xF4, 0xF3};
}

void MainWindowTest::partialBoardTypeReply()
{
    QFETCH(int, bytes);
    QFETCH(QStringList, firstAttempt);
    QFETCH(QList<int>, requests);
    AppHarness h;
    auto fixture = AppHarness::makeFixture();
    fixture->truncateNextReply(bytes);
    QVERIFY(h.startConnected(fixture));
    const QStringList expected = QStringList{"Cal Data set to current", "USB Tallowen plugged in",
                                             "Sent connection request"} + firstAttempt +
                                 QStringList{"Board Type: Tallowen Combo", "S/N: QX090001 Firmware Ver: 1.10",
                                             "USB Interface API Level is 2", "Connection complete"};
    QCOMPARE(h.console(), expected);
    QCOMPARE(h.requestTypes(), requests);
    QCOMPARE(formMain->HandshakesRun(), 1u);
    QVERIFY(formMain->FixtureConnected());
    QCOMPARE(formMain->FixtureType(), ftyTallowenCell);
    QCOMPARE(formMain->link.serial.Queued(), 0);
}

void MainWindowTest::fixtureThatCannotBeOpened()
{
    // The real HID controller, with a device list of one fixture whose node refuses opening.
    AppHarness h;
    h.writeFixtureSettings();
    HidapiController controller(
        nullptr, [] { return std::vector<HidEnumEntry>{{"/dev/hidraw-denied", 0x1209, 0x5442, "Tallowen"}}; },
        [](const std::string&) { return std::unique_ptr<HidHandle>(); }, 10);
    FormOptions options;
    options.controller = &controller;
    options.exeDir = h.path("");
    options.intervalMs = AppHarness::IntervalMs;
    options.handshakeTimeOutMs = AppHarness::TimeOutMs;
    CreateForms(options);
    formMain->show();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen cannot be opened"), Wait);
    QCOMPARE(h.console(), (QStringList{"Cal Data set to current", "USB Tallowen plugged in", "USB Tallowen cannot be opened"}));
    QVERIFY(!formMain->TallowenHID);
    DestroyForms();
}

void MainWindowTest::repliesForTheOtherWindows()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    const QByteArray calTable = QByteArray::fromHex("0102030405060708");

    // A calibration table reaches the command window; its wait flag only during the factory calibration.
    QVERIFY(h.fixtureSends({simEncodeFrame(0x3B, calTable), simEncodeFrame(0x3A, QByteArray(1, '\0'))}));
    QCOMPARE(formDebug->CalData(), (TCalData{0x0102, 0x0304, 0x0506, 0x0708, 0, 0, 0, 0}));
    QVERIFY(h.consoleHas("Instrument Calibrated"));
    QVERIFY(!formDebug->WaitingCalData);
    QVERIFY(!formDebug->WaitingCalConfirmation);
    formDebug->FactoryCalibrationActive = true;
    QVERIFY(h.fixtureSends({simEncodeFrame(0x3B, calTable), simEncodeFrame(0x3A, QByteArray(1, '\0'))}));
    QVERIFY(formDebug->WaitingCalData);
    QVERIFY(formDebug->WaitingCalConfirmation);
    formDebug->FactoryCalibrationActive = false;

    // Dumped bytes go into the upgrade window's buffer at its running index, which wraps.
    formPICUpgrade->SetEEPROMMemIndex(4090);
    QVERIFY(h.fixtureSends({simEncodeFrame(0x1F, QByteArray("ABCDEFGHIJKLMNOP"))}));
    QCOMPARE(formPICUpgrade->EEPROMMemIndex(), 10);
    QCOMPARE(formPICUpgrade->EEPROMMemory[4090], std::uint8_t('A'));
    QCOMPARE(formPICUpgrade->EEPROMMemory[4095], std::uint8_t('F'));
    QCOMPARE(formPICUpgrade->EEPROMMemory[0], std::uint8_t('G'));
    QCOMPARE(formPICUpgrade->EEPROMMemory[9], std::uint8_t('P'));
    QVERIFY(h.consoleHas("0000:41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP"));

    // A double-click empties the console; the next line stands first.
    QTest::mouseDClick(formDebug->memoConsole->viewport(), Qt::LeftButton);
    QVERIFY(h.console().isEmpty());
    formMain->N8Amps1->trigger();
    QCOMPARE(h.console(), QStringList{"Scale is set to 8A"});
}

namespace {
// The caption a window's platform window hands the window manager: on X11 the title with the
// application display name appended, when one is set, after an em dash.
struct PlatformCaption : QPlatformWindow {
    static QString of(const QString& title) { return formatWindowTitle(title, QString::fromUtf8(" \u2014 ")); }
};
} // namespace

void MainWindowTest::captionsAsTheWindowManagerShowsThem()
{
    SetApplicationTitle(); // as the program does before it creates its windows
    QCOMPARE(QApplication::applicationName(), QString("Tallowen Bench"));
    AppHarness h;
    h.start();
    const QList<QPair<QWidget*, QString>> windows = {{formMain, "Kestrava USB Tallowen"},
                                                     {formHelp, "Help"},
                                                     {formStandAlone, "Stand Alone Settings"},
                                                     {formDebug, "Command Window"}};
    for (const auto& [window, caption] : windows) {
        window->winId(); // gives it its platform window
        QVERIFY(window->windowHandle());
        QCOMPARE(PlatformCaption::of(window->windowHandle()->title()), caption);
    }
    for (const QString box : {"Information", "Error", "Confirm"})
        QCOMPARE(PlatformCaption::of(box), box);
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
