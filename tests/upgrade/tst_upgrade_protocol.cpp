// Bootloader requests byte for byte, the reply handlers, the senders' failure texts and the
// connection that sizes the images from the reported program region.
#include <QtTest>

#include "UpgradeRig.h"
#include "upgradecore/DeviceInfo.h"

namespace {
// Copies only the first 64 bytes of a built packet into a Request, dropping any bytes past the
// request, which commandRequests checks separately at index 64.
Request Bytes(const TPacketBuffer& b)
{
    Request r{};
    std::copy_n(b.begin(), 64, r.begin());
    return r;
}

// Turns a 64-byte Request into the report form that GetHIDPacket takes, so the tests can feed
// replies to the core as if they came from the device.
THIDPktData Piece(const Request& r)
{
    THIDPktData p{};
    std::copy_n(r.begin(), 64, p.begin());
    return p;
}

// Builds a query reply with byte 1 = 58 and byte 2 = 1, which DeviceInfoLines prints as "Packet
// Data Field Size:3A" and "Bytes Per Address: 01". Each region is a 9-byte slot from byte 3: its
// type, then a little-endian start and length. Slot i covers bytes 3+9i to 11+9i, so six slots end
// at byte 56, just before the version flag at byte 57.
Request QueryReply(std::initializer_list<FakeBootloader::Slot> regions)
{
    Request q{};
    q[0] = 0x02;
    q[1] = 58;
    q[2] = 1;
    int i = 0;
    for (const auto& s : regions) {
        q[3 + 9 * i] = s.type;
        WriteLE32(&q[4 + 9 * i], s.start);
        WriteLE32(&q[8 + 9 * i], s.length);
        ++i;
    }
    return q;
}
} // namespace

// Tests the bootloader requests, the routing of replies into the core's fields, the senders'
// status texts, and ConnectBootloader's checks on the reported regions and packet size.
class TestUpgradeProtocol : public QObject {
    Q_OBJECT
private slots:
    void commandRequests_data();
    void commandRequests();
    void dataRequests_data();
    void dataRequests();
    void sendersWriteTheirCommand();
    void sendersReportFailedWrites();
    void queryReplyRecordsRegions();
    void extendedQueryReplyFields();
    void routerTakesKnownRepliesOnly();
    void connectSizesImagesFromProgramRegion();
    void deviceInfoLines();
    void extDeviceInfoLines();
    void connectRefusesUnusableRegions_data();
    void connectRefusesUnusableRegions();
    void reconnectForgetsEarlierRegions();
    void usablePacketSize_data();
    void usablePacketSize();
    void connectRefusesUnusablePacketSize_data();
    void connectRefusesUnusablePacketSize();
    void connectFailsWithoutReplies_data();
    void connectFailsWithoutReplies();
};

// The address goes out little-endian in bytes 1..4 and the size in byte 5. For example, 0x00012345
// becomes 45 23 01 00, and 58 becomes 3A.
void TestUpgradeProtocol::commandRequests_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("head"); // bytes 0..5; bytes 6..63 are 0
    QTest::newRow("query") << 0x02 << 0u << 0 << QByteArray::fromHex("020000000000");
    QTest::newRow("erase") << 0x04 << 0u << 0 << QByteArray::fromHex("040000000000");
    QTest::newRow("reset") << 0x08 << 0u << 0 << QByteArray::fromHex("080000000000");
    QTest::newRow("ext query") << 0x0C << 0u << 0 << QByteArray::fromHex("0C0000000000");
    QTest::newRow("get data") << 0x07 << 0x00012345u << 58 << QByteArray::fromHex("07452301003A");
    QTest::newRow("address high") << 0x07 << 0xA1B2C3D4u << 20 << QByteArray::fromHex("07D4C3B2A114");
}

