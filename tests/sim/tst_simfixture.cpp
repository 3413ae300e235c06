// The simulated fixture's answers, streaming and download, driven through its controller.
#include <QtTest>

#include "SimRig.h"

namespace {
// A record period no test outlives: the fixture's clock stands still.
constexpr int HoldMs = 60 * 60 * 1000;
} // namespace

// Drives the simulated fixture through its controller and checks replies, streaming, recording,
// download, flash dump and restore, calibration tables and device-level commands.
class TestSimFixture : public QObject {
    Q_OBJECT
private slots:
    void listsAndIdentifiesTheFixture();
    void answersEachRequest_data();
    void answersEachRequest();
    void dataRateChangesTheStreamPeriod();
    void streamsPortAndTemperaturePackets_data();
    void streamsPortAndTemperaturePackets();
    void streamReadingsWobbleByOneCountAtMost();
    void streamsOnlyWhileRead();
    void streamNeverRunsAheadOfTheEndpoint();
    void downloadsItsRecords();
    void setConfigErasesAndRecordsOnItsOwn();
    void recordsWithoutAHost();
    void flashDumpSendsSixteenBlocks();
    void takesRestoreBlocksAndAcknowledgesEach();
    void storesCalibrationTables_data();
    void storesCalibrationTables();
    void factoryResetRestoresDefaults();
    void newSerialNumberShowsAtNextConnection();
    void enterBootloaderLeavesTheDeviceSet();
    void recordsButDoesNotAnswerTestCommands();
    void refusesWhatIsNotARequest();
    void calibratesInItsOwnTime();
    void reportsTheFlashTestAsText();
};

// One arrival and one deviceChange come before the check-out. The output report is 65 bytes,
// meaning report ID 0 plus 64 bytes, and each received report is 64 bytes with ID 0.
void TestSimFixture::listsAndIdentifiesTheFixture()
{
    SimRig rig;
    QSignalSpy arrivals(&rig.controller, &HidController::arrival);
    QSignalSpy changes(&rig.controller, &HidController::deviceChange);
    QVERIFY(rig.checkOut());
    QCOMPARE(arrivals.size(), 1);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(rig.device->vendorId(), quint16(0x1209));
    QCOMPARE(rig.device->productId(), quint16(0x5442));
    QCOMPARE(rig.device->outputReportLength(), 65);
    QVERIFY(rig.fixture->isBeingRead());

    QVERIFY(rig.send(0xF7));
    QCOMPARE(rig.fixture->writtenReports().size(), 1);
    // The fixture keeps the raw written report, which matches the request built for type 0xF7 with
    // a single zero byte.
    QCOMPARE(rig.fixture->writtenReports()[0], requestReport(0xF7, QByteArray(1, '\0')));
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.reports[0].size(), 64);
    QCOMPARE(rig.reportIds[0], quint8(0));
}

