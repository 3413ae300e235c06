// Recording into the data file, the data rate, the download, the stand-alone window, the
// fixture commands of the main menu and the help window, against the simulated fixture.

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#include "AppHarness.h"
#include "app/HelpScreen.h"
#include "app/LocalTime.h"
#include "app/StandAlone.h"
#include "platform/SegmentGauge.h"
#include "sim/SimFrame.h"

namespace {
// Timeout in milliseconds for the QTRY and qWaitFor waits below; each wait polls until its
// condition holds or this much time has passed.
constexpr int Wait = 5000;
// Name of the data file in the harness's directory; DataLines reads it, and the full-disk tests
// check that error dialogs name its absolute path.
const char* const DataFileName = "DataFile-Tallowen_Combo.csv";
// What CollectionStart appends after the stamp by default; emptySerialAndFirmware passes a single
// blank instead.
const QByteArray SerialAndFirmware = "S/N: QX090001 Firmware Ver: 1.10";
// Header written after each collection line on a four-port fixture: two run-time columns, then a
// volts column and an amps column for each port.
const QByteArray FourPortHeader = "secs,hours,P1V,P1A,P2V,P2A,P3V,P3A,P4V,P4A";
// The six-port rack adds the P5 and P6 pairs, for fourteen columns in all.
const QByteArray SixPortHeader = FourPortHeader + ",P5V,P5A,P6V,P6A";
// The values part of a four-port line when every reading is zero: eight cells with five decimals
// each.
const QByteArray Zeros = "0.00000,0.00000,0.00000,0.00000,0.00000,0.00000,0.00000,0.00000";

// Raw counts per port; their volts and amps are worked out in the tables below.
const QList<int> VoltCounts = {2048, 1000, 4095, 0, 1, 3000};
// Paired by position with VoltCounts, so port i gets VoltCounts[i] and AmpCounts[i];
// recordLines_data lists what each pair turns into.
const QList<int> AmpCounts = {1024, 2048, 4095, 0, 1, 100};

// Packs each count as one 16-bit word with simAppendWord, in list order; the cast to quint16 drops
// any bits above 16.
QByteArray WordBytes(const QList<int>& words)
{
    QByteArray bytes;
    for (int w : words)
        simAppendWord(bytes, quint16(w));
    return bytes;
}

// A port-data packet of voltages (bit 15 of the first word set) for the first `ports` ports.
QByteArray VoltsFrame(int ports, QList<int> counts = VoltCounts)
{
    // counts is taken by value, so trimming it to the first `ports` entries and marking it leaves
    // VoltCounts and the caller's list unchanged; ports must be at least 1, or the index on the
    // next line is out of range.
    counts = counts.mid(0, ports);
    // Bit 15 of the first word marks the packet as voltages; every count used here is at most
    // 4095, so the mark never overlaps a value bit.
    counts[0] |= 0x8000;
    return simEncodeFrame(simpkt::PKT_PORT_DATA, WordBytes(counts));
}

// Same packet type as VoltsFrame, but bit 15 of the first word stays clear, so the packet is read
// as currents; callers pass four zeros to get an all-zero line.
QByteArray AmpsFrame(int ports, const QList<int>& counts = AmpCounts)
{
    return simEncodeFrame(simpkt::PKT_PORT_DATA, WordBytes(counts.mid(0, ports)));
}

// `times` copies of one packet, so the same reading can be fed repeatedly through fixtureSends.
QList<QByteArray> Repeat(const QByteArray& frame, int times)
{
    return QList<QByteArray>(times, frame);
}

// The date and time the files carry: today's texts with their digits and letters left open,
// so a second (or a day) passing during a test changes nothing.
QString StampPattern()
{
    // Built from the stamp texts at the moment of the call, so the pattern follows the separators
    // and the order of the current date and time format.
    const QString stamp = QString::fromLatin1(LocalDateText() + " " + LocalTimeText());
    QString pattern;
    // Walks the stamp one run at a time: j ends the run that starts at i, so a run of digits or of
    // letters becomes one open class, and any other character is matched literally.
    for (int i = 0; i < stamp.size();) {
        int j = i + 1;
        if (stamp[i].isDigit()) {
            while (j < stamp.size() && stamp[j].isDigit())
                ++j;
            // A digit run of any length, so a 9 in the stamp still matches a later 10.
            pattern += "\\d+";
        } else if (stamp[i].isLetter()) {
            while (j < stamp.size() && stamp[j].isLetter())
                ++j;
            // \pL matches any Unicode letter, so AM and PM, or a month name, match whatever they
            // say.
            pattern += "\\pL+";
        } else {
            // Any other character, such as a slash, colon or space, is escaped on its own so it
            // matches only itself.
            pattern += QRegularExpression::escape(stamp.mid(i, 1));
        }
        i = j;
    }
    return pattern;
}

// The lines of a file split at CR LF, with the date and time after the three stamped
// beginnings replaced by "<stamp>". A last line without CR LF is marked, so it cannot pass.
QList<QByteArray> Lines(const QByteArray& text)
{
    // Static, so the expression is compiled once, on the first call; the prefix is capture 1, and
    // the stamp must follow it directly.
    static const QRegularExpression stamped(
        "^(Program Start on |Collection Started on |Collection Stopped on )" + StampPattern());
    QList<QByteArray> lines;
    qsizetype at = 0;
    while (at < text.size()) {
        // Only CR LF ends a line; a bare LF stays inside the line's text, which then differs from
        // the expected line.
        const qsizetype end = text.indexOf("\r\n", at);
        if (end < 0) {
            // Anything after the last CR LF becomes one marked line, so a file whose final line is
            // unterminated never equals an expected list; an empty tail adds nothing because the
            // loop has already ended.
            lines << "<no CR LF> " + text.mid(at);
            break;
        }
        QString line = QString::fromLatin1(text.mid(at, end - at));
        const QRegularExpressionMatch m = stamped.match(line);
        if (m.hasMatch())
            line = m.captured(1) + "<stamp>" + line.mid(m.capturedEnd(0));
        lines << line.toLatin1();
        // Skips the two bytes of CR LF, so text that ends in CR LF ends the loop without an extra
        // empty line.
        at = end + 2;
    }
    return lines;
}

QList<QByteArray> DataLines(const AppHarness& h)
{
    // The data file's lines after stamp replacement, ready to compare with lists built from
    // StartLine, CollectionStart and CollectionStop.
    return Lines(h.readFile(DataFileName));
}

QByteArray StartLine()
{
    // The line the program writes when it starts, with the text of formMain->VersionStr after the
    // stamp.
    return "Program Start on <stamp> App Version: " + formMain->VersionStr.toLatin1();
}

QByteArray CollectionStart(const QByteArray& serialAndFirmware = SerialAndFirmware)
{
    // The line that opens a collection; the serial and firmware text follows the stamp after one
    // space.
    return "Collection Started on <stamp> " + serialAndFirmware;
}

// Written by each Stop, whether or not a recording was on, as startTwiceAndStopWithoutRecording
// shows.
const QByteArray CollectionStop = "Collection Stopped on <stamp>";

// Connects the fixture, then pulls it out: the program holds no fixture any more, and the
// fixture counts every write still aimed at it.
bool StartThenUnplug(AppHarness& h)
{
    // If the fixture never connects, the function returns false and tries nothing else.
    if (!h.startConnected(AppHarness::makeFixture()))
        return false;
    h.fixture->unplugNow();
    // Waits until the program has logged the unplug, so the TallowenHID check at the end sees the
    // state after the program handled it.
    if (!QTest::qWaitFor([&] { return h.consoleHas("USB Tallowen unplugged"); }, Wait))
        return false;
    // Drops the reports from the connection, so NothingWritten afterwards judges only the writes
    // made by the step under test.
    h.fixture->clearWrittenReports();
    // True only when the program no longer holds a handle to the fixture.
    return !formMain->TallowenHID;
}

bool NothingWritten(const AppHarness& h)
{
    // Both must be empty: writes that reached the fixture and writes that failed are counted
    // separately, and either one means the program still tried to send.
    return h.fixture->writtenReports().isEmpty() && h.fixture->failedWrites() == 0;
}

// The last request the fixture understood, as type and payload.
QByteArray LastRequest(const AppHarness& h)
{
    // Before any request is understood this is an empty array, which compares unequal to every
    // expected request.
    if (h.fixture->requests().isEmpty())
        return {};
    const SimFrame& f = h.fixture->requests().last();
    // One type byte followed by the payload, the same form as the QByteArray::fromHex values the
    // tests compare it with.
    return QByteArray(1, char(f.type)) + f.payload;
}

// The output report carrying one frame: report ID 0, the frame, zeros up to 65 bytes.
QByteArray Report(quint8 type, const QByteArray& payload)
{
    // Byte 0 is the report ID and stays zero, as do all bytes after the frame.
    QByteArray report(65, '\0');
    // Starting at byte 1, overwrites as many bytes as the encoded frame has (the payload plus
    // five), so the report keeps its 65 bytes.
    report.replace(1, 5 + payload.size(), simEncodeFrame(type, payload));
    return report;
}

QByteArray ConfigReply(int code, quint32 count, quint32 pointer)
{
    // Reply payload: the rate code and two zero bytes, then the record count and the flash
    // pointer, each appended with simAppendLong.
    QByteArray payload = simBytes({code, 0, 0});
    simAppendLong(payload, count);
    simAppendLong(payload, pointer);
    return simEncodeFrame(simpkt::PKT_GET_CONFIG, payload);
}

void WritePage(const AppHarness& h, const QByteArray& body)
{
    // Help.html in the harness's directory, the page the help window loads; Truncate removes any
    // earlier, longer page.
    QFile f(h.path("Help.html"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The body sits in a single paragraph, so the browser's plain text is exactly the body, which
    // the help tests compare.
    f.write("<html><body><p>" + body + "</p></body></html>");
}
} // namespace

// Each test builds an AppHarness that starts the program with a simulated fixture; the harness's
// dialogs list collects the messages shown, and its answers list supplies the replies to
// confirmations.
class RecordingTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // data file
    void recordLines_data();
    void recordLines();
    void runTimeColumns_data();
    void runTimeColumns();
    void startTwiceAndStopWithoutRecording();
    void startWithoutFixture_data();
    void startWithoutFixture();
    void emptySerialAndFirmware();
    void dataFileOnAFullDisk();
    void dataFileTriedAgainAtEachStart();
    void writeFailureLeavesNoHalfLine();
    void earlierRunsAreKept();
    void dateAndTimeTexts_data();
    void dateAndTimeTexts();

    // data rate
    void rateChangeDuringRecording();
    void rateItems_data();
    void rateItems();
    void rateItemWithoutFixture();

    // download and the stand-alone window
    void downloadDuringRecording();
    void downloadWithoutFixture();
    void sendConfiguration_data();
    void sendConfiguration();
    void getConfigurationFromFixture();
    void configurationReply_data();
    void configurationReply();
    void standAloneModeIsModal();

    // fixture commands
    void factoryReset_data();
    void factoryReset();
    void calibrate_data();
    void calibrate();

    // help window
    void helpLoadsOncePerShowing();
    void helpReloadsAfterALinkWasFollowed();
    void helpWithoutPage();
    void shippedHelpPage();

private:
    // The default locale as it stood before the current test; runTimeColumns switches the default
    // to the locale of its row.
    QLocale defaultLocale_;
};

void RecordingTest::init()
{
    // Runs before each test function and each data row, so the value saved is always the default
    // left by earlier tests.
    defaultLocale_ = QLocale();
}

void RecordingTest::cleanup()
{
    // Restores the default after each test, so a de_DE default set by one row cannot change number
    // formats in the tests that follow.
    QLocale::setDefault(defaultLocale_);
}

// ---------------------------------------------------------------------------- data file

void RecordingTest::recordLines_data()
{
    // true makes a six-port rack fixture, false a four-port one.
    QTest::addColumn<bool>("rack");
    QTest::addColumn<int>("scaleItem"); // 0 "8 A", 1 "2 A", 2 "1 A"
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("values");
    // What VoltCounts give as volts, the same for every current scale: for example 2048 counts
    // make 28.65 V and 0 counts make 0.
    const QByteArray volts[6] = {"28.65000", "13.98926", "57.28601", "0.00000", "0.01399", "41.96777"};
    // One row per current scale; the 2 A row is the 8 A row divided by 4 and the 1 A row is it
    // divided by 8, so 2.2 A becomes 0.55 A and 0.275 A.
    const QByteArray amps[3][6] = {{"2.20000", "4.40000", "8.79785", "0.00000", "0.00215", "0.21484"},
                                   {"0.55000", "1.10000", "2.19946", "0.00000", "0.00054", "0.05371"},
                                   {"0.27500", "0.55000", "1.09973", "0.00000", "0.00027", "0.02686"}};
    // Interleaves volts and amps for each port; for example values(0, 4) begins
    // "28.65000,2.20000,13.98926,4.40000".
    auto values = [&](int scale, int ports) {
        QByteArrayList cells;
        for (int i = 0; i < ports; ++i)
            cells << volts[i] << amps[scale][i];
        return cells.join(',');
    };
    QTest::newRow("four ports, 8 A") << false << 0 << FourPortHeader << values(0, 4);
    QTest::newRow("four ports, 2 A") << false << 1 << FourPortHeader << values(1, 4);
    QTest::newRow("four ports, 1 A") << false << 2 << FourPortHeader << values(2, 4);
    // Only the rack rows reach ports five and six, whose counts are 1 and 3000 for volts and 1 and
    // 100 for amps.
    QTest::newRow("six ports, 8 A") << true << 0 << SixPortHeader << values(0, 6);
    QTest::newRow("six ports, 1 A") << true << 2 << SixPortHeader << values(2, 6);
}

void RecordingTest::recordLines()
{
    QFETCH(bool, rack);
    QFETCH(int, scaleItem);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, values);
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture(rack)));
    const int ports = rack ? 6 : 4;
    // Indexed by scaleItem, in the order the column comment gives: 8 A, 2 A, 1 A.
    QAction* scales[] = {formMain->N8Amps1, formMain->N4Amps1, formMain->N1Amps1};
    // Chosen before any reading arrives, so every averaged current is scaled the same way.
    scales[scaleItem]->trigger();
    // Five of each fill the averaging windows, so every line carries the readings themselves.
    QVERIFY(h.fixtureSends(Repeat(VoltsFrame(ports), 5) + Repeat(AmpsFrame(ports), 5)));
    // Before Start the file holds the program's start line and one empty line after it.
    QCOMPARE(DataLines(h), (QList<QByteArray>{StartLine(), ""}));

    // Start writes another empty line, the collection line and the header; no values line comes
    // until the next currents packet.
    formMain->NUSBStart->trigger();
    QVERIFY(formMain->USBRecordON());
    // Three currents packets write three lines. The voltage packets sent earlier wrote none, since
    // recording was off, but their averages supply the volts.
    QVERIFY(h.fixtureSends(Repeat(AmpsFrame(ports), 3)));
    // At the start-up rate of one second the seconds run 0, 1, 2; hours are seconds over 3600 with
    // three decimals, so 2 s gives 0.001.
    const QList<QByteArray> expected = {StartLine(),
                                        "",
                                        "",
                                        CollectionStart(),
                                        header,
                                        "0.000,0.000," + values,
                                        "1.000,0.000," + values,
                                        "2.000,0.001," + values};
    QCOMPARE(DataLines(h), expected);
    // No dialog appeared at any step.
    QVERIFY(h.dialogs.isEmpty());
}

