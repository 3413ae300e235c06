// The receive-queue dump block of the log file.

#include <QtTest>

#include "LinkTestUtil.h"

using namespace linktest;

// Checks the text block that FormatQueueDump builds from the receive ring, and the same block as
// AppendQueueDump adds it to a string.
class TestQueueDump : public QObject {
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void dumpsAroundEveryDrain();
};

namespace {
// Separator lines: the hyphen line ends the byte entries and the equals line ends the whole block.
const QByteArray hyphens = "---------------------------------";
const QByteArray equals = "=================================";
} // namespace

// A block is a header with both ring indices, then one "HH@c -" entry per queued byte (two
// upper-case hex digits, then the raw byte), a line break after the last slot of each 16-slot
// block, the hyphen line, a "c-" line of the characters (the zero and CR of the control row are
// left out of it) and the equals line. With start 14 and "WXYZ", W and X fill slots 14 and 15, so
// the break falls between X and Y. When the tail has wrapped below the head (4095 plus three bytes
// gives tail 1) no entries are listed.
void TestQueueDump::layout_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QByteArray>("queued");
    QTest::addColumn<QByteArray>("block");

    QTest::newRow("empty") << 0 << QByteArray()
                           << "RxHeadPtr=0  RxTailPtr=0\r\n" + hyphens + "\r\n\r\n" + equals + "\r\n\r\n";
    QTest::newRow("control characters written raw")
        << 0 << QByteArray("A\0\r", 3)
        << "RxHeadPtr=0  RxTailPtr=3\r\n41@A -" + QByteArray("00@\0 -0D@\r -", 12) + hyphens + "\r\nA-\r\n" + equals + "\r\n\r\n";
    QByteArray sixteen, sixteenEntries, sixteenChars;
    for (int i = 0; i < 16; ++i) {
        const char c = static_cast<char>('a' + i);
        sixteen.append(c);
        sixteenEntries += QByteArray::number(0x61 + i, 16).toUpper() + "@" + c + " -";
        sixteenChars += QByteArray(1, c) + "-";
    }
    QTest::newRow("one whole 16-slot block")
        << 0 << sixteen
        << "RxHeadPtr=0  RxTailPtr=16\r\n" + sixteenEntries + "\r\n" + hyphens + "\r\n" + sixteenChars + "\r\n" + equals + "\r\n\r\n";
    QTest::newRow("lines follow the buffer's blocks")
        << 14 << QByteArray("WXYZ")
        << "RxHeadPtr=14  RxTailPtr=18\r\n57@W -58@X -\r\n59@Y -5A@Z -" + hyphens + "\r\nW-X-Y-Z-\r\n" + equals + "\r\n\r\n";
    QTest::newRow("bytes over the buffer end are not listed")
        << 4095 << QByteArray("ABC")
        << "RxHeadPtr=4095  RxTailPtr=1\r\n" + hyphens + "\r\n\r\n" + equals + "\r\n\r\n";
}

void TestQueueDump::layout()
{
    QFETCH(int, start);
    QFETCH(QByteArray, queued);
    QFETCH(QByteArray, block);
    RecordingHost host;
    DeviceLink link(host);
    // Head and tail start at `start`, as the expected header lines show, so each row can place its
    // bytes in chosen slots.
    emptyRingAt(link, start);
    link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(queued.constData()), static_cast<std::size_t>(queued.size()));

    QCOMPARE(QByteArray::fromStdString(link.serial.FormatQueueDump()), block);
    // The append variant must keep what the string already held, hence the "x" in front.
    std::string appended = "x";
    link.serial.AppendQueueDump(appended);
    QCOMPARE(QByteArray::fromStdString(appended), "x" + block);
}

void TestQueueDump::dumpsAroundEveryDrain()
{
    RecordingHost host;
    // With recordDumpQ set, each DumpQ reaches the call log, and onDumpQ takes a snapshot of the
    // dump at that moment.
    host.recordDumpQ = true;
    std::vector<std::string> dumps;
    DeviceLink link(host);
    host.onDumpQ = [&] { dumps.push_back(link.serial.FormatQueueDump()); };
    link.serial.InitSerialQueues(4096);

    receive(link, report(frame(0x35, {1}) + "Hi\r"));

    // One drain dumps before parsing and again after it.
    QCOMPARE(calls(host), (QStringList{"DumpQ", "Scale 1", "Console Hi", "DumpQ"}));
    QCOMPARE(dumps.size(), std::size_t(2));
    // Before parsing, the whole 64-byte report is queued and begins with the FF FF start pair and
    // type 35; after parsing, head has caught up with tail and no entries come before the hyphens.
    QVERIFY(dumps[0].rfind("RxHeadPtr=0  RxTailPtr=64\r\nFF@\xFF -FF@\xFF -35@5 -", 0) == 0);
    QVERIFY(dumps[1].rfind("RxHeadPtr=64  RxTailPtr=64\r\n---", 0) == 0);
}

QTEST_APPLESS_MAIN(TestQueueDump)
#include "tst_queuedump.moc"