void TestSimFixture::answersEachRequest_data()
{
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("replyType");
    QTest::addColumn<QByteArray>("replyPayload");

    const QByteArray zero(1, '\0');
    const QByteArray combo = "Tallowen Combo";
    const QByteArray rack = "Tallowen Rack";
    QTest::newRow("connect combo") << combo << 0xF7 << zero << 0xF7 << QByteArray("\0Tallowen Combo", 15);
    QTest::newRow("connect rack") << rack << 0xF7 << zero << 0xF7 << QByteArray("\0Tallowen Rack", 14);
    QTest::newRow("serial") << combo << 0xF5 << zero << 0xF5 << QByteArray("QX090001");
    QTest::newRow("firmware") << combo << 0xF4 << zero << 0xF4 << simBytes({1, 10});
    QTest::newRow("api level") << combo << 0xF3 << zero << 0xF3 << simBytes({2, 1});
    QTest::newRow("data rate 5 s") << combo << 0x30 << simBytes({5, 0, 0}) << 0x30 << simBytes({5, 0, 0});
    // An unknown data rate code such as 9 is answered as code 3, and an unknown scale such as 7 as
    // 0.
    QTest::newRow("data rate unknown") << combo << 0x30 << simBytes({9, 0, 0}) << 0x30 << simBytes({3, 0, 0});
    QTest::newRow("scale 1 A") << combo << 0x35 << simBytes({2}) << 0x35 << simBytes({2});
    QTest::newRow("scale unknown") << combo << 0x35 << simBytes({7}) << 0x35 << simBytes({0});
    QTest::newRow("calibrate") << combo << 0x3A << zero << 0x3A << zero;
    // Calibration tables come back as big-endian words, one per port: four for the combo and six
    // for the rack.
    QTest::newRow("cal table current, 4 ports")
        << combo << 0x3B << simBytes({0}) << 0x3B << simBytes({0x10, 0x01, 0x10, 0x11, 0x10, 0x21, 0x10, 0x31});
    QTest::newRow("cal table 8x, 6 ports")
        << rack << 0x3B << simBytes({3}) << 0x3B
        << simBytes({0x40, 0x01, 0x40, 0x11, 0x40, 0x21, 0x40, 0x31, 0x40, 0x41, 0x40, 0x51});
    // Reading the config gives an 11-byte payload: the stand-alone code first, then zeros here.
    QTest::newRow("get config") << combo << 0x37 << zero << 0x37 << simBytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

void TestSimFixture::answersEachRequest()
{
    QFETCH(QByteArray, board);
    QFETCH(int, type);
    QFETCH(QByteArray, payload);
    QFETCH(int, replyType);
    QFETCH(QByteArray, replyPayload);

    SimRig rig(quietConfig(board));
    QVERIFY(rig.checkOut());
    QVERIFY(rig.send(quint8(type), payload));
    QVERIFY(rig.waitFrames(1));
    const QList<RxFrame> frames = rig.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(int(frames[0].type), replyType);
    QCOMPARE(frames[0].payload, replyPayload);
    // One frame per report, zero-filled behind it.
    QCOMPARE(rig.reports.size(), 1);
    // A frame is its payload plus 5 bytes of start, type, length and end. The rest of the 64-byte
    // report is zero: for the 2-byte API level reply, bytes 7 to 63, which is 57 zeros.
    QCOMPARE(rig.reports[0].mid(5 + replyPayload.size()), QByteArray(59 - replyPayload.size(), '\0'));
}

void TestSimFixture::dataRateChangesTheStreamPeriod()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // The default period is 1000 ms. Code 1 gives 200 ms and code 8 gives 60000 ms, and the period
    // follows the code once the request is handled.
    QCOMPARE(rig.fixture->streamPeriodMs(), 1000);
    QVERIFY(rig.send(0x30, simBytes({1, 0, 0})));
    QTRY_COMPARE(rig.fixture->dataRateCode(), quint8(1));
    QCOMPARE(rig.fixture->streamPeriodMs(), 200);
    QVERIFY(rig.send(0x30, simBytes({8, 0, 0})));
    QTRY_COMPARE(rig.fixture->streamPeriodMs(), 60000);
}

void TestSimFixture::streamsPortAndTemperaturePackets_data()
{
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<int>("ports");
    QTest::newRow("combo") << QByteArray("Tallowen Combo") << 4;
    QTest::newRow("rack") << QByteArray("Tallowen Rack") << 6;
}

// Gives each port distinct readings, then checks eight periods of volts, amps and temperature
// frames against them.
void TestSimFixture::streamsPortAndTemperaturePackets()
{
    QFETCH(QByteArray, board);
    QFETCH(int, ports);

    SimFixture::Config c = quietConfig(board);
    c.streaming = true;
    c.periodOverrideMs = 2;
    for (int i = 0; i < 6; ++i)
        c.readings[std::size_t(i)] = {quint16(0x0A00 + i), quint16(0x0300 + i), quint16(100 + i)};
    SimRig rig(c);
    QVERIFY(rig.checkOut());
    QVERIFY(rig.waitFrames(3 * 8));

    const RxStream rx(rig.reports);
    for (int period = 0; period < 8; ++period) {
        const RxFrame& volts = rx.frames[3 * period];
        const RxFrame& amps = rx.frames[3 * period + 1];
        const RxFrame& temps = rx.frames[3 * period + 2];
        QCOMPARE(volts.type, quint8(0x33));
        QCOMPARE(amps.type, quint8(0x33));
        QCOMPARE(temps.type, quint8(0x34));
        const QList<quint16> v = wordsOf(volts.payload), a = wordsOf(amps.payload), t = wordsOf(temps.payload);
        QCOMPARE(v.size(), ports);
        QCOMPARE(a.size(), ports);
        QCOMPARE(t.size(), ports);
        for (int i = 0; i < ports; ++i) {
            // Port 0's volts and temperature words carry the 0x8000 bit, and amps never do.
            QCOMPARE(v[i], quint16((i == 0 ? 0x8000 : 0) | (0x0A00 + i)));
            QCOMPARE(a[i], quint16(0x0300 + i));
            QCOMPARE(t[i], quint16((i == 0 ? 0x8000 : 0) | (100 + i)));
        }
    }
    // The eighth period sends a text line between its packets, outside any frame, in a
    // report of its own.
    int textReport = -1;
    for (int r = 0; r < rig.reports.size() && textReport < 0; ++r)
        if (rig.reports[r].startsWith("Tallowen ok\r\n"))
            textReport = r;
    // The text report sits right after the report holding frame 22, the eighth period's amps, and
    // right before frame 23, its temperatures.
    QCOMPARE(textReport, rx.frames[22].report + 1);
    QCOMPARE(rx.frames[23].report, textReport + 1);
}