void TestUpgradeProtocol::commandRequests()
{
    QFETCH(int, command);
    QFETCH(quint32, address);
    QFETCH(int, size);
    QFETCH(QByteArray, head);
    BootPacketRec rec;
    rec.Command = static_cast<std::uint8_t>(command);
    rec.Address = address;
    rec.Size = static_cast<std::uint8_t>(size);
    // The 0xAA fill shows that BuildBootCommand copies no data bytes into a command request.
    rec.Data.fill(0xAA); // never part of a request without data
    TPacketBuffer b;
    // Pre-filling with 0x77 means the zeros checked in bytes 6..63 must come from
    // BuildBootCommand.
    b.fill(0x77);
    BuildBootCommand(rec, b);
    const Request r = Bytes(b);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.data()), 6), head);
    QVERIFY(std::all_of(r.begin() + 6, r.end(), [](std::uint8_t x) { return x == 0; }));
    // The packet buffer is longer than 64 bytes, and the byte after the request must stay as it
    // was.
    QCOMPARE(b[64], std::uint8_t{0x77}); // nothing beyond the 64 request bytes
}

// Command 0x05 carries 58, 14 or 1 data bytes; 0x06 carries none, so its bytes 6..63 are all
// padding.
void TestUpgradeProtocol::dataRequests_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("size");
    QTest::newRow("full field") << 0x05 << 58;
    QTest::newRow("short last packet") << 0x05 << 14;
    QTest::newRow("one byte") << 0x05 << 1;
    QTest::newRow("program complete") << 0x06 << 0;
}

void TestUpgradeProtocol::dataRequests()
{
    QFETCH(int, command);
    QFETCH(int, size);
    BootPacketRec rec;
    rec.Command = static_cast<std::uint8_t>(command);
    rec.Address = 0x1074;
    rec.Size = static_cast<std::uint8_t>(size);
    // Data bytes 1..58 make each byte's place in the request traceable.
    for (int i = 0; i < 58; ++i)
        rec.Data[i] = static_cast<std::uint8_t>(i + 1);
    // The buffer starts zeroed, so any 0xFF padding must be written by BuildBootDataPacket.
    TPacketBuffer b{};
    BuildBootDataPacket(rec, b);
    const Request r = Bytes(b);
    QCOMPARE(r[0], std::uint8_t(command));
    QCOMPARE(ReadLE32(&r[1]), 0x1074u);
    QCOMPARE(r[5], std::uint8_t(size));
    // The data end at byte 63, where the bootloader takes them from; $FF before them.
    for (int i = 6; i < 64 - size; ++i)
        QCOMPARE(r[i], std::uint8_t{0xFF});
    // Data are right-aligned: with size 14, Data[0] lands at byte 50 and bytes 6..49 are 0xFF.
    // With size 58, no padding is left.
    for (int i = 0; i < size; ++i)
        QCOMPARE(r[64 - size + i], std::uint8_t(i + 1));
}

// Each sender writes one request with only its command byte set. Erase and Reset announce
// themselves, while a successful query prints nothing.
void TestUpgradeProtocol::sendersWriteTheirCommand()
{
    UpgradeRig rig;
    QVERIFY(rig.core.EraseDevice());
    rig.core.ResetDevice();
    QVERIFY(rig.core.QueryDevice());
    QVERIFY(rig.core.QueryExtendedInfo());
    QCOMPARE(rig.boot.Commands(), (std::vector<std::uint8_t>{0x04, 0x08, 0x02, 0x0C}));
    // Every byte after the command is zero in all four requests.
    for (const auto& r : rig.boot.requests)
        QVERIFY(std::all_of(r.begin() + 1, r.end(), [](std::uint8_t x) { return x == 0; }));
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Erase Device...Please be patient", "Reset Device..."}));
}

// With every write failing, each sender prints its own failure text after any announcement.
// ResetDevice's result is not checked, but its failure line must still appear.
void TestUpgradeProtocol::sendersReportFailedWrites()
{
    UpgradeRig rig;
    rig.boot.unplugged = true;
    QVERIFY(!rig.core.EraseDevice());
    rig.core.ResetDevice();
    QVERIFY(!rig.core.QueryDevice());
    QVERIFY(!rig.core.QueryExtendedInfo());
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Erase Device...Please be patient", "Device Erase Failed",
                                                       "Reset Device...", "Device Reset Failed!",
                                                       "Bootloader Query failed!", "Bootloader Extended Query Failed1"}));
}

