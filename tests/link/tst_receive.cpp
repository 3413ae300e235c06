// The receive ring and the packet parser: reports in, console lines, dispatched packets and
// queue state out.

#include <QtTest>

#include "LinkTestUtil.h"

using namespace linktest;

// Drives SerialProcesses through a DeviceLink whose RecordingHost logs the calls the parser makes,
// so each test compares that log and the ring state.
class TestReceive : public QObject {
    Q_OBJECT

private slots:
    void initSerialQueues_data();
    void initSerialQueues();
    void indexArithmeticWraps();
    void queueReportWrapsAroundTheRingEnd();
    void reportThatDoesNotFitIsDroppedWhole();
    void readsNeverPassTheNewestByte();
    void parse_data();
    void parse();
    void smallMessageOnlyDumps_data();
    void smallMessageOnlyDumps();
    void scanStopsAtTheQueuedBytes();
    void receiverErrorDropsThePacketOnce_data();
    void receiverErrorDropsThePacketOnce();
    void failingConsoleWriteDoesNotRepeatTheLine();
    void resetReceiveEmptiesRingAndParser();
    void bootPieces();
};

// The size asked for becomes RxBufSize: 4096 and 8192 are kept, 10000 ends at 8192, and zero or
// negative sizes give an empty ring.
void TestReceive::initSerialQueues_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bufSize");
    QTest::newRow("4096") << 4096 << 4096;
    QTest::newRow("8192") << 8192 << 8192;
    QTest::newRow("10000 gives 8192") << 10000 << 8192;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("negative gives 0") << -5 << 0;
}

void TestReceive::initSerialQueues()
{
    QFETCH(int, size);
    QFETCH(int, bufSize);
    RecordingHost host;
    DeviceLink link(host);
    auto& rx = link.serial;
    // Queue and parser state are set to non-zero values first, so the test can tell which of them
    // the init resets.
    rx.RxHead = 7;
    rx.RxTail = 9;
    rx.BootMode = true;
    rx.HeaderFound = true;
    rx.PacketLen = 3;
    rx.DebugStr = "kept";

    rx.InitSerialQueues(size);

    QCOMPARE(rx.RxBufSize, bufSize);
    QCOMPARE(rx.RxHead, 0);
    QCOMPARE(rx.RxTail, 0);
    QCOMPARE(rx.BootMode, false);
    // The parser state is not the queue's.
    QCOMPARE(rx.HeaderFound, true);
    QCOMPARE(rx.PacketLen, std::uint8_t(3));
    QCOMPARE(rx.DebugStr, std::string("kept"));

    // A ring never queues more than its size.
    const QByteArray fill(bufSize, 'x');
    // Exactly bufSize bytes are accepted and one more is refused; with size 0 the empty fill
    // passes and the single byte is already too much.
    QVERIFY(rx.QueueReport(reinterpret_cast<const std::uint8_t*>(fill.constData()), static_cast<std::size_t>(fill.size())));
    const std::uint8_t one = 'y';
    QVERIFY(!rx.QueueReport(&one, 1));
    QCOMPARE(rx.Queued(), bufSize);
}

// For a 4096 ring the slots run from 0 to 4096, one more than its size, so a full ring of 4096
// bytes still has head and tail apart. RxCount takes the later index first: (10, 4) gives 6, and
// across the end (3, 4090) gives 3 + 4097 - 4090 = 10.
void TestReceive::indexArithmeticWraps()
{
    RecordingHost host;
    DeviceLink link(host);
    auto& rx = link.serial;
    rx.InitSerialQueues(4096);
    QCOMPARE(rx.NextRxIndex(4095), 4096);
    QCOMPARE(rx.NextRxIndex(4096), 0);
    QCOMPARE(rx.RxCount(10, 4), 6);
    QCOMPARE(rx.RxCount(0, 4096), 1);
    QCOMPARE(rx.RxCount(3, 4090), 10);
}

void TestReceive::queueReportWrapsAroundTheRingEnd()
{
    RecordingHost host;
    DeviceLink link(host);
    emptyRingAt(link, 4090);
    auto& rx = link.serial;
    QByteArray data;
    for (int i = 0; i < 64; ++i)
        data.append(static_cast<char>(i + 1));

    QVERIFY(rx.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 64));

    QCOMPARE(rx.RxTail, 57); // 7 slots up to 4096, the other 57 from slot 0
    QCOMPARE(rx.Queued(), 64);
    // Peek offsets count from the head: offset 6 is slot 4096, the last one, and offset 7 is slot
    // 0.
    QCOMPARE(rx.PeekRxByte(6), std::uint8_t(7));
    QCOMPARE(rx.PeekRxByte(7), std::uint8_t(8));
    for (int i = 0; i < 64; ++i)
        QCOMPARE(rx.GetRxByte(), std::uint8_t(i + 1));
    QCOMPARE(rx.RxHead, 57);
}

