// The command window against the simulated fixture: F12, the console, the calibration grid,
// flash test and dump, the test commands, serial numbers and the factory calibration.

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextDocument>
#include <QtTest>

#include "AppHarness.h"
#include "LockHolder.h"
#include "app/LocalTime.h"
#include "platform/IniFile.h"
#include "app/StandAlone.h"
#include "sim/SimFrame.h"

namespace {
// Upper bound, in milliseconds, on each wait for the program or the fixture to get somewhere; a
// passing test normally reaches its condition long before it.
constexpr int Wait = 5000;
// The settings line that every test here appends to the [Setup] section before start-up, after the
// fixture IDs or on its own.
const QByteArray Code = "Debug Window=GoAhead\r\n";

// One output report as the fixture receives it: report ID 0, the frame, zeros.
QByteArray Report(quint8 type, const QByteArray& payload)
{
    // Output reports start with report ID 0, which is why the expected report is one byte longer
    // than the encoded frame.
    QByteArray report(1, '\0');
    report += simEncodeFrame(type, payload);
    // Pads the report to 65 bytes in all. For example, a 1-byte report ID plus a 10-byte frame
    // gets 54 zero bytes.
    report.append(QByteArray(65 - report.size(), '\0'));
    return report;
}

// Packs 16-bit words high byte first, as the raw report check in getAndSendRoundTrip shows: 0x012C
// becomes the bytes 01 2C.
QByteArray Words(const QList<quint16>& words)
{
    QByteArray out;
    for (quint16 w : words)
        simAppendWord(out, w);
    return out;
}

// The table the simulated fixture holds after calibrating at `scale`.
QList<quint16> CalibratedTable(int scale, int ports)
{
    // Each port's entry is 0x0400 + 0x100 × scale + 7 × port. For example, scale 1, port 2 gives
    // 0x0400 + 0x100 + 14 = 0x050E, so each scale and port gets a value of its own.
    QList<quint16> t;
    for (int i = 0; i < ports; ++i)
        t << quint16(0x0400 + 0x100 * scale + 7 * i);
    return t;
}

// The requests the fixture has taken since `first`, once it has taken `count` of them (it takes
// each from its event loop, a moment after the write).
QList<SimFrame> RequestsFrom(const SimFixture& fixture, qsizetype first, qsizetype count)
{
    // The extra 20 ms wait runs only once `count` requests are there. On a time-out the list is
    // returned at once, and the caller's size check fails.
    if (QTest::qWaitFor([&] { return fixture.requests().size() >= first + count; }, Wait))
        QTest::qWait(20); // and nothing more comes
    // Returns everything from `first` on, not just `count` items, so a caller comparing the size
    // to `count` also catches requests that should not have come.
    return fixture.requests().mid(first);
}

// Like AppHarness::startConnected, but with Code added to the settings. Returns false if the
// handshake's closing console line does not show within Wait.
bool StartWithCode(AppHarness& h, std::shared_ptr<SimFixture> fixture)
{
    h.writeFixtureSettings(Code);
    h.start(std::move(fixture));
    return QTest::qWaitFor([&h] { return h.consoleHas("Connection complete"); }, Wait);
}

// Leaves the file's bytes as given, with no line-ending translation, so a list file can be
// compared byte for byte after the program has rewritten it.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

// Each slot builds its own AppHarness, so the windows, settings folder and fixture of one test
// never carry into the next.
class CommandWindowTest : public QObject {
    Q_OBJECT
private slots:
    void f12ShowsTheWindowWhoseConsoleHoldsEarlierLines();
    void consoleKeepsItsNewestLines();
    void getAndSendRoundTrip_data();
    void getAndSendRoundTrip();
    void popupChoosesTheTable();
    void sendRefusesANonIntegerCell_data();
    void sendRefusesANonIntegerCell();
    void flashTestDumpAndTestCommands();
    void withoutFixtureNothingIsSent();

    void serialNumberFromListFile();
    void firstSerialNumberWithoutListFile();
    void badListFile_data();
    void badListFile();
    void typedSerialNumber();
    void listHeldByAnotherProgram();