// A query reply fills DeviceData.MemoryRanges by memory type, with end = start + length in 32-bit
// arithmetic. For example, 0xFFFFFF00 + 0x200 wraps to 0x100. A later slot of the same type
// overwrites an earlier one: 0x1000 + 0x7000 gives 0x8000. A type 7 slot leaves the MemOther entry
// empty. BootInfo keeps the whole reply.
void TestUpgradeProtocol::queryReplyRecordsRegions()
{
    struct Case {
        const char* name;
        Request reply;
        MemRangeType entry;
        std::uint8_t kind;
        std::uint32_t start, end;
    };
    const Case cases[] = {
        {"no slot", QueryReply({}), MemProgram, MemNone, 0, 0},
        {"second program slot wins", QueryReply({{1, 0x800, 0x100}, {1, 0x1000, 0x7000}}), MemProgram, MemProgram, 0x1000, 0x8000},
        {"slot type 7 ignored", QueryReply({{7, 0x800, 0x100}}), MemOther, MemNone, 0, 0},
        {"end wraps", QueryReply({{2, 0xFFFFFF00, 0x200}}), MemEEPROM, MemEEPROM, 0xFFFFFF00, 0x100},
        {"user id slot", QueryReply({{4, 0x200000, 8}}), MemUserID, MemUserID, 0x200000, 0x200008},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case keeps regions from one case out of the next.
        UpgradeRig rig;
        rig.core.GetHIDPacket(Piece(c.reply));
        const MemoryRangeRec& r = rig.core.DeviceData.MemoryRanges[c.entry];
        QVERIFY2(r.MemoryRange == c.kind && r.MemoryStart == c.start && r.MemoryEnd == c.end, c.name);
        QVERIFY2(rig.core.DeviceData.PICFamily == ftPIC18 && rig.core.PICResponseRx && rig.core.QueryReplyRx, c.name);
        QVERIFY2(std::equal(c.reply.begin(), c.reply.end(), rig.core.BootInfo.begin()), c.name);
    }
}

// Filling every byte with its own index shows which offsets each decoded field takes.
// BootloaderSize is bytes 1..2, ApplicationVersion 3..4, SignatureAddress 5..8, SignatureValue
// 9..10 and ErasePageSize 11..14, all little-endian. The masks alternate low and high from byte
// 15, so high mask 6 is byte 28.
void TestUpgradeProtocol::extendedQueryReplyFields()
{
    Request e{};
    for (int i = 0; i < 64; ++i)
        e[i] = static_cast<std::uint8_t>(i);
    e[0] = 0x0C;
    UpgradeRig rig;
    rig.core.GetHIDPacket(Piece(e));
    // An extended reply sets its own flag and PICResponseRx, but not QueryReplyRx.
    QVERIFY(rig.core.ExtQueryReplyRx && rig.core.PICResponseRx && !rig.core.QueryReplyRx);
    const ExtBootInfoFields f = DecodeExtBootInfo(rig.core.ExtBootInfo);
    QCOMPARE(f.BootloaderSize, std::uint16_t{0x0201});
    QCOMPARE(f.ApplicationVersion, std::uint16_t{0x0403});
    QCOMPARE(f.SignatureAddress, 0x08070605u);
    QCOMPARE(f.SignatureValue, std::uint16_t{0x0A09});
    QCOMPARE(f.ErasePageSize, 0x0E0D0C0Bu);
    QCOMPARE(f.ConfigMaskLow[0], std::uint8_t{15});
    QCOMPARE(f.ConfigMaskHigh[0], std::uint8_t{16});
    QCOMPARE(f.ConfigMaskHigh[6], std::uint8_t{28});
}

