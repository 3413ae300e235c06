// Intel HEX import: the reader's rules and error texts, and the image against srec_cat as an
// independent reader of the same generated files.
#include <QtTest>

#include <random>
#include <sstream>

#include "UpgradeRig.h"

namespace {
// The default part: program $1000-$8000, EEPROM at $F00000, configuration at $300000.
void SetRegions(PICUpgradeUtils& core, std::uint32_t programStart = 0x1000, std::uint32_t programLength = 0x7000)
{
    // The three ranges are set before SizeBuffers is called, which the tests repeat whenever they
    // build their own part; the defaults give program addresses 0x1000 up to 0x8000, so 0x7FFF is
    // the last program byte.
    core.SetMemoryRange(MemProgram, programStart, programLength);
    core.SetMemoryRange(MemEEPROM, 0xF00000, 0x100);
    core.SetMemoryRange(MemConfig, 0x300000, 14);
    core.SizeBuffers();
}

// Each line gets end appended, so the text ends with end unless the list is empty: Lines({"a",
// "b"}) gives "a\nb\n", and with "\r\n" gives CR LF endings.
std::string Lines(std::initializer_list<std::string> lines, const char* end = "\n")
{
    std::string s;
    for (const auto& l : lines)
        s += l + end;
    return s;
}

// The checksum E2 is the two's complement of 04+10+00+00+01+02+03+04 = 0x1E, so all the record's
// bytes sum to 0 modulo 256.
const std::string Data1000 = ":0410000001020304E2"; // $01..$04 at $1000
// The end-of-file record has count 0, type 01 and checksum FF, which is the two's complement of
// 0x01.
const std::string Eof = ":00000001FF";
} // namespace

// Each *_data slot fills a table, and QFETCH in the slot of the same name reads that table one row
// at a time.
class TestUpgradeHex : public QObject {
    Q_OBJECT
private slots:
    void importCases_data();
    void importCases();
    void parseHexLine_data();
    void parseHexLine();
    void eachErrorTextOnce_data();
    void eachErrorTextOnce();
    void crLfImportsLikeLf();
    void eachImportStartsFromErasedImage();
    void extendedAddressRecords();
    void eepromAndConfigNeverReachProgramBytes();
    void mapHexAddress();
    void importFromStream();
    void openSaysWhatIsNotProgrammed_data();
    void openSaysWhatIsNotProgrammed();
    void agreesWithSrecCat_data();
    void agreesWithSrecCat();
};

void TestUpgradeHex::importCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("storedAt"); // index of $01 when imported, else -1
    // Each row gives the text to import, the result Import and HexImportGood must both report, and
    // the single host line expected.
    QTest::newRow("data record") << QString::fromStdString(Lines({Data1000, Eof})) << true
                                 << "Hex File imported successfully." << 0x1000;
    // The reader keeps taking records after an end-of-file record, so data placed after it still
    // lands.
    QTest::newRow("data after end-of-file record")
        << QString::fromStdString(Lines({Eof, Data1000})) << true << "Hex File imported successfully." << 0x1000;
    QTest::newRow("lower case") << QString::fromStdString(Lines({":0410000001020304e2"})) << true
                                << "Hex File imported successfully." << 0x1000;
    // The last line is parsed even without a line end after it.
    QTest::newRow("no line end at the end") << QString::fromStdString(Data1000) << true
                                            << "Hex File imported successfully." << 0x1000;
    // Address 0 lies below the program region and in no other region, so the record parses but
    // nothing is stored.
    QTest::newRow("address 0 stores nothing") << QString::fromStdString(Lines({":0400000001020304F2"})) << false
                                              << "Nothing was imported!" << -1;
    QTest::newRow("empty file") << "" << false << "Nothing was imported!" << -1;
    QTest::newRow("only end-of-file") << QString::fromStdString(Lines({Eof})) << false << "Nothing was imported!" << -1;
    // Type 3 and type 5 records parse but store nothing; only the data record's four bytes land.
    QTest::newRow("other record types ignored")
        << QString::fromStdString(Lines({HexRecord(3, 0, {1, 2, 3, 4}), HexRecord(5, 0, {0, 0, 0x10, 0}), Data1000}))
        << true << "Hex File imported successfully." << 0x1000;
    // An error in any line fails the whole import, even after the end record, yet storedAt 0x1000
    // checks that bytes stored before the bad line stay in the buffer.
    QTest::newRow("malformed line after end-of-file")
        << QString::fromStdString(Lines({Data1000, Eof, "garbage"})) << false
        << "Error: Hex file is not formatted correctly" << 0x1000;
}

