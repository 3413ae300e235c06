// The whole upgrade against the simulated PIC18 bootloader through the HID controller, the
// device link and the BootloaderLink port: every profile programmed and verified, every fault
// hook ending in its console text and never in a false "Verify passed!".
#include <QtTest>

#include <QElapsedTimer>
#include <random>

#include "SimBootRig.h"
#include "UpgradeRig.h" // HexRecord

namespace {
// The console lines of an undisturbed ProgramCommand, in order; the tests compare the whole list,
// so any extra or missing line fails them.
const std::vector<std::string> Success = {
    "Erase Device...Please be patient", "Erase Complete!", "Program Device...Please be patient",
    "Program Complete!", "Beginning verify, please wait.....", "Downloaded PIC Data", "Verify passed!"};

// A firmware over the program region: runs of data, blank stretches, the region's last bytes,
// a byte of 0 at $1234 (a stuck bit there shows), and EEPROM and configuration records.
std::string Firmware(std::uint32_t start, std::uint32_t end)
{
    // A fixed seed gives the same firmware bytes on every run and every call, so each profile and
    // each fault row programs the same image.
    std::mt19937 rng(11);
    std::string out;
    // No address has these upper bits, so the first record of the first run always starts with an
    // extended linear address record.
    std::uint32_t segment = 0xFFFFFFFF;
    auto run = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t a = from; a < to; a += 16) {
            // A type-4 record is written whenever the upper 16 bits change, because the data
            // records below carry only the low 16 bits of the address.
            if ((a >> 16) != segment) {
                segment = a >> 16;
                out += HexRecord(4, 0, {std::uint8_t(segment >> 8), std::uint8_t(segment)}) + "\r\n";
            }
            // The last record of a run may be short: for start $1000 the second run covers $3003
            // to $3100, and its last record at $30F3 holds 13 bytes.
            std::vector<std::uint8_t> d(std::min<std::uint32_t>(16, to - a));
            for (std::size_t i = 0; i < d.size(); ++i)
                d[i] = a + i == 0x1234 ? 0 : std::uint8_t(rng());
            out += HexRecord(0, std::uint16_t(a), d) + "\r\n";
        }
    };
    // The first 0x1800 bytes of the region, then a blank gap up to offset 0x2003; verify must
    // still match there, where the gap stays erased.
    run(start, start + 0x1800);
    // Begins off the 16-byte grid, so its records cross packet boundaries at odd offsets.
    run(start + 0x2003, start + 0x2100);
    // The region's last 0x30 bytes, so the final, possibly short, packet is programmed and read
    // back.
    run(end - 0x30, end);
    // Upper address $00F0 puts these four bytes at $F00000, outside the program region.
    out += HexRecord(4, 0, {0x00, 0xF0}) + "\r\n" + HexRecord(0, 0, {1, 2, 3, 4}) + "\r\n";
    // Two bytes at $300000, the configuration address.
    out += HexRecord(4, 0, {0x00, 0x30}) + "\r\n" + HexRecord(0, 0, {0x00, 0x27}) + "\r\n";
    // The end-of-file record; its checksum byte is FF.
    return out + ":00000001FF\r\n";
}

// Reads the program range the core learned on connect, so it must follow ConnectBootloader.
bool ImportFirmware(SimBootRig& rig)
{
    const MemoryRangeRec& p = rig.core.DeviceData.MemoryRanges[MemProgram];
    const std::string text = Firmware(p.MemoryStart, p.MemoryEnd);
    return rig.core.ImportHexData(text.data(), text.size());
}

// HexBuffer is indexed by absolute address, so the image starts MemoryStart bytes in; the tests
// compare it with what the simulator holds in its program flash.
QByteArray Image(const SimBootRig& rig)
{
    const MemoryRangeRec& p = rig.core.DeviceData.MemoryRanges[MemProgram];
    return QByteArray(reinterpret_cast<const char*>(rig.core.HexBuffer.data()) + p.MemoryStart,
                      qsizetype(p.MemoryEnd - p.MemoryStart));
}

// Each member picks one hook set in faultHooks, and faultHooks_data gives each one a row.
enum class Fault {
    ReplyLost, ReplyLate, ReplyLateWithinBound, WrongFirstByte, CountZero, CountAboveField, CountAboveAsked,
    ProgramWritesFail, GetDataWritesFail, StuckBits, UnplugWhileProgramming, UnplugWhileReading,
    EraseNeverEnds, ExtQueryLost,
};
} // namespace
// Lets Fault be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(Fault)

class TestUpgradeEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void programsAndVerifiesEachProfile_data();
    void programsAndVerifiesEachProfile();
    void faultHooks_data();
    void faultHooks();
    void finalProgramCompleteMissing_data();
    void finalProgramCompleteMissing();
    void fromFixtureToBootloaderAndBack();
};

void TestUpgradeEndToEnd::programsAndVerifiesEachProfile_data()
{
    QTest::addColumn<int>("profile");
    const auto all = SimBootloader::Profile::all();
    // The row carries only the profile's index; the test reads the profile from the same list
    // again.
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(all[i].name.toUtf8().constData()) << i;
}

void TestUpgradeEndToEnd::programsAndVerifiesEachProfile()
{
    QFETCH(int, profile);
    const SimBootloader::Profile p = SimBootloader::Profile::all()[profile];
    SimBootRig rig(p);
    QVERIFY(rig.WaitForBootloader());
    // Connecting sizes HexBuffer to the end of the program region, checked just below.
    QVERIFY(rig.core.ConnectBootloader());
    const SimBootloader::Region& region = p.program();
    QCOMPARE(rig.core.HexBuffer.size(), std::size_t(region.end()));
    QVERIFY(ImportFirmware(rig));
    // Only the lines of ProgramCommand are compared with Success.
    rig.host.lines.clear();

    rig.core.ProgramCommand();
    QCOMPARE(rig.host.lines, Success);
    const auto& boot = *rig.bench.bootloader();
    QCOMPARE(boot.programImage().toHex(), Image(rig).toHex());
    QVERIFY(boot.refusedWrites().isEmpty());
    QCOMPARE(boot.malformedRequests(), 0);
    // One get-data request per 58-byte packet, rounded up: a 0x7000-byte region gives 494 full
    // packets and one of 20 bytes, 495 in all.
    QCOMPARE(boot.requestCount(simboot::BOOT_GET_DATA), int((region.length + 57) / 58));
    // Blank packets are not sent: fewer program requests than packets.
    QVERIFY(boot.requestCount(simboot::BOOT_PROGRAM) < int((region.length + 57) / 58));

    // Verify on its own reads the same again.
    rig.host.lines.clear();
    // Runs only the read-back; the flash already holds the image, so it must pass again.
    rig.core.VerifyCommand();
    QCOMPARE(rig.host.lines.back(), std::string("Verify passed!"));
}

void TestUpgradeEndToEnd::faultHooks_data()
{
    QTest::addColumn<Fault>("fault");
    // Empty in the extended-query row, where no line is required.
    QTest::addColumn<QString>("line");     // a line the console must show
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("get-data reply lost") << Fault::ReplyLost << "Get Data Failed" << "Verify failed!";
    QTest::newRow("get-data reply past the bound") << Fault::ReplyLate << "Get Data Failed" << "Verify failed!";
    QTest::newRow("get-data reply late within the bound") << Fault::ReplyLateWithinBound << "Downloaded PIC Data" << "Verify passed!";
    QTest::newRow("wrong first byte") << Fault::WrongFirstByte << "Get Data Failed" << "Verify failed!";
    QTest::newRow("n = 0") << Fault::CountZero << "Get Data Failed" << "Verify failed!";
    QTest::newRow("n above 58") << Fault::CountAboveField << "Get Data Failed" << "Verify failed!";
    QTest::newRow("n above the count asked") << Fault::CountAboveAsked << "Get Data Failed" << "Verify failed!";
    QTest::newRow("program writes fail") << Fault::ProgramWritesFail << "Downloaded PIC Data" << "Verify failed!";
    QTest::newRow("get-data writes fail") << Fault::GetDataWritesFail << "Get Data Failed" << "Verify failed!";
    QTest::newRow("stuck flash bits") << Fault::StuckBits << "Downloaded PIC Data" << "Verify failed!";
    QTest::newRow("unplug while programming") << Fault::UnplugWhileProgramming << "Get Data Failed" << "Verify failed!";
    QTest::newRow("unplug while reading back") << Fault::UnplugWhileReading << "Get Data Failed" << "Verify failed!";
    QTest::newRow("erase never ends") << Fault::EraseNeverEnds << "Erase Device...Please be patient" << "Device Erase Failed";
    QTest::newRow("extended query lost") << Fault::ExtQueryLost << "" << "Device bootloader connection FAILED!";
}