// Sixty-four 64-byte reports fill the 4096 ring exactly, so the 65th has no room for any of its
// bytes.
void TestReceive::reportThatDoesNotFitIsDroppedWhole()
{
    RecordingHost host;
    DeviceLink link(host);
    auto& rx = link.serial;
    rx.InitSerialQueues(4096);
    const QByteArray data = report("abc");
    for (int i = 0; i < 64; ++i)
        QVERIFY(rx.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 64));
    QCOMPARE(rx.Queued(), 4096);
    const int tail = rx.RxTail;

    QVERIFY(!rx.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 64));

    // A refused report is counted and leaves the tail and the queued bytes as they were.
    QCOMPARE(rx.DroppedReports, std::uint64_t(1));
    QCOMPARE(rx.RxTail, tail);
    QCOMPARE(rx.Queued(), 4096);
    QCOMPARE(rx.PeekRxByte(0), std::uint8_t('a')); // the oldest byte is not overwritten
    // Once there is room again, reports are queued.
    for (int i = 0; i < 64; ++i)
        rx.GetRxByte();
    QVERIFY(rx.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 64));
}

// Filling the buffer with 0x55 makes a read of a stale slot visible. Reads past the tail give 0
// instead and leave the head where it is, and the peek and the second get each add one to
// UnderrunReads.
void TestReceive::readsNeverPassTheNewestByte()
{
    RecordingHost host;
    DeviceLink link(host);
    auto& rx = link.serial;
    rx.InitSerialQueues(4096);
    rx.RxBuffer.fill(0x55);
    const std::uint8_t one = 9;
    rx.QueueReport(&one, 1);
    QCOMPARE(rx.PeekRxByte(1), std::uint8_t(0));
    QCOMPARE(rx.GetRxByte(), std::uint8_t(9));
    QCOMPARE(rx.GetRxByte(), std::uint8_t(0));
    QCOMPARE(rx.RxHead, rx.RxTail);
    QCOMPARE(rx.UnderrunReads, std::uint64_t(2));
}

