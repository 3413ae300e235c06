// The dispatcher: one frame in, the receivers called, the flags raised and the bytes consumed.

#include <QtTest>

#include "LinkTestUtil.h"

using namespace linktest;

namespace {

// Encodes each value as a big-endian 16-bit word, high byte first, e.g. 0x8001 becomes 0x80 0x01
// and is expected back as 32769.
QByteArray words(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out += bytes({v >> 8, v & 0xFF});
    return out;
}

// Sixteen consecutive byte values from `first`, the length of one memory dump line.
QByteArray sixteen(int first)
{
    QByteArray out;
    for (int i = 0; i < 16; ++i)
        out.append(static_cast<char>(first + i));
    return out;
}

} // namespace

class TestDispatch : public QObject {
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();
    void boardType_data();
    void boardType();
    void dumpLinesFollowEachOther();
    void memoryDumpLine_data();
    void memoryDumpLine();
    void bytesNeeded_data();
    void bytesNeeded();
};

// Each row sends one framed packet through receive, after the host's port count, fixture type and
// factory calibration flag are set; expected lists the host calls in order, flags names the
// dispatcher flags left raised, and debugStr is the text the serial side collected.
void TestDispatch::dispatch_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("maxPorts");
    QTest::addColumn<int>("fixtureType");
    QTest::addColumn<bool>("factoryCal");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("flags"); // the dispatcher's flags raised, in table order
    QTest::addColumn<QByteArray>("debugStr");

    const QStringList none;
    QTest::newRow("$30 data rate") << frame(0x30, {7, 1, 2}) << 4 << 0 << false << QStringList{"DataRate 7"} << "" << QByteArray();
    // With four ports the Port call still carries eight words, the last four zero, and 0x8001 and
    // 0xFFFF show the words are read unsigned.
    QTest::newRow("$33 four ports: words 5 to 8 are 0")
        << frame(0x33, words({0x8001, 2, 3, 0xFFFF})) << 4 << 1 << false << QStringList{"Port 32769 2 3 65535 0 0 0 0"} << ""
        << QByteArray();
    QTest::newRow("$33 six ports")
        << frame(0x33, words({1, 2, 3, 4, 5, 6})) << 6 << 2 << false << QStringList{"Port 1 2 3 4 5 6 0 0"} << "" << QByteArray();
    QTest::newRow("$34 temperatures") << frame(0x34, words({250, 260, 270, 280})) << 4 << 1 << false
                                      << QStringList{"Misc 250 260 270 280 0 0 0 0"} << "" << QByteArray();
    QTest::newRow("$35 scale") << frame(0x35, {2}) << 4 << 0 << false << QStringList{"Scale 2"} << "" << QByteArray();
    // Payload: the rate byte, two bytes that produce no call, then big-endian 32-bit record count
    // and flash pointer, 0x00010203 = 66051 and 0x0A0B0C0D = 168496141.
    QTest::newRow("$37 stand-alone configuration")
        << frame(0x37, {3, 9, 9, 0x00, 0x01, 0x02, 0x03, 0x0A, 0x0B, 0x0C, 0x0D}) << 4 << 0 << false
        << QStringList{"StandAlone.DataRate 3", "StandAlone.RecordCount 66051", "StandAlone.FlashPtr 168496141"} << ""
        << QByteArray();
    // Kind 0 consumes the eight bytes after the kind and calls nothing, so DebugStr stays empty.
    QTest::newRow("$38 kind 0: eight bytes skipped")
        << frame(0x38, QByteArray(1, '\0') + "QQQQQQQQ") << 4 << 0 << false << none << "" << QByteArray();
    QTest::newRow("$38 kind 1") << frame(0x38, bytes({1}) + words({1, 2, 3, 4})) << 4 << 1 << false
                                << QStringList{"Port 1 2 3 4 0 0 0 0"} << "" << QByteArray();
    QTest::newRow("$38 kind 2, six ports") << frame(0x38, bytes({2}) + words({1, 2, 3, 4, 5, 6})) << 6 << 2 << false
                                           << QStringList{"Port 1 2 3 4 5 6 0 0"} << "" << QByteArray();
    QTest::newRow("$38 kind 3") << frame(0x38, bytes({3}) + words({9, 8, 7, 6})) << 4 << 1 << false
                                << QStringList{"Misc 9 8 7 6 0 0 0 0"} << "" << QByteArray();
    // Kind 5 takes only 'X' after the kind, so the leftover 'Q' and 'R' land in DebugStr.
    QTest::newRow("$38 kind 5: one byte after the kind, the rest is text")
        << frame(0x38, bytes({5}) + "XQR") << 4 << 1 << false << none << "" << QByteArray("QR");
    QTest::newRow("$39 started") << frame(0x39, {1}) << 4 << 0 << false << QStringList{"DownLoadStarted"} << "" << QByteArray();
    QTest::newRow("$39 stopped") << frame(0x39, {2}) << 4 << 0 << false << QStringList{"DownLoadStopped"} << "" << QByteArray();
    QTest::newRow("$39 other state") << frame(0x39, {3}) << 4 << 0 << false << none << "" << QByteArray();
    QTest::newRow("$3A calibrated") << frame(0x3A, {0}) << 4 << 0 << false << QStringList{"Sbar[-1] Instrument Calibrated"}
                                    << "" << QByteArray();
    // With factory calibration active the same packet also calls SetWaitingCalConfirmation, after
    // the status message.
    QTest::newRow("$3A during factory calibration")
        << frame(0x3A, {0}) << 4 << 0 << true << QStringList{"Sbar[-1] Instrument Calibrated", "WaitingCalConfirmation"} << ""
        << QByteArray();
    // The calibration word count follows the fixture type, not maxPorts: with no board set, six
    // words are read although maxPorts is 4.
    QTest::newRow("$3B before any board: six words")
        << frame(0x3B, words({1, 2, 3, 4, 5, 6})) << 4 << 0 << false << QStringList{"CalData 1 2 3 4 5 6 0 0"} << ""
        << QByteArray();
    QTest::newRow("$3B four-port fixture: four words")
        << frame(0x3B, words({1, 2, 3, 4}) + "ZQ") << 4 << 1 << false << QStringList{"CalData 1 2 3 4 0 0 0 0"} << ""
        << QByteArray("Q"); // 'Z' is taken as the end byte
    QTest::newRow("$3B during factory calibration")
        << frame(0x3B, words({1, 2, 3, 4, 5, 6})) << 6 << 2 << true << QStringList{"CalData 1 2 3 4 5 6 0 0", "WaitingCalData"}
        << "" << QByteArray();
    // Only the ack raises a flag; the nak row gives the status message alone.
    QTest::newRow("$F0 ack") << frame(0xF0, {0}) << 4 << 0 << false << QStringList{"Sbar[0] ACK Received"} << "Ack" << QByteArray();
    QTest::newRow("$F1 nak") << frame(0xF1, {0}) << 4 << 0 << false << QStringList{"Sbar[0] NAK Received"} << "" << QByteArray();
    QTest::newRow("$F3 API levels") << frame(0xF3, {2, 7}) << 4 << 0 << false
                                    << QStringList{"APILevel_USB 2", "APILevel_BTLE 7"} << "APILevel" << QByteArray();
    // The version prints as major.minor with the minor in decimal; the status line on panel 1
    // appends it to the host's serial text "S/N: 77", and the Post call comes last.
    QTest::newRow("$F4 firmware 1.10")
        << frame(0xF4, {1, 10}) << 4 << 0 << false
        << QStringList{"FirmwareVerStr Firmware Ver: 1.10", "Sbar[1] S/N: 77 Firmware Ver: 1.10", "Post 408 1"} << "FirmwareVer"
        << QByteArray();
    // Only characters from '0' to 'z' are kept, so '-' and '{' are dropped, and the "S/N: " prefix
    // is added even to an empty serial.
    QTest::newRow("$F5 serial: characters outside 0..z dropped")
        << frame(0xF5, QByteArray("AB-12{")) << 4 << 0 << false << QStringList{"SerialNumberStr S/N: AB12", "Post 407 1"}
        << "SerialNumber" << QByteArray();
    QTest::newRow("$F5 empty serial") << frame(0xF5, QByteArray()) << 4 << 0 << false
                                      << QStringList{"SerialNumberStr S/N: ", "Post 407 1"} << "SerialNumber" << QByteArray();
    // The unknown-packet message shows the type as two hex digits, and the payload is left in the
    // queue to be read as text.
    QTest::newRow("$3C from the fixture is unknown")
        << frame(0x3C, QByteArray("AB")) << 4 << 0 << false << QStringList{"Sbar[0] Unknown Packet Processed (UPP) 3C"} << ""
        << QByteArray("AB");
    QTest::newRow("$00 unknown") << frame(0x00, QByteArray()) << 4 << 0 << false
                                 << QStringList{"Sbar[0] Unknown Packet Processed (UPP) 00"} << "" << QByteArray();
}

