// The simulated PIC18 HID bootloader, driven with raw 64-byte requests built here (on purpose
// not with the program's own request builders), and its handover with the fixture.
#include <QElapsedTimer>
#include <QtTest>

#include "BootRig.h"
#include "SimRig.h"
#include "sim/SimWorkbench.h"

Q_DECLARE_METATYPE(SimBootloader::ReplyFault)
Q_DECLARE_METATYPE(SimBootloader::Profile)

namespace {
using Fault = SimBootloader::ReplyFault;

// The program region of the standard profile, from 0x1000 up to but not including 0x8000: 0x7000
// bytes.
constexpr quint32 ProgStart = 0x1000;
constexpr quint32 ProgEnd = 0x8000;

// Reads `bytes` bytes starting at `at`, least significant first. For example, bytes 34 12 give
// 0x1234.
quint32 le(const QByteArray& b, int at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= quint32(quint8(b[at + i])) << (8 * i);
    return v;
}

// One output report: report ID 0, then the 64 request bytes. The data go at the END of the
// field, ending at byte 63, and the bytes before them are `fill`.
QByteArray request(quint8 command, quint32 address = 0, int size = 0, const QByteArray& data = {}, char fill = 0)
{
    // Index 0 is the report ID; bytes 2–5 hold the address little-endian and byte 6 holds the
    // size.
    QByteArray r(65, fill);
    r[0] = 0;
    r[1] = char(command);
    for (int i = 0; i < 4; ++i)
        r[2 + i] = char((address >> (8 * i)) & 0xFF);
    r[6] = char(size);
    for (int i = 0; i < data.size(); ++i)
        r[65 - data.size() + i] = data[i];
    return r;
}

QByteArray pattern(int length, int seed)
{
    QByteArray b(length, '\0');
    // Byte i is (13·i + seed) mod 256. Since 13 is odd, any 256 consecutive bytes are all
    // different, so data misplaced by an offset does not compare equal.
    for (int i = 0; i < length; ++i)
        b[i] = char((i * 13 + seed) & 0xFF);
    return b;
}

} // namespace

class TestSimBootloader : public QObject {
    Q_OBJECT
private slots:
    void identifiesAsTheBootloader();
    void queryReportsTheProfilesRegions_data();
    void queryReportsTheProfilesRegions();
    void extendedQueryReply();
    void eraseIsBusyThenBlanksTheProgramRegion();
    void programTakesItsDataFromTheEndOfTheField();
    void writesOnlyClearBitsUntilTheNextErase();
    void buffersProgramDataByWriteBlocks_data();
    void buffersProgramDataByWriteBlocks();
    void takesOnlyARunThatGoesOnWhereItEnded();
    void eraseDropsWhatTheBufferHeld();
    void getDataRepliesEndAtByte63_data();
    void getDataRepliesEndAtByte63();
    void refusesWritesOutsideTheProgramRegion_data();
    void refusesWritesOutsideTheProgramRegion();
    void programsAndReadsBackEachProfile_data();
    void programsAndReadsBackEachProfile();
    void resetLeavesUnlessBlank();
    void replyFaults_data();
    void replyFaults();
    void writesFailFromTheKthRequest();
    void losesTheKthRequest();
    void stuckBitsReadBackWrong();
    void unplugsAtTheKthRequest();
    void pacingAllowsOneReportPerMillisecond();
    void handsOverBetweenFixtureAndBootloader();
    void blankPartStaysInItsBootloader();
};

void TestSimBootloader::identifiesAsTheBootloader()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    QCOMPARE(rig.device->vendorId(), quint16(0x04D8));
    QCOMPARE(rig.device->productId(), quint16(0x003C));
    // 65 bytes: one report ID byte plus the 64-byte request.
    QCOMPARE(rig.device->outputReportLength(), 65);
    QVERIFY(rig.send(request(simboot::BOOT_QUERY)));
    QCOMPARE(rig.boot->writtenReports().size(), 1);
    // The simulator records each report exactly as written, report ID included.
    QCOMPARE(rig.boot->writtenReports()[0], request(simboot::BOOT_QUERY));
    // A report of the wrong length is refused as a real write would refuse it.
    QVERIFY(!rig.send(request(simboot::BOOT_QUERY).left(64)));
}

