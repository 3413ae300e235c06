// Programming, read-back and comparison against the in-test bootloader: the request runs, the
// read-back's refusals and faults, and whole Program commands that must never pass falsely.
#include <QtTest>

#include <random>

#include "UpgradeRig.h"

namespace {
// S is where program memory starts in these tests; Sent and Planned offsets are measured from it.
constexpr std::uint32_t S = 0x1000;

// Sent holds the three fields that identify a request: its command byte, its offset from S and its
// size byte.
struct Sent {
    int command;
    std::uint32_t offset; // address - S
    int size;
};

// Each captured request is decoded as byte 0 command, bytes 1..4 little-endian address and byte 5
// size, the layout that Planned is compared against.
std::vector<Sent> SentRequests(const FakeBootloader& boot)
{
    std::vector<Sent> out;
    for (const auto& r : boot.requests)
        out.push_back({r[0], ReadLE32(&r[1]) - S, r[5]});
    return out;
}

// Equality over all three fields lets vectors of Sent be compared with ==.
bool operator==(const Sent& a, const Sent& b)
{
    return a.command == b.command && a.offset == b.offset && a.size == b.size;
}

// Planned gives the same triples from a plan, so planned and sent requests compare directly.
std::vector<Sent> Planned(const ProgramPlan& plan)
{
    std::vector<Sent> out;
    for (const BootPacketRec& r : plan.Requests)
        out.push_back({r.Command, r.Address - S, r.Size});
    return out;
}

// Fills packets of `packet` bytes from S with data ('D') or leaves them blank ('.').
void Layout(ProgramDataType& image, const char* pattern, std::uint32_t packet)
{
    // "D.D" with packet 58 fills 0x1000..0x1039 and 0x1074..0x10AD; values p * 7 + i make each
    // packet differ and, for these patterns, stay well below 0xFF.
    for (std::uint32_t p = 0; pattern[p]; ++p)
        if (pattern[p] == 'D')
            for (std::uint32_t i = 0; i < packet; ++i)
                image[S + p * packet + i] = static_cast<std::uint8_t>(p * 7 + i);
}

// A file over the default part: data runs, blank stretches longer than a packet, the last
// bytes of the region.
std::string TestFile()
{
    // A fixed seed gives the same file on every run.
    std::mt19937 rng(7);
    std::string out;
    // run writes 16-byte records from from up to to, with a shorter last record when the span is
    // not a multiple of 16.
    auto run = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t a = from; a < to; a += 16) {
            std::vector<std::uint8_t> d(std::min<std::uint32_t>(16, to - a));
            for (auto& b : d)
                b = static_cast<std::uint8_t>(rng());
            out += HexRecord(0, static_cast<std::uint16_t>(a), d) + "\r\n";
        }
    };
    // The gap from 0x1400 to 0x2003 is longer than a packet, 0x2003 is not packet-aligned, and the
    // last run ends on 0x7FFF, the region's last byte.
    run(0x1000, 0x1400);
    run(0x2003, 0x2100);
    run(0x7FE0, 0x8000);
    return out + ":00000001FF\r\n";
}
} // namespace

// Every slot uses a fresh UpgradeRig, and most connect it to the bootloader before sending
// anything.
class TestUpgradeProgram : public QObject {
    Q_OBJECT
private slots:
    void programRuns_data();
    void programRuns();
    void programSendsItsPlan();
    void programRefusals_data();
    void programRefusals();
    void programStopsWhenRunEndIsNotWritten();
    void shortReplyMovesAddressByItsCount();
    void readBackFaults_data();
    void readBackFaults();
    void failedReadBackLeavesNothingToCompare();
    void emptyRegionReadsAndPasses();
    void byteAtRegionEndIsNotCompared();
    void programCommand_data();
    void programCommand();
    void commandsWithoutImport();
    void eraseOnlyWhatCanBeProgrammed_data();
    void eraseOnlyWhatCanBeProgrammed();
    void roundedPacketSizeProgramsAndVerifies_data();
    void roundedPacketSizeProgramsAndVerifies();
    void lateReplyIsNotTakenForAnotherAddress();
};