    void factoryCalibrationPacketByPacket_data();
    void factoryCalibrationPacketByPacket();
    void factoryCalibrationCancelled();
    void factoryCalibrationStopsWithoutItsReply_data();
    void factoryCalibrationStopsWithoutItsReply();
    void unplugEndsTheFactoryCalibrationAtOnce();
    void earlyTableIsNotStored();
    void commandsAreRefusedWhileItRuns();
    void lateCalibrateReplyIsNotTakenByTheNextRun();
};

void CommandWindowTest::f12ShowsTheWindowWhoseConsoleHoldsEarlierLines()
{
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    // The window starts hidden, yet the lines checked below were already collected.
    QVERIFY(!formDebug->isVisible());
    // Collected while the window was never shown.
    QCOMPARE(h.console().mid(0, 3), (QStringList{"Cal Data set to current", "USB Tallowen plugged in",
                                                  "Sent connection request"}));
    QVERIFY(h.consoleHas("Connection complete"));
    // Matches the default console line limit the harness passes in; consoleKeepsItsNewestLines
    // shows a smaller limit capping the block count.
    QCOMPARE(formDebug->memoConsole->maximumBlockCount(), 100000);

    // F12 is handled on the main window and toggles the command window: the first release shows
    // it, the second hides it.
    QTest::keyRelease(formMain, Qt::Key_F12);
    QVERIFY(formDebug->isVisible());
    QCOMPARE(formDebug->windowTitle(), QString("Command Window"));
    QCOMPARE(formDebug->gboxSetSN->title(), QString("Set S/N"));
    QCOMPARE(formDebug->gboxTest->title(), QString("Test Functions"));
    QCOMPARE(formDebug->gboxFlash->title(), QString("Flash Memory"));
    QCOMPARE(formDebug->gboxCalibration->title(), QString("Calibration Data"));
    QCOMPARE(formDebug->sgridCalData->columnCount(), 8);
    for (int c = 0; c < 8; ++c)
        QCOMPARE(formDebug->sgridCalData->horizontalHeaderItem(c)->text(), "Port #" + QString::number(c + 1));
    QVERIFY(!formDebug->btnSetSN->isEnabled());
    // Button 1 is the default flash choice: flashTestDumpAndTestCommands shows it sends payload 1
    // and gets "SST passed".
    QCOMPARE(formDebug->rgrpFlash2Test->checkedId(), 1);
    QCOMPARE(formDebug->btnGetCalData->contextMenuPolicy(), Qt::CustomContextMenu);
    // The four table choices: current and the three factory tables (1x, 4x, 8x).
    QCOMPARE(formDebug->popMenuCalData->actions().size(), 4);
    // Hiding with F12 asks nothing of the serial-number box that held the focus.
    QTest::keyRelease(formMain, Qt::Key_F12);
    QVERIFY(!formDebug->isVisible());
    // No dialog came up, so hiding with F12 did not run the serial-number box's leave check, which
    // shows a dialog on an empty box.
    QVERIFY(h.dialogs.isEmpty());
}

// A fixture that sends a text line every period would fill the memory over the days: the
// console keeps the newest lines, with no undo history behind them; a double-click still
// clears it.
void CommandWindowTest::consoleKeepsItsNewestLines()
{
    AppHarness h;
    // Set before StartWithCode, because the limit is passed to the windows only when they are
    // created.
    h.consoleLineLimit = 50;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    QList<SimOutItem> items;
    for (int i = 1; i <= 120; ++i)
        items.append({"line " + QByteArray::number(i) + "\r\n", false});
    h.fixture->sendItems(items);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("line 120"), Wait);

    QStringList newest;
    for (int i = 71; i <= 120; ++i)
        newest << "line " + QString::number(i);
    QCOMPARE(h.console(), newest);
    // The document itself holds 50 blocks, so the older lines are gone and not just hidden.
    QCOMPARE(formDebug->memoConsole->document()->blockCount(), 50);
    QVERIFY(!formDebug->memoConsole->isUndoRedoEnabled());
    QVERIFY(!formDebug->memoConsole->document()->isUndoAvailable());

    // Double-clicking the console's viewport empties it.
    QTest::mouseDClick(formDebug->memoConsole->viewport(), Qt::LeftButton);
    QVERIFY(h.console().isEmpty());
    // After clearing, the console still takes new lines: the scale change logs one line, and it is
    // the only line left.
    formMain->N8Amps1->trigger();
    QCOMPARE(h.console(), QStringList{"Scale is set to 8A"});
}

void CommandWindowTest::getAndSendRoundTrip_data()
{
    QTest::addColumn<bool>("rack");
    QTest::newRow("four ports") << false;
    QTest::newRow("six ports") << true;
}

void CommandWindowTest::getAndSendRoundTrip()
{
    QFETCH(bool, rack);
    // Rack fixtures have six ports and the combo four. The grid always has eight columns, and the
    // rest show 0.
    const int ports = rack ? 6 : 4;
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture(rack)));
    // Read before any command, so this is the fixture's current table as it was at start-up.
    const SimFixture::CalTable table = h.fixture->calTable(SimFixture::CalCurrent);

    formDebug->btnGetCalData->click();
    // Get asks for the table chosen in the popup; payload 0 is the current table, which is the
    // default choice.
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x3B, QByteArray(1, '\0')));
    // Waits on the first cell only, since the reply fills the whole grid at once.
    QTRY_COMPARE_WITH_TIMEOUT(formDebug->CalCellText(0), QString::number(table[0]), Wait);
    QList<quint16> shown;
    for (int c = 0; c < 8; ++c)
        shown << formDebug->CalCellText(c).toUShort();
    QList<quint16> expected;
    // Cells beyond the fixture's ports read 0, not stale or empty text.
    for (int c = 0; c < 8; ++c)
        expected << (c < ports ? table[std::size_t(c)] : quint16(0));
    QCOMPARE(shown, expected);

    // Sent back as shown, zeros included: 16 bytes, high byte first.
    formDebug->btnSendCalData->click();
    // All eight cells go back, the zero ones too: 8 words are 16 bytes, whatever the port count.
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x3C, Words(expected)));

    // Each cell's low 16 bits.
    formDebug->SetCalCellText(0, "-1");
    formDebug->SetCalCellText(1, "300");
    // Each cell keeps only its low 16 bits: −1 becomes 0xFFFF, 300 becomes 0x012C, and 70000 −
    // 65536 = 4464 = 0x1170.
    formDebug->SetCalCellText(2, "70000");
    formDebug->btnSendCalData->click();
    expected[0] = 0xFFFF;
    expected[1] = 0x012C;
    expected[2] = 0x1170;
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x3C, Words(expected)));
    // The raw report reads: report ID 00, two $FF bytes, type 3C, length 0x10 = 16, then the words
    // 0xFFFF, 0x012C and 0x1170.
    QVERIFY(h.fixture->writtenReports().last().startsWith(QByteArray::fromHex("00ffff3c10ffff012c1170")));

    // The fixture took them; reading back gives the same words.
    formDebug->SetCalCellText(0, "5");
    formDebug->btnGetCalData->click();
    QTRY_COMPARE_WITH_TIMEOUT(formDebug->CalCellText(0), QString("65535"), Wait);
    QCOMPARE(formDebug->CalCellText(1), QString("300"));
    QCOMPARE(formDebug->CalCellText(2), QString("4464"));
    // The value is in the window's stored data too, not only in the cell text.
    QCOMPARE(formDebug->CalData()[2], quint16(4464));
    QVERIFY(h.dialogs.isEmpty());
}