void TestUpgradeEndToEnd::faultHooks()
{
    QFETCH(Fault, fault);
    QFETCH(QString, line);
    QFETCH(QString, lastLine);
    using F = SimBootloader::ReplyFault;
    SimBootRig rig;
    QVERIFY(rig.WaitForBootloader());
    SimBootloader& boot = *rig.bench.bootloader();
    // Worked out as in the profile test: 495, the number of the last get-data request, which asks
    // for the 20 remaining bytes.
    const int lastGetData = (0x7000 + 57) / 58; // its request asks for 20 bytes
    // This fault ends the connect itself, so the test stops before import and programming.
    if (fault == Fault::ExtQueryLost) {
        boot.setReplyFault({simboot::BOOT_EXT_QUERY, 1}, F::Lost);
        QVERIFY(!rig.core.ConnectBootloader());
        QCOMPARE(rig.host.lines.back(), lastLine.toStdString());
        return;
    }
    QVERIFY(rig.core.ConnectBootloader());
    QVERIFY(ImportFirmware(rig));
    rig.host.lines.clear();
    // A short erase bound keeps the erase-never-ends case well within the 5000 ms check below.
    rig.core.EraseTimeOutMs = 500;
    switch (fault) {
    case Fault::ReplyLost: boot.setReplyFault({simboot::BOOT_GET_DATA, 7}, F::Lost); break;
    // 1300 ms is past the reply bound; the 150 ms row below arrives late but within it and must
    // still pass.
    case Fault::ReplyLate: boot.setReplyFault({simboot::BOOT_GET_DATA, 7}, F::Late, 1300); break;
    case Fault::ReplyLateWithinBound: boot.setReplyFault({simboot::BOOT_GET_DATA, 7}, F::Late, 150); break;
    case Fault::WrongFirstByte: boot.setReplyFault({simboot::BOOT_GET_DATA, 7}, F::WrongFirstByte); break;
    case Fault::CountZero: boot.setReplyFault({simboot::BOOT_GET_DATA, 7}, F::CountZero); break;
    case Fault::CountAboveField: boot.setReplyFault({simboot::BOOT_GET_DATA, 7}, F::CountAboveField); break;
    case Fault::CountAboveAsked: boot.setReplyFault({simboot::BOOT_GET_DATA, lastGetData}, F::CountAboveAsked); break;
    // From the tenth program request on, writes fail; the flash then differs from the image and
    // verify must fail.
    case Fault::ProgramWritesFail: boot.failWritesFrom({simboot::BOOT_PROGRAM, 10}); break;
    case Fault::GetDataWritesFail: boot.failWritesFrom({simboot::BOOT_GET_DATA, 10}); break;
    // The firmware holds 0 at $1234, so a bit stuck there reads back different.
    case Fault::StuckBits: boot.setStuckBits(0x1234, 0x01, 1); break;
    case Fault::UnplugWhileProgramming: boot.unplugAt({simboot::BOOT_PROGRAM, 10}); break;
    case Fault::UnplugWhileReading: boot.unplugAt({simboot::BOOT_GET_DATA, 10}); break;
    // The second query's reply is lost; the row expects the console to end with Device Erase
    // Failed.
    case Fault::EraseNeverEnds: boot.setReplyFault({simboot::BOOT_QUERY, 2}, F::Lost); break;
    case Fault::ExtQueryLost: break;
    }
    // Times the whole command so the checks below can bound how long a failure takes.
    QElapsedTimer clock;
    clock.start();
    rig.core.ProgramCommand();
    const qint64 ms = clock.elapsed();

    if (!line.isEmpty())
        QVERIFY2(rig.host.Has(line.toStdString()), line.toUtf8().constData());
    QCOMPARE(rig.host.lines.back(), lastLine.toStdString());
    // A failing row must never also print Verify passed!, even before its last line.
    if (lastLine != "Verify passed!")
        QVERIFY(!rig.host.Has("Verify passed!"));
    // No fault may lead the core to write outside the regions the bootloader reported.
    QVERIFY(boot.refusedWrites().isEmpty());
    // Every failure path must leave the core idle so that another command can run.
    QVERIFY(!rig.core.Busy());
    // A reply that does not come costs one bound; an unplug ends the wait at once.
    if (fault == Fault::UnplugWhileReading)
        QVERIFY2(ms < 900, QByteArray::number(ms).constData());
    QVERIFY2(ms < 5000, QByteArray::number(ms).constData());
}