// Calls the word builders directly for ticks 0 to 5, with no rig. Port 0's volts are set to 0x0FFF
// and its temperature to 0x01FF, so any upward wobble would leave the checked range.
void TestSimFixture::streamReadingsWobbleByOneCountAtMost()
{
    SimFixture::Config c;
    c.readings[0] = {0x0FFF, 0, 0x01FF}; // the wobble must stay inside the converter's range
    SimFixture fixture(c);
    for (quint32 tick = 0; tick < 6; ++tick) {
        const QList<quint16> v = wordsOf(fixture.voltsWords(tick));
        const QList<quint16> a = wordsOf(fixture.ampsWords(tick));
        const QList<quint16> t = wordsOf(fixture.temperatureWords(tick));
        QVERIFY(v[0] & 0x8000);
        // With the flag bit masked off, the volts may only drop by one count from 0x0FFF.
        QVERIFY((v[0] & 0x0FFF) >= 0x0FFE);
        // Amps set to 0 may only rise, to at most 1.
        QVERIFY(a[0] <= 1);
        QVERIFY(t[0] & 0x8000);
        QVERIFY((t[0] & 0x7FFF) >= 0x01FE && (t[0] & 0x7FFF) <= 0x01FF);
        // Ports 1 to 3 keep their configured volts within one count.
        for (int i = 1; i < 4; ++i)
            QVERIFY(qAbs(int(v[i]) - int(c.readings[std::size_t(i)].volts)) <= 1);
    }
}

void TestSimFixture::streamsOnlyWhileRead()
{
    SimFixture::Config c = quietConfig();
    c.streaming = true;
    c.periodOverrideMs = 2;
    SimRig rig(c);
    QVERIFY(rig.checkOut());
    QVERIFY(rig.waitFrames(3));
    // Checking in stops the fixture's reads, and checking out starts them again.
    rig.controller.checkIn(rig.device);
    QVERIFY(!rig.fixture->isBeingRead());
    QVERIFY(rig.checkOut());
    QVERIFY(rig.fixture->isBeingRead());
}

void TestSimFixture::streamNeverRunsAheadOfTheEndpoint()
{
    // A period of 1 ms comes round before the last period's reports have all gone out.
    SimFixture::Config c = quietConfig();
    c.streaming = true;
    c.periodOverrideMs = 1;
    c.textLineEvery = 2; // every other period has a fourth report
    SimRig rig(c);
    // A 0 ms timer samples pendingReports on every pass of the event loop and keeps the largest
    // value seen.
    QVERIFY(rig.checkOut());
    int mostWaiting = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { mostWaiting = qMax(mostWaiting, rig.fixture->pendingReports()); });
    sample.start(0);
    // A plain event loop, as the program runs.
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    sample.stop();

    // Never more than one period waits: the periods that found the endpoint busy were skipped.
    QVERIFY2(mostWaiting <= 4, QByteArray::number(mostWaiting).constData());
    QVERIFY2(rig.fixture->peakQueuedReports() <= 4, QByteArray::number(rig.fixture->peakQueuedReports()).constData());
    QVERIFY(rig.fixture->skippedPeriods() > 0);
    // After streaming stops, both the fixture queue and the controller drain before the frames are
    // counted.
    rig.fixture->setStreaming(false);
    QTRY_COMPARE(rig.fixture->pendingReports(), 0);
    QTRY_COMPARE(rig.controller.reportsInFlight(), 0);
    // What was sent is whole periods, in order.
    const QList<RxFrame> f = rig.frames();
    // At least 20 periods went out in 400 ms, and the frame count divisible by 3 shows no period
    // was sent in part.
    QVERIFY(f.size() >= 3 * 20);
    QCOMPARE(f.size() % 3, 0);
    for (int i = 0; i < f.size(); ++i)
        QCOMPARE(f[i].type, quint8(i % 3 == 2 ? 0x34 : 0x33));
}