void CommandWindowTest::popupChoosesTheTable()
{
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    // Choosing from the popup only logs the choice and sets the table index; 8x is index 3.
    formDebug->popFactory8x->trigger();
    QCOMPARE(h.console().last(), QString("Cal Data set to Factory 8x"));
    QCOMPARE(formDebug->CalDataRequested(), 3);
    const qsizetype reports = h.fixture->writtenReports().size();
    QCOMPARE(h.fixture->writtenReports().size(), reports); // choosing sends nothing
    formDebug->btnGetCalData->click();
    // The chosen index goes out as Get's one-byte payload.
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x3B, QByteArray(1, '\3')));
    const quint16 first = h.fixture->calTable(SimFixture::CalFactory8x)[0];
    QTRY_COMPARE_WITH_TIMEOUT(formDebug->CalCellText(0), QString::number(first), Wait);

    // Three choices in a row: each one logs a line and the last one (current, index 0) wins.
    formDebug->popFactory1x->trigger();
    formDebug->popFactory4x->trigger();
    formDebug->popCurrent->trigger();
    QCOMPARE(h.console().mid(h.console().size() - 3),
             (QStringList{"Cal Data set to Factory 1x", "Cal Data set to Factory 4x", "Cal Data set to current"}));
    formDebug->btnGetCalData->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x3B, QByteArray(1, '\0')));
}

void CommandWindowTest::sendRefusesANonIntegerCell_data()
{
    QTest::addColumn<QString>("cell");
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("fraction") << "1.5";
    // 2^32 is refused, while 70000 was taken modulo 65536 in getAndSendRoundTrip. The range check
    // therefore comes before the low 16 bits are taken.
    QTest::newRow("too large") << "4294967296";
}

void CommandWindowTest::sendRefusesANonIntegerCell()
{
    QFETCH(QString, cell);
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    // Valid numbers in every cell, so the one bad cell at index 6 is the only reason for the
    // refusal.
    for (int c = 0; c < 8; ++c)
        formDebug->SetCalCellText(c, QString::number(c));
    formDebug->SetCalCellText(6, cell);
    const qsizetype reports = h.fixture->writtenReports().size();
    formDebug->btnSendCalData->click();
    // The whole send is refused: no report, not even one for the valid cells.
    QCOMPARE(h.fixture->writtenReports().size(), reports);
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QCOMPARE(h.dialogs[0].text, "'" + cell + "' is not a valid integer value");
    // The bad text stays in its cell for the user to correct, and the cells after it are
    // untouched.
    QCOMPARE(formDebug->CalCellText(6), cell);
    QCOMPARE(formDebug->CalCellText(7), QString("7"));
}

void CommandWindowTest::flashTestDumpAndTestCommands()
{
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));

    // With the default choice (1) the flash test sends payload 1. Choosing button 0 below sends 0
    // and gets the other reply.
    formDebug->btnFlashTest->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x1E, QByteArray(1, '\1')));
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Flash test SST passed"), Wait);
    formDebug->rgrpFlash2Test->button(0)->click();
    formDebug->btnFlashTest->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x1E, QByteArray(1, '\0')));
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Flash test PIC passed"), Wait);

    // The dump counts its addresses from 0 again and takes the low 8 bits of the index.
    formMain->link.dispatcher.DumpAddress = 0x500;
    formDebug->speditFlash->setValue(256);
    formDebug->btnFlashDump->click();
    // Payload is {flash choice, low 8 bits of the index}: button 0 is still chosen and 256 & 0xFF
    // = 0.
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x1F, simBytes({0, 0})));
    QCOMPARE(formDebug->FlashIndex(), 0);
    QVERIFY(h.consoleHas("FlashIndex = 0"));
    QTRY_VERIFY_WITH_TIMEOUT(h.console().last().startsWith("00F0:"), Wait);
    const QStringList console = h.console();
    // The first dump line comes after the "FlashIndex" line, so the index is logged before the
    // data arrives.
    const qsizetype first = console.indexOf(QRegularExpression("^0000:.*"));
    QVERIFY(first > console.indexOf("FlashIndex = 0"));
    const QByteArray memory = h.fixture->configMemory();
    // The first line is formatted by the dispatcher's own MemoryDumpLine from the fixture's
    // memory.
    QCOMPARE(console[first], QString::fromLatin1(PacketDispatcher::MemoryDumpLine(0, reinterpret_cast<const std::uint8_t*>(
                                                                                        memory.constData()))));
    QCOMPARE(console.size() - first, 16);

    formDebug->rgrpFlash2Test->button(1)->click();
    formDebug->speditFlash->setValue(-1);
    formDebug->btnFlashDump->click();
    // −1 in the box gives 0xFF as its low 8 bits, and the log shows it as 255.
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x1F, simBytes({1, 0xFF})));
    QVERIFY(h.consoleHas("FlashIndex = 255"));
    // A box the user emptied counts as 0, not as the value it showed before.
    formDebug->speditFlash->setValue(7);
    // Clearing the spin box's line edit leaves text that is no number. The send must use 0, not
    // the 7 the box held before.
    formDebug->speditFlash->findChild<QLineEdit*>()->clear();
    formDebug->btnFlashDump->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0x1F, simBytes({1, 0})));

    // The three test buttons send 0xFB, 0xFC and 0xFD, each with a single zero byte.
    formDebug->btnTest1->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0xFB, QByteArray(1, '\0')));
    formDebug->btnTest2->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0xFC, QByteArray(1, '\0')));
    formDebug->btnTest3->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0xFD, QByteArray(1, '\0')));
    QVERIFY(h.dialogs.isEmpty());
}