void TestDispatch::dispatch()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, maxPorts);
    QFETCH(int, fixtureType);
    QFETCH(bool, factoryCal);
    QFETCH(QStringList, expected);
    QFETCH(QString, flags);
    QFETCH(QByteArray, debugStr);

    RecordingHost host;
    host.maxPorts = maxPorts;
    host.fixtureType = static_cast<TFixtureType>(fixtureType);
    host.factoryCalibrationActive = factoryCal;
    host.serialNumberStr = "S/N: 77";
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);

    // receive queues the whole 64-byte report and processes it; in each row the zero padding after
    // the frame adds no call.
    receive(link, report(frame));

    QCOMPARE(calls(host), expected);
    // Every row must leave the queue empty and, checked at the end, never read past its end.
    QCOMPARE(link.serial.Queued(), 0);
    QCOMPARE(QByteArray::fromStdString(link.serial.DebugStr), debugStr);
    const auto& d = link.dispatcher;
    QStringList raised;
    if (d.BoardTypeReceived)
        raised << "BoardType";
    if (d.SerialNumberReceived)
        raised << "SerialNumber";
    if (d.FirmwareVerReceived)
        raised << "FirmwareVer";
    if (d.APILevelReceived)
        raised << "APILevel";
    if (d.AckReceived)
        raised << "Ack";
    QCOMPARE(raised.join(','), flags);
    QCOMPARE(link.serial.UnderrunReads, std::uint64_t(0));
}

