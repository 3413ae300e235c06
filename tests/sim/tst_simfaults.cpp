// The simulated fixture's fault hooks and the device-set events of its controller.
#include <QtTest>

#include "SimRig.h"

class TestSimFaults : public QObject {
    Q_OBJECT
private slots:
    // Marks request type 0xF5 silent, checks that no reply comes for it while a later 0xF3 is
    // still answered, then turns silence off again.
    void silentRequestGetsNoReply();
    void losesTheNextReplies();
    void lateReplyWaitsItsDelay();
    void lateReplyDoesNotHoldUpTheStream();
    void truncatesTheNextReply_data();
    void truncatesTheNextReply();
    void reportsAnUnknownBoardName();
    void splitsAFrameAcrossTwoReports_data();
    void splitsAFrameAcrossTwoReports();
    void packsSeveralFramesIntoOneReport();
    void injectsJunkBeforeTheNextFrame();
    void unplugsWhenARequestArrives();
    void cutsOrLeavesDuringTheNextDump_data();
    void cutsOrLeavesDuringTheNextDump();
    void withholdsARestoreAcknowledge();
    void unplugsAndPlugsBackIn();
    void passesFollowEachChangeInOrder();
    void dropsReportsWhileNotCheckedOut();
    void dropsAReportInFlightAcrossACheckIn();
};

// The 0xF3 reply is the only frame, so the 0xF5 request was taken but never answered; once silence
// is cleared, the next 0xF5 reply lands as frame 1.
void TestSimFaults::silentRequestGetsNoReply()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    rig.fixture->setSilent(0xF5);
    QVERIFY(rig.send(0xF5));
    QVERIFY(rig.send(0xF3));
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.frames().size(), 1);
    QCOMPARE(rig.frames()[0].type, quint8(0xF3));

    rig.fixture->setSilent(0xF5, false);
    QVERIFY(rig.send(0xF5));
    QVERIFY(rig.waitFrames(2));
    QCOMPARE(rig.frames()[1].type, quint8(0xF5));
}

void TestSimFaults::losesTheNextReplies()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // The next two replies are dropped, whatever their type. Here they are the 0xF7 and 0xF5
    // answers, so only 0xF4 and 0xF3 reach the host.
    rig.fixture->loseNextReplies(2);
    QVERIFY(rig.send(0xF7));
    QVERIFY(rig.send(0xF5));
    QVERIFY(rig.send(0xF4));
    QVERIFY(rig.send(0xF3));
    QVERIFY(rig.waitFrames(2));
    const QList<RxFrame> f = rig.frames();
    QCOMPARE(f.size(), 2);
    QCOMPARE(f[0].type, quint8(0xF4));
    QCOMPARE(f[1].type, quint8(0xF3));
    // All four requests were still received; only their replies were lost.
    QCOMPARE(rig.fixture->requests().size(), 4);
}

void TestSimFaults::lateReplyWaitsItsDelay()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // The delay is ten minutes, far past any test, so the reply stays queued inside the fixture.
    rig.fixture->setLateReply(0xF7, 10 * 60 * 1000);
    QVERIFY(rig.send(0xF7));
    // pendingReports counts the held reply, which proves it was built and is waiting, not dropped.
    QTRY_COMPARE(rig.fixture->pendingReports(), 1);
    QTest::qWait(20);
    QVERIFY(rig.reports.isEmpty());

    // A reply that is late, but not that late, still comes.
    SimRig other;
    QVERIFY(other.checkOut());
    other.fixture->setLateReply(0xF7, 30);
    QVERIFY(other.send(0xF7));
    QVERIFY(other.waitFrames(1));
    QCOMPARE(other.frames()[0].type, quint8(0xF7));
}