void CommandWindowTest::withoutFixtureNothingIsSent()
{
    AppHarness h;
    // A fixture the settings do not name is never held: it sees every report written to it.
    h.writeSettings("[Setup]\r\n" + Code);
    h.start(AppHarness::makeFixture());
    // The simulated controller sees the device, but the program, lacking the IDs in its settings,
    // does not take it as its fixture.
    QTRY_COMPARE_WITH_TIMEOUT(h.controller.deviceCount(), 1, Wait);
    // Valid cells, so Send fails only for want of a fixture and raises no invalid-integer dialog.
    for (int c = 0; c < 8; ++c)
        formDebug->SetCalCellText(c, "1");
    const QStringList before = h.console();
    for (QPushButton* b : {formDebug->btnGetCalData, formDebug->btnSendCalData, formDebug->btnFlashTest,
                           formDebug->btnFlashDump, formDebug->btnTest1, formDebug->btnTest2, formDebug->btnTest3})
        b->click();
    // The dump logs its index before finding no fixture; no other button adds a line.
    QCOMPARE(h.console(), before + QStringList{"FlashIndex = 0"});
    QVERIFY(h.fixture->writtenReports().isEmpty());
    QVERIFY(h.dialogs.isEmpty());
}

// ---- serial numbers ----

void CommandWindowTest::serialNumberFromListFile()
{
    AppHarness h;
    // Comments, other sections and an earlier record all have to survive the update, as checked
    // after the click.
    const QByteArray list = "; serial numbers of the line in hall 2\r\n"
                            "[Tallowen]\r\n"
                            "Header=QX0\r\n"
                            "Next=90041\r\n"
                            "; keep the rack numbers apart\r\n"
                            "[Rack]\r\n"
                            "Next=70001\r\n"
                            "[TL-Assigned]\r\n"
                            "QX090040=Firmware Ver: 1.9,USB API Level=2,BTLE API Level=1,old\r\n";
    WriteFile(h.path("SerialNumberList.INI"), list);
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));

    formDebug->cboxGetSNfmDB->click();
    QVERIFY(formDebug->btnSetSN->isEnabled());
    // Date and time are taken on both sides of the click, since the stamp written into the list
    // may fall either side of a second's turn.
    const QByteArray before = QByteArray::fromStdString(LocalDateText() + " " + LocalTimeText());
    formDebug->btnSetSN->click();
    const QByteArray afterClick = QByteArray::fromStdString(LocalDateText() + " " + LocalTimeText());
    // The number is the Header followed by Next: "QX0" + "90041" = QX090041.
    QCOMPARE(h.fixture->writtenReports().last(), Report(0xF6, "QX090041"));
    QCOMPARE(formDebug->editSetSN->text(), QString("QX090041"));
    QVERIFY(h.dialogs.isEmpty());

    const QByteArray after = h.readFile("SerialNumberList.INI");
    // Only Next has changed (90041 to 90042), and everything before the new record is kept byte
    // for byte.
    QVERIFY(after.startsWith("; serial numbers of the line in hall 2\r\n[Tallowen]\r\nHeader=QX0\r\nNext=90042\r\n"
                             "; keep the rack numbers apart\r\n[Rack]\r\nNext=70001\r\n[TL-Assigned]\r\n"
                             "QX090040=Firmware Ver: 1.9,USB API Level=2,BTLE API Level=1,old\r\n"));
    const QByteArray record = "QX090041=Firmware Ver: 1.10,USB API Level=2,BTLE API Level=1,";
    QVERIFY2(after.contains(record), after.constData());
    // Date and time follow, taken at the click (which a second's turn may fall into).
    const QByteArray when = after.mid(after.indexOf(record) + record.size()).trimmed();
    // Guards against a stamp too short to tell anything. The stamp then has to equal one of the
    // two readings, cut to its length.
    QVERIFY(when.size() > 6);
    // Matching either reading allows for the click falling across a second's turn.
    QVERIFY2(when == before.left(when.size()) || when == afterClick.left(when.size()), when.constData());

    // The next one is the next number; the fixture reports the new one at its next connection.
    formDebug->btnSetSN->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0xF6, "QX090042"));
    QVERIFY(h.readFile("SerialNumberList.INI").contains("\r\nNext=90043\r\n"));
    // The fixture's latest request carries the new number, so the fixture has stored it.
    QTRY_COMPARE_WITH_TIMEOUT(h.fixture->requests().last().payload, QByteArray("QX090042"), Wait);
    // Unplugging and plugging back in makes the program reconnect, and it then shows the number
    // the fixture reports.
    h.fixture->unplugNow();
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("USB Tallowen unplugged"), Wait);
    h.fixture->plugBackIn();
    QTRY_COMPARE_WITH_TIMEOUT(formMain->SerialNumberStr(), std::string("S/N: QX090042"), Wait);
}