void TestUpgradeHex::importCases()
{
    QFETCH(QString, text);
    QFETCH(bool, result);
    QFETCH(QString, line);
    QFETCH(int, storedAt);
    UpgradeRig rig;
    SetRegions(rig.core);
    // Only the lines this import writes are compared, one per import.
    rig.host.lines.clear();
    QCOMPARE(rig.Import(text.toStdString()), result);
    QCOMPARE(rig.core.HexImportGood, result);
    QCOMPARE(rig.host.lines, std::vector<std::string>{line.toStdString()});
    if (storedAt >= 0) {
        for (int i = 0; i < 4; ++i)
            QCOMPARE(rig.core.HexBuffer[storedAt + i], std::uint8_t(i + 1));
    }
    // Bytes other than 0xFF are counted over the whole buffer, so an import must change exactly
    // the four data bytes and leave everything else erased.
    const auto stored = std::count_if(rig.core.HexBuffer.begin(), rig.core.HexBuffer.end(), [](auto b) { return b != 0xFF; });
    QCOMPARE(stored, storedAt >= 0 ? 4 : 0);
}

void TestUpgradeHex::parseHexLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error"); // "" for a good line
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("data");
    // These are the three distinct refusal texts; the row name tells which rule each bad line
    // breaks.
    const QString notFormatted = "Hex file is not formatted correctly";
    const QString lineError = "Formatting error in line";
    const QString addressError = "Formatting error in line of linear address record";
    // For a good line, Address is the record's own 16-bit field; no extended offset is applied by
    // ParseHexLine.
    QTest::newRow("data record") << QString::fromStdString(Data1000) << "" << 0 << 0x1000 << QByteArray::fromHex("01020304");
    QTest::newRow("lower case") << ":0410000001020304e2" << "" << 0 << 0x1000 << QByteArray::fromHex("01020304");
    QTest::newRow("end-of-file record") << QString::fromStdString(Eof) << "" << 1 << 0 << QByteArray();
    QTest::newRow("record type 3") << QString::fromStdString(HexRecord(3, 0, {1, 2, 3, 4})) << "" << 3 << 0
                                   << QByteArray::fromHex("01020304");
    // Address records parse with Address 0 and their two bytes as data; the offset they carry
    // takes effect only during import.
    QTest::newRow("linear address") << ":020000040001F9" << "" << 4 << 0 << QByteArray::fromHex("0001");
    QTest::newRow("segment address") << ":020000021000EC" << "" << 2 << 0 << QByteArray::fromHex("1000");
    QTest::newRow("blank line") << "" << notFormatted << 0 << 0 << QByteArray();
    QTest::newRow("no colon") << "0410000001020304E2" << notFormatted << 0 << 0 << QByteArray();
    // This line is one digit short of a complete end-of-file record.
    QTest::newRow("short line") << ":00000001F" << notFormatted << 0 << 0 << QByteArray();
    QTest::newRow("non-hex data digit") << ":0410000001020G04E2" << notFormatted << 0 << 0 << QByteArray();
    QTest::newRow("non-hex count") << ":0X10000001020304E2" << notFormatted << 0 << 0 << QByteArray();
    // A count of 0x20 needs 64 data digits, far more than the line holds, so it is a format error
    // rather than a checksum error.
    QTest::newRow("count past line end") << ":201000000102030405" << notFormatted << 0 << 0 << QByteArray();
    // These three rows show how the digits after the data are taken: a value too wide for 32 bits
    // is a format error, a value that fits but is wrong (FE2) fails the checksum, and the right
    // value with a leading 0 gets the line error.
    QTest::newRow("checksum past 32 bits") << ":04100000010203041000000000E2" << notFormatted << 0 << 0 << QByteArray();
    QTest::newRow("bad checksum") << ":0410000001020304E3" << "Line checksum is bad" << 0 << 0 << QByteArray();
    QTest::newRow("checksum with extra digits") << ":0410000001020304FE2" << "Line checksum is bad" << 0 << 0 << QByteArray();
    QTest::newRow("checksum with leading zero") << ":04100000010203040E2" << lineError << 0 << 0 << QByteArray();
    // Linear and segment address records must carry exactly two data bytes; counts of 1, 0 and 3
    // all get the address-record text.
    QTest::newRow("linear address count 1") << QString::fromStdString(HexRecord(4, 0, {1})) << addressError << 0 << 0 << QByteArray();
    QTest::newRow("linear address count 0") << QString::fromStdString(HexRecord(4, 0, {})) << addressError << 0 << 0 << QByteArray();
    QTest::newRow("segment address count 3") << QString::fromStdString(HexRecord(2, 0, {0x10, 0, 0})) << addressError << 0 << 0
                                             << QByteArray();
    // An extra digit after an address record gives the address-record text, not the checksum text.
    QTest::newRow("linear address extra digit") << ":0200000400010F9" << addressError << 0 << 0 << QByteArray();
}