void TestUpgradeProgram::programRuns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<QVector<int>>("expected"); // command, offset, size per request
    // 130 bytes at 58 per packet give program requests (5) at 0, 58 and 116 with sizes 58, 58 and
    // 130 - 116 = 14, then a program-complete request (6) of size 0 at the last packet's offset.
    QTest::newRow("130-byte region") << "DDD" << 130 << 58
                                     << QVector<int>{5, 0, 58, 5, 58, 58, 5, 116, 14, 6, 116, 0};
    // Packet 2 is blank, so a complete request follows at 116; blank packet 3 sends nothing;
    // packet 4 starts a new run at 232 that ends with its own complete request.
    QTest::newRow("run ends at blank packet") << "DD..D" << 290 << 58
                                              << QVector<int>{5, 0, 58, 5, 58, 58, 6, 116, 0, 5, 232, 58, 6, 232, 0};
    // With no data, only the complete request at the last packet's offset, 174 - 58 = 116, is
    // sent.
    QTest::newRow("all blank") << "..." << 174 << 58 << QVector<int>{6, 116, 0};
    // A run ends at the first blank packet with a complete request at its offset, 58, and nothing
    // follows.
    QTest::newRow("blank up to the end") << "D.." << 174 << 58 << QVector<int>{5, 0, 58, 6, 58, 0};
    // With 2 bytes per word, 57 rounds down to 56, giving two 56-byte packets for 112 bytes and a
    // complete request at 56.
    QTest::newRow("57 rounds to 56") << "DD" << 112 << 57 << QVector<int>{5, 0, 56, 5, 56, 56, 6, 56, 0};
    // An empty region plans no requests, not even a complete request.
    QTest::newRow("empty region") << "" << 0 << 58 << QVector<int>{};
}

void TestUpgradeProgram::programRuns()
{
    QFETCH(QString, pattern);
    QFETCH(int, length);
    QFETCH(int, packetSize);
    QFETCH(QVector<int>, expected);
    ProgramDataType image(0x8000, 0xFF);
    // The layout uses the same even-rounded packet size as the plan, so its D packets line up with
    // the planned ones.
    Layout(image, pattern.toLatin1().constData(), static_cast<std::uint32_t>(packetSize - packetSize % 2));
    // Bytes beyond the region never travel.
    std::fill(image.begin() + S + length, image.end(), 0xFF);
    // These tests plan with 1 byte per address and 2 bytes per word.
    const ProgramPlan plan = PlanProgram(image, S, S + length, static_cast<std::uint8_t>(packetSize), 1, 2);
    QVERIFY(plan.Refused == ProgramRefusal::None);
    std::vector<Sent> want;
    // expected is read as flat triples of command, offset and size.
    for (int i = 0; i + 2 < expected.size(); i += 3)
        want.push_back({expected[i], static_cast<std::uint32_t>(expected[i + 1]), expected[i + 2]});
    QVERIFY(Planned(plan) == want);
    // Each program request carries the image's bytes at its address.
    for (const BootPacketRec& r : plan.Requests)
        QVERIFY(std::equal(r.Data.begin(), r.Data.begin() + r.Size, image.begin() + r.Address));
}

void TestUpgradeProgram::programSendsItsPlan()
{
    UpgradeRig rig;
    QVERIFY(rig.Connect());
    // "DD..D" at 58 bytes per packet gives the five requests of the second programRuns row.
    Layout(rig.core.HexBuffer, "DD..D", 58);
    const ProgramPlan plan = PlanProgram(rig.core.HexBuffer, S, S + 290, 58, 1, 2);
    QCOMPARE(plan.Requests.size(), std::size_t{5});
    QVERIFY(rig.core.Program(S, S + 290, 58, 1, 2));
    QCOMPARE(rig.boot.requests.size(), plan.Requests.size());
    for (std::size_t i = 0; i < plan.Requests.size(); ++i) {
        TPacketBuffer built{};
        // Each packet the bootloader received must equal, byte for byte, the one
        // BuildBootDataPacket makes from the planned request.
        BuildBootDataPacket(plan.Requests[i], built);
        QVERIFY(std::equal(rig.boot.requests[i].begin(), rig.boot.requests[i].end(), built.begin()));
    }
    // After programming, the bootloader's flash holds the image over the whole 290-byte region.
    QVERIFY(std::equal(rig.boot.flash.begin() + S, rig.boot.flash.begin() + S + 290, rig.core.HexBuffer.begin() + S));
    // Program writes only its start line; no completion line is written by Program itself.
    QCOMPARE(rig.host.lines, std::vector<std::string>{"Program Device...Please be patient"});
}