void TestUpgradeProtocol::routerTakesKnownRepliesOnly()
{
    UpgradeRig rig;
    Request other{};
    other[0] = 0x55;
    other[5] = 9;
    // An unknown first byte sets no flag, and GetDataReply keeps its zero even though byte 5 of
    // this reply is 9.
    rig.core.GetHIDPacket(Piece(other));
    QVERIFY(!rig.core.PICResponseRx);
    QCOMPARE(rig.core.GetDataReply[5], std::uint8_t{0});

    Request g{};
    g[0] = 0x07;
    g[5] = 3;
    rig.core.GetHIDPacket(Piece(g));
    // A get-data reply is no answer to a query.
    QVERIFY(rig.core.GetDataReplyRx && rig.core.PICResponseRx && !rig.core.QueryReplyRx);
    QCOMPARE(rig.core.GetDataReply[5], std::uint8_t{3});
}

// The images are sized to the program region's end, 0x800 + 0x3800 = 0x4000, rather than to its
// length of 0x3800. They are filled with 0xFF, and connecting sends the query and then the
// extended query.
void TestUpgradeProtocol::connectSizesImagesFromProgramRegion()
{
    UpgradeRig rig;
    // The program region is not the first slot: the images still follow it.
    rig.boot.regions = {{MemEEPROM, 0xF00000, 0x100}, {MemProgram, 0x800, 0x3800}, {MemConfig, 0x300000, 14}};
    // A stale word width and import flag that a successful connect must reset to 2 and false.
    rig.core.BytesPerWord = 7;
    rig.core.HexImportGood = true;
    QVERIFY(rig.core.ConnectBootloader());
    QCOMPARE(rig.boot.Commands(), (std::vector<std::uint8_t>{0x02, 0x0C}));
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Device bootloader connected..."}));
    QCOMPARE(rig.core.HexBuffer.size(), std::size_t{0x4000});
    QCOMPARE(rig.core.ReadBuffer.size(), std::size_t{0x4000});
    QVERIFY(std::all_of(rig.core.HexBuffer.begin(), rig.core.HexBuffer.end(), [](auto b) { return b == 0xFF; }));
    QVERIFY(!rig.core.HexImportGood);
    QCOMPARE(rig.core.BytesPerWord, std::uint16_t{2});
    for (int bound : rig.boot.waitBounds)
        QVERIFY(bound >= 0 && bound <= 1000); // the two replies share one second
}

// Rejected cases: a region of the wrong type; 0xFFF000 + 0x2000 = 0x1001000, which lies past
// 0x1000000; and 0xFFFFFF00 + 0x200, whose end wraps to 0x100.
void TestUpgradeProtocol::connectRefusesUnusableRegions_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<int>("type");
    QTest::newRow("no program region") << 0x1000u << 0x7000u << int(MemEEPROM);
    QTest::newRow("beyond 16 MiB") << 0xFFF000u << 0x2000u << int(MemProgram);
    QTest::newRow("wrapped end") << 0xFFFFFF00u << 0x200u << int(MemProgram);
}

void TestUpgradeProtocol::connectRefusesUnusableRegions()
{
    QFETCH(quint32, start);
    QFETCH(quint32, length);
    QFETCH(int, type);
    UpgradeRig rig;
    rig.boot.regions = {{static_cast<std::uint8_t>(type), start, length}};
    QVERIFY(!rig.core.ConnectBootloader());
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Memory region out of range!", "Device bootloader connection FAILED!"}));
    // After a refusal both images stay empty, and ProgramCommand writes no request even when an
    // import is marked good.
    QVERIFY(rig.core.HexBuffer.empty() && rig.core.ReadBuffer.empty());
    // Nothing can be programmed or read into images nobody sized.
    rig.core.HexImportGood = true;
    // Only requests written after this point count toward the emptiness check.
    rig.boot.requests.clear();
    rig.core.ProgramCommand();
    QVERIFY(rig.boot.requests.empty());
}