// Streams every 2 ms with no text lines, holds a 0xF3 reply back for 100 ms, and checks that
// stream packets keep flowing past it.
void TestSimFaults::lateReplyDoesNotHoldUpTheStream()
{
    SimFixture::Config c = quietConfig();
    c.streaming = true;
    c.periodOverrideMs = 2;
    c.textLineEvery = 0;
    SimRig rig(c);
    QVERIFY(rig.checkOut());
    // Three frames make one whole stream period, so streaming is known to be running before the
    // fault is set.
    QVERIFY(rig.waitFrames(3));
    rig.fixture->setLateReply(0xF3, 100);
    // Where the first report made after the request will stand among those received.
    int firstAfterRequest = -1;
    // At the moment the request lands, reports already received, plus those in the controller,
    // plus those queued in the fixture, give the index the next new report will take. For example,
    // 10 received, 1 in flight and 2 pending puts it at index 13.
    QObject::connect(rig.fixture.get(), &SimFixture::requestReceived, &rig.controller, [&] {
        firstAfterRequest =
            int(rig.reports.size()) + rig.controller.reportsInFlight() + rig.fixture->pendingReports();
    });
    QVERIFY(rig.send(0xF3));
    // Returns the index of the report that carries the 0xF3 frame, or -1 while it has not arrived.
    const auto late = [&] {
        const QList<RxFrame> f = rig.frames();
        const auto it = std::find_if(f.begin(), f.end(), [](const RxFrame& x) { return x.type == 0xF3; });
        return it == f.end() ? -1 : it->report;
    };
    QTRY_VERIFY(late() >= 0);
    QVERIFY(firstAfterRequest >= 0);
    // The held reply is still a whole frame: two 0xFF start bytes, the type, length 2, payload {2,
    // 1}, and the 0xFE end byte.
    QCOMPARE(rig.reports[late()].left(7), simBytes({0xFF, 0xFF, 0xF3, 2, 2, 1, 0xFE}));
    // At least one whole stream period went out while the answer was held back.
    int streamed = 0;
    // Counts the 0x33 and 0x34 stream frames that arrived after the request and before the held
    // reply. Three of them are one period of volts, amps and temperatures.
    for (const RxFrame& f : rig.frames())
        streamed += f.report >= firstAfterRequest && f.report < late() && (f.type == 0x33 || f.type == 0x34);
    QVERIFY2(streamed >= 3, qPrintable(QString::number(streamed)));
}

// Byte counts to keep from the 20-byte connect reply, which is two start bytes, type, length, a
// 15-byte payload and the end byte. The value 4 keeps only that header, 19 drops just the end
// byte, and 30 is longer than the frame, so nothing is cut.
void TestSimFaults::truncatesTheNextReply_data()
{
    QTest::addColumn<int>("bytes");
    QTest::newRow("first start byte") << 1;
    QTest::newRow("header") << 4;
    QTest::newRow("inside the name") << 10;
    QTest::newRow("all but the end byte") << 19;
    QTest::newRow("more than the frame") << 30;
}

void TestSimFaults::truncatesTheNextReply()
{
    QFETCH(int, bytes);
    SimRig rig;
    QVERIFY(rig.checkOut());
    rig.fixture->truncateNextReply(bytes);
    QVERIFY(rig.send(0xF7));
    QTRY_COMPARE(rig.reports.size(), 1);
    const QByteArray frame = simEncodeFrame(0xF7, QByteArray("\0Tallowen Combo", 15));
    QByteArray expected = frame.left(bytes);
    // The cut reply still fills a 64-byte report, with zeros behind whatever bytes were kept.
    expected.append(QByteArray(64 - expected.size(), '\0'));
    QCOMPARE(rig.reports[0], expected);

    // Only the next reply is cut.
    QVERIFY(rig.send(0xF7));
    QTRY_COMPARE(rig.reports.size(), 2);
    QVERIFY(rig.reports[1].startsWith(frame));
}