void TestSimBootloader::queryReportsTheProfilesRegions_data()
{
    QTest::addColumn<SimBootloader::Profile>("profile");
    QTest::addColumn<QList<quint32>>("regionSlots"); // type, start, length per slot
    using P = SimBootloader::Profile;
    // Each region is a type, a start and a length; 0x7000 is 0x8000 − 0x1000.
    QTest::newRow("32K") << P::standard() << QList<quint32>{1, 0x1000, 0x7000, 2, 0xF00000, 256, 3, 0x300000, 14};
    QTest::newRow("no EEPROM") << P::noEeprom() << QList<quint32>{1, 0x1000, 0x7000, 3, 0x300000, 14};
    QTest::newRow("64K") << P::flash64k() << QList<quint32>{1, 0x1000, 0xF000, 2, 0xF00000, 256, 3, 0x300000, 14};
    QTest::newRow("program not first")
        << P::programNotFirst() << QList<quint32>{3, 0x300000, 14, 1, 0x1000, 0x7000, 2, 0xF00000, 256};
}

void TestSimBootloader::queryReportsTheProfilesRegions()
{
    QFETCH(SimBootloader::Profile, profile);
    QFETCH(QList<quint32>, regionSlots);
    BootRig rig(profile);
    QVERIFY(rig.checkOut());
    const QByteArray r = rig.ask(request(simboot::BOOT_QUERY));
    QCOMPARE(r.size(), 64);
    QCOMPARE(quint8(r[0]), quint8(0x02));
    QCOMPARE(quint8(r[1]), quint8(58));
    QCOMPARE(quint8(r[2]), quint8(1));
    // Each region takes 9 bytes from byte 3 on: a type byte, then a 4-byte start and a 4-byte
    // length. For example, three regions fill bytes 3 to 29, and the end marker is at byte 30.
    const int used = int(regionSlots.size() / 3);
    for (int i = 0; i < used; ++i) {
        QCOMPARE(quint32(quint8(r[3 + 9 * i])), regionSlots[3 * i]);
        QCOMPARE(le(r, 4 + 9 * i, 4), regionSlots[3 * i + 1]);
        QCOMPARE(le(r, 8 + 9 * i, 4), regionSlots[3 * i + 2]);
    }
    QCOMPARE(quint8(r[3 + 9 * used]), quint8(0xFF)); // end of the list
    QCOMPARE(quint8(r[57]), quint8(0xA5));
}

void TestSimBootloader::extendedQueryReply()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    // load() places bytes directly in memory. Read little-endian, 34 12 at 0x1016 is the 0x1234
    // expected at reply bytes 3–4.
    rig.boot->load(0x1016, QByteArray("\x34\x12", 2)); // the application's version word
    const QByteArray r = rig.ask(request(simboot::BOOT_EXT_QUERY));
    QCOMPARE(r.size(), 64);
    QCOMPARE(quint8(r[0]), quint8(0x0C));
    QCOMPARE(le(r, 1, 2), 0x0102u);
    QCOMPARE(le(r, 3, 2), 0x1234u);
    QCOMPARE(le(r, 5, 4), 0x1006u);
    QCOMPARE(le(r, 9, 2), 0x600Du);
    QCOMPARE(le(r, 11, 4), 64u);
    const auto& masks = rig.boot->profile().configMasks;
    // The 14 mask bytes follow at bytes 15–28, the same length as the configuration region in the
    // query reply.
    QCOMPARE(r.mid(15, 14), QByteArray(reinterpret_cast<const char*>(masks.data()), 14));
}

void TestSimBootloader::eraseIsBusyThenBlanksTheProgramRegion()
{
    SimBootloader::Profile p = SimBootloader::Profile::standard();
    // A longer busy time makes the erase observable from the test.
    p.eraseBusyMs = 400;
    BootRig rig(p);
    QVERIFY(rig.checkOut());
    const QByteArray before = rig.boot->flash();
    QVERIFY(!rig.boot->programRegionBlank());

    QVERIFY(rig.send(request(simboot::BOOT_ERASE)));
    // Both requests are sent while the erase is still running.
    QVERIFY(rig.send(request(simboot::BOOT_GET_DATA, ProgStart, 4)));
    QVERIFY(rig.send(request(simboot::BOOT_QUERY)));
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(30);
    // Still busy: nothing answered, nothing erased yet.
    QVERIFY(rig.boot->isErasing());
    QCOMPARE(rig.replies.size(), 0);
    QCOMPARE(rig.boot->flash(), before);

    // Two replies: the get-data and the query. The erase itself gets none.
    QVERIFY(QTest::qWaitFor([&] { return rig.replies.size() == 2; }, 3000));
    // 350 is a lower bound below the 400 ms busy time, allowing for timer slack.
    QVERIFY(clock.elapsed() >= 350);
    // Answered in order once the erase is over, the data already blank.
    QCOMPARE(quint8(rig.replies[0][0]), quint8(0x07));
    // The data end at byte 63 and already read erased (0xFF), so the request waited for the erase
    // to finish.
    QCOMPARE(rig.replies[0].right(4), QByteArray(4, char(0xFF)));
    QCOMPARE(quint8(rig.replies[1][0]), quint8(0x02));
    QVERIFY(rig.boot->programRegionBlank());
    // Only the 0x7000 program bytes are blanked.
    QCOMPARE(rig.boot->programImage(), QByteArray(0x7000, char(0xFF)));
    // The bootloader's own code below the region is untouched.
    QCOMPARE(rig.boot->flash().left(int(ProgStart)), before.left(int(ProgStart)));
    QCOMPARE(rig.boot->eraseCount(), 1);
}