void TestUpgradeProgram::programRefusals_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("end");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<int>("perAddress");
    QTest::addColumn<int>("perWord");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("line"); // after "Program Device...Please be patient"; "" for none
    // The refusal column holds the ProgramRefusal value as an int.
    const int arguments = int(ProgramRefusal::Arguments), size = int(ProgramRefusal::PacketSize),
              region = int(ProgramRefusal::Region);
    // Argument refusals write no line after the start line; the other refusals add their own text.
    QTest::newRow("bytes per address 0") << S << 0x2000u << 58 << 0 << 2 << arguments << "";
    QTest::newRow("bytes per word 0") << S << 0x2000u << 58 << 1 << 0 << arguments << "";
    QTest::newRow("start above end") << 0x2000u << S << 58 << 1 << 2 << arguments << "";
    // Packet size 1 rounds down to 0, 60 is above the 58 limit, and 2 bytes cannot hold one 4-byte
    // address.
    QTest::newRow("packet rounds to 0") << S << 0x2000u << 1 << 1 << 2 << size << "Bootloader packet size not usable!";
    QTest::newRow("packet above 58") << S << 0x2000u << 60 << 1 << 2 << size << "Bootloader packet size not usable!";
    QTest::newRow("packet smaller than an address") << S << 0x2000u << 2 << 4 << 2 << size << "Bootloader packet size not usable!";
    QTest::newRow("region beyond the image") << S << 0x8040u << 58 << 1 << 2 << region << "Memory region out of range!";
    // A range that would fit at one byte per address is refused when each address takes two.
    QTest::newRow("region of 2 bytes per address beyond the image") << 0x7000u << 0x8000u << 58 << 2 << 2 << region << "Memory region out of range!";
}

void TestUpgradeProgram::programRefusals()
{
    QFETCH(quint32, start);
    QFETCH(quint32, end);
    QFETCH(int, packetSize);
    QFETCH(int, perAddress);
    QFETCH(int, perWord);
    QFETCH(int, refusal);
    QFETCH(QString, line);
    UpgradeRig rig;
    QVERIFY(rig.Connect());
    // The image is filled with non-blank data, so an empty plan comes from the refusal, not from a
    // lack of data.
    std::fill(rig.core.HexBuffer.begin() + S, rig.core.HexBuffer.end(), 0x12);
    const ProgramPlan plan = PlanProgram(rig.core.HexBuffer, start, end, static_cast<std::uint8_t>(packetSize),
                                         static_cast<std::uint8_t>(perAddress), static_cast<std::uint8_t>(perWord));
    QCOMPARE(int(plan.Refused), refusal);
    QVERIFY(plan.Requests.empty());
    // Program says why, and sends nothing.
    QVERIFY(!rig.core.Program(start, end, static_cast<std::uint8_t>(packetSize), static_cast<std::uint8_t>(perAddress),
                              static_cast<std::uint8_t>(perWord)));
    QVERIFY(rig.boot.requests.empty());
    std::vector<std::string> want{"Program Device...Please be patient"};
    if (!line.isEmpty())
        want.push_back(line.toStdString());
    QCOMPARE(rig.host.lines, want);
}

void TestUpgradeProgram::programStopsWhenRunEndIsNotWritten()
{
    UpgradeRig rig;
    QVERIFY(rig.Connect());
    Layout(rig.core.HexBuffer, "DD..D", 58);
    rig.boot.failWritesFrom = 2; // the program-complete request at the first blank packet
    QVERIFY(!rig.core.Program(S, S + 290, 58, 1, 2));
    // Program stops at the failed write: only the two program requests before the complete request
    // reached the bootloader, and the last data packet is never sent.
    QCOMPARE(rig.boot.requests.size(), std::size_t{2});
}