void RecordingTest::earlierRunsAreKept()
{
    AppHarness h;
    {
        QFile earlier(h.path("DataFile-Tallowen_Combo.csv"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run\r\n");
    }
    h.start();
    const QByteArray data = h.readFile("DataFile-Tallowen_Combo.csv");
    // The program appends: its start line follows the earlier text directly.
    QVERIFY2(data.startsWith("earlier run\r\nProgram Start on "), data.left(60).constData());
    // The start line is followed by an empty line, so the file ends with two CR LF.
    QVERIFY(data.endsWith("\r\n\r\n"));
}

void RecordingTest::dateAndTimeTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    // en_US writes a two-digit year and a 12-hour time with AM or PM.
    QTest::newRow("en_US") << "en_US" << "^\\d{1,2}/\\d{1,2}/\\d{2}$" << "^\\d{1,2}:\\d\\d:\\d\\d [AP]M$";
    QTest::newRow("de_DE") << "de_DE" << "^\\d\\d\\.\\d\\d\\.\\d\\d$" << "^\\d\\d:\\d\\d:\\d\\d$";
    // en_GB keeps four year digits and a 24-hour clock, while de_DE separates the date with dots.
    QTest::newRow("en_GB") << "en_GB" << "^\\d\\d/\\d\\d/\\d{4}$" << "^\\d\\d:\\d\\d:\\d\\d$";
}

void RecordingTest::dateAndTimeTexts()
{
    // The short date and the long time of the user's settings, the clock time without a zone.
    QFETCH(QString, locale);
    QFETCH(QString, date);
    QFETCH(QString, time);
    // Built for an explicit locale rather than the default one, so each row tests its own format.
    const QString d = QString::fromStdString(LocalDateText(QLocale(locale)));
    const QString t = QString::fromStdString(LocalTimeText(QLocale(locale)));
    QVERIFY2(QRegularExpression(date).match(d).hasMatch(), qPrintable(d));
    QVERIFY2(QRegularExpression(time).match(t).hasMatch(), qPrintable(t));
}

void RecordingTest::runTimeColumns_data()
{
    // -1 leaves the rate as it is; other values index formMain->dataRateItems, where 0 is 0.2 s, 1
    // is 0.5 s and 7 is 60 s, as rateItems_data lists.
    QTest::addColumn<int>("rateItem"); // -1: the 1-second rate of start-up
    QTest::addColumn<qint64>("counter");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("secs");
    QTest::addColumn<QByteArray>("hours");
    QTest::newRow("first line") << -1 << qint64(0) << "C" << QByteArray("0.000") << QByteArray("0.000");
    // 3600 lines at 1 s make 3600 s, exactly one hour.
    QTest::newRow("one hour") << -1 << qint64(3600) << "C" << QByteArray("3600.000") << QByteArray("1.000");
    // 1809 s are 0.5025 h: six significant digits first, then three decimals half up.
    QTest::newRow("half-way hours") << -1 << qint64(1809) << "C" << QByteArray("1809.000") << QByteArray("0.503");
    // 0.2 s is held a little above 0.2: 617283 lines make 123456.6018 s.
    QTest::newRow("six digits round up") << 0 << qint64(617283) << "C" << QByteArray("123457.000")
                                         << QByteArray("34.294");
    // 500001 × 0.2 is 100000.2 s, which six significant digits round to 100000; the hours,
    // 27.7778, round to 27.778.
    QTest::newRow("whole seconds from 100000") << 0 << qint64(500001) << "C" << QByteArray("100000.000")
                                               << QByteArray("27.778");
    // 5000003 × 0.2 is about 1000000.6 s, written as 1000001; the hours, 277.7779, round to
    // 277.778.
    QTest::newRow("past a million") << 0 << qint64(5000003) << "C" << QByteArray("1000001.000")
                                    << QByteArray("277.778");
    // At 60 s per line, 100000000 lines make 6000000000 s; the hours, 1666666.67, are written as
    // 1666667 but still carry three decimals.
    QTest::newRow("hours past a million") << 7 << qint64(100000000) << "C" << QByteArray("6000000000.000")
                                          << QByteArray("1666667.000");
    // A decimal comma would split the value over two columns of the file.
    QTest::newRow("comma locale") << 1 << qint64(3) << "de_DE" << QByteArray("1.500") << QByteArray("0.000");
    // 7200 lines at 0.5 s make 3600 s, one hour; a grouping separator would print 3.600 and break
    // the column.
    QTest::newRow("comma locale, no grouping") << 1 << qint64(7200) << "de_DE" << QByteArray("3600.000")
                                               << QByteArray("1.000");
}

void RecordingTest::runTimeColumns()
{
    QFETCH(int, rateItem);
    QFETCH(qint64, counter);
    QFETCH(QString, locale);
    QFETCH(QByteArray, secs);
    QFETCH(QByteArray, hours);
    // Set before the program starts, so its number formatting sees this locale; cleanup restores
    // the old default.
    QLocale::setDefault(QLocale(locale));
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    if (rateItem >= 0)
        formMain->dataRateItems[rateItem]->trigger();
    formMain->NUSBStart->trigger();
    // Set after Start, which restarts the count at 0, so the next line is written with this value.
    formMain->SetRunTimeCounter(counter);
    // One zero-currents packet writes one line, whose seconds are the counter times the collection
    // rate.
    QVERIFY(h.fixtureSends({AmpsFrame(4, {0, 0, 0, 0})}));
    QCOMPARE(DataLines(h).last(), secs + "," + hours + "," + Zeros);
    // Writing the line advances the counter by one.
    QCOMPARE(formMain->RunTimeCounter(), counter + 1);
}

void RecordingTest::startTwiceAndStopWithoutRecording()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    const QByteArray zeros = AmpsFrame(4, {0, 0, 0, 0});
    // This Stop writes an empty line and the stop line, the two entries that follow the start
    // lines in the expected list.
    formMain->NUSBStop->trigger(); // no recording on: the lines are written all the same
    formMain->NUSBStart->trigger();
    QVERIFY(h.fixtureSends({zeros, zeros}));
    // The second Start writes its empty line, collection line and header again, and the line after
    // it starts from 0.000.
    formMain->NUSBStart->trigger(); // a new collection, counted from 0, with no stop between
    QVERIFY(h.fixtureSends({zeros}));
    formMain->NUSBStop->trigger();
    QVERIFY(!formMain->USBRecordON());
    QVERIFY(h.fixtureSends({zeros})); // recording off: no line
    // A second Stop with recording already off writes its empty line and stop line again.
    formMain->NUSBStop->trigger();

    const QList<QByteArray> expected = {StartLine(),
                                        "",
                                        "",
                                        CollectionStop,
                                        "",
                                        CollectionStart(),
                                        FourPortHeader,
                                        "0.000,0.000," + Zeros,
                                        "1.000,0.000," + Zeros,
                                        "",
                                        CollectionStart(),
                                        FourPortHeader,
                                        "0.000,0.000," + Zeros,
                                        "",
                                        CollectionStop,
                                        "",
                                        CollectionStop};
    QCOMPARE(DataLines(h), expected);
}