void TestSimBootloader::programTakesItsDataFromTheEndOfTheField()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    QVERIFY(rig.erase());
    // Bytes in front of the data are 0: taken by mistake they would clear every bit.
    const QByteArray data = pattern(14, 5);
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x2000, 14, data, 0)));
    // The complete carries no data, so its fill is 0xFF to show the fill is not used.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE, 0x2000, 0, {}, char(0xFF))));
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64); // all handled
    QCOMPARE(rig.boot->flash().mid(0x2000, 14), data);
    // 14 + 44 = 58: the rest of the field in front of the data stayed erased, so only `size` bytes
    // were taken.
    QCOMPARE(rig.boot->flash().mid(0x2000 + 14, 44), QByteArray(44, char(0xFF)));
    QCOMPARE(rig.boot->flash().mid(0x2000 - 8, 8), QByteArray(8, char(0xFF)));
    QCOMPARE(rig.boot->requestCount(simboot::BOOT_PROGRAM), 1);
    QCOMPARE(rig.boot->requestCount(simboot::BOOT_PROGRAM_COMPLETE), 1);
    // Requests 0 and 1 are the erase and query from rig.erase(), so index 2 is this program
    // request.
    QCOMPARE(rig.boot->requests().at(2).data(), data);
    QVERIFY(rig.boot->refusedWrites().isEmpty());
}

void TestSimBootloader::writesOnlyClearBitsUntilTheNextErase()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    QVERIFY(rig.erase());
    // Flash programming can only clear bits.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x3000, 2, QByteArray("\xF0\x3C", 2))));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x3000, 2, QByteArray("\x0F\xFF", 2))));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    // F0 AND 0F = 00 and 3C AND FF = 3C: the second write could not set bits the first had
    // cleared.
    QCOMPARE(rig.boot->flash().mid(0x3000, 2), QByteArray("\x00\x3C", 2));
    QVERIFY(rig.erase());
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x3000, 2, QByteArray("\x0F\xFF", 2))));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    // After a new erase, the same bytes are written exactly.
    QCOMPARE(rig.boot->flash().mid(0x3000, 2), QByteArray("\x0F\xFF", 2));
}

void TestSimBootloader::buffersProgramDataByWriteBlocks_data()
{
    QTest::addColumn<SimBootloader::Profile>("profile");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<int>("bytes");   // sent in requests of 56 and a shorter last one
    QTest::addColumn<int>("written"); // in flash before the program complete
    const auto b32 = SimBootloader::Profile::standard();
    const auto b64 = SimBootloader::Profile::flash64k();
    QCOMPARE(b32.writeBlockSize, 32u);
    QCOMPARE(b64.writeBlockSize, 64u);
    // A block is written once the buffer holds a block's worth; a run starting inside a block
    // writes only up to that block's end, and the bytes behind wait for the next.
    QTest::newRow("32: less than a block") << b32 << 0x2000u << 14 << 0;
    // Aligned at 0x2000: one full block of 32 bytes is written, and the other 24 wait in the
    // buffer.
    QTest::newRow("32: one request, aligned") << b32 << 0x2000u << 56 << 32;
    // 0x2008 + 56 = 0x2040. The run writes 24 bytes up to the block end at 0x2020, then one full
    // block, so all 56 are written.
    QTest::newRow("32: one request, ends on a block") << b32 << 0x2008u << 56 << 56;
    // From 0x2010, 168 bytes end at 0x20B8. Everything up to the block boundary 0x20A0 is written
    // (0x90 = 144 bytes), and 24 are buffered.
    QTest::newRow("32: three requests, inside a block") << b32 << 0x2010u << 168 << 144;
    // 56 bytes are less than a 64-byte block, so nothing is written.
    QTest::newRow("64: one request") << b64 << 0x2000u << 56 << 0;
    // 0x2008 + 168 = 0x20B0. The last 64-byte boundary is 0x2080, so 0x78 = 120 bytes are written
    // and 48 are buffered.
    QTest::newRow("64: three requests, inside a block") << b64 << 0x2008u << 168 << 120;
}