void TestUpgradeProgram::shortReplyMovesAddressByItsCount()
{
    UpgradeRig rig;
    QVERIFY(rig.Connect());
    // Each byte gets a distinct pattern, so a read placed at the wrong address would not match.
    for (std::uint32_t a = S; a < S + 100; ++a)
        rig.boot.flash[a] = static_cast<std::uint8_t>(a * 3);
    bool first = true;
    // Only the first reply carries 20 bytes instead of the 58 asked for; later replies return what
    // was asked.
    rig.boot.getDataCount = [&first](int asked) {
        const int n = first ? 20 : asked;
        first = false;
        return n;
    };
    QCOMPARE(rig.core.GetData(S, S + 100, 58, 1), 1);
    const auto sent = SentRequests(rig.boot);
    // The second request starts at 20, not 58, because the address moves by the count the reply
    // carried; the last asks for the remaining 100 - 78 = 22.
    QVERIFY((sent == std::vector<Sent>{{7, 0, 58}, {7, 20, 58}, {7, 78, 22}}));
    QVERIFY(std::equal(rig.boot.flash.begin() + S, rig.boot.flash.begin() + S + 100, rig.core.ReadBuffer.begin() + S));
    QCOMPARE(rig.host.lines, std::vector<std::string>{"Downloaded PIC Data"});
    // Every wait bound recorded for these replies is 1000.
    for (int bound : rig.boot.waitBounds)
        QCOMPARE(bound, 1000);
}

void TestUpgradeProgram::readBackFaults_data()
{
    QTest::addColumn<int>("count");     // get-data count of every reply; -1: as asked
    QTest::addColumn<int>("lose");      // reply index lost
    QTest::addColumn<int>("wrongByte"); // reply index with a wrong first byte
    QTest::addColumn<int>("stray");     // a query reply arrives before this reply
    QTest::addColumn<int>("failFrom");  // writes fail from this request
    QTest::addColumn<int>("unplugAt");
    QTest::addColumn<int>("perAddress");
    // Each row sets one fault and leaves the other fields at -1, meaning no fault.
    QTest::newRow("n = 0") << 0 << -1 << -1 << -1 << -1 << -1 << 1;
    QTest::newRow("n above 58") << 59 << -1 << -1 << -1 << -1 << -1 << 1;
    QTest::newRow("n above the count asked") << 100 << -1 << -1 << -1 << -1 << -1 << 1;
    QTest::newRow("reply lost") << -1 << 1 << -1 << -1 << -1 << -1 << 1;
    QTest::newRow("reply with a wrong first byte") << -1 << -1 << 1 << -1 << -1 << -1 << 1;
    QTest::newRow("query reply in place of a lost one") << -1 << 1 << -1 << 1 << -1 << -1 << 1;
    QTest::newRow("write fails") << -1 << -1 << -1 << -1 << 1 << -1 << 1;
    QTest::newRow("unplugged") << -1 << -1 << -1 << -1 << -1 << 1 << 1;
    QTest::newRow("two bytes per address") << -1 << -1 << -1 << -1 << -1 << -1 << 2;
}

void TestUpgradeProgram::readBackFaults()
{
    QFETCH(int, count);
    QFETCH(int, lose);
    QFETCH(int, wrongByte);
    QFETCH(int, stray);
    QFETCH(int, failFrom);
    QFETCH(int, unplugAt);
    QFETCH(int, perAddress);
    UpgradeRig rig;
    QVERIFY(rig.Connect());
    // A count of 100 stands for one more than asked; other counts are returned for every reply.
    if (count >= 0)
        rig.boot.getDataCount = [count](int asked) { return count == 100 ? asked + 1 : count; };
    rig.boot.loseReply = lose;
    rig.boot.wrongFirstByte = wrongByte;
    rig.boot.strayQueryBefore = stray;
    rig.boot.failWritesFrom = failFrom;
    rig.boot.unplugAtRequest = unplugAt;
    // The last request asks for 14 bytes, so a count above the one asked fits the field.
    QCOMPARE(rig.core.GetData(S, S + 130, 58, static_cast<std::uint8_t>(perAddress)), 0);
    QCOMPARE(rig.host.lines, std::vector<std::string>{"Get Data Failed"});
    // A failed read-back is marked not valid, so CompareBuffers cannot pass on it.
    QVERIFY(!rig.core.ReadBackValid);
    // 130 bytes need at most three requests, and the read stops at the fault rather than retrying.
    QVERIFY(rig.boot.requests.size() <= 3);
    QVERIFY(!rig.core.CompareBuffers()); // image and read-back are both $FF: still no pass
}