void RecordingTest::startWithoutFixture_data()
{
    QTest::addColumn<bool>("unplugged");
    QTest::newRow("none ever connected") << false;
    QTest::newRow("unplugged after connecting") << true;
}

void RecordingTest::startWithoutFixture()
{
    QFETCH(bool, unplugged);
    AppHarness h;
    // Both rows end with no fixture held; only the unplugged row ever had one.
    if (unplugged)
        QVERIFY(StartThenUnplug(h));
    else
        h.start();
    const QByteArray before = h.readFile(DataFileName);
    QVERIFY(before.startsWith("Program Start on "));

    formMain->NUSBStart->trigger();
    // Start reports the missing fixture in a single error dialog and leaves recording off.
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QCOMPARE(h.dialogs[0].text, QString("Test fixture is not connected!"));
    QVERIFY(!formMain->USBRecordON());
    // Feeds currents straight to the decoder, as a packet would; with recording off the file stays
    // the same, byte for byte.
    formMain->DecodePortData({0, 0, 0, 0}); // currents, but no recording
    QCOMPARE(h.readFile(DataFileName), before);
}

void RecordingTest::emptySerialAndFirmware()
{
    AppHarness h;
    h.writeFixtureSettings();
    auto fixture = AppHarness::makeFixture();
    fixture->setSilent(simpkt::PKT_SERIAL_NUMBER); // so neither text is ever set
    h.start(fixture);
    // The serial number request goes unanswered, so the console reports a failed connection, yet
    // the fixture still counts as connected.
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Unable to connect to device!"), Wait);
    QVERIFY(formMain->FixtureConnected());

    formMain->NUSBStart->trigger();
    QVERIFY(h.dialogs.isEmpty());
    // mid(3) skips the start line and two empty lines. With both texts empty, the collection line
    // ends in two blanks after the stamp, which is what CollectionStart(" ") builds.
    QCOMPARE(DataLines(h).mid(3), (QList<QByteArray>{CollectionStart(" "), FourPortHeader}));
    // The line ends with the time and the two blanks that stand for the texts.
    QVERIFY(h.readFile(DataFileName).contains(" \r\n" + FourPortHeader));
}