void TestDispatch::boardType_data()
{
    // The first byte of the $F7 payload is filled and never checked; the rows cover how the name
    // is matched and which table entry gets InitDone.
    QTest::addColumn<QByteArray>("payload"); // after the unused first byte
    QTest::addColumn<int>("listIndex");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("received");
    QTest::addColumn<QString>("initDone"); // InitDone of entries 0 and 1

    // A known board stops the timer, shows the name, marks the fixture connected, sets type 1 for
    // Combo or 2 for Rack, and posts; an unknown one sets type 0 and reports on panel 1 with no
    // post.
    auto known = [](const char* shown, int type) {
        return QStringList{"StopTimer", QString("Sbar[-1] Board Type: ") + shown, "FixtureConnected 1",
                           "FixtureType " + QString::number(type), "Post 406 1"};
    };
    auto unknown = [](const QString& shown) {
        return QStringList{"StopTimer", "Sbar[-1] Board Type: " + shown, "FixtureConnected 1", "FixtureType 0",
                           "Sbar[1] Unrecognized USB system"};
    };
    QTest::newRow("Tallowen Combo") << QByteArray("Tallowen Combo") << 1 << known("Tallowen Combo", 1) << true << "01";
    QTest::newRow("Tallowen Rack") << QByteArray("Tallowen Rack") << 1 << known("Tallowen Rack", 2) << true << "01";
    // Matching is by prefix and case-sensitive: longer names are accepted, small letters are not.
    QTest::newRow("longer name starting with Combo")
        << QByteArray("Tallowen Combo XL") << 1 << known("Tallowen Combo XL", 1) << true << "01";
    // Control characters, here 0x01 and 0x7F, are removed both before the comparison and from the
    // shown name.
    QTest::newRow("control characters dropped before the comparison")
        << QByteArray("Tallowen\x01 Rack\x7F") << 1 << known("Tallowen Rack", 2) << true << "01";
    QTest::newRow("small letters") << QByteArray("tallowen combo") << 1 << unknown("tallowen combo") << false << "00";
    QTest::newRow("no name (length 1)") << QByteArray() << 1 << unknown("") << false << "00";
    // tallowenListIndex picks the table entry marked InitDone; index 0 and an index past both
    // entries mark none, yet the board is still accepted.
    QTest::newRow("no fixture entry: the bootloader's stays unmarked")
        << QByteArray("Tallowen Combo") << 0 << known("Tallowen Combo", 1) << true << "00";
    QTest::newRow("index past the table") << QByteArray("Tallowen Combo") << 5 << known("Tallowen Combo", 1) << true << "00";
}

void TestDispatch::boardType()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, listIndex);
    QFETCH(QStringList, expected);
    QFETCH(bool, received);
    QFETCH(QString, initDone);

    RecordingHost host;
    host.tallowenListIndex = listIndex;
    DeviceLink link(host);
    link.hid.InitHIDInterface();
    link.hid.AddHIDDevice("4660", "22136", "USB Tallowen");
    link.serial.InitSerialQueues(4096);

    // 0x55 fills the unchecked first payload byte, so the name starts at the second.
    receive(link, report(frame(0xF7, QByteArray(1, '\x55') + payload)));

    QCOMPARE(calls(host), expected);
    QCOMPARE(link.dispatcher.BoardTypeReceived, received);
    const QString marks = QString::number(link.hid.Entry(0)->InitDone) + QString::number(link.hid.Entry(1)->InitDone);
    QCOMPARE(marks, initDone);
    QCOMPARE(link.serial.Queued(), 0);
}