void TestUpgradeProgram::failedReadBackLeavesNothingToCompare()
{
    UpgradeRig rig;
    QVERIFY(rig.Connect());
    // The first read-back succeeds and matches the image.
    QCOMPARE(rig.core.GetData(S, 0x8000, 58, 1), 1);
    QVERIFY(rig.core.CompareBuffers());
    // The lost reply is counted from the replies seen so far, so it falls inside the second
    // read-back.
    rig.boot.loseReply = rig.boot.replies + 3;
    QCOMPARE(rig.core.GetData(S, 0x8000, 58, 1), 0);
    // The failed read makes the earlier good read-back unusable too, so the compare fails.
    QVERIFY(!rig.core.CompareBuffers());
    QCOMPARE(rig.host.lines.back(), std::string("Verify failed!"));
}

void TestUpgradeProgram::emptyRegionReadsAndPasses()
{
    UpgradeRig rig;
    // The bootloader reports a program region of length 0.
    rig.boot.regions = {{MemProgram, 0x1000, 0}};
    QVERIFY(rig.Connect());
    // Reading an empty range succeeds without sending a request, and the compare then passes.
    QCOMPARE(rig.core.GetData(S, S, 58, 1), 1);
    QVERIFY(rig.boot.requests.empty());
    QVERIFY(rig.core.CompareBuffers());
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Downloaded PIC Data", "Verify passed!"}));
}

void TestUpgradeProgram::byteAtRegionEndIsNotCompared()
{
    UpgradeRig rig;
    rig.boot.regions = {{MemProgram, 0x1000, 0x100}};
    QVERIFY(rig.Connect());
    // Each buffer gets one extra byte with differing values, so the compare passes only if it
    // stops at the region's end.
    rig.core.HexBuffer.push_back(0x00); // one byte beyond the region that the device never has
    rig.core.ReadBuffer.push_back(0x55);
    QCOMPARE(rig.core.GetData(S, S + 0x100, 58, 1), 1);
    QVERIFY(rig.core.CompareBuffers());
}

void TestUpgradeProgram::programCommand_data()
{
    // fault is "name=value" or "stuck" or empty; programCommand turns it into one bootloader
    // setting.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<bool>("flashMatches");
    QTest::newRow("no fault") << "" << "Verify passed!" << true;
    QTest::newRow("writes fail mid-program") << "failFrom=10" << "Verify failed!" << false;
    QTest::newRow("stuck flash bit") << "stuck" << "Verify failed!" << true;
    QTest::newRow("unplug mid-program") << "unplugAt=10" << "Verify failed!" << false;
    QTest::newRow("unplug mid-read-back") << "unplugAt=40" << "Verify failed!" << true;
    QTest::newRow("read-back reply lost") << "lose=5" << "Verify failed!" << true;
    QTest::newRow("read-back reply garbled") << "wrong=5" << "Verify failed!" << true;
    // A stray query reply is passed over, so verification still passes.
    QTest::newRow("stray query reply") << "stray=5" << "Verify passed!" << true;
    QTest::newRow("n = 0") << "count=0" << "Verify failed!" << true;
    QTest::newRow("n above 58") << "count=59" << "Verify failed!" << true;
    // Losing the first reply fails the erase, so nothing is programmed and the old 0x00 flash does
    // not match the image.
    QTest::newRow("erase never ends") << "lose=0" << "Device Erase Failed" << false;
    QTest::newRow("erase not written") << "failFrom=0" << "Device Erase Failed" << false;
}