// Runs `step` while the files of the process may not grow past `bytes`, as on a full disk.
static void WithFileSizeLimit(qint64 bytes, const std::function<void()>& step)
{
    // The current soft and hard limits, put back after step.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered; the hard limit stays, so setrlimit can raise the soft limit
    // back afterwards.
    tight.rlim_cur = rlim_t(bytes);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the test
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const int limited = setrlimit(RLIMIT_FSIZE, &tight);
    step();
    // The limit is put back before the signal action, so no write runs under the tight limit once
    // the default action has returned.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // Checked only after both are restored, because a failing QCOMPARE returns at once and would
    // leave the limit in place.
    QCOMPARE(limited, 0);
}

void RecordingTest::dataFileOnAFullDisk()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    formMain->NUSBStart->trigger();
    QVERIFY(h.fixtureSends({AmpsFrame(4, {0, 0, 0, 0})}));
    // One line written so far.
    QCOMPARE(formMain->RunTimeCounter(), 1);
    const QByteArray before = h.readFile(DataFileName);

    // Records that cannot be written are not counted; the readings go on.
    WithFileSizeLimit(before.size(), [] {
        for (int i = 0; i < 3; ++i)
            formMain->DecodePortData({0, 0, 0, 0});
    });
    // The counter stays at 1 because records that could not be written are not counted.
    QCOMPARE(formMain->RunTimeCounter(), 1);
    QVERIFY(h.fixtureSends({VoltsFrame(4), AmpsFrame(4)}));
    QCOMPARE(formMain->RunTimeCounter(), 1);
    // The volts display goes on showing new readings while the file stays as it was.
    QVERIFY(formMain->segPortVolts[0]->text().toDouble() > 5);
    QCOMPARE(h.readFile(DataFileName), before);
    // The error dialog comes after the failing write, hence the waiting compare, and it names the
    // file's absolute path.
    QTRY_COMPARE_WITH_TIMEOUT(h.dialogs.size(), 1, Wait);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Error);
    QVERIFY2(h.dialogs[0].text.contains(QDir(h.path(DataFileName)).absolutePath()), qPrintable(h.dialogs[0].text));

    // Room again: a download start tries the file again, and its records are written and counted.
    formMain->DownLoadStarted();
    QVERIFY(h.fixtureSends(Repeat(AmpsFrame(4, {0, 0, 0, 0}), 2)));
    // The counter restarts with the new collection, so two written records leave it at 2.
    QCOMPARE(formMain->RunTimeCounter(), 2);
    const QList<QByteArray> lines = DataLines(h);
    // The last five lines: the empty line, the collection line, the header and the two records.
    QCOMPARE(lines.mid(lines.size() - 5, 3), (QList<QByteArray>{"", CollectionStart(), FourPortHeader}));
    QVERIFY(lines[lines.size() - 2].startsWith("0.000,0.000,"));
    QVERIFY(lines[lines.size() - 1].startsWith("1.000,0.000,"));
    // The retry that succeeded brought no second dialog.
    QCOMPARE(h.dialogs.size(), 1);
}