void TestUpgradeProtocol::reconnectForgetsEarlierRegions()
{
    UpgradeRig rig;
    QVERIFY(rig.core.ConnectBootloader());
    // The next bootloader reports no program region: the one of before must not be used.
    rig.boot.regions = {{MemEEPROM, 0xF00000, 0x100}};
    rig.host.lines.clear();
    QVERIFY(!rig.core.ConnectBootloader());
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Memory region out of range!", "Device bootloader connection FAILED!"}));
    // A failed connect leaves the program entry marked MemNone instead of keeping the earlier
    // bootloader's region.
    QCOMPARE(rig.core.DeviceData.MemoryRanges[MemProgram].MemoryRange, std::uint8_t{MemNone});
    rig.core.HexImportGood = true;
    rig.boot.requests.clear();
    rig.core.ProgramCommand();
    QVERIFY(rig.boot.requests.empty());
}

// A result of 0 means refused. With one byte per address and two per word, 57 becomes 56, 59
// becomes 58, and 60 or more is refused. With four bytes per address, 2 is refused and 4 is kept.
// A width of zero is always refused.
void TestUpgradeProtocol::usablePacketSize_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("perAddress");
    QTest::addColumn<int>("perWord");
    QTest::addColumn<int>("usable"); // 0: refused
    QTest::newRow("0") << 0 << 1 << 2 << 0;
    QTest::newRow("1 rounds to 0") << 1 << 1 << 2 << 0;
    QTest::newRow("2") << 2 << 1 << 2 << 2;
    QTest::newRow("57 rounds to 56") << 57 << 1 << 2 << 56;
    QTest::newRow("58") << 58 << 1 << 2 << 58;
    QTest::newRow("59 rounds to 58") << 59 << 1 << 2 << 58;
    QTest::newRow("60 above the field") << 60 << 1 << 2 << 0;
    QTest::newRow("255") << 255 << 1 << 2 << 0;
    QTest::newRow("below the bytes per address") << 2 << 4 << 2 << 0;
    QTest::newRow("one address") << 4 << 4 << 2 << 4;
    QTest::newRow("no bytes per address") << 58 << 0 << 2 << 0;
    QTest::newRow("no bytes per word") << 58 << 1 << 0 << 0;
}

void TestUpgradeProtocol::usablePacketSize()
{
    QFETCH(int, reported);
    QFETCH(int, perAddress);
    QFETCH(int, perWord);
    QFETCH(int, usable);
    QCOMPARE(int(UsablePacketSize(std::uint8_t(reported), std::uint8_t(perAddress), std::uint8_t(perWord))), usable);
}

// Reported sizes of 0, 1, 60 and 255 make the connect fail; 2 and 59 let it connect.
void TestUpgradeProtocol::connectRefusesUnusablePacketSize_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<bool>("connects");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << false;
    QTest::newRow("60") << 60 << false;
    QTest::newRow("255") << 255 << false;
    QTest::newRow("2") << 2 << true;
    QTest::newRow("59") << 59 << true;
}

void TestUpgradeProtocol::connectRefusesUnusablePacketSize()
{
    QFETCH(int, reported);
    QFETCH(bool, connects);
    UpgradeRig rig;
    rig.boot.packetSize = std::uint8_t(reported);
    QCOMPARE(rig.core.ConnectBootloader(), connects);
    if (connects) {
        QCOMPARE(rig.host.lines, (std::vector<std::string>{"Device bootloader connected..."}));
        return;
    }
    // A refused size prints its own reason before the common failure line and leaves both images
    // unsized.
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Bootloader packet size not usable!",
                                                       "Device bootloader connection FAILED!"}));
    QVERIFY(rig.core.HexBuffer.empty() && rig.core.ReadBuffer.empty());
    // Even with an import standing, Program never erases the part.
    rig.core.HexImportGood = true;
    rig.boot.requests.clear();
    rig.core.ProgramCommand();
    QVERIFY(rig.boot.requests.empty());
}