void TestDispatch::dumpLinesFollowEachOther()
{
    RecordingHost host;
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);
    // DumpAddress grows by 16 per line, so the second line prints 0010 and it ends at 32; each
    // dumped byte also goes to StoreEEPROMByte.
    link.dispatcher.DumpAddress = 0;
    QByteArray second = sixteen(0x60);
    // 0x00 and 0xFF in the second line show as dots in the text column.
    second[0] = '\0';
    second[15] = '\xFF';

    // Both frames travel in one report, so the second is dispatched after the first in the same
    // pass.
    receive(link, report(frame(0x1F, sixteen(0x41)) + frame(0x1F, second)));

    const QString line1 = "0000:41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP";
    const QString line2 = "0010:00 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E FF .abcdefghijklmn.";
    QCOMPARE(calls(host), (QStringList{"Log " + line1, "Console " + line1, "Log " + line2, "Console " + line2}));
    QCOMPARE(link.dispatcher.DumpAddress, std::uint32_t(32));
    QCOMPARE(host.eeprom.size(), std::size_t(32));
    QCOMPARE(host.eeprom[0], std::uint8_t(0x41));
    QCOMPARE(host.eeprom[31], std::uint8_t(0xFF));
}

// The address is printed in uppercase hex, padded to four digits and longer when needed, and bytes
// from 0x7F up show as dots.
void TestDispatch::memoryDumpLine_data()
{
    QTest::addColumn<uint>("address");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("line");
    QTest::newRow("address 0") << 0u << sixteen(0x41) << "0000:41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP";
    QTest::newRow("five-digit address, non-printables as dots")
        << 0x1ABCDu << sixteen(0x78) << "1ABCD:78 79 7A 7B 7C 7D 7E 7F 80 81 82 83 84 85 86 87 xyz{|}~........."
        ;
}

void TestDispatch::memoryDumpLine()
{
    QFETCH(uint, address);
    QFETCH(QByteArray, data);
    QFETCH(QString, line);
    const std::string got = PacketDispatcher::MemoryDumpLine(address, reinterpret_cast<const std::uint8_t*>(data.constData()));
    QCOMPARE(QString::fromLatin1(got.data(), static_cast<qsizetype>(got.size())), line);
}

// BytesNeeded answers from the type, the length byte and, for $38, the kind byte already queued;
// -1 means the kind is not queued yet, and 0 means an unknown type.
void TestDispatch::bytesNeeded_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("len");
    QTest::addColumn<QByteArray>("queued"); // bytes after type and length
    QTest::addColumn<int>("maxPorts");
    QTest::addColumn<int>("needed");
    QTest::newRow("$1F") << 0x1F << 16 << QByteArray() << 4 << 17;
    // For $33 the count comes from the port count, two bytes a port plus one, so 9 for four ports
    // and 13 for six, whatever the length byte says.
    QTest::newRow("$33 four ports, length byte ignored") << 0x33 << 200 << QByteArray() << 4 << 9;
    QTest::newRow("$33 six ports") << 0x33 << 12 << QByteArray() << 6 << 13;
    QTest::newRow("$38 kind not yet queued") << 0x38 << 9 << QByteArray() << 4 << -1;
    // For $38 the kind decides: 10 for kind 0, 14 for kind 3 with six ports, and only 2 for kind
    // 9.
    QTest::newRow("$38 kind 0") << 0x38 << 9 << bytes({0}) << 4 << 10;
    QTest::newRow("$38 kind 3, six ports") << 0x38 << 13 << bytes({3}) << 6 << 14;
    QTest::newRow("$38 kind 9") << 0x38 << 9 << bytes({9}) << 4 << 2;
    // $F5 and $F7 take the length byte plus one, e.g. 200 gives 201, but $F7 with length 0 still
    // needs 2.
    QTest::newRow("$F5 by its length") << 0xF5 << 200 << QByteArray() << 4 << 201;
    QTest::newRow("$F7 length 0") << 0xF7 << 0 << QByteArray() << 4 << 2;
    QTest::newRow("$F7 length 15") << 0xF7 << 15 << QByteArray() << 4 << 16;
    QTest::newRow("unknown") << 0x3C << 9 << QByteArray() << 4 << 0;
}

void TestDispatch::bytesNeeded()
{
    QFETCH(int, type);
    QFETCH(int, len);
    QFETCH(QByteArray, queued);
    QFETCH(int, maxPorts);
    QFETCH(int, needed);
    RecordingHost host;
    host.maxPorts = maxPorts;
    DeviceLink link(host);
    link.serial.InitSerialQueues(4096);
    // Only the bytes after type and length are queued, so BytesNeeded can peek at the kind;
    // UnderrunReads stays 0 only when it never reads past them.
    link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(queued.constData()), static_cast<std::size_t>(queued.size()));
    QCOMPARE(link.dispatcher.BytesNeeded(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(len)), needed);
    QCOMPARE(link.serial.UnderrunReads, std::uint64_t(0));
}

QTEST_APPLESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