// A data file that cannot be written is tried again at each Start; while it still fails the
// user hears of it once per recording, and no record is counted.
void RecordingTest::dataFileTriedAgainAtEachStart()
{
    AppHarness h;
    // A directory with the data file's name makes every attempt to open the file fail.
    QVERIFY(QDir(h.path("")).mkdir(DataFileName));
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    const QString fullPath = QDir(h.path(DataFileName)).absolutePath();
    // The first failure comes at start-up, when the program opens the file for its start line.
    QTRY_COMPARE_WITH_TIMEOUT(h.dialogs.size(), 1, Wait); // at start-up
    QVERIFY2(h.dialogs[0].text.contains(fullPath), qPrintable(h.dialogs[0].text));

    for (int recording = 1; recording <= 2; ++recording) {
        // Each Start tries the file again and fails; the three currents packets that follow bring
        // one more dialog, not three.
        formMain->NUSBStart->trigger();
        QVERIFY(h.fixtureSends(Repeat(AmpsFrame(4), 3)));
        QTRY_COMPARE_WITH_TIMEOUT(h.dialogs.size(), 1 + recording, Wait);
        QCOMPARE(h.dialogs.last().kind, DialogKind::Error);
        QVERIFY2(h.dialogs.last().text.contains(fullPath), qPrintable(h.dialogs.last().text));
        // Nothing was written, so nothing was counted.
        QCOMPARE(formMain->RunTimeCounter(), 0);
        formMain->NUSBStop->trigger();
    }
    // A short spin of the event loop, so any late dialog would show up in the count.
    QTest::qWait(20);
    QCOMPARE(h.dialogs.size(), 3);

    // With the directory gone, the file can be created.
    QVERIFY(QDir(h.path("")).rmdir(DataFileName));
    formMain->NUSBStart->trigger();
    QVERIFY(h.fixtureSends(Repeat(AmpsFrame(4, {0, 0, 0, 0}), 2)));
    QCOMPARE(formMain->RunTimeCounter(), 2);
    formMain->NUSBStop->trigger();
    QList<QByteArray> lines = DataLines(h);
    // The file was created by this Start, so it holds only this collection: an empty line, the
    // collection line, the header, two records, then Stop's empty line and stop line.
    QCOMPARE(lines.size(), 7);
    QVERIFY(lines[3].startsWith("0.000,0.000,") && lines[4].startsWith("1.000,0.000,"));
    // The record values are not under test here, so they are replaced before the list comparison.
    lines[3] = lines[4] = "record";
    QCOMPARE(lines, (QList<QByteArray>{"", CollectionStart(), FourPortHeader, "record", "record", "", CollectionStop}));
    QTest::qWait(20);
    QCOMPARE(h.dialogs.size(), 3);
}

void RecordingTest::writeFailureLeavesNoHalfLine()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    formMain->NUSBStart->trigger();
    QVERIFY(h.fixtureSends({AmpsFrame(4, {0, 0, 0, 0})}));
    const QByteArray before = h.readFile(DataFileName);
    // The last line is a complete record ending in CR LF.
    QVERIFY(before.endsWith(Zeros + "\r\n"));

    // A disk that fills up in the middle of a line: the file may grow by 10 bytes only. The
    // log is not written meanwhile.
    WithFileSizeLimit(before.size() + 10, [] { formMain->DecodePortData({0, 0, 0, 0}); });

    // No byte of the partial line remains: the file is unchanged, although ten bytes would have
    // fit.
    QCOMPARE(h.readFile(DataFileName), before);
    QTRY_COMPARE_WITH_TIMEOUT(h.dialogs.size(), 1, Wait);
    // Here the message only has to contain the file name.
    QVERIFY2(h.dialogs[0].text.contains(DataFileName), qPrintable(h.dialogs[0].text));

    // The file takes no more lines and no more messages follow; the program goes on.
    QVERIFY(h.fixtureSends(Repeat(AmpsFrame(4), 3)));
    formMain->NUSBStop->trigger();
    QVERIFY(h.fixtureSends({VoltsFrame(4)}));
    // One reading of 2048 counts, 28.65 V, averaged with four empty slots of the five-slot window,
    // shows as 5.730.
    QCOMPARE(formMain->segPortVolts[0]->text(), QString("5.730"));
    QCOMPARE(h.readFile(DataFileName), before);
    QCOMPARE(h.dialogs.size(), 1);
}

// ---------------------------------------------------------------------------- data rate

void RecordingTest::rateChangeDuringRecording()
{
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    const QByteArray zeros = AmpsFrame(4, {0, 0, 0, 0});
    formMain->NUSBStart->trigger();
    // 100 lines at 1 s: the last reads 99 s, and 99/3600 = 0.0275 h, written as 0.028.
    QVERIFY(h.fixtureSends(Repeat(zeros, 100)));
    QCOMPARE(DataLines(h).last(), "99.000,0.028," + Zeros);

    formMain->dataRateItems[0]->trigger(); // "200 msec"
    // The new rate goes to the fixture at once, in an output report carrying code 1.
    QCOMPARE(h.fixture->writtenReports().last(), Report(simpkt::PKT_DATA_RATE, simBytes({1, 0, 0})));
    // The fixture understood the same data-rate request.
    QTRY_COMPARE_WITH_TIMEOUT(LastRequest(h), QByteArray::fromHex("30010000"), Wait);
    QVERIFY(h.fixtureSends({zeros, zeros}));
    // The line right after the change still carries the old rate; the next one rescales.
    const QList<QByteArray> lines = DataLines(h);
    // The first line after the change is counter 100 × 1 s; the next is 101 × 0.2 s = 20.2 s, and
    // 20.2/3600 = 0.0056 h is written as 0.006. The counter goes on across the change.
    QCOMPARE(lines.mid(lines.size() - 2),
             (QList<QByteArray>{"100.000,0.028," + Zeros, "20.200,0.006," + Zeros}));
    // The fixture's reply is stored and changes nothing else.
    QCOMPARE(int(formMain->DataRate()), 1);
    QCOMPARE(formMain->CollectionRate(), 0.2f);
}

void RecordingTest::rateItems_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("code");
    QTest::addColumn<float>("seconds");
    // Columns: item index, caption, code sent to the fixture, and seconds per line; codes 1 to 8
    // belong to items 0 to 7.
    QTest::newRow("200 msec") << 0 << "200 msec" << 1 << 0.2f;
    QTest::newRow("500 msec") << 1 << "500 msec" << 2 << 0.5f;
    QTest::newRow("1 sec") << 2 << "1 sec" << 3 << 1.0f;
    QTest::newRow("2 sec") << 3 << "2 sec" << 4 << 2.0f;
    QTest::newRow("5 sec") << 4 << "5 sec" << 5 << 5.0f;
    QTest::newRow("10 sec") << 5 << "10 sec" << 6 << 10.0f;
    QTest::newRow("30 sec") << 6 << "30 sec" << 7 << 30.0f;
    QTest::newRow("1 min") << 7 << " 1min" << 8 << 60.0f;
}

void RecordingTest::rateItems()
{
    QFETCH(int, item);
    QFETCH(QString, caption);
    QFETCH(int, code);
    QFETCH(float, seconds);
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    QAction* action = formMain->dataRateItems[item];
    QCOMPARE(action->text(), caption);
    // The rate items are plain actions without a check mark.
    QVERIFY(!action->isCheckable());
    action->trigger();
    // The collection rate changes on the trigger itself, before any reply arrives.
    QCOMPARE(formMain->CollectionRate(), seconds);
    QCOMPARE(h.fixture->writtenReports().last(), Report(simpkt::PKT_DATA_RATE, simBytes({code, 0, 0})));
    // The fixture stores the code it received.
    QTRY_COMPARE_WITH_TIMEOUT(h.fixture->dataRateCode(), quint8(code), Wait);
    // The program's stored code changes only when the fixture's reply arrives, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(int(formMain->DataRate()), code, Wait);
    QCOMPARE(formMain->CollectionRate(), seconds);
}