void TestUpgradeHex::parseHexLine()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    QFETCH(int, type);
    QFETCH(int, address);
    QFETCH(QByteArray, data);
    const std::string text = line.toStdString();
    const HexLine record = ParseHexLine(text);
    // A null Error becomes "", so good lines compare equal to the empty error column.
    QCOMPARE(QString(record.Error ? record.Error : ""), error);
    // For a refused line only the error text is checked; the other fields are not compared.
    if (!error.isEmpty())
        return;
    QCOMPARE(int(record.Type), type);
    QCOMPARE(int(record.Address), address);
    // Only the first Count bytes of Data are compared with the expected bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(record.Data.data()), record.Count), data);
}

void TestUpgradeHex::eachErrorTextOnce_data()
{
    // Each message once through the import; every refused line is in parseHexLine's table.
    QTest::addColumn<QString>("line");
    // Each of these lines is also a row of parseHexLine's table, so this table only has to show
    // that every text reaches the host prefixed with "Error: ".
    QTest::addColumn<QString>("error");
    QTest::newRow("blank line") << "" << "Hex file is not formatted correctly";
    QTest::newRow("bad checksum") << ":0410000001020304E3" << "Line checksum is bad";
    QTest::newRow("checksum with leading zero") << ":04100000010203040E2" << "Formatting error in line";
    QTest::newRow("linear address count 1") << QString::fromStdString(HexRecord(4, 0, {1})) << "Formatting error in line of linear address record";
}

void TestUpgradeHex::eachErrorTextOnce()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    UpgradeRig rig;
    SetRegions(rig.core);
    rig.host.lines.clear();
    // A good line before the bad one: its bytes stay, no summary line follows the error.
    const std::string text = Lines({Data1000, line.toStdString(), ":04200000AABBCCDDEE"});
    QVERIFY(!rig.Import(text));
    QVERIFY(!rig.core.HexImportGood);
    // The error line is the only host line; no success or "Nothing was imported!" summary follows.
    QCOMPARE(rig.host.lines, std::vector<std::string>{"Error: " + error.toStdString()});
    QCOMPARE(rig.core.HexBuffer[0x1000], std::uint8_t{1});
    QCOMPARE(rig.core.HexBuffer[0x2000], std::uint8_t{0xFF});
}

void TestUpgradeHex::crLfImportsLikeLf()
{
    // The record at 0x7FFE puts its second byte on 0x7FFF, the last program byte; a linear record
    // of 0 comes first.
    const auto lines = {HexRecord(4, 0, {0, 0}), Data1000, HexRecord(0, 0x7FFE, {9, 8}), Eof};
    UpgradeRig lf, crlf;
    SetRegions(lf.core);
    SetRegions(crlf.core);
    QVERIFY(lf.Import(Lines(lines)));
    QVERIFY(crlf.Import(Lines(lines, "\r\n")));
    // The whole buffers must be equal, so a CR before the LF is dropped rather than stored or
    // refused.
    QCOMPARE(crlf.core.HexBuffer, lf.core.HexBuffer);
    QCOMPARE(crlf.core.HexBuffer[0x7FFF], std::uint8_t{8});
}

