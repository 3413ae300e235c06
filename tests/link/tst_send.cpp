// Framing and HID output reports.

#include <QtTest>

#include "FakeHidDevice.h"
#include "LinkTestUtil.h"

using namespace linktest;

// Checks frame building and the HID output reports made from frames, written to a FakeHidDevice
// whose reports list holds what each write sent.
class TestSend : public QObject {
    Q_OBJECT

private slots:
    void buildPacket_data();
    void buildPacket();
    void writeReport_data();
    void writeReport();
    void targetServesOneReport();
    void failedWriteClearsTheTarget();
    void noTarget();
    void sendPacket();
    void sendPacketRefusesTooLongPayload();
    void sendCommand();
};

// A frame is FF FF, type, payload length, payload, FE, which is five bytes of overhead. A 59-byte
// payload therefore makes a 64-byte frame, and 60 bytes is refused.
void TestSend::buildPacket_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("built");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("connection request") << 0xF7 << bytes({0}) << true << bytes({0xFF, 0xFF, 0xF7, 0x01, 0x00, 0xFE});
    QTest::newRow("empty payload") << 0x3A << QByteArray() << true << bytes({0xFF, 0xFF, 0x3A, 0x00, 0xFE});
    const QByteArray p59(59, 'p');
    QTest::newRow("59 bytes: a 64-byte frame") << 0x36 << p59 << true << bytes({0xFF, 0xFF, 0x36, 59}) + p59 + bytes({0xFE});
    QTest::newRow("60 bytes refused") << 0x36 << QByteArray(60, 'p') << false << QByteArray();
    QTest::newRow("300 bytes refused") << 0x36 << QByteArray(300, 'p') << false << QByteArray();
}

void TestSend::buildPacket()
{
    QFETCH(int, type);
    QFETCH(QByteArray, payload);
    QFETCH(bool, built);
    QFETCH(QByteArray, frame);

    // The payload sits from in[1], with 0x11 in in[0] and after the payload; in is compared
    // afterwards to show that BuildPacket only reads it.
    TPacketBuffer in{};
    in.fill(0x11);
    std::copy(payload.begin(), payload.end(), in.begin() + 1);
    const TPacketBuffer inCopy = in;
    TPacketBuffer out;
    out.fill(0xAA);
    // length is both input and output: it holds the payload length going in and the frame length
    // after a build, and it is left as it was when the build is refused, with out untouched.
    int length = static_cast<int>(payload.size());

    QCOMPARE(SerialProcesses::BuildPacket(length, static_cast<std::uint8_t>(type), in, out), built);

    QVERIFY(in == inCopy);
    if (built) {
        QCOMPARE(length, static_cast<int>(frame.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), length), frame);
        QCOMPARE(out[static_cast<std::size_t>(length)], std::uint8_t(0xAA)); // bytes after the frame untouched
    } else {
        QCOMPARE(length, static_cast<int>(payload.size()));
        QVERIFY(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAA; }));
    }
}

// Each report starts with report ID 0, then up to 64 packet bytes, cut further to the report
// length minus one and padded with zeros. Count 6 in a 65-byte report gives 6 bytes and 58 zeros,
// and count 13 in a 9-byte report gives 8 bytes.
void TestSend::writeReport_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("reportLength");
    QTest::addColumn<QByteArray>("report");

    QByteArray packet;
    for (int i = 0; i < 80; ++i)
        packet.append(static_cast<char>(0x80 + i));
    QTest::newRow("connection request in a 65-byte report")
        << 6 << 65 << bytes({0, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85}) + zeros(58);
    QTest::newRow("64-byte bootloader request") << 64 << 65 << bytes({0}) + packet.left(64);
    QTest::newRow("count 70 cut to 64") << 70 << 65 << bytes({0}) + packet.left(64);
    QTest::newRow("short output report: ID and first 8 bytes") << 13 << 9 << bytes({0}) + packet.left(8);
    QTest::newRow("long output report: zero-filled") << 2 << 70 << bytes({0, 0x80, 0x81}) + zeros(67);
    QTest::newRow("report ID only") << 6 << 1 << bytes({0});
}