void TestUpgradeProgram::programCommand()
{
    QFETCH(QString, fault);
    QFETCH(QString, lastLine);
    QFETCH(bool, flashMatches);
    UpgradeRig rig;
    std::fill(rig.boot.flash.begin(), rig.boot.flash.end(), 0x00); // an old firmware
    QVERIFY(rig.Connect());
    QVERIFY(rig.Import(TestFile()));
    rig.host.lines.clear();
    // With no "=" the value is 0.
    const QStringList kv = fault.split('=');
    const int value = kv.size() > 1 ? kv[1].toInt() : 0;
    if (kv[0] == "failFrom") rig.boot.failWritesFrom = value;
    if (kv[0] == "unplugAt") rig.boot.unplugAtRequest = value;
    if (kv[0] == "lose") rig.boot.loseReply = value;
    if (kv[0] == "wrong") rig.boot.wrongFirstByte = value;
    if (kv[0] == "stray") rig.boot.strayQueryBefore = value;
    if (kv[0] == "count") rig.boot.getDataCount = [value](int) { return value; };
    if (kv[0] == "stuck") rig.boot.stuckBytes = {{0x1234, 0x00}};

    rig.core.ProgramCommand();
    QCOMPARE(rig.host.lines.back(), lastLine.toStdString());
    // A failing row must not show "Verify passed!" on any line, not just the last.
    if (lastLine != "Verify passed!")
        QVERIFY(!rig.host.Has("Verify passed!"));
    const bool matches = std::equal(rig.boot.flash.begin() + S, rig.boot.flash.end(), rig.core.HexBuffer.begin() + S);
    QCOMPARE(matches, flashMatches);
    // The bootloader refused none of the writes it was sent.
    QCOMPARE(rig.boot.refusedWrites, 0);
    if (fault.isEmpty()) {
        QCOMPARE(rig.host.lines, (std::vector<std::string>{
            "Erase Device...Please be patient", "Erase Complete!", "Program Device...Please be patient",
            "Program Complete!", "Beginning verify, please wait.....", "Downloaded PIC Data", "Verify passed!"}));
        // The first wait uses the core's erase time-out.
        QCOMPARE(rig.boot.waitBounds.front(), rig.core.EraseTimeOutMs);
    }
    // The command ends not busy, whatever the outcome.
    QVERIFY(!rig.core.Busy());
}

void TestUpgradeProgram::commandsWithoutImport()
{
    UpgradeRig rig;
    QVERIFY(rig.Connect());
    // Without an import each command writes its one line and sends nothing.
    rig.core.ProgramCommand();
    rig.core.VerifyCommand();
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Must select a hex file first!", "No file selected!"}));
    QVERIFY(rig.boot.requests.empty());
    // A failed import returns to no file.
    QVERIFY(rig.Import(TestFile()));
    // A failed import after a good one drops the file, so Verify reports none.
    QVERIFY(!rig.Import("x\n"));
    rig.core.VerifyCommand();
    QCOMPARE(rig.host.lines.back(), std::string("No file selected!"));
}

void TestUpgradeProgram::eraseOnlyWhatCanBeProgrammed_data()
{
    QTest::addColumn<bool>("afterErase"); // the size changes with the reply after the erase
    QTest::addColumn<int>("reported");
    QTest::newRow("before the erase, 60") << false << 60;
    QTest::newRow("before the erase, 0") << false << 0;
    QTest::newRow("after the erase, 60") << true << 60;
    QTest::newRow("after the erase, 1") << true << 1;
}

void TestUpgradeProgram::eraseOnlyWhatCanBeProgrammed()
{
    QFETCH(bool, afterErase);
    QFETCH(int, reported);
    UpgradeRig rig;
    std::fill(rig.boot.flash.begin(), rig.boot.flash.end(), 0x00); // the application in place
    QVERIFY(rig.Connect());
    QVERIFY(rig.Import(TestFile()));
    if (afterErase) {
        // The unusable size arrives only in the reply after the erase.
        rig.boot.packetSizeAfterErase = reported;
    } else {
        // A later query reply (the device information) reports a size no packet can use.
        rig.boot.packetSize = std::uint8_t(reported);
        QVERIFY(rig.core.RequestDeviceInfo());
    }
    // Counters and requests are reset so that only what ProgramCommand sends is checked.
    rig.boot.ResetCounters();
    rig.host.lines.clear();
    rig.core.ProgramCommand();
    if (afterErase) {
        // The erase has happened; nothing more is sent.
        QCOMPARE(rig.boot.Commands(), (std::vector<std::uint8_t>{0x04, 0x02}));
        QCOMPARE(rig.host.lines, (std::vector<std::string>{"Erase Device...Please be patient", "Erase Complete!",
                                                           "Bootloader packet size not usable!"}));
    } else {
        QVERIFY(rig.boot.requests.empty());
        QCOMPARE(rig.host.lines, std::vector<std::string>{"Bootloader packet size not usable!"});
        // Nothing was erased or written, so the old application's 0x00 bytes are all still there.
        QVERIFY(std::all_of(rig.boot.flash.begin() + S, rig.boot.flash.end(), [](std::uint8_t b) { return b == 0; }));
    }
    QVERIFY(!rig.core.Busy());
}