void TestUpgradeHex::eachImportStartsFromErasedImage()
{
    UpgradeRig rig;
    SetRegions(rig.core);
    // The first import stores bytes at 0x1000 and 0x2000; the second imports only 0x3000.
    QVERIFY(rig.Import(Lines({Data1000, HexRecord(0, 0x2000, {0x11, 0x22})})));
    QVERIFY(rig.Import(Lines({HexRecord(0, 0x3000, {0x33})})));
    // Bytes from the first import are gone, so each import starts again from an erased (0xFF)
    // image.
    QCOMPARE(rig.core.HexBuffer[0x1000], std::uint8_t{0xFF});
    QCOMPARE(rig.core.HexBuffer[0x2001], std::uint8_t{0xFF});
    QCOMPARE(rig.core.HexBuffer[0x3000], std::uint8_t{0x33});
}

void TestUpgradeHex::extendedAddressRecords()
{
    UpgradeRig rig;
    // 0x1000 + 0x2F000 ends the program region at 0x30000, so addresses above 64 KiB are inside
    // it.
    SetRegions(rig.core, 0x1000, 0x2F000);
    // :020000040001F9 and :020000021000EC both put the next record at $10000 + its address.
    QVERIFY(rig.Import(Lines({":020000040001F9", HexRecord(0, 0x0010, {0xA1}), ":020000021000EC", HexRecord(0, 0x0020, {0xA2}),
                              HexRecord(4, 0, {0, 0}), HexRecord(0, 0x1000, {0xA3})})));
    // The linear record with upper word 0x0001 gives a base of 0x10000, so address 0x0010 lands at
    // 0x10010.
    QCOMPARE(rig.core.HexBuffer[0x10010], std::uint8_t{0xA1});
    // The segment value 0x1000 times 16 also gives 0x10000, so 0x0020 lands at 0x10020.
    QCOMPARE(rig.core.HexBuffer[0x10020], std::uint8_t{0xA2});
    // A linear record of 0 returns the base to 0, so 0x1000 maps to itself again.
    QCOMPARE(rig.core.HexBuffer[0x1000], std::uint8_t{0xA3});
    // A new import starts again from offset 0.
    QVERIFY(rig.Import(Lines({HexRecord(0, 0x0010, {0xB1}), Data1000})));
    // The record at 0x0010 now maps below the region and stores nothing, which shows the earlier
    // base did not carry over.
    QCOMPARE(rig.core.HexBuffer[0x10010], std::uint8_t{0xFF});
}

void TestUpgradeHex::eepromAndConfigNeverReachProgramBytes()
{
    UpgradeRig rig;
    SetRegions(rig.core);
    // Upper word 0x00F0 makes the base 0xF00000, so record address 0x0001 is EEPROM byte 1.
    const std::string eeprom = Lines({HexRecord(4, 0x00F0, {0x00, 0xF0}), HexRecord(0, 0x0001, {0xE1, 0xE2})});
    QVERIFY(rig.Import(eeprom)); // EEPROM bytes count as imported
    // An EEPROM byte goes to the buffer index equal to its offset in the region, the same index
    // space as the low program addresses.
    QCOMPARE(rig.core.HexBuffer[1], std::uint8_t{0xE1}); // at their offset within the region
    QCOMPARE(rig.core.HexBuffer[2], std::uint8_t{0xE2});

    // A program region starting below those offsets keeps its own bytes.
    UpgradeRig low;
    // Program starts at 0x40 here, so EEPROM offset 0x40 maps to the same index as program address
    // 0x40; the later EEPROM record must not overwrite the program bytes there.
    low.core.SetMemoryRange(MemProgram, 0x40, 0x7FC0);
    low.core.SetMemoryRange(MemEEPROM, 0xF00000, 0x100);
    QVERIFY(low.core.SizeBuffers());
    QVERIFY(low.Import(Lines({HexRecord(0, 0x0040, {0x11, 0x22}), HexRecord(4, 0, {0x00, 0xF0}), HexRecord(0, 0x0040, {0xE1, 0xE2})})));
    QCOMPARE(low.core.HexBuffer[0x40], std::uint8_t{0x11});
    QCOMPARE(low.core.HexBuffer[0x41], std::uint8_t{0x22});
}