void TestSimFaults::reportsAnUnknownBoardName()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    rig.fixture->setBoardName("tallowen combo");
    QVERIFY(rig.send(0xF7));
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.frames()[0].payload, QByteArray("\0tallowen combo", 15));
}

void TestSimFaults::splitsAFrameAcrossTwoReports_data()
{
    QTest::addColumn<int>("offset");
    QTest::newRow("after the first start byte") << 1;
    QTest::newRow("after type and length") << 4;
    QTest::newRow("before the end byte") << 6;
}

void TestSimFaults::splitsAFrameAcrossTwoReports()
{
    // Offsets 1, 4 and 6 break the 7-byte 0xF4 frame after the first start byte, after type and
    // length, and before the end byte.
    QFETCH(int, offset);
    SimRig rig;
    QVERIFY(rig.checkOut());
    rig.fixture->packer().splitNextFrame(offset);
    QVERIFY(rig.send(0xF4));
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.reports.size(), 2);

    const QByteArray frame = simBytes({0xFF, 0xFF, 0xF4, 2, 1, 10, 0xFE});
    // The first part of the frame sits at the end of report 0, behind 64 - offset zero bytes.
    // Report 1 starts with the rest of the frame.
    QCOMPARE(rig.reports[0].right(offset), frame.left(offset));
    QCOMPARE(rig.reports[0].left(64 - offset), QByteArray(64 - offset, '\0'));
    QVERIFY(rig.reports[1].startsWith(frame.mid(offset)));

    // Only the next frame is split.
    QVERIFY(rig.send(0xF4));
    QVERIFY(rig.waitFrames(2));
    QCOMPARE(rig.reports.size(), 3);
    QVERIFY(rig.reports[2].startsWith(frame));
}

void TestSimFaults::packsSeveralFramesIntoOneReport()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // With packing on, frames share reports instead of each getting one.
    rig.fixture->packer().setPackFrames(true);
    QVERIFY(rig.send(0x1F, simBytes({0, 0})));
    QVERIFY(rig.waitFrames(16));
    // 21-byte frames: three fit one report, and none is cut.
    QCOMPARE(rig.reports.size(), 6);
    const QList<RxFrame> f = rig.frames();
    for (int i = 0; i < 16; ++i)
        QCOMPARE(f[i].report, i / 3);
    // The first dump block is the first 16 bytes of config memory, framed as 0x1F.
    QCOMPARE(rig.reports[0].mid(0, 21), simEncodeFrame(0x1F, rig.fixture->configMemory().left(16)));
}

void TestSimFaults::injectsJunkBeforeTheNextFrame()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // The junk mixes out-of-range bytes with plain text and contains no 0xFF start byte.
    const QByteArray junk = QByteArray("\x01\x7F\x80", 3) + "stray text";
    rig.fixture->packer().injectBeforeNextFrame(junk);
    QVERIFY(rig.send(0xF3));
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.reports.size(), 1);
    // The junk comes first in the same report, and the 0xF3 frame follows it directly. The parser
    // still pulls the frame's {2, 1} payload out.
    QVERIFY(rig.reports[0].startsWith(junk + simBytes({0xFF, 0xFF, 0xF3, 2, 2, 1, 0xFE})));
    QCOMPARE(rig.frames()[0].payload, simBytes({2, 1}));
}

void TestSimFaults::unplugsWhenARequestArrives()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // The fixture unplugs itself when a 0xF5 request arrives, and the controller reports the
    // unplug.
    rig.fixture->unplugOnRequest(0xF5);
    QSignalSpy unplugs(&rig.controller, &HidController::deviceUnplug);
    QVERIFY(rig.send(0xF5));
    QTRY_COMPARE(unplugs.size(), 1);
    QVERIFY(!rig.fixture->isPlugged());
    QCOMPARE(rig.controller.deviceCount(), 0);
    // Once unplugged, writes fail, and only the first request was ever recorded.
    QVERIFY(!rig.send(0xF3));
    QCOMPARE(rig.fixture->requests().size(), 1);
}