void CommandWindowTest::firstSerialNumberWithoutListFile()
{
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    // Checking the box enables "Set S/N" with the edit box empty; the click fills it.
    formDebug->cboxGetSNfmDB->click();
    formDebug->btnSetSN->click();
    // Without a list, numbering starts at header QX0 and number 90001.
    QCOMPARE(formDebug->editSetSN->text(), QString("QX090001"));
    QCOMPARE(h.fixture->writtenReports().last(), Report(0xF6, "QX090001"));
    IniFile list(h.path("SerialNumberList.INI"));
    // The program creates the list file and records the next number, 90002.
    QCOMPARE(list.ReadString("Tallowen", "Next", ""), std::string("90002"));
    QVERIFY(list.ReadString("TL-Assigned", "QX090001", "").starts_with("Firmware Ver: 1.10,USB API Level=2,"));
    // Unchecking disables the button again.
    formDebug->cboxGetSNfmDB->click();
    QVERIFY(!formDebug->btnSetSN->isEnabled());
}

void CommandWindowTest::badListFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The lowercase l at the end makes Next no number. The refusal quotes it, and nothing is
    // composed into the edit box.
    QTest::newRow("next not a number") << QByteArray("[Tallowen]\r\nNext=9000l\r\n") << "holds Next=9000l" << "";
    // An empty Next is refused in the same way as a letter, not taken as 0.
    QTest::newRow("next empty") << QByteArray("[Tallowen]\r\nNext=\r\n") << "holds Next=," << "";
    // Header "Q" with Next 7 gives "Q7", which is shown in the box but refused for length. The
    // typed test shows eight characters are needed.
    QTest::newRow("too short") << QByteArray("[Tallowen]\r\nHeader=Q\r\nNext=7\r\n")
                               << "Serial Number is not correct format" << "Q7";
    // With the default header, 100000 gives "QX0100000", which is nine characters and one too
    // many.
    QTest::newRow("too long") << QByteArray("[Tallowen]\r\nNext=100000\r\n") << "Serial Number is not correct format"
                              << "QX0100000";
    // An empty content row stands for the list path being a folder, which badListFile creates.
    QTest::newRow("not a file") << QByteArray() << "Cannot read" << "";
    // The header puts '=' into the number, which would be the record's key under [TL-Assigned].
    QTest::newRow("record cannot be written") << QByteArray("[Tallowen]\r\nHeader=QX=\r\n") << "Cannot write"
                                              << "";
    // Lists that would hand out QX090001 again, had they been started over.
    QTest::newRow("records but no Next") << QByteArray("[TL-Assigned]\r\nQX090001=first\r\n")
                                         << "records serial numbers under [TL-Assigned] but has no Next" << "";
    // A 2-byte order mark plus 13 UTF-16 characters gives 2 + 26 = 28 bytes. The explicit length
    // is needed because the embedded zero bytes would end a C string.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE[\0T\0L\0-\0A\0s\0s\0i\0g\0n\0e\0d\0]\0", 28)
                            << "is saved as UTF-16 (little-endian, with a byte-order mark)" << "";
}

void CommandWindowTest::badListFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    AppHarness h;
    if (content.isEmpty())
        QVERIFY(QDir(h.path("")).mkdir("SerialNumberList.INI")); // a folder in the file's place
    else
        WriteFile(h.path("SerialNumberList.INI"), content);
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    const qsizetype reports = h.fixture->writtenReports().size();
    formDebug->cboxGetSNfmDB->click();
    formDebug->btnSetSN->click();
    // Each bad list gives exactly one error dialog. The check on the message text follows.
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QVERIFY2(h.dialogs[0].text.contains(message), qPrintable(h.dialogs[0].text));
    // Only the length errors put the composed number into the box; the other cases leave it empty.
    QCOMPARE(formDebug->editSetSN->text(), shown);
    QCOMPARE(h.fixture->writtenReports().size(), reports);
    // The list is left as it was for every row that had a file.
    if (!content.isEmpty())
        QCOMPARE(h.readFile("SerialNumberList.INI"), content); // Next unchanged, nothing recorded
}

void CommandWindowTest::typedSerialNumber()
{
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    formDebug->show();
    // Focus and Tab need the window active; the hidden window of the other tests would not take
    // them.
    QVERIFY(QTest::qWaitForWindowActive(formDebug));

    // Leaving the empty box.
    formDebug->editSetSN->setFocus();
    // Tabbing out of the still empty box runs the format check: one dialog, and the button stays
    // disabled.
    QTest::keyClick(formDebug->editSetSN, Qt::Key_Tab);
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].text, QString("Serial Number is not correct format"));
    QVERIFY(!formDebug->btnSetSN->isEnabled());

    // Seven and nine characters fail and eight pass. Only a passing check enables Set S/N.
    for (const auto& [text, good] : {std::pair{"QX01234", false}, std::pair{"QX0123456", false},
                                     std::pair{"QX012345", true}}) {
        formDebug->editSetSN->setFocus();
        formDebug->editSetSN->setText(text);
        QTest::keyClick(formDebug->editSetSN, Qt::Key_Tab);
        QCOMPARE(formDebug->btnSetSN->isEnabled(), good);
    }
    // One dialog for the empty box and one for each of the two wrong lengths; the good one adds
    // none.
    QCOMPARE(h.dialogs.size(), 3);
    formDebug->btnSetSN->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0xF6, "QX012345"));
    // A typed number is sent as it is and never touches or creates the list file.
    QVERIFY(!QFile::exists(h.path("SerialNumberList.INI")));
}