void TestUpgradeHex::mapHexAddress()
{
    UpgradeRig rig;
    SetRegions(rig.core);
    // Each case gives an address, whether MapHexAddress accepts it, and the BufferPtr expected
    // afterwards.
    struct Case {
        std::uint32_t address;
        bool found;
        std::uint32_t index;
    };
    // Program addresses map to themselves, and 0x0FFF and 0x8000 lie just outside; 0xF00005 is
    // EEPROM index 5; configuration has 14 bytes, so 0x30000D is index 13 and 0x30000E is out;
    // nothing is set at 0x200000; each refused address leaves BufferPtr 0.
    const Case cases[] = {
        {0x1000, true, 0x1000}, {0x7FFF, true, 0x7FFF}, {0x8000, false, 0}, {0x0FFF, false, 0},
        {0xF00005, true, 5}, {0x30000D, true, 13}, {0x30000E, false, 0}, {0x200000, false, 0},
    };
    for (const Case& c : cases) {
        QCOMPARE(rig.core.MapHexAddress(c.address), c.found);
        QCOMPARE(rig.core.BufferPtr, c.index);
    }
    // A region starting at 0 takes no bytes.
    UpgradeRig zero;
    // No SizeBuffers call is needed here, since only the mapping and BufferPtr are checked.
    zero.core.SetMemoryRange(MemProgram, 0, 0x8000);
    QVERIFY(zero.core.MapHexAddress(0x1234));
    QCOMPARE(zero.core.BufferPtr, 0u);
}

void TestUpgradeHex::importFromStream()
{
    UpgradeRig rig;
    SetRegions(rig.core);
    std::istringstream in(Lines({Data1000}, "\r\n"));
    // ImportHexFile reads the std::istream directly, CR LF included, rather than going through the
    // rig's Import.
    QVERIFY(rig.core.ImportHexFile(in));
    QCOMPARE(rig.core.HexBuffer[0x1003], std::uint8_t{4});
}