void TestSimFaults::cutsOrLeavesDuringTheNextDump_data()
{
    // cut keeps that many dump blocks, unplugAt unplugs after that many, and blocks is how many
    // 0x1F frames the first dump should yield.
    QTest::addColumn<int>("cut");      // -1: no cut
    QTest::addColumn<int>("unplugAt"); // -1: stays
    QTest::addColumn<int>("blocks");
    // A cut of 0 sends no block at all, while 15 sends all but the last.
    QTest::newRow("no dump") << 0 << -1 << 0;
    QTest::newRow("short dump") << 15 << -1 << 15;
    QTest::newRow("leaves after 5 blocks") << -1 << 5 << 5;
    QTest::newRow("leaves before the first block") << -1 << 0 << 0;
}

void TestSimFaults::cutsOrLeavesDuringTheNextDump()
{
    QFETCH(int, cut);
    QFETCH(int, unplugAt);
    QFETCH(int, blocks);
    SimRig rig;
    QVERIFY(rig.checkOut());
    if (cut >= 0)
        rig.fixture->cutNextDump(cut);
    if (unplugAt >= 0)
        rig.fixture->unplugDuringNextDump(unplugAt);
    QVERIFY(rig.send(0x1F, simBytes({0, 0})));
    // After an unplug no second dump can be sent, so the test only waits for the fixture to go.
    if (unplugAt >= 0) {
        QTRY_VERIFY(!rig.fixture->isPlugged());
    } else {
        // The one after it is whole again.
        QVERIFY(rig.send(0x1F, simBytes({0, 0})));
        QVERIFY(rig.waitFrames(blocks + 16));
    }
    // Gives any stray blocks time to arrive, so the exact count below also shows nothing extra
    // came.
    QTest::qWait(20);
    const QList<RxFrame> frames = rig.frames();
    QCOMPARE(frames.size(), unplugAt >= 0 ? blocks : blocks + 16);
    for (int i = 0; i < frames.size(); ++i) {
        // Frames from the first dump map to blocks 0 to blocks - 1; the second dump starts over at
        // block 0. With blocks = 15, frame 20 holds block 5.
        const int block = i < blocks ? i : i - blocks;
        QCOMPARE(frames[i].payload, rig.fixture->configMemory().mid(block * 16, 16));
    }
}

void TestSimFaults::withholdsARestoreAcknowledge()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // Silences only the acknowledge for restore block 0x82. The block after it is still
    // acknowledged, with its own type as the payload.
    rig.fixture->setSilent(0x82);
    QVERIFY(rig.send(0x82, QByteArray(16, 'k')));
    QVERIFY(rig.send(0x83, QByteArray(16, 'm')));
    QVERIFY(rig.waitFrames(1));
    QTest::qWait(20);
    QCOMPARE(rig.frames().size(), 1);
    QCOMPARE(rig.frames()[0].payload, QByteArray(1, char(0x83)));
}

void TestSimFaults::unplugsAndPlugsBackIn()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    QSignalSpy unplugs(&rig.controller, &HidController::deviceUnplug);
    QSignalSpy arrivals(&rig.controller, &HidController::arrival);

    // The fixture goes at once, so the send fails before the controller has noticed. The
    // deviceUnplug signal comes later, on the controller's pass.
    rig.fixture->unplugNow();
    QVERIFY(!rig.send(0xF7)); // gone at once, before the controller's pass
    QTRY_COMPARE(unplugs.size(), 1);
    // The unplugged fixture is no longer being read.
    QVERIFY(!rig.fixture->isBeingRead());

    rig.fixture->plugBackIn();
    QTRY_COMPARE(arrivals.size(), 1);
    // The arrival hands out the same fixture object, so the same device can be checked out again.
    QCOMPARE(arrivals[0][0].value<HidDeviceRef>().get(), rig.fixture.get());
    QVERIFY(rig.checkOut());
    QVERIFY(rig.send(0xF7));
    QVERIFY(rig.waitFrames(1));
}