void TestSend::writeReport()
{
    QFETCH(int, count);
    QFETCH(int, reportLength);
    QFETCH(QByteArray, report);

    RecordingHost host;
    DeviceLink link(host);
    auto device = std::make_shared<FakeHidDevice>(1, 2, reportLength);
    TPacketBuffer packet{};
    for (int i = 0; i < 80; ++i)
        packet[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x80 + i);
    link.hid.CurrentHIDDevice = device;

    QVERIFY(link.serial.WriteHIDReport(packet, count, 0));

    QCOMPARE(device->reports.size(), std::size_t(1));
    QCOMPARE(device->reports[0], vec(report));
    // A write clears CurrentHIDDevice, so each target takes one report.
    QVERIFY(!link.hid.CurrentHIDDevice);
}

void TestSend::targetServesOneReport()
{
    RecordingHost host;
    DeviceLink link(host);
    auto device = std::make_shared<FakeHidDevice>();
    TPacketBuffer packet{};
    link.hid.CurrentHIDDevice = device;
    QVERIFY(link.serial.WriteHIDReport(packet, 6, 0));
    // The second write has no target and fails.
    QVERIFY(!link.serial.WriteHIDReport(packet, 6, 0));
    QCOMPARE(device->reports.size(), std::size_t(1));
}

void TestSend::failedWriteClearsTheTarget()
{
    RecordingHost host;
    DeviceLink link(host);
    auto device = std::make_shared<FakeHidDevice>();
    device->writeSucceeds = false;
    TPacketBuffer packet{};
    link.hid.CurrentHIDDevice = device;
    // A failed write clears the target as well.
    QVERIFY(!link.serial.WriteHIDReport(packet, 6, 0));
    QVERIFY(!link.hid.CurrentHIDDevice);
    QCOMPARE(device->reports.size(), std::size_t(1)); // tried once, not retried
}

void TestSend::noTarget()
{
    RecordingHost host;
    DeviceLink link(host);
    TPacketBuffer packet{};
    QVERIFY(!link.serial.WriteHIDReport(packet, 6, 0));
    // Without a device SendPacket fails, and neither call shows anything to the host.
    QVERIFY(!link.serial.SendPacket(nullptr, 0xF7, nullptr, 0));
    QVERIFY(!link.hid.CurrentHIDDevice);
    QVERIFY(host.calls.empty()); // nothing is shown
}

void TestSend::sendPacket()
{
    RecordingHost host;
    DeviceLink link(host);
    auto device = std::make_shared<FakeHidDevice>();
    const std::uint8_t payload[] = {0x30, 0x05};

    // SendPacket takes the device directly, frames the payload with type 0x30 and writes it as one
    // 65-byte report; the device is not left behind as the target.
    QVERIFY(link.serial.SendPacket(device, PKT_DATA_RATE, payload, 2));

    QCOMPARE(device->reports.size(), std::size_t(1));
    QCOMPARE(device->reports[0], vec(bytes({0, 0xFF, 0xFF, 0x30, 2, 0x30, 0x05, 0xFE}) + zeros(57)));
    QVERIFY(!link.hid.CurrentHIDDevice);
}

void TestSend::sendPacketRefusesTooLongPayload()
{
    RecordingHost host;
    DeviceLink link(host);
    auto device = std::make_shared<FakeHidDevice>();
    std::uint8_t payload[60] = {};

    // A 60-byte payload fails framing, so no report is written.
    QVERIFY(!link.serial.SendPacket(device, PKT_SET_CONFIG, payload, 60));

    QVERIFY(device->reports.empty());
    QVERIFY(!link.hid.CurrentHIDDevice); // nothing lingers as the next target
}

void TestSend::sendCommand()
{
    RecordingHost host;
    DeviceLink link(host);
    auto device = std::make_shared<FakeHidDevice>();
    link.hid.CurrentHIDDevice = device;

    // The command goes to the current target as a 0x1F frame with length 2 and two zero payload
    // bytes.
    link.serial.SendCommand(PKT_FLASH_DUMP, 2);

    QCOMPARE(device->reports.size(), std::size_t(1));
    QCOMPARE(device->reports[0], vec(bytes({0, 0xFF, 0xFF, 0x1F, 2, 0, 0, 0xFE}) + zeros(57)));
    QVERIFY(!link.hid.CurrentHIDDevice);
}

QTEST_APPLESS_MAIN(TestSend)
#include "tst_send.moc"