void TestUpgradeHex::openSaysWhatIsNotProgrammed_data()
{
    // Each string is a linear record followed by data: EEPROM at base 0xF00000, configuration at
    // 0x300000, user ID at 0x200000 (the user ID region is set only in
    // openSaysWhatIsNotProgrammed).
    const std::string eeprom = HexRecord(4, 0, {0x00, 0xF0}) + "\n" + HexRecord(0, 0x0010, {1, 2, 3}) + "\n";
    const std::string config = HexRecord(4, 0, {0x00, 0x30}) + "\n" + HexRecord(0, 0x0000, {0x00, 0x27}) + "\n";
    const std::string userId = HexRecord(4, 0, {0x00, 0x20}) + "\n" + HexRecord(0, 0x0000, {1, 2, 3, 4, 5, 6, 7, 8}) + "\n";
    const std::string at0 = HexRecord(4, 0, {0, 0}) + "\n";
    // The last 16 bytes of the 32 KiB part's program memory and 16 of a larger part's.
    std::vector<std::uint8_t> across(32, 0x5A);
    // The 32 bytes at 0x7FF0 put 16 on 0x7FF0..0x7FFF inside the program region and 16 from 0x8000
    // beyond it, hence outside(16).
    const std::string beyond = at0 + HexRecord(0, 0x7FF0, across) + "\n";
    // One byte at 0x8000 lies just past the 0x1000..0x8000 region.
    const std::string oneBeyond = at0 + HexRecord(0, 0x8000, {0x11}) + "\n";
    const QString imported = "Hex File imported successfully.";
    const QString nothing = "Nothing was imported!";
    const QString blank = "Warning: the file holds nothing for the program memory; Program would leave it blank.";
    // The wording follows the count: n = 1 gives "1 byte lies ... was not imported", and n = 16
    // gives "16 bytes lie ... were not imported".
    auto outside = [](int n) {
        return QString("Warning: %1 %2 outside the memory the bootloader reported and %3 not imported.")
            .arg(n)
            .arg(n == 1 ? "byte lies" : "bytes lie")
            .arg(n == 1 ? "was" : "were");
    };
    const QString cutShort = "Warning: the file has no end-of-file record; it may have been cut short.";
    const std::string end = Eof + "\n";
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // Program, EEPROM, configuration and user ID bytes all fall in reported regions, so only the
    // success line appears.
    QTest::newRow("program bytes only") << QString::fromStdString(Lines({Data1000}) + eeprom + config + userId + end)
                                        << QStringList{imported};
    QTest::newRow("cut at the end of program memory") << QString::fromStdString(Lines({Data1000}) + beyond + end)
                                                      << QStringList{imported, outside(16)};
    QTest::newRow("one byte beyond") << QString::fromStdString(Lines({Data1000}) + oneBeyond + end)
                                     << QStringList{imported, outside(1)};
    QTest::newRow("EEPROM and configuration only") << QString::fromStdString(eeprom + config + end)
                                                   << QStringList{imported, blank};
    // EEPROM bytes alone make the import succeed, but with no program bytes the blank warning
    // follows the outside one.
    QTest::newRow("EEPROM and a larger part's program") << QString::fromStdString(eeprom + oneBeyond + end)
                                                        << QStringList{imported, outside(1), blank};
    // The four bytes at address 0 below the region and the one at 0x8000 count together as
    // outside(5), and nothing was imported.
    QTest::newRow("nothing inside") << QString::fromStdString(Lines({":0400000001020304F2"}) + oneBeyond + end)
                                    << QStringList{nothing, outside(5)};
    // User ID bytes fall in a reported region, so there is no outside warning, yet they alone
    // still count as nothing imported.
    QTest::newRow("user ID bytes alone") << QString::fromStdString(userId + end) << QStringList{nothing};
    // An error line replaces every warning, including those for the bytes beyond the region before
    // it.
    QTest::newRow("error after bytes beyond") << QString::fromStdString(Lines({Data1000}) + beyond + "x\n")
                                              << QStringList{"Error: Hex file is not formatted correctly"};
    // A copy that stopped at a line boundary: every line good, the end record missing.
    QTest::newRow("cut at a line boundary") << QString::fromStdString(Lines({Data1000}) + eeprom)
                                            << QStringList{imported, cutShort};
    // The cut-short warning comes before the outside warning.
    QTest::newRow("cut short, bytes beyond") << QString::fromStdString(Lines({Data1000}) + beyond)
                                             << QStringList{imported, cutShort, outside(16)};
    QTest::newRow("empty file") << QString() << QStringList{nothing, cutShort};
    // The end record only has to appear somewhere: placed first, it still suppresses the cut-short
    // warning.
    QTest::newRow("end record before the last data") << QString::fromStdString(end + Lines({Data1000}))
                                                     << QStringList{imported};
}

void TestUpgradeHex::openSaysWhatIsNotProgrammed()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    UpgradeRig rig;
    SetRegions(rig.core);
    // The user ID region is added so that user ID bytes lie within reported memory.
    rig.core.SetMemoryRange(MemUserID, 0x200000, 8);
    rig.host.lines.clear();
    const std::string file = text.toStdString();
    // OpenHexData takes the raw text as a pointer and a size, and writes the summary and warnings
    // to the host.
    const bool good = rig.core.OpenHexData(file.data(), file.size());
    QStringList shown;
    for (const std::string& l : rig.host.lines)
        shown << QString::fromStdString(l);
    QCOMPARE(shown, lines);
    // The import stands as it was: a file with no program bytes still imports.
    QCOMPARE(good, lines.first() == "Hex File imported successfully.");
    QCOMPARE(rig.core.HexImportGood, good);
    // Rows with the record at 0x7FF0 also check that 0x7FFF, its last inside byte, was stored even
    // though the record runs past the region.
    if (text.contains(":207FF000"))
        QCOMPARE(rig.core.HexBuffer[0x7FFF], std::uint8_t{0x5A});
}

