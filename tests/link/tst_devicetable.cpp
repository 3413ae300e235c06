// The device table and the conversion of the settings' ID texts.

#include <QtTest>

#include "FakeHidDevice.h"
#include "LinkTestUtil.h"

class TestDeviceTable : public QObject {
    Q_OBJECT

private slots:
    void initHIDInterface();
    void strToID_data();
    void strToID();
    void strToIDErrors_data();
    void strToIDErrors();
    void addHIDDevice();
    void addHIDDeviceErrors_data();
    void addHIDDeviceErrors();
    void findAndUpdateTakeTheFirstMatch();
    void noMatch();
};

// InitHIDInterface drops anything added before it and leaves only the bootloader entry, VID $04D8
// and PID $3C, whose ID texts are kept in decimal as "1240" and "60".
void TestDeviceTable::initHIDInterface()
{
    RecordingHost host;
    DeviceLink link(host);
    link.hid.AddHIDDevice("1", "2", "left over");
    link.hid.InitHIDInterface();

    QCOMPARE(link.hid.HIDDeviceCount, 1);
    QCOMPARE(link.hid.HIDDeviceList.size(), std::size_t(1));
    const THIDInfo* e = link.hid.Entry(0);
    QVERIFY(e);
    QCOMPARE(e->VID, std::uint16_t(0x04D8));
    QCOMPARE(e->PID, std::uint16_t(0x003C));
    QCOMPARE(e->VIDStr, std::string("1240"));
    QCOMPARE(e->PIDStr, std::string("60"));
    QCOMPARE(e->Info, std::string("Bootloader"));
    QVERIFY(!e->InitDone);
    QVERIFY(e->BootLoader);
    // Entry returns null for any index outside 0..HIDDeviceCount-1, on both sides.
    QVERIFY(!link.hid.Entry(1));
    QVERIFY(!link.hid.Entry(-1));
}

// StrToID accepts optional leading blanks, a sign, then decimal digits or hex after $, 0x or 0X,
// and the value must fit a 32-bit signed integer.
void TestDeviceTable::strToID_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("value");
    QTest::newRow("decimal") << "1240" << 1240LL;
    QTest::newRow("leading zeros") << "0060" << 60LL;
    QTest::newRow("dollar hex") << "$04D8" << 1240LL;
    QTest::newRow("0x hex, small letters") << "0x3c" << 60LL;
    QTest::newRow("0X hex") << "0X1F" << 31LL;
    QTest::newRow("leading blanks") << "   12" << 12LL;
    QTest::newRow("plus sign") << "+7" << 7LL;
    QTest::newRow("minus sign") << "-5" << -5LL;
    QTest::newRow("negative hex") << "-$10" << -16LL;
    QTest::newRow("largest integer") << "2147483647" << 2147483647LL;
    QTest::newRow("smallest integer") << "-2147483648" << -2147483648LL;
    // Hex is taken as a 32-bit pattern, so $FFFFFFFF gives -1 instead of failing, while decimal
    // 2147483648 fails in the error rows.
    QTest::newRow("hex uses all 32 bits") << "$FFFFFFFF" << -1LL;
}

void TestDeviceTable::strToID()
{
    QFETCH(QString, text);
    QFETCH(qlonglong, value);
    QCOMPARE(StrToID(text.toStdString()), value);
}

// Each text must raise ConversionError: trailing blanks, a blank after the sign, a prefix without
// digits and values past 32 bits all count as errors.
void TestDeviceTable::strToIDErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("digits then a letter") << "123a";
    QTest::newRow("trailing blank") << "12 ";
    QTest::newRow("sign only") << "-";
    QTest::newRow("dollar only") << "$";
    QTest::newRow("0x only") << "0x";
    QTest::newRow("word") << "abc";
    QTest::newRow("fraction") << "1.5";
    QTest::newRow("blank after the sign") << "- 5";
    QTest::newRow("decimal overflow") << "2147483648";
    QTest::newRow("hex overflow") << "$100000000";
    QTest::newRow("huge") << "99999999999999999999999";
}

void TestDeviceTable::strToIDErrors()
{
    QFETCH(QString, text);
    try {
        StrToID(text.toStdString());
        QFAIL("no conversion error");
    } catch (const ConversionError& e) {
        // The message quotes the input exactly as given, blanks included.
        QCOMPARE(QString::fromStdString(e.what()), "'" + text + "' is not a valid integer value");
    }
}