void TestUpgradeProgram::roundedPacketSizeProgramsAndVerifies_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("programSize");
    QTest::addColumn<int>("getDataSize");
    // 57 is rounded to 56 for programming but asked for as 57 when reading; 59 is capped at 58 for
    // both.
    QTest::newRow("57") << 57 << 56 << 57;
    QTest::newRow("59") << 59 << 58 << 58;
}

void TestUpgradeProgram::roundedPacketSizeProgramsAndVerifies()
{
    QFETCH(int, reported);
    QFETCH(int, programSize);
    QFETCH(int, getDataSize);
    UpgradeRig rig;
    rig.boot.packetSize = std::uint8_t(reported);
    QVERIFY(rig.Connect());
    QVERIFY(rig.Import(TestFile()));
    rig.host.lines.clear();
    rig.core.ProgramCommand();
    QCOMPARE(rig.host.lines.back(), std::string("Verify passed!"));
    QVERIFY(std::equal(rig.boot.flash.begin() + S, rig.boot.flash.end(), rig.core.HexBuffer.begin() + S));
    // first finds the first request with the given command byte.
    auto first = [&rig](std::uint8_t command) {
        return std::find_if(rig.boot.requests.begin(), rig.boot.requests.end(),
                            [command](const Request& r) { return r[0] == command; });
    };
    const auto program = first(0x05), getData = first(0x07);
    QVERIFY(program != rig.boot.requests.end() && getData != rig.boot.requests.end());
    QCOMPARE(int((*program)[5]), programSize);
    QCOMPARE(int((*getData)[5]), getDataSize);
}

void TestUpgradeProgram::lateReplyIsNotTakenForAnotherAddress()
{
    UpgradeRig rig;
    QVERIFY(rig.Connect());
    // Flash and image hold the same pattern, so a correct read-back passes.
    for (std::uint32_t a = S; a < 0x8000; ++a)
        rig.boot.flash[a] = rig.core.HexBuffer[a] = static_cast<std::uint8_t>(a * 3 + (a >> 8));
    // The fourth reply (address S + 174) comes only after the bound, behind the next one.
    rig.boot.holdReply = rig.boot.replies + 3;
    // The held reply is missed within its bound, so the first read-back fails.
    QCOMPARE(rig.core.GetData(S, 0x8000, 58, 1), 0);
    QVERIFY(!rig.core.CompareBuffers());
    // Only the second read-back's requests and lines are kept.
    rig.boot.requests.clear();
    rig.host.lines.clear();
    // The next read-back's first wait meets the late reply first: dropped, its own is taken.
    QCOMPARE(rig.core.GetData(S, 0x8000, 58, 1), 1);
    QVERIFY(std::equal(rig.boot.flash.begin() + S, rig.boot.flash.end(), rig.core.ReadBuffer.begin() + S));
    QVERIFY(rig.core.CompareBuffers());
    QCOMPARE(rig.host.lines, (std::vector<std::string>{"Downloaded PIC Data", "Verify passed!"}));
    // 0x7000 bytes at 58 per request need (28672 + 57) / 58 = 495 requests, one per block, with no
    // retries.
    QCOMPARE(int(rig.boot.requests.size()), (0x7000 + 57) / 58); // each block asked for once
}

QTEST_APPLESS_MAIN(TestUpgradeProgram)
#include "tst_upgrade_program.moc"