void TestSimFixture::downloadsItsRecords()
{
    // Five record sets on the rack, so each record carries six port words.
    SimFixture::Config c = quietConfig("Tallowen Rack");
    c.recordSets = 5;
    SimRig rig(c);
    QVERIFY(rig.checkOut());
    QVERIFY(rig.send(0x38));
    // Start, two markers (sets 0 and 4), three records per set, end.
    const int expected = 1 + 2 + 15 + 1;
    QVERIFY(rig.waitFrames(expected));
    const QList<RxFrame> f = rig.frames();
    QCOMPARE(f.size(), expected);
    QCOMPARE(f.first().type, quint8(0x39));
    QCOMPARE(f.first().payload, simBytes({1}));
    QCOMPARE(f.last().type, quint8(0x39));
    QCOMPARE(f.last().payload, simBytes({2}));

    QList<int> kinds;
    for (int i = 1; i < f.size() - 1; ++i) {
        QCOMPARE(f[i].type, quint8(0x38));
        const int kind = quint8(f[i].payload[0]);
        kinds.append(kind);
        // Kind 0 is a marker with a 9-byte payload. Kinds 1, 2 and 3 hold six words after the kind
        // byte, with the 0x8000 bit set on port 0 except in kind 2.
        if (kind == 0) {
            QCOMPARE(f[i].payload.size(), 9);
            continue;
        }
        const QList<quint16> w = wordsOf(f[i].payload, 1);
        QCOMPARE(w.size(), 6);
        QCOMPARE(bool(w[0] & 0x8000), kind != 2);
    }
    QCOMPARE(kinds, (QList<int>{0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 1, 2, 3}));
}