void TestReceive::parse_data()
{
    // The reports go into the ring one by one. expected is the host call log, while queued and
    // debugStr are the bytes left in the ring and the unfinished console text after the last
    // report.
    QTest::addColumn<QByteArrayList>("reports");
    QTest::addColumn<int>("startIndex"); // slot where the ring starts, to make frames wrap
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("queued");
    QTest::addColumn<QByteArray>("debugStr");

    // frame builds FF FF, type, length, payload, FE, the layout the send tests check. In portCall,
    // 33059, 16 and 4095 are the big-endian byte pairs 81 23, 00 10 and 0F FF.
    const QByteArray scale = frame(0x35, {2});
    const QByteArray port = frame(0x33, {0x81, 0x23, 0x00, 0x10, 0x0F, 0xFF, 0x00, 0x00});
    const QString portCall = "Port 33059 16 4095 0 0 0 0 0";
    // Text without a carriage return, `n` characters in full reports (the last one filled up
    // with zeros).
    const auto longText = [](int n) {
        QByteArray text;
        for (int i = 0; i < n; ++i)
            text.append(static_cast<char>('A' + i % 26));
        return text;
    };
    const auto inReports = [](const QByteArray& text) {
        QByteArrayList reports;
        for (qsizetype at = 0; at < text.size(); at += 64)
            reports << report(text.mid(at, 64));
        return reports;
    };
    // At DebugStrLimit characters without a CR, the text is handed on as a line.
    const int limit = static_cast<int>(SerialProcesses::DebugStrLimit);
    const QByteArray full = longText(limit);

    QTest::newRow("text line, zeros dropped")
        << QByteArrayList{report("OK\r")} << 0 << QStringList{"Console OK"} << 0 << QByteArray();
    QTest::newRow("line ended in a later report")
        << QByteArrayList{report("HEL"), report("LO\r")} << 0 << QStringList{"Console HELLO"} << 0 << QByteArray();
    QTest::newRow("line feed dropped, two CRs make an empty line")
        << QByteArrayList{report("A\r\n\r")} << 0 << QStringList{"Console A", "Console "} << 0 << QByteArray();
    // With limit + 70 letters, the first limit letters go out as one line and the other 70 wait in
    // DebugStr. A CR right after limit letters gives one line, not an extra empty one.
    QTest::newRow("line without CR handed on at the bound, the rest kept")
        << inReports(longText(limit + 70)) << 0 << QStringList{"Console " + QString::fromLatin1(full)} << 0
        << longText(limit + 70).mid(limit);
    QTest::newRow("line of the bound's length ended by CR: one line")
        << inReports(full + "\r") << 0 << QStringList{"Console " + QString::fromLatin1(full)} << 0 << QByteArray();
    QTest::newRow("twice the bound without CR: two lines")
        << inReports(longText(2 * limit + 1)) << 0
        << QStringList{"Console " + QString::fromLatin1(full), "Console " + QString::fromLatin1(longText(2 * limit).mid(limit))}
        << 0 << longText(2 * limit + 1).right(1);
    // Bytes from 0x20 to 0x80 count as text; 0x1F, 0x81 and the zero padding are left out of the
    // line.
    QTest::newRow("$20 to $80 are text, $7F and $80 too")
        << QByteArrayList{report(bytes({0x1F, 0x20, 0x7F, 0x80, 0x81, 13}))} << 0
        << QStringList{QString::fromLatin1("Console \x20\x7F\x80")} << 0 << QByteArray();
    QTest::newRow("frame then zeros")
        << QByteArrayList{report(scale)} << 0 << QStringList{"Scale 2"} << 0 << QByteArray();
    // 56 zeros, a 6-byte frame and "AB" make 64 bytes; the frame is dispatched, while the trailing
    // "AB" stays in the ring and not in DebugStr.
    QTest::newRow("frame ending two bytes before the report end")
        << QByteArrayList{zeros(56) + scale + "AB"} << 0 << QStringList{"Scale 2"} << 2 << QByteArray();
    QTest::newRow("two frames in one report, in order")
        << QByteArrayList{report(scale + frame(0x30, {5, 0, 0}))} << 0 << QStringList{"Scale 2", "DataRate 5"} << 0
        << QByteArray();
    QTest::newRow("text around frames")
        << QByteArrayList{report("T1\r" + scale + "T2\r")} << 0 << QStringList{"Console T1", "Scale 2", "Console T2"} << 0
        << QByteArray();
    // The header FF FF 33 08 ends the first report and the payload comes in the next; the split
    // header is still found.
    QTest::newRow("header at the report end, payload in the next")
        << QByteArrayList{zeros(60) + port.left(4), report(port.mid(4))} << 0 << QStringList{portCall} << 0 << QByteArray();
    // The 4-byte header is taken, and the 8 payload bytes stay queued until the FE arrives.
    QTest::newRow("end byte in the next report: the header waits")
        << QByteArrayList{zeros(52) + port.left(12)} << 0 << QStringList{} << 8 << QByteArray();
    QTest::newRow("end byte in the next report: dispatched once it came")
        << QByteArrayList{zeros(52) + port.left(12), report(port.mid(12))} << 0 << QStringList{portCall} << 0
        << QByteArray();
    QTest::newRow("longer payload waiting with more than three bytes queued")
        << QByteArrayList{zeros(40) + frame(0x3B, zeros(12)).left(24), report(frame(0x3B, zeros(12)).mid(24) + "X\r")} << 0
        << QStringList{"CalData 0 0 0 0 0 0 0 0", "Console X"} << 0 << QByteArray();
    // After a lone FF the rest of the report is discarded with one byte left queued, so "CD" never
    // becomes text and "AB" waits without a CR.
    QTest::newRow("lone $FF discards what follows")
        << QByteArrayList{report("AB" + bytes({0xFF}) + "CD\r")} << 0 << QStringList{} << 1 << QByteArray("AB");
    // The start pair may straddle two reports.
    QTest::newRow("$FF ending one report and $FF starting the next")
        << QByteArrayList{zeros(63) + bytes({0xFF}), report(scale.mid(1))} << 0 << QStringList{"Scale 2"} << 0
        << QByteArray();
    // With only FF FF and the type queued the length is missing, so the type byte waits in the
    // ring.
    QTest::newRow("start pair and type only: no header yet")
        << QByteArrayList{zeros(61) + scale.left(3)} << 0 << QStringList{} << 1 << QByteArray();
    // An unknown type is reported on the status bar and its payload is scanned as text, joining
    // the "Z" after the frame; the FE is dropped like other bytes above 0x80.
    QTest::newRow("unknown type: payload scanned as text")
        << QByteArrayList{report(frame(0x3C, QByteArray("XY")) + "Z\r")} << 0
        << QStringList{"Sbar[0] Unknown Packet Processed (UPP) 3C", "Console XYZ"} << 0 << QByteArray();
    // Scale takes its value from the start of the payload, and only "R" is left to become a
    // console line.
    QTest::newRow("frame longer than its type reads: rest is text")
        << QByteArrayList{report(frame(0x35, QByteArray("\x01QR\r", 4)))} << 0 << QStringList{"Scale 1", "Console R"} << 0
        << QByteArray();
    // startIndex 4090 makes the frames run across slot 4096 and on from slot 0.
    QTest::newRow("frame wrapping over the ring end")
        << QByteArrayList{report("W\r" + port + scale)} << 4090 << QStringList{"Console W", portCall, "Scale 2"} << 0
        << QByteArray();
    QTest::newRow("header split at the ring end")
        << QByteArrayList{zeros(60) + port.left(4), report(port.mid(4))} << 4070 << QStringList{portCall} << 0
        << QByteArray();
}