void TestSimBootloader::buffersProgramDataByWriteBlocks()
{
    QFETCH(SimBootloader::Profile, profile);
    QFETCH(quint32, start);
    QFETCH(int, bytes);
    QFETCH(int, written);
    BootRig rig(profile);
    QVERIFY(rig.checkOut());
    QVERIFY(rig.erase());
    const QByteArray data = pattern(bytes, 3);
    // Sends 56-byte requests with a 0xFF fill, the last one shorter.
    for (int at = 0; at < bytes; at += 56) {
        const int n = qMin(56, bytes - at);
        QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, start + quint32(at), n, data.mid(at, n), char(0xFF))));
    }
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    // A program complete that never comes leaves the rest unwritten: it reads back erased.
    QCOMPARE(rig.boot->flash().mid(int(start), written), data.left(written));
    QCOMPARE(rig.boot->flash().mid(int(start) + written, bytes - written), QByteArray(bytes - written, char(0xFF)));
    // What is not yet in flash is exactly what the buffer holds.
    QCOMPARE(rig.boot->bufferedBytes(), bytes - written);
    // A get-data reads flash, not the buffer, so buffered bytes still read as 0xFF here.
    const QByteArray r = rig.ask(request(simboot::BOOT_GET_DATA, start, qMin(bytes, 58)));
    QCOMPARE(r.right(qMin(bytes, 58)), rig.boot->flash().mid(int(start), qMin(bytes, 58)));

    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE, start + quint32(bytes) - 1)));
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    QCOMPARE(rig.boot->flash().mid(int(start), bytes), data);
    // The 64 bytes after the run stay erased.
    QCOMPARE(rig.boot->flash().mid(int(start) + bytes, 64), QByteArray(64, char(0xFF)));
    QCOMPARE(rig.boot->bufferedBytes(), 0);
    QVERIFY(rig.boot->refusedWrites().isEmpty());
}

void TestSimBootloader::takesOnlyARunThatGoesOnWhereItEnded()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    QVERIFY(rig.erase());
    // This run ends at 0x2000 + 14 = 0x200E.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x2000, 14, pattern(14, 1))));
    // Not where the run ended: the firmware drops it.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x2100, 4, pattern(4, 2))));
    // Goes on at 0x200E, so it joins the buffered run.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x200E, 4, pattern(4, 3))));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    // After the complete a new run may start anywhere.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x2100, 4, pattern(4, 2))));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    // The two accepted pieces lie back to back: 18 bytes from 0x2000.
    QCOMPARE(rig.boot->flash().mid(0x2000, 18), pattern(14, 1) + pattern(4, 3));
    QCOMPARE(rig.boot->flash().mid(0x2100, 4), pattern(4, 2));
    // Only the first request at 0x2100 was refused; the one after the complete was taken.
    QCOMPARE(rig.boot->refusedWrites().size(), 1);
    QCOMPARE(rig.boot->refusedWrites()[0].address, 0x2100u);
}

void TestSimBootloader::eraseDropsWhatTheBufferHeld()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    QVERIFY(rig.erase());
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x2000, 14, pattern(14, 1))));
    QVERIFY(rig.erase());
    // The erase emptied the buffer, so the following complete has nothing to write.
    QCOMPARE(rig.boot->bufferedBytes(), 0);
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    QVERIFY(rig.boot->programRegionBlank());
}

void TestSimBootloader::getDataRepliesEndAtByte63_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("n");
    // The reply count n is the asked count, capped at 58.
    QTest::newRow("one byte") << ProgStart << 1 << 1;
    QTest::newRow("20 bytes") << 0x1234u << 20 << 20;
    // 0x7FC6 + 58 = 0x8000: the last full field of the program region.
    QTest::newRow("full field") << 0x7FC6u << 58 << 58;
    // Asking for 60 returns 58.
    QTest::newRow("asked above the field") << 0x4000u << 60 << 58;
    // Reading is allowed below the program region too.
    QTest::newRow("bootloader code") << 0x0000u << 58 << 58;
    QTest::newRow("config region") << 0x300000u << 14 << 14;
}

void TestSimBootloader::getDataRepliesEndAtByte63()
{
    QFETCH(quint32, address);
    QFETCH(int, asked);
    QFETCH(int, n);
    BootRig rig;
    QVERIFY(rig.checkOut());
    // Gives the configuration region known content for the read.
    rig.boot->load(0x300000, QByteArray("\x00\x0C\x1F\x1E\x00\x81\x85\x00\x0F\xC0\x0F\xE0\x0F\x40", 14));
    const QByteArray r = rig.ask(request(simboot::BOOT_GET_DATA, address, asked));
    QCOMPARE(r.size(), 64);
    QCOMPARE(quint8(r[0]), quint8(0x07));
    QCOMPARE(le(r, 1, 4), address);
    QCOMPARE(int(quint8(r[5])), n);
    QByteArray expected;
    for (int i = 0; i < n; ++i)
        expected += char(rig.boot->readByte(address + quint32(i)));
    QCOMPARE(r.right(n), expected);
    // The bytes between the header and the data are 0. For example, with n = 20 the data take
    // bytes 44–63 and bytes 6–43 (38 = 58 − 20) are zero.
    QCOMPARE(r.mid(6, 58 - n), QByteArray(58 - n, '\0'));
    // The check against flash() is made only for addresses below 0x8000; readByte() covered the
    // rest.
    if (address < 0x8000)
        QCOMPARE(expected, rig.boot->flash().mid(int(address), n));
}