namespace {
// A HEX file over [start, end): data records of 1 to 32 bytes with gaps, extended linear and
// segment records, some records crossing a 64 KiB boundary under linear addressing, some bytes
// outside the region, CR LF or LF. Never two values for one address (srec_cat refuses those).
// Under segment addressing srec_cat wraps a record at its segment's end, so none crosses there.
std::string Generate(std::uint32_t seed, std::uint32_t start, std::uint32_t end, bool crlf, int& crossings)
{
    // A fixed seed per row gives the same file each run, so a mismatch with srec_cat can be
    // reproduced.
    std::mt19937 rng(seed);
    auto pick = [&rng](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
    const char* eol = crlf ? "\r\n" : "\n";
    std::string out;
    // For start 0x1000, a begins at 0xFC0, so the first records lie below the region and both
    // readers drop them.
    std::uint32_t a = start > 0x40 ? start - 0x40 : 0; // starts below the region: dropped bytes
    // Records continue up to 0x40 past end, so bytes beyond the region are generated too.
    while (a < end + 0x40) {
        const std::uint32_t len = pick(1, 32);
        // boundary is the next multiple of 0x10000 above a: a = 0x1F234 gives 0x20000, and a =
        // 0x20000 gives 0x30000.
        const std::uint32_t boundary = (a | 0xFFFF) + 1;
        // About one record in ten, when within 0x1000 of a boundary that is inside the region,
        // moves 1 to 31 bytes before it; std::max keeps a from going back, so no address gets two
        // values.
        if (pick(0, 9) == 0 && boundary - a < 0x1000 && boundary < end)
            a = std::max(a, boundary - pick(1, 31)); // straddle the next 64 KiB boundary
        // About one record in five uses a segment record, only below 0xF0000 and only when the
        // record ends at or before its 64 KiB boundary, since srec_cat would wrap it there.
        const bool segment = pick(0, 4) == 0 && a < 0xF0000 && (a & 0xFFFF) + len <= 0x10000;
        if (segment) {
            // For a = 0x2ABCD, seg is 0x2000, whose base 0x2000 * 16 is 0x20000, and the offset
            // written below is 0xABCD.
            const std::uint32_t seg = (a >> 16) << 12; // a segment base on a 64 KiB boundary
            // The segment value is written high byte first.
            out += HexRecord(2, 0, {static_cast<std::uint8_t>(seg >> 8), static_cast<std::uint8_t>(seg)}) + eol;
            const std::uint32_t offset = a & 0xFFFF;
            std::vector<std::uint8_t> data(len);
            for (auto& b : data)
                b = static_cast<std::uint8_t>(pick(0, 255));
            out += HexRecord(0, static_cast<std::uint16_t>(offset), data) + eol;
        } else {
            // A linear record crosses when its offset plus length passes 0x10000: a = 0x1FFF0 with
            // 32 bytes reaches 0x10010, so it counts.
            crossings += (a & 0xFFFF) + len > 0x10000;
            // Every linear-mode data record is preceded by a linear record giving the upper 16
            // bits of a.
            out += HexRecord(4, 0, {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16)}) + eol;
            std::vector<std::uint8_t> data(len);
            for (auto& b : data)
                b = static_cast<std::uint8_t>(pick(0, 255));
            // Only the low 16 bits go in the record; under linear addressing its bytes past 0xFFFF
            // continue into the next 64 KiB for both readers.
            out += HexRecord(0, static_cast<std::uint16_t>(a), data) + eol;
        }
        // About one record in four leaves a gap of 1 to 300 bytes; a only ever grows, so records
        // never overlap.
        a += len + (pick(0, 3) == 0 ? pick(1, 300) : 0); // gaps now and then
    }
    out += std::string(":00000001FF") + eol;
    return out;
}
} // namespace