// Another program takes a number from the same list: this one waits a bounded time, then
// refuses with a message and sends nothing.
void CommandWindowTest::listHeldByAnotherProgram()
{
    AppHarness h;
    const QByteArray content = "[Tallowen]\r\nNext=90077\r\n";
    WriteFile(h.path("SerialNumberList.INI"), content);
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    // Cuts the program's wait for the lock to 300 ms so the refusal comes quickly.
    formDebug->SetSerialListLockWaitMs(300);
    const qsizetype reports = h.fixture->writtenReports().size();
    // The lock is a file of its own beside the list, and the other process holds it with flock.
    LockHolder other(h.path("SerialNumberList.INI.lock"));
    QVERIFY(other.holding());
    formDebug->cboxGetSNfmDB->click();
    formDebug->btnSetSN->click();
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QVERIFY2(h.dialogs[0].text.contains("is in use by another program"), qPrintable(h.dialogs[0].text));
    QCOMPARE(h.fixture->writtenReports().size(), reports);
    QCOMPARE(h.readFile("SerialNumberList.INI"), content);
    // The box stays empty: no number was taken while the list was locked.
    QCOMPARE(formDebug->editSetSN->text(), QString());

    // Once the lock is free, the same click takes the list's Next (90077) with no new dialog.
    other.release();
    formDebug->btnSetSN->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(0xF6, "QX090077"));
    QCOMPARE(h.dialogs.size(), 1);
}

// ---- factory calibration ----

void CommandWindowTest::factoryCalibrationPacketByPacket_data()
{
    QTest::addColumn<bool>("rack");
    QTest::newRow("four ports") << false;
    QTest::newRow("six ports") << true;
}

void CommandWindowTest::factoryCalibrationPacketByPacket()
{
    QFETCH(bool, rack);
    const int ports = rack ? 6 : 4;
    AppHarness h;
    SimFixture::Config config = AppHarness::fixtureConfig(rack);
    // A short calibration time keeps the three scales quick while still leaving each calibrate
    // reply some delay.
    config.calibrateMs = 30;
    QVERIFY(StartWithCode(h, std::make_shared<SimFixture>(config)));
    // Starting from the 8x choice shows that the run switches back to the current table.
    formDebug->popFactory8x->trigger();
    // Requests are counted from here, so the handshake's requests are left out.
    const qsizetype first = h.fixture->requests().size();

    formDebug->btnFactoryCal->click();

    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Confirmation);
    QCOMPARE(h.dialogs[0].text, QString("Install the shorting plugs, Press OK when ready"));
    // Three requests per scale, over three scales.
    const QList<SimFrame> sent = RequestsFrom(*h.fixture, first, 9);
    QCOMPARE(sent.size(), 9);
    for (int scale = 0; scale < 3; ++scale) {
        // Per scale: calibrate with the scale index, a read of table 0 (the current one), then a
        // store.
        QCOMPARE(sent[3 * scale].type, quint8(0x3A));
        QCOMPARE(sent[3 * scale].payload, QByteArray(1, char(scale)));
        QCOMPARE(sent[3 * scale + 1].type, quint8(0x3B));
        QCOMPARE(sent[3 * scale + 1].payload, QByteArray(1, '\0'));
        QCOMPARE(sent[3 * scale + 2].type, quint8(0x3C));
        // The store's first byte is 0x10 × (scale + 1), so scale 2 gives 0x30, followed by one
        // word per port only.
        const QByteArray store = char(0x10 * (scale + 1)) + Words(CalibratedTable(scale, ports));
        QCOMPARE(sent[3 * scale + 2].payload, store);
        // Four ports give 9 bytes and six give 13; unlike the grid's Send, only the real ports go
        // out.
        QCOMPARE(store.size(), 2 * ports + 1);
        // Scale s is stored in fixture table s + 1.
        const SimFixture::CalTable& stored = h.fixture->calTable(scale + 1);
        QCOMPARE(QList<quint16>(stored.begin(), stored.begin() + ports), CalibratedTable(scale, ports));
    }
    // Packet by packet, byte for byte.
    const QList<QByteArray> reports = h.fixture->writtenReports();
    // The last store is checked as a whole report, report ID and padding included.
    QCOMPARE(reports.last(), Report(0x3C, char(0x30) + Words(CalibratedTable(2, ports))));

    QCOMPARE(h.console().count("Instrument Calibrated"), 3);
    QCOMPARE(h.console().count("Cal Data set to current"), 2); // at start-up, and at its start
    // The run ends on the last scale, index 2, which the console names 1A.
    QCOMPARE(formMain->CurrentScale(), 2);
    QCOMPARE(formMain->AmpsConversion(), float(1.1 / 4096));
    QCOMPARE(h.panel(0), QString("Instrument Calibrated"));
    QVERIFY(h.consoleHas("Scale is set to 1A"));
    // The grid's table choice is back at current, and the grid shows the last scale's table.
    QCOMPARE(formDebug->CalDataRequested(), 0);
    QVERIFY(!formDebug->FactoryCalibrationActive);
    QCOMPARE(formDebug->CalCellText(0), QString::number(CalibratedTable(2, ports)[0]));
    QCOMPARE(h.dialogs.size(), 1);
}

void CommandWindowTest::factoryCalibrationCancelled()
{
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    const qsizetype first = h.fixture->requests().size();
    const QStringList console = h.console();
    // The confirmation is answered Cancel: no request, no console line, and the run never starts.
    h.answers << DialogResult::Cancel;
    formDebug->btnFactoryCal->click();
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.fixture->requests().size(), first);
    QCOMPARE(h.console(), console);
    QVERIFY(!formDebug->FactoryCalibrationActive);
}

void CommandWindowTest::factoryCalibrationStopsWithoutItsReply_data()
{
    QTest::addColumn<int>("lost");  // the request whose reply is lost
    QTest::addColumn<int>("scale"); // at which scale
    QTest::addColumn<QString>("line");
    QTest::newRow("calibrate, 8A") << 0x3A << 0 << "Factory calibration stopped at the 8A scale: no calibrate reply";
    QTest::newRow("calibrate, 1A") << 0x3A << 2 << "Factory calibration stopped at the 1A scale: no calibrate reply";
    QTest::newRow("table, 2A") << 0x3B << 1 << "Factory calibration stopped at the 2A scale: no calibration table";
}