void TestDeviceTable::addHIDDevice()
{
    RecordingHost host;
    DeviceLink link(host);
    link.hid.InitHIDInterface();

    // The bootloader holds index 0, so the first added device lands at 1, and AddHIDDevice returns
    // the new entry's index.
    const int index = link.hid.AddHIDDevice("$04D8", "0x0041", "USB Tallowen");

    QCOMPARE(index, 1);
    QCOMPARE(link.hid.HIDDeviceCount, 2);
    const THIDInfo* e = link.hid.Entry(1);
    QCOMPARE(e->VID, std::uint16_t(1240));
    QCOMPARE(e->PID, std::uint16_t(0x41));
    QCOMPARE(e->VIDStr, std::string("$04D8"));
    QCOMPARE(e->PIDStr, std::string("0x0041"));
    QCOMPARE(e->Info, std::string("USB Tallowen"));
    QVERIFY(!e->BootLoader); // only the text "1240" marks the bootloader
    // 65535 and 0 are the ends of the 16-bit range that AddHIDDevice accepts for each ID.
    QCOMPARE(link.hid.AddHIDDevice("65535", "0", "edge"), 2);
}

// `bad` is the text expected in the message: the vendor ID is checked before the product ID, and
// values outside 0..65535 fail even where StrToID alone would accept them.
void TestDeviceTable::addHIDDeviceErrors_data()
{
    QTest::addColumn<QString>("vid");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<QString>("bad");
    QTest::newRow("product ID digits then a letter") << "4660" << "123a" << "123a";
    QTest::newRow("vendor ID word") << "none" << "1" << "none";
    QTest::newRow("both bad: vendor ID first") << "x" << "y" << "x";
    QTest::newRow("65536") << "4660" << "65536" << "65536";
    QTest::newRow("negative") << "-1" << "60" << "-1";
    QTest::newRow("hex above 16 bits") << "$10000" << "60" << "$10000";
}

void TestDeviceTable::addHIDDeviceErrors()
{
    QFETCH(QString, vid);
    QFETCH(QString, pid);
    QFETCH(QString, bad);
    RecordingHost host;
    DeviceLink link(host);
    link.hid.InitHIDInterface();
    try {
        link.hid.AddHIDDevice(vid.toStdString(), pid.toStdString(), "USB Tallowen");
        QFAIL("no conversion error");
    } catch (const ConversionError& e) {
        QCOMPARE(QString::fromStdString(e.what()), "'" + bad + "' is not a valid integer value");
    }
    // A failed conversion adds nothing, so the table still holds only the bootloader entry.
    QCOMPARE(link.hid.HIDDeviceCount, 1);
    QCOMPARE(link.hid.HIDDeviceList.size(), std::size_t(1));
}

void TestDeviceTable::findAndUpdateTakeTheFirstMatch()
{
    RecordingHost host;
    DeviceLink link(host);
    link.hid.InitHIDInterface();
    // 4660 and 22136 are 0x1234 and 0x5678 in decimal, so entries 1 and 2 share IDs, and entry 3
    // repeats the bootloader's IDs.
    link.hid.AddHIDDevice("4660", "22136", "first");
    link.hid.AddHIDDevice("$1234", "$5678", "second");
    link.hid.AddHIDDevice("1240", "60", "bootloader again");

    THIDInfo entry;
    // FindHIDDevice copies the earliest entry whose IDs match, so "first" wins over "second", and
    // the bootloader at 0 over its repeat at 3.
    QVERIFY(link.hid.FindHIDDevice(FakeHidDevice(0x1234, 0x5678), entry));
    QCOMPARE(entry.Info, std::string("first"));
    QVERIFY(link.hid.FindHIDDevice(FakeHidDevice(0x04D8, 0x003C), entry));
    QCOMPARE(entry.Info, std::string("Bootloader"));

    entry.InitDone = true;
    entry.Info = "renamed";
    // The copy is written back over the first entry whose IDs match, so entry 0 changes while the
    // repeat at index 3 keeps InitDone false.
    link.hid.UpdateHIDDevice(entry);
    QVERIFY(link.hid.Entry(0)->InitDone);
    QCOMPARE(link.hid.Entry(0)->Info, std::string("renamed"));
    QVERIFY(!link.hid.Entry(3)->InitDone);
}

void TestDeviceTable::noMatch()
{
    RecordingHost host;
    DeviceLink link(host);
    link.hid.InitHIDInterface();
    link.hid.AddHIDDevice("4660", "22136", "USB Tallowen");

    THIDInfo entry;
    // With no match FindHIDDevice returns false, but `entry` is still overwritten.
    QVERIFY(!link.hid.FindHIDDevice(FakeHidDevice(1, 2), entry));
    QCOMPARE(entry.Info, std::string("USB Tallowen")); // a copy of the last entry, as walked

    THIDInfo stranger;
    stranger.VID = 1;
    stranger.PID = 2;
    stranger.InitDone = true;
    // An update for IDs that are not in the table neither adds an entry nor changes any existing
    // one.
    link.hid.UpdateHIDDevice(stranger);
    QCOMPARE(link.hid.HIDDeviceCount, 2);
    QVERIFY(!link.hid.Entry(0)->InitDone);
    QVERIFY(!link.hid.Entry(1)->InitDone);
}

QTEST_APPLESS_MAIN(TestDeviceTable)
#include "tst_devicetable.moc"