void RecordingTest::rateItemWithoutFixture()
{
    AppHarness h;
    h.writeFixtureSettings();
    h.start();
    // No fixture is held yet.
    QVERIFY(!formMain->TallowenHID);
    formMain->dataRateItems[4]->trigger(); // "5 sec", with nothing to send it to
    QVERIFY(h.dialogs.isEmpty());
    QCOMPARE(formMain->CollectionRate(), 5.0f);

    // The fixture comes later: it was never sent the rate, and the recording uses it.
    h.fixture = AppHarness::makeFixture();
    // The fixture is plugged in after start-up, through the harness's controller.
    h.controller.plug(h.fixture);
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Connection complete"), Wait);
    // Connecting does not send the rate chosen earlier.
    QVERIFY(!h.requestTypes().contains(simpkt::PKT_DATA_RATE));
    formMain->NUSBStart->trigger();
    const QByteArray zeros = AmpsFrame(4, {0, 0, 0, 0});
    QVERIFY(h.fixtureSends({zeros, zeros, zeros}));
    // mid(5) skips the start line, two empty lines, the collection line and the header. Lines come
    // 5 s apart: 5/3600 = 0.0014 h is written as 0.001, and 10/3600 = 0.0028 h as 0.003.
    QCOMPARE(DataLines(h).mid(5), (QList<QByteArray>{"0.000,0.000," + Zeros, "5.000,0.001," + Zeros,
                                                      "10.000,0.003," + Zeros}));
}

// ------------------------------------------------------- download and the stand-alone window

void RecordingTest::downloadDuringRecording()
{
    AppHarness h;
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.wobble = false;
    // Every stored reading gets the same fixed counts, so the downloaded lines can be predicted
    // exactly.
    for (auto& r : config.readings)
        r = {2048, 1024, 100}; // 28.65 V and 2.2 A
    // Two sets stored in the fixture's memory give two downloaded lines.
    config.recordSets = 2;
    QVERIFY(h.startConnected(std::make_shared<SimFixture>(config)));
    // An old count, set so the test can see the download reset it to 0.
    formStandAlone->SetRecordCount(258);
    QVERIFY(formStandAlone->isHidden());

    // The user records one line; the download then opens a collection of its own.
    formMain->NUSBStart->trigger();
    QVERIFY(h.fixtureSends({AmpsFrame(4, {0, 0, 0, 0})}));
    // The download sends a record-data request with one zero byte and clears the record count
    // straight away.
    formMain->subOptions_Download->trigger();
    QCOMPARE(h.fixture->writtenReports().last(), Report(simpkt::PKT_RECORD_DATA, QByteArray(1, '\0')));
    QCOMPARE(formStandAlone->RecordCount(), 0u);
    QCOMPARE(formStandAlone->labelRecordCount->text(), QString("Record Count: 0"));

    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Download finished"), Wait);
    const QStringList console = h.console();
    QVERIFY(console.indexOf("Download started") >= 0);
    QVERIFY(console.indexOf("Download started") < console.indexOf("Download finished"));
    QCOMPARE(h.panel(0), QString("Download finished"));
    // Recording is off after the download, although the user had started it.
    QVERIFY(!formMain->USBRecordON());

    // Each downloaded set of currents makes a line, with the volts of the set before it
    // averaged in like live readings; the temperatures and markers make none.
    const QList<QByteArray> expected = {
        StartLine(),
        "",
        "",
        CollectionStart(),
        FourPortHeader,
        "0.000,0.000," + Zeros,
        "",
        CollectionStart(),
        FourPortHeader,
        "0.000,0.000,5.73000,0.44000,5.73000,0.44000,5.73000,0.44000,5.73000,0.44000",
        "1.000,0.000,11.46000,0.88000,11.46000,0.88000,11.46000,0.88000,11.46000,0.88000",
        "",
        CollectionStop};
    // The download's own collection starts at 0.000. The first set shows 28.65 V / 5 = 5.73 V and
    // 2.2 A / 5 = 0.44 A, and the second set twice those, as the five-slot averages fill.
    QCOMPARE(DataLines(h), expected);
    QCOMPARE(formMain->labelTemperature[0]->text(), QString::fromUtf8("48.0\u00B0C"));

    // Recording stays off after the download.
    QVERIFY(h.fixtureSends({AmpsFrame(4)}));
    QCOMPARE(DataLines(h), expected);
}

void RecordingTest::downloadWithoutFixture()
{
    AppHarness h;
    QVERIFY(StartThenUnplug(h));
    formStandAlone->SetRecordCount(7);
    formMain->subOptions_Download->trigger();
    // With no fixture held, neither the download nor the get-configuration button sends anything,
    // and the count label keeps its value.
    formStandAlone->btnGetCFGClick();
    QVERIFY(NothingWritten(h));
    QCOMPARE(formStandAlone->labelRecordCount->text(), QString("Record Count: 7"));
    QVERIFY(h.dialogs.isEmpty());
}

void RecordingTest::sendConfiguration_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("chosen"); // interval clicked first; -1: none
    QTest::addColumn<DialogResult>("answer");
    QTest::addColumn<int>("codeSent"); // -1: nothing sent
    // With nothing clicked, the code sent is 3, the group's initial checked id that
    // getConfigurationFromFixture checks.
    QTest::newRow("at once") << true << -1 << DialogResult::Yes << 3;
    QTest::newRow("10 min chosen") << true << 11 << DialogResult::Yes << 11;
    QTest::newRow("100 msec chosen") << true << 0 << DialogResult::Yes << 0;
    QTest::newRow("answered No") << true << 8 << DialogResult::No << -1;
    // No fixture: the user is asked and answers Yes, but nothing can be sent.
    QTest::newRow("no fixture") << false << -1 << DialogResult::Yes << -1;
}

void RecordingTest::sendConfiguration()
{
    QFETCH(bool, held);
    QFETCH(int, chosen);
    QFETCH(DialogResult, answer);
    QFETCH(int, codeSent);
    AppHarness h;
    if (held)
        QVERIFY(h.startConnected(AppHarness::makeFixture()));
    else
        QVERIFY(StartThenUnplug(h));
    formStandAlone->SetRecordCount(258);
    formStandAlone->SetFlashPtr(0x1A2B0);
    if (chosen >= 0)
        formStandAlone->rgrpDataRate->button(chosen)->click();
    // Reports written so far, so the test can show that a No answer adds none.
    const qsizetype written = h.fixture->writtenReports().size();

    h.answers << answer;
    // Sending the configuration asks first, since it erases the fixture's memory.
    formStandAlone->btnSetCFG->click();
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Confirmation);
    QCOMPARE(h.dialogs[0].text, QString("This will erase the onboard memory, continue?"));

    const bool yes = answer == DialogResult::Yes;
    // Yes clears the count and pointer labels even with no fixture held; No keeps 258 and the
    // pointer as eight hex digits.
    QCOMPARE(formStandAlone->labelRecordCount->text(), QString(yes ? "Record Count: 0" : "Record Count: 258"));
    QCOMPARE(formStandAlone->labelFlashPtr->text(), QString(yes ? "Flash Ptr: 00000000" : "Flash Ptr: 0001A2B0"));
    // Only a configuration that was actually sent logs the console line.
    QCOMPARE(h.consoleHas("Stand alone mode configured"), codeSent >= 0);
    if (codeSent < 0) {
        if (held)
            QCOMPARE(h.fixture->writtenReports().size(), written);
        else
            QVERIFY(NothingWritten(h));
        return;
    }
    // The payload is the rate code followed by ten zero bytes.
    const QByteArray payload = QByteArray(1, char(codeSent)) + QByteArray(10, '\0');
    QCOMPARE(h.fixture->writtenReports().last(), Report(simpkt::PKT_SET_CONFIG, payload));
    // Once configured, the fixture starts recording on its own.
    QTRY_VERIFY_WITH_TIMEOUT(h.fixture->isRecording(), Wait);
    QCOMPARE(h.fixture->standAloneCode(), quint8(codeSent));
}