void TestSimBootloader::refusesWritesOutsideTheProgramRegion_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("size");
    // 0x0FC0 + 58 = 0x0FFA: wholly below the region.
    QTest::newRow("below the region") << 0x0FC0u << 58;
    // 0x0FFF + 2 crosses 0x1000.
    QTest::newRow("across its start") << 0x0FFFu << 2;
    QTest::newRow("at its end") << ProgEnd << 1;
    // 0x7FF0 + 58 = 0x802A, past 0x8000.
    QTest::newRow("across its end") << 0x7FF0u << 58;
    QTest::newRow("EEPROM") << 0xF00000u << 16;
    QTest::newRow("config") << 0x300000u << 14;
    // The size byte says 59, but only 58 data bytes are placed in the field.
    QTest::newRow("size past the field") << 0x2000u << 59;
}

void TestSimBootloader::refusesWritesOutsideTheProgramRegion()
{
    QFETCH(quint32, address);
    QFETCH(int, size);
    BootRig rig;
    QVERIFY(rig.checkOut());
    const QByteArray flash = rig.boot->flash();
    const quint8 config0 = rig.boot->readByte(0x300000);
    // The data are zeros, so any write that was taken would clear bits and show up in flash.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, address, size, QByteArray(qMin(size, 58), '\0'))));
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    QCOMPARE(rig.boot->refusedWrites().size(), 1);
    QCOMPARE(rig.boot->refusedWrites()[0].address, address);
    // The refused write is logged with the address and size as they were requested.
    QCOMPARE(int(rig.boot->refusedWrites()[0].size), size);
    QCOMPARE(rig.boot->flash(), flash);
    QCOMPARE(rig.boot->readByte(0x300000), config0);
}

void TestSimBootloader::programsAndReadsBackEachProfile_data()
{
    QTest::addColumn<SimBootloader::Profile>("profile");
    // One row per profile.
    for (const SimBootloader::Profile& p : SimBootloader::Profile::all())
        QTest::newRow(qPrintable(p.name)) << p;
}

void TestSimBootloader::programsAndReadsBackEachProfile()
{
    QFETCH(SimBootloader::Profile, profile);
    const SimBootloader::Region prog = profile.program();
    BootRig rig(profile);
    QVERIFY(rig.checkOut());
    QVERIFY(rig.erase());
    const QByteArray image = pattern(int(prog.length), 9);
    // 58-byte requests over the whole region, the last one shorter if needed.
    for (quint32 a = prog.start; a < prog.end(); a += 58) {
        const int n = int(qMin<quint32>(58, prog.end() - a));
        QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, a, n, image.mid(int(a - prog.start), n), char(0xFF))));
    }
    // The complete writes what the buffer still holds.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE, prog.end() - 58)));
    QByteArray read;
    for (quint32 a = prog.start; a < prog.end(); a += 58) {
        const int n = int(qMin<quint32>(58, prog.end() - a));
        const QByteArray r = rig.ask(request(simboot::BOOT_GET_DATA, a, n));
        // Each reply's count matches the amount asked for.
        QCOMPARE(int(quint8(r[5])), n);
        read += r.right(n);
    }
    QCOMPARE(read, image);
    QCOMPARE(rig.boot->programImage(), image);
    QVERIFY(rig.boot->refusedWrites().isEmpty());
    QCOMPARE(rig.boot->malformedRequests(), 0);
}