// Each row drops the final program complete in a different way, or not at all.
void TestUpgradeEndToEnd::finalProgramCompleteMissing_data()
{
    QTest::addColumn<int>("missing"); // 0 arrives, 1 lost on the way, 2 its write fails
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("arrives") << 0 << "Verify passed!";
    QTest::newRow("lost") << 1 << "Verify failed!";
    QTest::newRow("write fails") << 2 << "Verify failed!";
}

void TestUpgradeEndToEnd::finalProgramCompleteMissing()
{
    QFETCH(int, missing);
    QFETCH(QString, lastLine);
    // 64-byte write blocks; the region ends with a short packet of 8 bytes at $FFF8, inside a
    // block. With the packet before it blank, that packet is a run of its own and its bytes
    // stay in the part's write buffer until the final program complete.
    SimBootRig rig(SimBootloader::Profile::flash64k());
    QVERIFY(rig.WaitForBootloader());
    QVERIFY(rig.core.ConnectBootloader());
    SimBootloader& boot = *rig.bench.bootloader();
    // Eight bytes at $1000 and eight at $FFF8, with blank packets between, so the programming
    // makes two separate runs.
    const std::string text = HexRecord(0, 0x1000, {1, 2, 3, 4, 5, 6, 7, 8}) + "\r\n" +
                             HexRecord(0, 0xFFF8, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}) + "\r\n";
    QVERIFY(rig.core.ImportHexData(text.data(), text.size()));
    // The first run ends at the blank packet after it; the second complete is the final one.
    if (missing == 1)
        boot.loseRequest({simboot::BOOT_PROGRAM_COMPLETE, 2});
    else if (missing == 2)
        boot.failWritesFrom({simboot::BOOT_PROGRAM_COMPLETE, 2});
    rig.host.lines.clear();
    rig.core.ProgramCommand();
    // Whatever happens to the complete, programming still goes on to read back.
    QCOMPARE(boot.requests().last().command, simboot::BOOT_GET_DATA);
    // Blank packets are skipped, so there is one program request for each of the two records.
    QCOMPARE(boot.requestCount(simboot::BOOT_PROGRAM), 2);
    // A lost complete and a failed write both leave the simulator with only the first complete.
    QCOMPARE(boot.requestCount(simboot::BOOT_PROGRAM_COMPLETE), missing ? 1 : 2);
    QCOMPARE(rig.host.lines.back(), lastLine.toStdString());
    // The last eight bytes reach flash only when the final complete arrives.
    QCOMPARE(boot.flash().mid(0xFFF8, 8) == QByteArray("\x10\x20\x30\x40\x50\x60\x70\x80", 8), !missing);
    QVERIFY(boot.refusedWrites().isEmpty());
}

void TestUpgradeEndToEnd::fromFixtureToBootloaderAndBack()
{
    // Starting outside the bootloader, the fixture firmware enumerates first and DeviceChange
    // checks it out.
    SimBootRig rig(SimBootloader::Profile::standard(), false);
    rig.bench.setFirmwareAfterReset(2, 7);
    // The fixture is checked out as the first device that is not the bootloader.
    QVERIFY(QTest::qWaitFor([&] { return rig.fixture != nullptr; }, 5000));
    // The fixture's enter-bootloader command: the fixture leaves, the bootloader arrives.
    QVERIFY(rig.link.serial.SendPacket(rig.fixture, PKT_ENTER_BOOTLOADER, nullptr, 0));
    QVERIFY(rig.WaitForBootloader());
    // The bootloader arrived after the fixture left; DeviceChange checked it out and switched the
    // link to boot mode.
    QVERIFY(rig.core.ConnectBootloader());
    QVERIFY(ImportFirmware(rig));
    rig.core.ProgramCommand();
    QCOMPARE(rig.host.lines.back(), std::string("Verify passed!"));
    // After the reset the bootloader unplugs, and the fixture is expected to enumerate again.
    rig.core.ResetDevice();
    // The fixture returns once and is checked out again.
    QVERIFY(QTest::qWaitFor([&] { return rig.bench.fixtureReturns() == 1 && rig.fixture != nullptr; }, 5000));
    // The unplug handler forgot the bootloader device.
    QVERIFY(!rig.link.hid.BootHIDDevice);
}

// Runs without a GUI but with an event loop, which qWaitFor spins so that the controller's signals
// reach the rig.
QTEST_GUILESS_MAIN(TestUpgradeEndToEnd)
#include "tst_upgrade_e2e.moc"