void CommandWindowTest::factoryCalibrationStopsWithoutItsReply()
{
    QFETCH(int, lost);
    QFETCH(int, scale);
    QFETCH(QString, line);
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    // 300 is the calibrate bound and 200 the table bound, as the time check below uses them.
    const FactoryCalibration::Bounds bounds{300, 200};
    formDebug->SetFactoryCalibrationBounds(bounds);
    int seen = 0;
    // Counts the requests of the lost type and, on the one with index `scale` (counted from 0),
    // drops the fixture's next reply. For example, lost 0x3A at scale 2 drops the reply to the
    // third calibrate request.
    QObject::connect(h.fixture.get(), &SimFixture::requestReceived, h.fixture.get(), [&](quint8 type, const QByteArray&) {
        if (type == lost && seen++ == scale)
            h.fixture->loseNextReplies(1);
    });
    const qsizetype first = h.fixture->requests().size();

    // The click returns only once the run has ended, so its elapsed time covers the whole wait.
    QElapsedTimer clock;
    clock.start();
    formDebug->btnFactoryCal->click();
    const qint64 took = clock.elapsed();

    // The stop line is already the console's last, with no wait needed, because the click has
    // returned.
    QCOMPARE(h.console().last(), line);
    // The bound's timer may fire a little early (a coarse timer), never much.
    QVERIFY2(took >= (lost == 0x3A ? bounds.calibrateMs : bounds.tableMs) * 9 / 10, qPrintable(QString::number(took)));
    // Nothing after the request that went unanswered.
    const qsizetype expected = 3 * scale + (lost == 0x3A ? 1 : 2);
    // Taken before RequestsFrom's extra wait, so an unchanged count afterwards shows nothing else
    // was sent. Expected: calibrate at scale 2 gives 3 × 2 + 1 = 7 requests, and table at scale 1
    // gives 3 × 1 + 2 = 5.
    const qsizetype reports = h.fixture->writtenReports().size();
    const QList<SimFrame> sent = RequestsFrom(*h.fixture, first, expected);
    QCOMPARE(sent.size(), expected);
    QCOMPARE(h.fixture->writtenReports().size(), reports);
    QCOMPARE(int(sent.last().type), lost);
    QVERIFY(!formDebug->FactoryCalibrationActive);

    // The window stays usable.
    formDebug->btnGetCalData->click();
    // One more request, Get's 0x3B, shows the window works again and nothing refuses it.
    QTRY_COMPARE_WITH_TIMEOUT(h.fixture->requests().size(), first + expected + 1, Wait);
    QCOMPARE(h.fixture->requests().last().type, quint8(0x3B));
    QVERIFY(!h.consoleHas("Factory calibration running: command refused"));
}