void TestReceive::parse()
{
    QFETCH(QByteArrayList, reports);
    QFETCH(int, startIndex);
    QFETCH(QStringList, expected);
    QFETCH(int, queued);
    QFETCH(QByteArray, debugStr);

    RecordingHost host;
    DeviceLink link(host);
    emptyRingAt(link, startIndex);
    for (const QByteArray& r : reports)
        receive(link, r);

    QCOMPARE(calls(host), expected);
    QCOMPARE(link.serial.Queued(), queued);
    QCOMPARE(QByteArray::fromStdString(link.serial.DebugStr), debugStr);
    // No row reads past the newest queued byte.
    QCOMPARE(link.serial.UnderrunReads, std::uint64_t(0));
}

// ProcessRxQueue called with 0 or 1 dumps the queue twice and parses nothing, leaving the whole
// report queued.
void TestReceive::smallMessageOnlyDumps_data()
{
    QTest::addColumn<int>("wParam");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
}

void TestReceive::smallMessageOnlyDumps()
{
    QFETCH(int, wParam);
    RecordingHost host;
    host.recordDumpQ = true;
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);
    const QByteArray data = report("OK\r");
    link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 64);

    link.serial.ProcessRxQueue(static_cast<std::uintptr_t>(wParam));

    QCOMPARE(calls(host), (QStringList{"DumpQ", "DumpQ"}));
    QCOMPARE(link.serial.Queued(), 64);
}

void TestReceive::scanStopsAtTheQueuedBytes()
{
    // A message claiming more bytes than are queued (its report was dropped) scans only
    // what is there.
    RecordingHost host;
    host.recordDumpQ = true;
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);
    // The '!' fill shows whether any stale slot past the 5 queued bytes is read.
    link.serial.RxBuffer.fill('!');
    const QByteArray data = "OK\rAB";
    link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 5);

    // The count of 64 is more than the 5 queued bytes; only those are scanned, so OK becomes a
    // line and AB waits in DebugStr.
    link.serial.ProcessRxQueue(64);

    QCOMPARE(calls(host), (QStringList{"DumpQ", "Console OK", "DumpQ"}));
    QCOMPARE(link.serial.Queued(), 0);
    QCOMPARE(link.serial.DebugStr, std::string("AB"));
}

void TestReceive::receiverErrorDropsThePacketOnce_data()
{
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<QByteArray>("failingFrame");
    QTest::addColumn<QStringList>("firstMessage");

    QByteArray dump;
    for (int i = 0; i < 16; ++i)
        dump.append(static_cast<char>(0x41 + i));
    // A 0x1F frame with 16 bytes becomes a Log line of the offset, the bytes in hex and the bytes
    // as characters; the host throws on that write.
    QTest::newRow("log write of a dump line")
        << "Log" << frame(0x1F, dump)
        << QStringList{"Log 0000:41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP"};
    // A 0x37 frame whose receiver throws after its first value, before the last payload bytes are
    // used.
    QTest::newRow("receiver before the last payload bytes")
        << "StandAlone.DataRate" << frame(0x37, {1, 0, 0, 0, 0, 0, 9, 0, 0, 0, 7})
        << QStringList{"StandAlone.DataRate 1"};
    QTest::newRow("status of an unknown type")
        << "Sbar" << frame(0x3C, QByteArray("QQ")) << QStringList{"Sbar[0] Unknown Packet Processed (UPP) 3C"};
}