void TestSimFaults::passesFollowEachChangeInOrder()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // A second fixture with product 0x5443, beside the rig's 0x5442, shows which device each event
    // is for.
    SimFixture::Config c = quietConfig("Tallowen Rack");
    c.productId = 0x5443;
    auto second = std::make_shared<SimFixture>(c);
    QStringList events;
    QObject::connect(&rig.controller, &HidController::arrival, [&](HidDeviceRef d) {
        events << QStringLiteral("arrival %1").arg(d->productId(), 0, 16);
    });
    QObject::connect(&rig.controller, &HidController::deviceUnplug, [&](HidDeviceRef d) {
        events << QStringLiteral("unplug %1").arg(d->productId(), 0, 16);
    });
    QObject::connect(&rig.controller, &HidController::deviceChange, [&] { events << "change"; });

    // Plugging and unplugging the second fixture, then unplugging the first, must each produce its
    // arrival or unplug followed by a deviceChange, in call order.
    rig.controller.plug(second);
    rig.controller.unplug(second);
    rig.fixture->unplugNow();
    // The device list is already empty here, before the queued events below have been delivered.
    QCOMPARE(rig.controller.devices().size(), std::size_t(0));
    QTRY_COMPARE(events.size(), 6);
    QCOMPARE(events, (QStringList{"arrival 5443", "change", "unplug 5443", "change", "unplug 5442", "change"}));
}

void TestSimFaults::dropsReportsWhileNotCheckedOut()
{
    SimRig rig;
    // The device is listed but not checked out. Writes still reach the fixture, but its reply is
    // dropped by the controller.
    QTRY_COMPARE(rig.controller.deviceCount(), 1);
    QVERIFY(rig.send(0xF7));
    QTRY_COMPARE(rig.fixture->requests().size(), 1);
    // The reply left the fixture and the controller holds nothing, yet reports stays empty.
    // Checking out later does not replay it.
    QTRY_COMPARE(rig.fixture->pendingReports(), 0);
    QTRY_COMPARE(rig.controller.reportsInFlight(), 0); // handed over, and dropped by the controller
    QVERIFY(rig.checkOut());
    QVERIFY(rig.send(0xF3));
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.frames().size(), 1);
    QCOMPARE(rig.frames()[0].type, quint8(0xF3));
}

void TestSimFaults::dropsAReportInFlightAcrossACheckIn()
{
    SimRig rig;
    QVERIFY(rig.checkOut());
    // The host checks the device in once the report has left it, before it is handed over.
    int inFlightAtCheckIn = -1;
    // Using the controller as context runs the check-in on its thread, between the report leaving
    // the fixture and its hand-over to the host. The guard makes the check-in happen once, and
    // only while a device is held.
    QObject::connect(rig.fixture.get(), &SimDevice::reportSent, &rig.controller, [&] {
        if (inFlightAtCheckIn < 0 && rig.device) {
            inFlightAtCheckIn = rig.controller.reportsInFlight();
            rig.controller.checkIn(rig.device);
        }
    });
    QVERIFY(rig.send(0xF7));
    // Exactly one report was in flight when the device was checked in.
    QTRY_COMPARE(inFlightAtCheckIn, 1);
    // The in-flight report drains without ever reaching reports. A fresh check-out then gets only
    // new replies.
    QTRY_COMPARE(rig.controller.reportsInFlight(), 0);
    QVERIFY(rig.reports.isEmpty());

    QVERIFY(rig.checkOut());
    QVERIFY(rig.send(0xF3));
    QVERIFY(rig.waitFrames(1));
    QCOMPARE(rig.frames().size(), 1);
    QCOMPARE(rig.frames()[0].type, quint8(0xF3));
}

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_simfaults.moc"