void TestUpgradeHex::agreesWithSrecCat_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("end");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("cut"); // the file stops at a line boundary halfway, without its end record
    QTest::newRow("32 KiB part, LF") << 1u << 0x1000u << 0x8000u << false << false;
    QTest::newRow("32 KiB part, CR LF") << 2u << 0x1000u << 0x8000u << true << false;
    QTest::newRow("64 KiB part") << 3u << 0x1000u << 0x10000u << true << false;
    // This region spans several 64 KiB boundaries, and the test requires at least one crossing
    // record in it.
    QTest::newRow("across 64 KiB boundaries") << 4u << 0x0F000u << 0x32000u << false << false;
    QTest::newRow("region at 1 MiB") << 5u << 0x100000u << 0x108000u << true << false;
    QTest::newRow("32 KiB part, cut short") << 6u << 0x1000u << 0x8000u << true << true;
}

void TestUpgradeHex::agreesWithSrecCat()
{
    QFETCH(quint32, seed);
    QFETCH(quint32, start);
    QFETCH(quint32, end);
    QFETCH(bool, crlf);
    QFETCH(bool, cut);
    // The test fails rather than skips when srec_cat is not installed.
    const QString srecCat = QStandardPaths::findExecutable("srec_cat");
    QVERIFY2(!srecCat.isEmpty(), "srec_cat (Debian srecord) is needed: scripts/install-deps.sh installs it");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    int crossings = 0;
    std::string text = Generate(seed, start, end, crlf, crossings);
    // A region wider than 64 KiB must contain a record crossing a boundary, or the comparison
    // would not cover that case.
    if (end - start > 0x10000)
        QVERIFY(crossings > 0);
    if (cut)
        text.resize(text.find('\n', text.size() / 2) + 1);
    const QString in = dir.filePath("in.hex"), out = dir.filePath("out.bin");
    {
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    QProcess p;
    const QString s = QString::number(start), e = QString::number(end);
    // srec_cat reads the Intel HEX file, crops it to [start, end), fills the gaps with 0xFF,
    // shifts it down by start and writes exactly end - start bytes, so index 0 is address start.
    p.start(srecCat, {in, "-intel", "-crop", s, e, "-fill", "0xFF", s, e, "-offset", "-" + s, "-o", out, "-binary"});
    QVERIFY(p.waitForFinished(30000));
    const QByteArray complaints = p.readAllStandardError();
    QVERIFY2(p.exitCode() == 0, complaints.constData());
    // simplified() joins srec_cat's wrapped warning lines into single spaces so the phrase is
    // found.
    const bool noEndRecord = complaints.simplified().contains("no end-of-file record"); // it wraps long lines
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray oracle = f.readAll();
    QCOMPARE(oracle.size(), qsizetype(end - start));

    UpgradeRig rig;
    // Only a program region of exactly [start, end) is set, matching srec_cat's crop.
    rig.core.SetMemoryRange(MemProgram, start, end - start);
    QVERIFY(rig.core.SizeBuffers());
    QVERIFY(rig.Import(text));
    // Program addresses are buffer indices, so the slice from start lines up byte for byte with
    // srec_cat's output.
    const QByteArray image(reinterpret_cast<const char*>(rig.core.HexBuffer.data()) + start, qsizetype(end - start));
    QCOMPARE(image.toHex(), oracle.toHex());
    // srec_cat takes a file cut short as it stands too, and says that its end record is missing.
    QCOMPARE(rig.core.HexEndRecordSeen, !noEndRecord);
    QCOMPARE(rig.core.HexEndRecordSeen, !cut);
    // Enough data that the comparison means something (half the file's, when it is cut).
    const auto blank = std::count(image.begin(), image.end(), char(0xFF));
    // Fewer than 6/8 of the bytes may be blank, 7/8 when cut; for 0x7000 bytes that allows at most
    // 21504 blanks.
    QVERIFY(blank < image.size() * (cut ? 7 : 6) / 8);
}

QTEST_GUILESS_MAIN(TestUpgradeHex)
#include "tst_upgrade_hex.moc"