// Going by the row names, index 0 is the query and 1 is the extended query, and -1 leaves that
// column's fault off.
void TestUpgradeProtocol::connectFailsWithoutReplies_data()
{
    QTest::addColumn<int>("lose");
    QTest::addColumn<int>("wrongByte");
    QTest::addColumn<int>("failFrom");
    QTest::newRow("query reply lost") << 0 << -1 << -1;
    QTest::newRow("ext query reply lost") << 1 << -1 << -1;
    QTest::newRow("query reply garbled") << -1 << 0 << -1;
    QTest::newRow("query not written") << -1 << -1 << 0;
    QTest::newRow("ext query not written") << -1 << -1 << 1;
}

void TestUpgradeProtocol::connectFailsWithoutReplies()
{
    QFETCH(int, lose);
    QFETCH(int, wrongByte);
    QFETCH(int, failFrom);
    UpgradeRig rig;
    rig.boot.loseReply = lose;
    rig.boot.wrongFirstByte = wrongByte;
    rig.boot.failWritesFrom = failFrom;
    QVERIFY(!rig.core.ConnectBootloader());
    // Only the last line is checked, because the text before it differs with the kind of failure.
    QCOMPARE(rig.host.lines.back(), std::string("Device bootloader connection FAILED!"));
    QVERIFY(rig.core.HexBuffer.empty());
}

void TestUpgradeProtocol::deviceInfoLines()
{
    // Only the Configuration, Program and User ID slots are printed; the MemOther, 0xFF and
    // MemNone slots produce no lines.
    Request q = QueryReply({{MemConfig, 0x300000, 14}, {MemOther, 0x1000, 4}, {MemProgram, 0x1000, 0x7000},
                            {0xFF, 0, 0}, {MemUserID, 0x200000, 8}, {MemNone, 0, 0}});
    // Byte 57, right after the sixth slot, is printed as the version flag.
    q[57] = 0xA5;
    const BootReply b = q;
    QCOMPARE(DeviceInfoLines(b), (std::vector<std::string>{
        "-----> DEVICE INFO <-----",
        "Packet Data Field Size:3A",
        "Bytes Per Address:     01",
        "Version Flag:          A5",
        "Memory Type:           Configuration",
        "Address start:         00300000",
        "Address length:        0000000E",
        "Memory Type:           Program",
        "Address start:         00001000",
        "Address length:        00007000",
        "Memory Type:           User ID",
        "Address start:         00200000",
        "Address length:        00000008",
        " ",
    }));
}

// The head bytes decode little-endian into the expected texts: 02 01 becomes 0102, and 06 10 00 00
// becomes 00001006. The 14 mask bytes A0..AD become Config1L through Config7H. That gives 20
// lines: the header, five fields and fourteen masks.
void TestUpgradeProtocol::extDeviceInfoLines()
{
    BootReply e{};
    e[0] = 0x0C;
    const std::uint8_t head[] = {0x02, 0x01, 0x34, 0x12, 0x06, 0x10, 0x00, 0x00, 0x0D, 0x60, 0x40, 0x00, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), e.begin() + 1);
    for (int i = 0; i < 14; ++i)
        e[15 + i] = static_cast<std::uint8_t>(0xA0 + i);
    const auto lines = ExtDeviceInfoLines(e);
    QCOMPARE(lines.size(), std::size_t{20});
    QCOMPARE(std::vector<std::string>(lines.begin(), lines.begin() + 8), (std::vector<std::string>{
        "-----> Extended DEVICE INFO <-----",
        "Bootloader Size:       0102",
        "Application Version:   1234",
        "Signature Address:     00001006",
        "Signature Value:       600D",
        "Erase Page Size:       00000040",
        "Config1L Mask:         A0",
        "Config1H Mask:         A1",
    }));
    QCOMPARE(lines.back(), std::string("Config7H Mask:         AD"));
}

// Runs the private slots without creating an application object, since none of the tests need an
// event loop.
QTEST_APPLESS_MAIN(TestUpgradeProtocol)
#include "tst_upgrade_protocol.moc"