void TestSimBootloader::resetLeavesUnlessBlank()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    // The spies are set up before the reset so they catch its signals.
    QSignalSpy left(rig.boot.get(), &SimBootloader::leftBootloader);
    QSignalSpy unplugs(&rig.controller, &HidController::deviceUnplug);
    QVERIFY(rig.erase());
    QVERIFY(rig.send(request(simboot::BOOT_RESET)));
    // No application: the part comes straight back up in its bootloader and still answers.
    QCOMPARE(rig.ask(request(simboot::BOOT_QUERY)).size(), 64);
    // The reset was counted as staying for a blank part.
    QCOMPARE(rig.boot->stayedForBlankReset(), 1);
    QCOMPARE(left.size(), 0);

    // One byte at the region start makes the program region not blank.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x1000, 1, QByteArray(1, '\x12'))));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    QVERIFY(rig.send(request(simboot::BOOT_RESET)));
    // Also passes if the signal came before wait() started.
    QVERIFY(left.wait(2000) || left.size() == 1);
    QVERIFY(!rig.boot->isPlugged());
    QVERIFY(QTest::qWaitFor([&] { return unplugs.size() == 1; }, 2000));
    // Writes fail once the device is unplugged.
    QVERIFY(!rig.send(request(simboot::BOOT_QUERY)));
    // Both resets are counted: the one that stayed and the one that left.
    QCOMPARE(rig.boot->resets(), 2);
}

void TestSimBootloader::replyFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("firstByte"); // -1: no reply
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("dataBytes"); // data bytes ending at 63
    // Lost: the second get-data gets no reply at all.
    QTest::newRow("lost") << Fault::Lost << 20 << -1 << 0 << 0;
    QTest::newRow("wrong first byte") << Fault::WrongFirstByte << 20 << 0x55 << 20 << 20;
    QTest::newRow("n = 0") << Fault::CountZero << 20 << 0x07 << 0 << 0;
    // The count byte says 59, but only 58 data bytes fit before byte 63.
    QTest::newRow("n above the field") << Fault::CountAboveField << 58 << 0x07 << 59 << 58;
    // The count byte says 21, one more than asked, and 21 data bytes are sent.
    QTest::newRow("n above the count asked") << Fault::CountAboveAsked << 20 << 0x07 << 21 << 21;
    QTest::newRow("late") << Fault::Late << 20 << 0x07 << 20 << 20;
}

void TestSimBootloader::replyFaults()
{
    QFETCH(Fault, fault);
    QFETCH(int, asked);
    QFETCH(int, firstByte);
    QFETCH(int, n);
    QFETCH(int, dataBytes);
    BootRig rig;
    QVERIFY(rig.checkOut());
    // The fault is set on the second GET_DATA request.
    rig.boot->setReplyFault({simboot::BOOT_GET_DATA, 2}, fault, 600);
    const quint32 at = 0x1100;
    // The first get-data is answered as always; the fault is the second one's.
    QCOMPARE(int(quint8(rig.ask(request(simboot::BOOT_GET_DATA, at, asked))[5])), qMin(asked, 58));
    // For Late, the wait is short enough that ask() gives up before the delayed reply arrives.
    const int wait = fault == Fault::Late ? 100 : 300;
    const QByteArray r = rig.ask(request(simboot::BOOT_GET_DATA, at, asked), wait);
    if (fault == Fault::Late) {
        QVERIFY(r.isEmpty());
        // Whatever is asked meanwhile is answered first.
        QCOMPARE(quint8(rig.ask(request(simboot::BOOT_QUERY))[0]), quint8(0x02));
        QVERIFY(QTest::qWaitFor([&] { return rig.replies.size() == 3; }, 2000));
    }
    // For Late, the delayed reply is the third: after the first get-data and the query.
    const QByteArray got = fault == Fault::Late ? rig.replies.last() : r;
    if (firstByte < 0) {
        QVERIFY(got.isEmpty());
        // Only the second request has the fault.
        QCOMPARE(rig.ask(request(simboot::BOOT_GET_DATA, at, asked)).size(), 64); // the third is answered
        return;
    }
    QCOMPARE(int(quint8(got[0])), firstByte);
    QCOMPARE(int(quint8(got[5])), n);
    QByteArray expected;
    for (int i = 0; i < dataBytes; ++i)
        expected += char(rig.boot->readByte(at + quint32(i)));
    QCOMPARE(got.right(dataBytes), expected);
    // Bytes from 6 up to the data are 0, as in a normal reply.
    QCOMPARE(got.mid(6, 58 - dataBytes), QByteArray(58 - dataBytes, '\0'));
}

void TestSimBootloader::writesFailFromTheKthRequest()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    QVERIFY(rig.erase());
    // Writes fail from the third PROGRAM request on, so i = 0 and 1 succeed and i = 2 and 3 fail.
    rig.boot->failWritesFrom({simboot::BOOT_PROGRAM, 3});
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rig.send(request(simboot::BOOT_PROGRAM, 0x1000 + 58 * quint32(i), 58, QByteArray(58, '\0'))), i < 2);
    QCOMPARE(rig.boot->failedWriteCount(), 2);
    // Every later PROGRAM write fails too.
    QVERIFY(!rig.send(request(simboot::BOOT_PROGRAM, 0x2000, 1, QByteArray(1, '\0'))));
    // Other commands still go through; what went through was written.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    QCOMPARE(rig.ask(request(simboot::BOOT_QUERY)).size(), 64);
    // The two 58-byte writes that went through (116 bytes) are programmed; the next 116 bytes stay
    // erased.
    QCOMPARE(rig.boot->flash().mid(0x1000, 116), QByteArray(116, '\0'));
    QCOMPARE(rig.boot->flash().mid(0x1000 + 116, 116), QByteArray(116, char(0xFF)));
}