void TestReceive::receiverErrorDropsThePacketOnce()
{
    QFETCH(QString, failingCall);
    QFETCH(QByteArray, failingFrame);
    QFETCH(QStringList, firstMessage);

    RecordingHost host;
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);
    host.throwOn = failingCall.toStdString();
    const QByteArray data = report(failingFrame + frame(0x35, {3}) + "T\r");
    link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 64);

    QVERIFY_THROWS_EXCEPTION(HostError, link.serial.ProcessRxQueue(64));
    QCOMPARE(calls(host), firstMessage);
    // The throw leaves the parser idle with no header pending, so the next message does not
    // restart the failed packet.
    QVERIFY(!link.serial.ParseActive);
    QVERIFY(!link.serial.HeaderFound);
    QVERIFY(!link.serial.HeaderComplete);

    // The next message goes on after the failed packet and never dispatches it again.
    host.throwOn.clear();
    host.calls.clear();
    // The second call parses on from after the failed frame, so the Scale frame and the T line
    // follow.
    link.serial.ProcessRxQueue(64);
    QStringList after = {"Scale 3", "Console T"};
    if (failingCall == "Sbar") // an unknown type's payload is text, as without the error
        after = QStringList{"Scale 3", "Console QQT"};
    QCOMPARE(calls(host), after);
    QCOMPARE(link.serial.Queued(), 0);
}

// The failed console write shows up once in the log and the retry goes straight on to B, so A's
// text does not stay pending.
void TestReceive::failingConsoleWriteDoesNotRepeatTheLine()
{
    RecordingHost host;
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);
    host.throwOn = "Console A";
    const QByteArray data = report("A\rB\r");
    link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 64);

    QVERIFY_THROWS_EXCEPTION(HostError, link.serial.ProcessRxQueue(64));
    host.throwOn.clear();
    link.serial.ProcessRxQueue(64);

    QCOMPARE(calls(host), (QStringList{"Console A", "Console B"}));
}

void TestReceive::resetReceiveEmptiesRingAndParser()
{
    RecordingHost host;
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);
    // "abc" has no CR and the report ends in FF FF, which leaves text in DebugStr and a header
    // search open.
    receive(link, "abc" + zeros(59) + frame(0x33, {}).left(2)); // a header search left open
    QVERIFY(link.serial.HeaderFound);

    // ResetReceive empties the ring and clears the parser flags and length, but it keeps the
    // pending console text.
    link.serial.ResetReceive();

    QCOMPARE(link.serial.Queued(), 0);
    QVERIFY(!link.serial.ParseActive);
    QVERIFY(!link.serial.HeaderFound);
    QVERIFY(!link.serial.HeaderComplete);
    QCOMPARE(link.serial.PacketLen, std::uint8_t(0));
    QCOMPARE(link.serial.DebugStr, std::string("abc"));
    // What follows is parsed from a clean start.
    receive(link, report(frame(0x35, {1})));
    QCOMPARE(calls(host), QStringList{"Scale 1"});
}

// TakeBootPiece moves 64 raw bytes from the ring into a piece without parsing them; with the head
// at 4070, the first piece crosses slot 4096.
void TestReceive::bootPieces()
{
    RecordingHost host;
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);
    link.serial.RxHead = link.serial.RxTail = 4070; // the first piece wraps
    QByteArray data;
    for (int i = 0; i < 100; ++i)
        data.append(static_cast<char>(i));
    link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), 100);

    THIDPktData piece;
    piece.fill(0xAA);
    QVERIFY(link.serial.TakeBootPiece(piece));
    for (int i = 0; i < 64; ++i)
        QCOMPARE(piece[i], std::uint8_t(i));
    // Only the first 64 bytes of the piece are written, and the 0xAA fill past them stays.
    QCOMPARE(piece[64], std::uint8_t(0xAA));
    QCOMPARE(link.serial.Queued(), 36);

    // With 36 bytes queued no piece is taken; the ring keeps the bytes and the piece is not
    // touched.
    QVERIFY(!link.serial.TakeBootPiece(piece)); // 36 bytes wait for more
    QCOMPARE(link.serial.Queued(), 36);
    QCOMPARE(piece[0], std::uint8_t(0));
}

QTEST_APPLESS_MAIN(TestReceive)
#include "tst_receive.moc"