void TestSimFixture::setConfigErasesAndRecordsOnItsOwn()
{
    SimFixture::Config c = quietConfig();
    c.recordSets = 7;
    SimRig rig(c);
    QVERIFY(rig.checkOut());
    QCOMPARE(rig.fixture->recordMemory().setCount(), 7u);

    // Recording runs on the fixture's own clock; a period longer than the test holds it
    // while the erase is checked.
    rig.fixture->setRecordPeriodOverrideMs(HoldMs);
    // First byte 1 sets stand-alone code 1. The fixture starts recording and erases its record
    // memory, so setCount drops from 7 to 0.
    QVERIFY(rig.send(0x36, simBytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    QTRY_VERIFY(rig.fixture->isRecording());
    QCOMPARE(rig.fixture->standAloneCode(), quint8(1));
    QCOMPARE(rig.fixture->recordMemory().setCount(), 0u);

    // A 2 ms period quickly records at least three sets, then the clock is held again so the
    // counts stay put for the reply.
    rig.fixture->setRecordPeriodOverrideMs(2);
    QTRY_VERIFY(rig.fixture->recordMemory().setCount() >= 3);
    rig.fixture->setRecordPeriodOverrideMs(HoldMs);
    const quint32 sets = rig.fixture->recordMemory().setCount();
    const quint32 pointer = rig.fixture->recordMemory().pointer();
    QVERIFY(pointer > 0);

    QVERIFY(rig.send(0x37));
    QVERIFY(rig.waitFrames(1));
    const RxFrame reply = rig.frames().last();
    QCOMPARE(reply.type, quint8(0x37));
    QCOMPARE(reply.payload.size(), 11);
    QCOMPARE(quint8(reply.payload[0]), quint8(1));
    // The words start at payload byte 3. Words 0 and 1 are the set count, high half first, and
    // words 2 and 3 are the record pointer.
    const QList<quint16> w = wordsOf(reply.payload, 3);
    QCOMPARE((quint32(w[0]) << 16) | w[1], sets);
    QCOMPARE((quint32(w[2]) << 16) | w[3], pointer);
}

void TestSimFixture::recordsWithoutAHost()
{
    SimRig rig; // not streaming: the host reads nothing but replies
    QVERIFY(rig.checkOut());
    rig.fixture->setRecordPeriodOverrideMs(20);
    QVERIFY(rig.send(0x36, simBytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    QTRY_VERIFY(rig.fixture->isRecording());

    // Pulled out, it goes on recording on its own.
    rig.fixture->unplugNow();
    const quint32 atUnplug = rig.fixture->recordMemory().setCount();
    QTRY_VERIFY(rig.fixture->recordMemory().setCount() >= atUnplug + 3);
    QVERIFY(!rig.fixture->isPlugged());

    rig.fixture->plugBackIn();
    QVERIFY(rig.checkOut());
    rig.fixture->setRecordPeriodOverrideMs(HoldMs); // so the download can be counted
    const int sets = int(rig.fixture->recordMemory().setCount());
    QVERIFY(rig.send(0x38));
    // Start, a marker every four sets, three records per set, end.
    const int expected = 1 + (sets + 3) / 4 + 3 * sets + 1;
    QVERIFY(rig.waitFrames(expected));
    const QList<RxFrame> f = rig.frames();
    QCOMPARE(f.size(), expected);
    QCOMPARE(f.last().payload, simBytes({2}));
    int volts = 0;
    for (const RxFrame& frame : f)
        volts += frame.type == 0x38 && frame.payload.startsWith('\x01');
    QCOMPARE(volts, sets);
}

void TestSimFixture::flashDumpSendsSixteenBlocks()
{
    SimFixture::Config c = quietConfig();
    // Config memory is filled with 255 down to 0, so each of the 16 dumped blocks is distinct and
    // their order shows.
    for (int i = 0; i < 256; ++i)
        c.configMemory.append(char(255 - i));
    SimRig rig(c);
    QVERIFY(rig.checkOut());
    QVERIFY(rig.send(0x1F, simBytes({0, 0})));
    QVERIFY(rig.waitFrames(16));
    const QList<RxFrame> f = rig.frames();
    QCOMPARE(f.size(), 16);
    QByteArray dumped;
    for (const RxFrame& frame : f) {
        QCOMPARE(frame.type, quint8(0x1F));
        QCOMPARE(frame.payload.size(), 16);
        dumped += frame.payload;
    }
    QCOMPARE(dumped, c.configMemory);
}

void TestSimFixture::takesRestoreBlocksAndAcknowledgesEach()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    const QByteArray before = rig.fixture->configMemory();
    QByteArray restored;
    // Each block 0x80 + b carries 16 bytes and is acknowledged with 0xF0 and its own type as
    // payload. The 16 blocks replace all 256 bytes of config memory.
    for (int b = 0; b < 16; ++b) {
        const QByteArray block(16, char(0xA0 + b));
        restored += block;
        QVERIFY(rig.send(quint8(0x80 + b), block));
        QVERIFY(rig.waitFrames(b + 1));
        QCOMPARE(rig.frames().last().type, quint8(0xF0));
        QCOMPARE(rig.frames().last().payload, QByteArray(1, char(0x80 + b)));
    }
    QCOMPARE(rig.fixture->configMemory(), restored);
    QCOMPARE(rig.fixture->configBlocksTaken().size(), 16);
    QVERIFY(before != restored);

    // A block of another length is refused and changes nothing.
    QVERIFY(rig.send(0x83, QByteArray(15, 'x')));
    QVERIFY(rig.waitFrames(17));
    QCOMPARE(rig.frames().last().type, quint8(0xF1));
    QCOMPARE(rig.fixture->configMemory(), restored);
}

void TestSimFixture::storesCalibrationTables_data()
{
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("table");
    // The table column is the one read back after the store. An empty stored list means every
    // table must be unchanged.
    QTest::addColumn<QList<quint16>>("stored"); // empty: nothing may change

    // Eight words are sent, but the combo's table holds four, so only the first four are read
    // back.
    QTest::newRow("current, eight words")
        << QByteArray("Tallowen Combo")
        << simBytes({0x12, 0x34, 0, 5, 0xFF, 0xFF, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}) << 0
        << QList<quint16>{0x1234, 5, 0xFFFF, 0};
    QTest::newRow("factory 4x, four ports")
        << QByteArray("Tallowen Combo") << simBytes({0x20, 0, 1, 0, 2, 0, 3, 0, 4}) << 2
        << QList<quint16>{1, 2, 3, 4};
    QTest::newRow("factory 8x, six ports")
        << QByteArray("Tallowen Rack") << simBytes({0x30, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}) << 3
        << QList<quint16>{1, 2, 3, 4, 5, 6};
    // Rejected stores: one whose first byte is not a known form, and a 9-byte form sent to the
    // six-port rack.
    QTest::newRow("factory code unknown")
        << QByteArray("Tallowen Combo") << simBytes({0x40, 0, 1, 0, 2, 0, 3, 0, 4}) << 0 << QList<quint16>{};
    QTest::newRow("factory form of the wrong length")
        << QByteArray("Tallowen Rack") << simBytes({0x10, 0, 1, 0, 2, 0, 3, 0, 4}) << 1 << QList<quint16>{};
}

void TestSimFixture::storesCalibrationTables()
{
    QFETCH(QByteArray, board);
    QFETCH(QByteArray, payload);
    QFETCH(int, table);
    QFETCH(QList<quint16>, stored);

    SimRig rig(quietConfig(board));
    QVERIFY(rig.checkOut());
    std::array<SimFixture::CalTable, 4> before;
    for (int t = 0; t < 4; ++t)
        before[std::size_t(t)] = rig.fixture->calTable(t);

    QVERIFY(rig.send(0x3C, payload));
    // Requests are handled in order, so this reply also shows the store has been processed.
    QVERIFY(rig.send(0x3B, simBytes({table}))); // answered only after the store was handled
    QVERIFY(rig.waitFrames(1));
    const QList<RxFrame> f = rig.frames();
    QCOMPARE(f.size(), 1);
    if (stored.isEmpty()) {
        for (int t = 0; t < 4; ++t)
            QCOMPARE(rig.fixture->calTable(t), before[std::size_t(t)]);
        return;
    }
    QCOMPARE(wordsOf(f[0].payload), stored);
}

void TestSimFixture::factoryResetRestoresDefaults()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // Changes data rate, scale, calibration, stand-alone code and serial. Waiting for four frames
    // makes the data rate check below see the settings in place before the reset.
    QVERIFY(rig.send(0x30, simBytes({6, 0, 0})));
    QVERIFY(rig.send(0x35, simBytes({1})));
    QVERIFY(rig.send(0x3A, simBytes({2})));
    QVERIFY(rig.send(0x36, simBytes({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    QVERIFY(rig.send(0xF6, "QX099999"));
    QVERIFY(rig.send(0xF7));
    QVERIFY(rig.waitFrames(4));
    QCOMPARE(rig.fixture->dataRateCode(), quint8(6));
    QVERIFY(rig.fixture->calTable(0) != SimFixture::Config::defaultCalTables()[0]);

    // The reset puts back data rate 3, scale 0, stand-alone code 3, no recording and the default
    // calibration tables, but keeps the newly written serial number.
    QVERIFY(rig.send(0xEF));
    QTRY_COMPARE(rig.fixture->dataRateCode(), quint8(3));
    QCOMPARE(rig.fixture->currentScale(), quint8(0));
    QCOMPARE(rig.fixture->standAloneCode(), quint8(3));
    QVERIFY(!rig.fixture->isRecording());
    QCOMPARE(rig.fixture->calTable(0), SimFixture::Config::defaultCalTables()[0]);
    QCOMPARE(rig.fixture->serialNumber(), QByteArray("QX099999"));
}

void TestSimFixture::newSerialNumberShowsAtNextConnection()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    QVERIFY(rig.send(0xF6, "QX090042"));
    QVERIFY(rig.send(0xF5));
    QVERIFY(rig.send(0xF7));
    QVERIFY(rig.send(0xF5));
    QVERIFY(rig.waitFrames(3));
    const QList<RxFrame> f = rig.frames();
    // The first serial reply still gives the old number; the new one shows only after the connect
    // request.
    QCOMPARE(f[0].payload, QByteArray("QX090001"));
    QCOMPARE(f[1].type, quint8(0xF7));
    QCOMPARE(f[2].payload, QByteArray("QX090042"));
}

void TestSimFixture::enterBootloaderLeavesTheDeviceSet()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    QSignalSpy entered(rig.fixture.get(), &SimFixture::enteredBootloader);
    QSignalSpy unplugs(&rig.controller, &HidController::deviceUnplug);
    // Entering the bootloader emits enteredBootloader and drops the device. The unplug carries the
    // checked-out device, and a later write fails and is counted.
    QVERIFY(rig.send(0xEC));
    QTRY_COMPARE(unplugs.size(), 1);
    QCOMPARE(entered.size(), 1);
    QCOMPARE(unplugs[0][0].value<HidDeviceRef>(), rig.device);
    QCOMPARE(rig.controller.deviceCount(), 0);
    QVERIFY(!rig.controller.isCheckedOut(rig.device));
    QVERIFY(!rig.send(0xF7));
    QCOMPARE(rig.fixture->failedWrites(), 1);
}

void TestSimFixture::recordsButDoesNotAnswerTestCommands()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // These four test types are recorded as requests but get no frame back.
    for (quint8 type : {quint8(0x1E), quint8(0xFB), quint8(0xFC), quint8(0xFD)})
        QVERIFY(rig.send(type));
    QVERIFY(rig.send(0xF3)); // requests are handled in order: its reply comes after the others'
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.frames().size(), 1);
    QCOMPARE(rig.frames()[0].type, quint8(0xF3));
    QCOMPARE(rig.fixture->requests().size(), 5);
    // Requests are logged in arrival order, so 0xFB is second.
    QCOMPARE(rig.fixture->requests()[1].type, quint8(0xFB));
}

void TestSimFixture::refusesWhatIsNotARequest()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    QByteArray noEnd = requestReport(0xF7, QByteArray(1, '\0'));
    // Clearing byte 6, the end byte, and byte 2, a start byte, leaves writes that succeed but are
    // counted as malformed and not logged as requests.
    noEnd[6] = 0; // the end byte
    QByteArray noStart = requestReport(0xF7, QByteArray(1, '\0'));
    noStart[2] = 0x00;
    for (const QByteArray& r : {noEnd, noStart})
        QVERIFY(rig.fixture->write(reinterpret_cast<const std::uint8_t*>(r.constData()), 65));
    // Wrong length or report ID: the write itself fails.
    QVERIFY(!rig.fixture->write(reinterpret_cast<const std::uint8_t*>(noEnd.constData()), 64));
    QByteArray otherId = requestReport(0xF7, QByteArray(1, '\0'));
    otherId[0] = 1;
    QVERIFY(!rig.fixture->write(reinterpret_cast<const std::uint8_t*>(otherId.constData()), 65));
    QCOMPARE(rig.fixture->failedWrites(), 2);

    QVERIFY(rig.send(0xF3));
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.frames().size(), 1);
    QCOMPARE(rig.fixture->malformedRequests(), 2);
    QCOMPARE(rig.fixture->requests().size(), 1);
}