void TestSimBootloader::losesTheKthRequest()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    QVERIFY(rig.erase());
    // The first PROGRAM_COMPLETE is lost inside the simulator even though its write succeeds.
    rig.boot->loseRequest({simboot::BOOT_PROGRAM_COMPLETE, 1});
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x2000, 14, pattern(14, 1))));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE))); // the host's write goes through
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    // A lost request is not counted.
    QCOMPARE(rig.boot->requestCount(simboot::BOOT_PROGRAM_COMPLETE), 0);
    // The 14 bytes stay buffered and the region stays blank.
    QCOMPARE(rig.boot->bufferedBytes(), 14);
    QVERIFY(rig.boot->programRegionBlank());
    // Only the k-th: the next one arrives and writes the run.
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    QVERIFY(rig.ask(request(simboot::BOOT_QUERY)).size() == 64);
    QCOMPARE(rig.boot->flash().mid(0x2000, 14), pattern(14, 1));
}

void TestSimBootloader::stuckBitsReadBackWrong()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    // The mask 0x81 selects bits 7 and 0, and the value 0x01 forces bit 7 to 0 and bit 0 to 1.
    rig.boot->setStuckBits(0x1234, 0x81, 0x01); // bit 7 stuck low, bit 0 stuck high
    QVERIFY(rig.erase());
    // An erased 0xFF therefore reads back as 0x7F.
    QCOMPARE(rig.boot->readByte(0x1234), quint8(0x7F));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x1234, 2, QByteArray("\x00\x00", 2))));
    QVERIFY(rig.send(request(simboot::BOOT_PROGRAM_COMPLETE)));
    const QByteArray r = rig.ask(request(simboot::BOOT_GET_DATA, 0x1234, 2));
    // Writing 00 reads back 01 because bit 0 is stuck high. The byte at 0x1235 has no stuck bits
    // and reads 00.
    QCOMPARE(r.right(2), QByteArray("\x01\x00", 2));
    QVERIFY(!rig.boot->programRegionBlank());
}

void TestSimBootloader::unplugsAtTheKthRequest()
{
    BootRig rig;
    QVERIFY(rig.checkOut());
    QSignalSpy unplugs(&rig.controller, &HidController::deviceUnplug);
    // The unplug happens on the second GET_DATA.
    rig.boot->unplugAt({simboot::BOOT_GET_DATA, 2});
    QCOMPARE(rig.ask(request(simboot::BOOT_GET_DATA, 0x1000, 8)).size(), 64);
    // The second is taken, and the cable goes before it is answered.
    QVERIFY(rig.send(request(simboot::BOOT_GET_DATA, 0x1000, 8)));
    QVERIFY(!rig.boot->isPlugged());
    QVERIFY(QTest::qWaitFor([&] { return unplugs.size() == 1; }, 2000));
    // Waits a little longer to show the second request is never answered.
    QTest::qWait(20);
    QCOMPARE(rig.replies.size(), 1);
    QVERIFY(!rig.send(request(simboot::BOOT_QUERY)));
}

void TestSimBootloader::pacingAllowsOneReportPerMillisecond()
{
    // Only lower bounds: the pacing must never let more through than the endpoint carries.
    BootRig rig;
    QVERIFY(rig.checkOut());
    // With pacing on, at most one report passes per millisecond.
    rig.boot->setPaced(true);
    QVERIFY(rig.erase());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 40; ++i)
        QVERIFY(rig.send(request(simboot::BOOT_PROGRAM, 0x1000 + 58 * quint32(i), 58, QByteArray(58, '\x5A'))));
    // The first of 40 reports goes at once and each later one waits a millisecond: at least 39 ms.
    QVERIFY(clock.nsecsElapsed() >= 39'000'000);

    const int before = rig.replies.size();
    clock.restart();
    for (int i = 0; i < 20; ++i)
        QVERIFY(rig.send(request(simboot::BOOT_GET_DATA, 0x1000, 58)));
    QVERIFY(QTest::qWaitFor([&] { return rig.replies.size() == before + 20; }, 5000));
    // Twenty replies, one frame each, the first a frame after its request.
    QVERIFY(clock.nsecsElapsed() >= 20'000'000);
    for (int i = before; i < rig.replies.size(); ++i)
        QCOMPARE(rig.replies[i].right(58), QByteArray(58, '\x5A'));
}