void RecordingTest::getConfigurationFromFixture()
{
    AppHarness h;
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.standAloneCode = 8;
    config.recordSets = 258; // 258 sets and 65 markers: 839 records of 16 bytes
    QVERIFY(h.startConnected(std::make_shared<SimFixture>(config)));
    // Before any reply, id 3 is checked and the count label carries no number.
    QCOMPARE(formStandAlone->rgrpDataRate->checkedId(), 3);
    QCOMPARE(formStandAlone->labelRecordCount->text(), QString("Record Count:"));

    formStandAlone->btnGetCFG->click();
    QCOMPARE(h.fixture->writtenReports().last(), Report(simpkt::PKT_GET_CONFIG, QByteArray(1, '\0')));
    QTRY_COMPARE_WITH_TIMEOUT(formStandAlone->labelRecordCount->text(), QString("Record Count: 258"), Wait);
    // 839 records of 16 bytes make 13424 bytes, which is 0x3470, the pointer shown.
    QCOMPARE(formStandAlone->labelFlashPtr->text(), QString("Flash Ptr: 00003470"));
    // Code 8 checks the 1 min button.
    QCOMPARE(formStandAlone->rgrpDataRate->checkedButton()->text(), QString("1 min"));
    QCOMPARE(int(formStandAlone->DataRate()), 8);
}

void RecordingTest::configurationReply_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<quint32>("count");
    QTest::addColumn<quint32>("pointer");
    QTest::addColumn<QString>("item"); // checked item; empty: none
    QTest::addColumn<QString>("countText");
    QTest::addColumn<QString>("pointerText");
    QTest::newRow("1 min, 258 records") << 8 << 0x102u << 0x1A2B0u << "1 min" << "Record Count: 258"
                                        << "Flash Ptr: 0001A2B0";
    // Erased memory reads as all ones, and both values are shown as 0.
    QTest::newRow("erased memory") << 0 << 0xFFFFFFFFu << 0xFFFFFFFFu << "100 msec" << "Record Count: 0"
                                   << "Flash Ptr: 00000000";
    // 0xFFFFFFFE is not the erased value, so it is shown in full.
    QTest::newRow("largest values") << 11 << 0xFFFFFFFEu << 0xFEDCBA98u << "10 min"
                                    << "Record Count: 4294967294" << "Flash Ptr: FEDCBA98";
    // Code 12 has no button, so none is checked, yet DataRate still holds 12.
    QTest::newRow("code past the last item") << 12 << 5u << 0x50u << "" << "Record Count: 5"
                                             << "Flash Ptr: 00000050";
}

void RecordingTest::configurationReply()
{
    QFETCH(int, code);
    QFETCH(quint32, count);
    QFETCH(quint32, pointer);
    QFETCH(QString, item);
    QFETCH(QString, countText);
    QFETCH(QString, pointerText);
    AppHarness h;
    QVERIFY(h.startConnected(AppHarness::makeFixture()));
    QVERIFY(h.fixtureSends({ConfigReply(code, count, pointer)}));
    QCOMPARE(int(formStandAlone->DataRate()), code);
    QCOMPARE(formStandAlone->labelRecordCount->text(), countText);
    QCOMPARE(formStandAlone->labelFlashPtr->text(), pointerText);
    QAbstractButton* checked = formStandAlone->rgrpDataRate->checkedButton();
    QCOMPARE(checked ? checked->text() : QString(), item);
    // For erased memory the stored count is 0 as well, not only the label.
    if (count == 0xFFFFFFFFu)
        QCOMPARE(formStandAlone->RecordCount(), 0u);
}

void RecordingTest::standAloneModeIsModal()
{
    AppHarness h;
    SimFixture::Config config = AppHarness::fixtureConfig();
    config.recordSets = 5;
    QVERIFY(h.startConnected(std::make_shared<SimFixture>(config)));

    bool shown = false;
    bool modal = false;
    bool replyArrived = false;
    QString title;
    // Runs once the window's modal event loop is going, because trigger does not return while the
    // window is shown.
    QTimer::singleShot(0, formStandAlone, [&] {
        shown = formStandAlone->isVisible();
        modal = QApplication::activeModalWidget() == formStandAlone;
        title = formStandAlone->windowTitle();
        // Replies reach the window while it is shown modally.
        formStandAlone->btnGetCFG->click();
        // qWaitFor processes events while it waits, so the fixture's reply reaches the window from
        // inside this callback.
        replyArrived = QTest::qWaitFor(
            [] { return formStandAlone->labelRecordCount->text() == "Record Count: 5"; }, Wait);
        // Closing ends the modal loop and lets trigger return.
        formStandAlone->close();
    });
    formMain->subSetup_StandAlone->trigger(); // returns once the window has closed
    QVERIFY(shown);
    QVERIFY(modal);
    QVERIFY(replyArrived);
    QCOMPARE(title, QString("Stand Alone Settings"));
    QVERIFY(!formStandAlone->isVisible());
    // Closing keeps what the window holds.
    QCOMPARE(formStandAlone->labelRecordCount->text(), QString("Record Count: 5"));
    QCOMPARE(formStandAlone->RecordCount(), 5u);

    // It opens with no fixture held as well.
    h.fixture->unplugNow();
    // Waits until the program has dropped the fixture before the window is opened again.
    QTRY_VERIFY_WITH_TIMEOUT(!formMain->TallowenHID, Wait);
    shown = false;
    QTimer::singleShot(0, formStandAlone, [&] {
        shown = formStandAlone->isVisible();
        formStandAlone->close();
    });
    formMain->subSetup_StandAlone->trigger();
    QVERIFY(shown);
}

// ---------------------------------------------------------------------------- fixture commands

void RecordingTest::factoryReset_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("fixture held") << true;
    QTest::newRow("no fixture") << false;
}