void TestSimFixture::calibratesInItsOwnTime()
{
    SimFixture::Config c = quietConfig();
    // With a 150 ms calibration, a table read sent after the 0x3A request is answered before it.
    // The 0x3A reply comes once calibration ends.
    c.calibrateMs = 150;
    SimRig rig(c);
    QVERIFY(rig.checkOut());
    QVERIFY(rig.send(0x3A, simBytes({1})));
    QVERIFY(rig.send(0x3B, simBytes({0}))); // answered while it still calibrates
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.frames()[0].type, quint8(0x3B));
    // While calibrating, table 0 reads these words.
    QCOMPARE(wordsOf(rig.frames()[0].payload), (QList<quint16>{0x0500, 0x0507, 0x050E, 0x0515}));
    QVERIFY(rig.waitFrames(2));
    QCOMPARE(rig.frames()[1].type, quint8(0x3A));
    // Without the delay it answers at once, ahead of a reply held back.
    rig.fixture->setCalibrateMs(0);
    rig.fixture->setLateReply(0x3B, 100);
    QVERIFY(rig.send(0x3B, simBytes({0})));
    QVERIFY(rig.send(0x3A, simBytes({2})));
    QVERIFY(rig.waitFrames(4));
    QCOMPARE(rig.frames()[2].type, quint8(0x3A));
    QCOMPARE(rig.frames()[3].type, quint8(0x3B));
}

void TestSimFixture::reportsTheFlashTestAsText()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // Two flash test requests answer in text outside any frame. The 0xF3 sent last marks that both
    // have been handled.
    QVERIFY(rig.send(0x1E, simBytes({0})));
    QVERIFY(rig.send(0x1E, simBytes({1})));
    QVERIFY(rig.send(0xF3));
    QVERIFY(rig.waitFrames(1));
    // Zero padding is removed so that only the two text lines remain.
    QCOMPARE(RxStream(rig.reports).outside.replace('\0', ""),
             QByteArray("Flash test PIC passed\r\nFlash test SST passed\r\n"));
}

QTEST_GUILESS_MAIN(TestSimFixture)
#include "tst_simfixture.moc"