void TestSimBootloader::handsOverBetweenFixtureAndBootloader()
{
    SimWorkbench bench(quietConfig());
    // The 2 and 5 come back as the payload of the 0xF4 frame at the end.
    bench.setFirmwareAfterReset(2, 5);
    QList<quint16> arrivedPids;
    QList<QByteArray> replies;
    SimHidController& controller = bench.controller();
    QObject::connect(&controller, &HidController::arrival, &controller,
                     [&](HidDeviceRef d) { arrivedPids.append(d->productId()); });
    QObject::connect(&controller, &HidController::deviceData, &controller,
                     [&](HidDeviceRef, quint8, QByteArray data) { replies.append(data); });
    controller.start();
    // Waits until the one listed device has the given product ID, then checks it out.
    auto checkOut = [&](quint16 pid) -> HidDeviceRef {
        if (!QTest::qWaitFor([&] { return controller.deviceCount() == 1 && controller.deviceAt(0)->productId() == pid; },
                             5000))
            return {};
        return controller.checkOutByIndex(0);
    };
    auto write = [](const HidDeviceRef& d, const QByteArray& r) {
        return d->write(reinterpret_cast<const std::uint8_t*>(r.constData()), std::size_t(r.size()));
    };

    HidDeviceRef fixture = checkOut(0x5442);
    QVERIFY(fixture);
    // After this request, the fixture unplugs and the bootloader's product ID is listed instead.
    QVERIFY(write(fixture, requestReport(0xEC, QByteArray(1, '\0'))));
    HidDeviceRef boot = checkOut(0x003C);
    QVERIFY(boot);
    QCOMPARE(boot->vendorId(), quint16(0x04D8));
    QVERIFY(!bench.fixture()->isPlugged());
    QCOMPARE(bench.bootloaderArrivals(), 1);

    replies.clear();
    QVERIFY(write(boot, request(simboot::BOOT_QUERY)));
    QVERIFY(QTest::qWaitFor([&] { return replies.size() == 1; }, 2000));
    QCOMPARE(quint8(replies[0][0]), quint8(0x02));
    // The reset brings the fixture back.
    QVERIFY(write(boot, request(simboot::BOOT_RESET)));

    fixture = checkOut(0x5442);
    QVERIFY(fixture);
    QVERIFY(!bench.bootloader()->isPlugged());
    QCOMPARE(bench.fixtureReturns(), 1);
    // Arrivals in order: the fixture, the bootloader, then the fixture again.
    QCOMPARE(arrivedPids, (QList<quint16>{0x5442, 0x003C, 0x5442}));
    replies.clear();
    QVERIFY(write(fixture, requestReport(0xF4, QByteArray(1, '\0'))));
    // Waits until at least one whole frame has been parsed from the replies.
    QVERIFY(QTest::qWaitFor([&] { return !RxStream(replies).frames.isEmpty(); }, 2000));
    const RxFrame f = RxStream(replies).frames.first();
    QCOMPARE(f.type, quint8(0xF4));
    QCOMPARE(f.payload, QByteArray("\x02\x05", 2));
}

void TestSimBootloader::blankPartStaysInItsBootloader()
{
    SimBootloader::Profile blank = SimBootloader::Profile::standard();
    // With no application, the program region is blank, so a reset keeps the part in its
    // bootloader.
    blank.withApplication = false;
    SimWorkbench bench(quietConfig(), blank);
    // A 1 ms handover delay lets the 50 ms wait below cover a handover if one were started.
    bench.setHandoverDelayMs(1);
    bench.startInBootloader();
    bench.controller().start();
    QVERIFY(QTest::qWaitFor([&] { return bench.controller().deviceCount() == 1; }, 5000));
    QCOMPARE(bench.controller().deviceAt(0)->productId(), quint16(0x003C));
    HidDeviceRef boot = bench.controller().checkOutByIndex(0);
    QVERIFY(boot);
    const QByteArray reset = request(simboot::BOOT_RESET);
    QVERIFY(boot->write(reinterpret_cast<const std::uint8_t*>(reset.constData()), 65));
    // Gives any handover time to happen before the checks.
    QTest::qWait(50);
    QVERIFY(bench.bootloader()->isPlugged());
    QVERIFY(!bench.fixture()->isPlugged());
    QCOMPARE(bench.fixtureReturns(), 0);
    QCOMPARE(bench.bootloader()->stayedForBlankReset(), 1);
}

QTEST_GUILESS_MAIN(TestSimBootloader)
#include "tst_simbootloader.moc"