void RecordingTest::factoryReset()
{
    QFETCH(bool, held);
    AppHarness h;
    if (held)
        QVERIFY(h.startConnected(AppHarness::makeFixture()));
    else
        QVERIFY(StartThenUnplug(h));
    // Baselines, so the test can show that exactly one report was added and that no console line
    // was.
    const qsizetype written = h.fixture->writtenReports().size();
    const qsizetype consoleLines = h.console().size();
    // Factory reset asks nothing and logs nothing.
    formMain->subOptions_FactoryReset->trigger();
    QVERIFY(h.dialogs.isEmpty());
    QCOMPARE(h.console().size(), consoleLines);
    if (!held) {
        QVERIFY(NothingWritten(h));
        return;
    }
    QCOMPARE(h.fixture->writtenReports().size(), written + 1);
    // One report whose payload is a single zero byte.
    QCOMPARE(h.fixture->writtenReports().last(), Report(simpkt::PKT_FACTORY_RESET, QByteArray(1, '\0')));
    // The fixture understood the reset request.
    QTRY_COMPARE_WITH_TIMEOUT(LastRequest(h), QByteArray::fromHex("ef00"), Wait);
}

void RecordingTest::calibrate_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<DialogResult>("answer");
    QTest::newRow("OK") << true << DialogResult::Ok;
    QTest::newRow("Cancel") << true << DialogResult::Cancel;
    QTest::newRow("OK, no fixture") << false << DialogResult::Ok;
}

void RecordingTest::calibrate()
{
    QFETCH(bool, held);
    QFETCH(DialogResult, answer);
    AppHarness h;
    if (held)
        QVERIFY(h.startConnected(AppHarness::makeFixture()));
    else
        QVERIFY(StartThenUnplug(h));
    const qsizetype written = h.fixture->writtenReports().size();
    // The answer to the confirmation that follows.
    h.answers << answer;
    formMain->subCalibrate->trigger();
    // The confirmation is shown whether or not a fixture is held.
    QCOMPARE(h.dialogs.size(), 1);
    QCOMPARE(h.dialogs[0].kind, DialogKind::Confirmation);
    QCOMPARE(h.dialogs[0].text,
             QString("Remove all USB Tallowen Cells and install the shorting plugs, Press OK when ready"));

    if (!held) {
        // OK with no fixture held sends nothing.
        QVERIFY(NothingWritten(h));
        return;
    }
    if (answer != DialogResult::Ok) {
        // Cancel sends nothing either.
        QCOMPARE(h.fixture->writtenReports().size(), written);
        return;
    }
    QCOMPARE(h.fixture->writtenReports().size(), written + 1);
    QCOMPARE(h.fixture->writtenReports().last(), Report(simpkt::PKT_CALIBRATE, QByteArray(1, '\0')));
    // The command does not wait; the fixture's reply shows when it comes.
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Instrument Calibrated"), Wait);
    // The reply brings no second dialog.
    QCOMPARE(h.dialogs.size(), 1);
    // Outside the factory calibration the reply raises no wait flag.
    QVERIFY(!formDebug->WaitingCalConfirmation);
}

// ---------------------------------------------------------------------------- help window

void RecordingTest::helpLoadsOncePerShowing()
{
    AppHarness h;
    // Written before start, so the first showing loads this text.
    WritePage(h, "first page");
    h.start();
    QVERIFY(formHelp->isHidden());
    // The key release of F1 on the main window opens the help window.
    QTest::keyRelease(formMain, Qt::Key_F1);
    QVERIFY(formHelp->isVisible());
    QCOMPARE(formHelp->windowTitle(), QString("Help"));
    // The page is loaded as a local file URL of Help.html in the harness's directory.
    QCOMPARE(formHelp->WebBrowser1->source(), QUrl::fromLocalFile(h.path("Help.html")));
    QCOMPARE(formHelp->WebBrowser1->toPlainText(), QString("first page"));

    // Shown already: brought to the front, the page is not loaded again.
    WritePage(h, "second page");
    // F1 again while the window is already shown.
    QTest::keyRelease(formMain, Qt::Key_F1);
    QVERIFY(formHelp->isVisible());
    // PageLoads counts the loads of the page; it is still 1.
    QCOMPARE(formHelp->PageLoads(), 1);
    QCOMPARE(formHelp->WebBrowser1->toPlainText(), QString("first page"));

    // Closed and shown again: loaded afresh.
    formHelp->sbtnClose->click();
    QVERIFY(formHelp->isHidden());
    QTest::keyRelease(formMain, Qt::Key_F1);
    QVERIFY(formHelp->isVisible());
    // Showing the window again after a close loads the page again and picks up the rewritten text.
    QCOMPARE(formHelp->PageLoads(), 2);
    QCOMPARE(formHelp->WebBrowser1->toPlainText(), QString("second page"));
    QVERIFY(h.dialogs.isEmpty());
}

void RecordingTest::helpReloadsAfterALinkWasFollowed()
{
    AppHarness h;
    QFile f(h.path("Help.html"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A link to an anchor at the end of the same page.
    f.write("<html><body><p><a href=\"#end\">to the end</a></p><p>first page</p><a name=\"end\"></a></body></html>");
    f.close();
    h.start();
    QTest::keyRelease(formMain, Qt::Key_F1);
    QVERIFY(formHelp->WebBrowser1->toPlainText().contains("first page"));
    // The user follows the link inside the page.
    formHelp->WebBrowser1->setFocus();
    // Tab moves the focus to the link and Return follows it, which leaves a fragment on the source
    // URL.
    QTest::keyClick(formHelp->WebBrowser1, Qt::Key_Tab);
    QTest::keyClick(formHelp->WebBrowser1, Qt::Key_Return);
    QCOMPARE(formHelp->WebBrowser1->source().fragment(), QString("end"));

    formHelp->sbtnClose->click();
    WritePage(h, "second page");
    QTest::keyRelease(formMain, Qt::Key_F1);
    // Showing the window again loads the file afresh, despite the fragment the link left.
    QCOMPARE(formHelp->WebBrowser1->toPlainText(), QString("second page"));
    // The source is the plain file URL again, without the fragment.
    QCOMPARE(formHelp->WebBrowser1->source(), QUrl::fromLocalFile(h.path("Help.html")));
}

void RecordingTest::helpWithoutPage()
{
    AppHarness h;
    // No Help.html exists in the directory.
    h.start();
    QTest::keyRelease(formMain, Qt::Key_F1);
    QVERIFY(formHelp->isVisible());
    // The window shows an empty page, and no error dialog appears.
    QVERIFY(formHelp->WebBrowser1->toPlainText().isEmpty());
    QVERIFY(h.dialogs.isEmpty());
}

void RecordingTest::shippedHelpPage()
{
    AppHarness h;
    // TB_HELP_PAGE is the help page that ships with the program, with its path given at build
    // time.
    QVERIFY(QFile::copy(TB_HELP_PAGE, h.path("Help.html")));
    h.start();
    QTest::keyRelease(formMain, Qt::Key_F1);
    const QString text = formHelp->WebBrowser1->toPlainText();
    // Names of files, columns and controls that the page must mention.
    for (const char* needle : {"TallowenX.INI", "USB Tallowen PID", "DataFile-Tallowen_Combo.csv",
                               "LogFile-Tallowen_Combo.txt", "secs,hours,P1V,P1A", "Send Configuration", "F12"})
        QVERIFY2(text.contains(needle), needle);
    // The page contains no script element.
    QVERIFY(!h.readFile("Help.html").contains("<script"));
}

// QTEST_MAIN creates a full QApplication, which the windows under test need.
QTEST_MAIN(RecordingTest)
#include "tst_recording.moc"