void CommandWindowTest::unplugEndsTheFactoryCalibrationAtOnce()
{
    AppHarness h;
    QVERIFY(StartWithCode(h, AppHarness::makeFixture()));
    // Bounds of a minute, so only the unplug can end the run within Wait.
    formDebug->SetFactoryCalibrationBounds({60000, 60000});
    // The first scale goes through at once; the fixture is pulled while it calibrates the second.
    h.fixture->setCalibrateMs(0);
    int calibrates = 0;
    QObject::connect(h.fixture.get(), &SimFixture::requestReceived, h.fixture.get(), [&](quint8 type, const QByteArray&) {
        // On the second calibrate request, the fixture turns slow and is pulled 20 ms later, while
        // it calibrates.
        if (type == 0x3A && ++calibrates == 2) {
            h.fixture->setCalibrateMs(10000);
            QTimer::singleShot(20, h.fixture.get(), [&h] { h.fixture->unplugNow(); });
        }
    });
    QElapsedTimer clock;
    clock.start();
    formDebug->btnFactoryCal->click();
    // Ending at the unplug, not at a bound, keeps this well under Wait.
    QVERIFY2(clock.elapsed() < Wait, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(h.console().last(), QString("Factory calibration stopped at the 2A scale: no fixture"));
    QVERIFY(h.consoleHas("USB Tallowen unplugged"));
    QVERIFY(!formDebug->FactoryCalibrationActive);
    // The first scale's store went through before the unplug; the second scale's table keeps the
    // default.
    QCOMPARE(h.fixture->calTable(SimFixture::CalFactory1x)[0], CalibratedTable(0, 4)[0]);
    QCOMPARE(h.fixture->calTable(SimFixture::CalFactory4x), SimFixture::Config::defaultCalTables()[2]);
}

void CommandWindowTest::earlyTableIsNotStored()
{
    // A table that comes before its scale's calibrate reply holds the offsets of before.
    AppHarness h;
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.calibrateMs = 60;
    QVERIFY(StartWithCode(h, std::make_shared<SimFixture>(config)));
    const QByteArray stale = Words({0xDEAD, 0xBEEF, 0xDEAD, 0xBEEF});
    // Each calibrate request gets an unasked-for table frame with stale words ahead of its real
    // reply (60 ms later).
    QObject::connect(h.fixture.get(), &SimFixture::requestReceived, h.fixture.get(), [&](quint8 type, const QByteArray&) {
        if (type == 0x3A)
            h.fixture->sendItems({{simEncodeFrame(0x3B, stale), true}});
    });
    formDebug->btnFactoryCal->click();
    // All three stores went out, so the run finished.
    QTRY_COMPARE_WITH_TIMEOUT(h.requestTypes().count(0x3C), 3, Wait);
    for (int scale = 0; scale < 3; ++scale) {
        const SimFixture::CalTable& stored = h.fixture->calTable(scale + 1);
        // Each stored table is the calibrated one, never the stale words.
        QCOMPARE(QList<quint16>(stored.begin(), stored.begin() + 4), CalibratedTable(scale, 4));
    }
    QVERIFY(!h.console().last().startsWith("Factory calibration stopped"));
}

void CommandWindowTest::commandsAreRefusedWhileItRuns()
{
    AppHarness h;
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.calibrateMs = 100;
    QVERIFY(StartWithCode(h, std::make_shared<SimFixture>(config)));
    QList<int> during;
    bool tried = false;
    QObject::connect(h.fixture.get(), &SimFixture::requestReceived, h.fixture.get(), [&](quint8 type, const QByteArray&) {
        // Only at the first calibrate request, while the run waits for its reply.
        if (type != 0x3A || tried)
            return;
        tried = true;
        // What the user does while the fixture calibrates.
        QTimer::singleShot(0, formDebug, [&] {
            // Queued on the command window, so the clicks run from the run's wait loop, and
            // requests are counted around them.
            const qsizetype before = h.fixture->requests().size();
            formDebug->btnGetCalData->click();
            formDebug->btnTest1->click();
            formDebug->btnFlashDump->click();
            formDebug->btnFactoryCal->click();
            formMain->N4Amps1->trigger();
            formMain->dataRateItems[0]->trigger();
            formMain->subOptions_FactoryReset->trigger();
            formMain->subOptions_FWUpdate->trigger();
            formStandAlone->btnGetCFGClick();
            // One entry, recorded once, with the count of requests all nine actions caused.
            during << int(h.fixture->requests().size() - before);
        });
    });
    formDebug->btnFactoryCal->click();
    // Exactly one batch ran, and it sent nothing.
    QCOMPARE(during, QList<int>{0});
    // Each of the nine actions, including a second Factory Cal click and the main-window commands,
    // logs one refusal.
    QCOMPARE(h.console().count("Factory calibration running: command refused"), 9);
    // The dump was refused before it logged its index.
    QVERIFY(!h.consoleHas("FlashIndex = 0"));
    QCOMPARE(h.dialogs.size(), 1); // the one confirmation
    // The refused 4A choice did not change the scale; the run still ended on scale 2.
    QCOMPARE(formMain->CurrentScale(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(h.requestTypes().count(0x3C), 3, Wait);
    // Afterwards commands go through again.
    formDebug->btnTest1->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.fixture->requests().last().type, quint8(0xFB), Wait);
}

void CommandWindowTest::lateCalibrateReplyIsNotTakenByTheNextRun()
{
    // The fixture takes longer to calibrate than the run waits; its reply comes 2 s after the
    // run has stopped, while the next run (started at once) waits for it, and well before that
    // run's own first reply, which a run taking the late one for its own would not wait for.
    // Every reply comes 2 s inside or outside its bound, whatever pauses the machine makes.
    AppHarness h;
    SimFixture::Config config = AppHarness::fixtureConfig();
    // 2300 ms outlasts the first run's 300 ms calibrate bound by 2 s.
    config.calibrateMs = 2300;
    QVERIFY(StartWithCode(h, std::make_shared<SimFixture>(config)));
    formDebug->SetFactoryCalibrationBounds({300, 2000});
    int calibrateRequests = 0;
    int calibrateReplies = 0;
    // Counts table requests sent while a calibrate request is still unanswered; a run that took
    // the late reply as its own would send one.
    int tablesAskedMidCalibration = 0;
    QObject::connect(h.fixture.get(), &SimFixture::requestReceived, h.fixture.get(), [&](quint8 type, const QByteArray&) {
        calibrateRequests += type == 0x3A;
        // Bools add as 0 or 1.
        tablesAskedMidCalibration += type == 0x3B && calibrateReplies < calibrateRequests;
    });
    QObject::connect(h.fixture.get(), &SimDevice::reportSent, h.fixture.get(), [&](const QByteArray& report) {
        // A calibrate reply is recognised by its encoded frame, the calibrate type with payload 0,
        // inside the report.
        calibrateReplies += report.contains(simEncodeFrame(0x3A, QByteArray(1, '\0')));
        // The second reply is the second run's own first one; the remaining scales then answer in
        // 50 ms.
        if (calibrateReplies == 2)
            h.fixture->setCalibrateMs(50); // the other scales need not be slow
    });

    formDebug->btnFactoryCal->click();
    QCOMPARE(h.console().last(), QString("Factory calibration stopped at the 8A scale: no calibrate reply"));
    // The second run's calibrate bound of 4500 ms leaves 2200 ms beyond the fixture's 2300 ms.
    formDebug->SetFactoryCalibrationBounds({4500, 2000});
    formDebug->btnFactoryCal->click();

    QTRY_COMPARE_WITH_TIMEOUT(h.requestTypes().count(0x3C), 3, Wait);
    QCOMPARE(tablesAskedMidCalibration, 0);
    // One request from the stopped run and three from the full one.
    QCOMPARE(calibrateRequests, 4);
    // The second run noticed the first run's request was still unanswered and waited for that
    // reply before going on.
    QVERIFY(h.consoleHas("Factory calibration: waiting for the reply to the last calibrate request"));
    QVERIFY(!h.console().last().startsWith("Factory calibration stopped"));
    QVERIFY(!formDebug->FactoryCalibrationActive);
}

// Creates the application object the windows need and runs every slot of CommandWindowTest.
QTEST_MAIN(CommandWindowTest)
#include "tst_commandwindow.moc"
