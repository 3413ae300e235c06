// The hidapi controller with the system's device list and the device I/O replaced by fakes,
// so that plugging, unplugging and reading run without hardware.
#include "platform/HidapiController.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {
// What one fake device path does: input reports (or read errors) that the test queues,
// output reports that were written.
struct FakePort {
    std::mutex m;
    std::condition_variable cv;
    std::deque<int> pendingErrors;
    std::deque<QByteArray> pendingReports;
    std::vector<QByteArray> written;
    int openHandles = 0;
    int generation = 0; // goes up when the device drops off and comes back at this path
    int lostError = 0;  // what a handle from before that fails every read with

    void replug(int error)
    {
        std::lock_guard lock(m);
        ++generation;
        lostError = error;
        cv.notify_all();
    }

    void queueReport(const QByteArray& r)
    {
        std::lock_guard lock(m);
        pendingReports.push_back(r);
        cv.notify_all();
    }
    bool taken()
    {
        std::lock_guard lock(m);
        return pendingReports.empty();
    }
    void queueError(int code)
    {
        std::lock_guard lock(m);
        pendingErrors.push_back(code);
        cv.notify_all();
    }
};

class FakeHandle : public HidHandle {
public:
    explicit FakeHandle(std::shared_ptr<FakePort> p) : port_(std::move(p))
    {
        std::lock_guard lock(port_->m);
        ++port_->openHandles;
        generation_ = port_->generation;
    }
    ~FakeHandle() override
    {
        std::lock_guard lock(port_->m);
        --port_->openHandles;
    }
    int read(std::uint8_t* buf, std::size_t size, int timeoutMs) override
    {
        std::unique_lock lock(port_->m);
        if (generation_ != port_->generation)
            return -port_->lostError;
        port_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return !port_->pendingReports.empty() || !port_->pendingErrors.empty() || generation_ != port_->generation;
        });
        if (generation_ != port_->generation)
            return -port_->lostError;
        if (!port_->pendingErrors.empty()) {
            const int e = port_->pendingErrors.front();
            port_->pendingErrors.pop_front();
            return -e;
        }
        if (port_->pendingReports.empty())
            return 0;
        const QByteArray r = port_->pendingReports.front();
        port_->pendingReports.pop_front();
        const std::size_t n = std::min<std::size_t>(size, std::size_t(r.size()));
        std::memcpy(buf, r.constData(), n);
        return int(n);
    }
    int write(const std::uint8_t* report, std::size_t length) override
    {
        std::lock_guard lock(port_->m);
        port_->written.emplace_back(reinterpret_cast<const char*>(report), qsizetype(length));
        return int(length);
    }

private:
    std::shared_ptr<FakePort> port_;
    int generation_ = 0;
};

struct FakeSystem {
    std::vector<HidEnumEntry> list;
    std::map<std::string, std::shared_ptr<FakePort>> ports;

    HidEnumerator enumerator()
    {
        return [this] { return list; };
    }
    HidOpener opener()
    {
        return [this](const std::string& path) -> std::unique_ptr<HidHandle> {
            auto it = ports.find(path);
            if (it == ports.end())
                return nullptr;
            return std::make_unique<FakeHandle>(it->second);
        };
    }
    std::shared_ptr<FakePort> plug(const std::string& path, std::uint16_t vid, std::uint16_t pid)
    {
        list.push_back({path, vid, pid, "Tallowen"});
        auto& p = ports[path];
        if (!p)
            p = std::make_shared<FakePort>();
        return p;
    }
};

struct EventLog {
    QStringList lines;
    explicit EventLog(HidController& c)
    {
        QObject::connect(&c, &HidController::deviceUnplug, [this](HidDeviceRef d) { lines << QString("unplug %1").arg(d->productId(), 4, 16, QChar('0')); });
        QObject::connect(&c, &HidController::arrival, [this](HidDeviceRef d) { lines << QString("arrival %1").arg(d->productId(), 4, 16, QChar('0')); });
        QObject::connect(&c, &HidController::deviceChange, [this] { lines << "change"; });
    }
    QStringList take() { return std::exchange(lines, {}); }
};
} // namespace

class TestHidapiController : public QObject {
    Q_OBJECT
private slots:
    void firstPassRunsFromTheEventLoopEvenWithNoDevice()
    {
        FakeSystem sys;
        HidapiController c(nullptr, sys.enumerator(), sys.opener(), 60000);
        EventLog log(c);
        QCOMPARE(c.pollInterval(), 60000);
        c.start();
        QCOMPARE(log.lines, QStringList{}); // not before the event loop runs
        QTRY_COMPARE(log.lines, QStringList{"change"});
        log.take();
        c.poll();
        QCOMPARE(log.take(), QStringList{});
    }

    void defaultPollInterval()
    {
        HidapiController c(nullptr, [] { return std::vector<HidEnumEntry>{}; });
        QCOMPARE(c.pollInterval(), 500);
    }

    void timerDrivesThePasses()
    {
        FakeSystem sys;
        HidapiController c(nullptr, sys.enumerator(), sys.opener(), 1);
        EventLog log(c);
        c.start();
        QTRY_COMPARE(log.lines, QStringList{"change"});
        sys.plug("/dev/hidraw3", 0x04D8, 0x003C);
        QTRY_COMPARE(log.lines, (QStringList{"change", "arrival 003c", "change"}));
    }

    void devicesComeGoAndAreReplaced()
    {
        FakeSystem sys;
        HidapiController c(nullptr, sys.enumerator(), sys.opener(), 60000);
        EventLog log(c);
        sys.plug("/dev/hidraw0", 0x1240, 0x0001);
        sys.plug("/dev/hidraw1", 0x04D8, 0x003C);
        sys.list.push_back(sys.list.back()); // a second collection of the same device
        c.poll();
        QCOMPARE(log.take(), (QStringList{"arrival 0001", "arrival 003c", "change"}));
        QCOMPARE(c.deviceCount(), 2);
        const HidDeviceRef boot = c.deviceAt(1);

        // The same device in the next list is the same object.
        c.poll();
        QCOMPARE(log.take(), QStringList{});
        QCOMPARE(c.deviceAt(1), boot);

        // One pass: the one that went, the one that replaced another at the same path, the new one.
        sys.list = {};
        sys.plug("/dev/hidraw1", 0x04D8, 0x003D);
        sys.plug("/dev/hidraw2", 0x04D8, 0x003E);
        c.poll();
        QCOMPARE(log.take(), (QStringList{"unplug 0001", "unplug 003c", "arrival 003d", "arrival 003e", "change"}));
        QVERIFY(c.deviceAt(0) != boot);
        QCOMPARE(c.deviceAt(0)->productId(), std::uint16_t(0x003D));
        QCOMPARE(static_cast<HidapiDevice&>(*c.deviceAt(0)).path(), std::string("/dev/hidraw1"));
        QCOMPARE(c.deviceAt(0)->productName(), std::string("Tallowen"));
        QCOMPARE(c.deviceAt(0)->outputReportLength(), 65);
    }

    void writesOpenLazilyAndFailOnceTheDeviceHasGone()
    {
        FakeSystem sys;
        HidapiController c(nullptr, sys.enumerator(), sys.opener(), 60000);
        auto port = sys.plug("/dev/hidraw0", 0x04D8, 0x003C);
        c.poll();
        HidDeviceRef d = c.deviceAt(0);
        QCOMPARE(port->openHandles, 0);
        std::uint8_t report[65] = {0, 0xFF, 0xFF, 0xF7, 0x01, 0x00, 0xFE};
        bool writeAtUnplug = true;
        connect(&c, &HidController::deviceUnplug, this, [&](HidDeviceRef gone) { writeAtUnplug = gone->write(report, 65); });
        QVERIFY(d->write(report, 65));
        QCOMPARE(port->openHandles, 1);
        QCOMPARE(port->written.size(), std::size_t(1));
        QCOMPARE(port->written[0], QByteArray(reinterpret_cast<const char*>(report), 65));

        sys.list.clear();
        c.poll();
        QVERIFY(!writeAtUnplug); // already dead when the windows hear of the unplug
        QVERIFY(!d->write(report, 65));
        QCOMPARE(port->openHandles, 0);
        QCOMPARE(port->written.size(), std::size_t(1));
    }

    void checkOutOfADeviceThatCannotBeOpened()
    {
        // The real hidapi, at a path where there is no device.
        HidapiController c(nullptr, [] { return std::vector<HidEnumEntry>{{"/nonexistent/hidraw99", 0x04D8, 0x003C, ""}}; });
        c.poll();
        QCOMPARE(c.deviceCount(), 1);
        QCOMPARE(c.checkOutByIndex(0), HidDeviceRef());
        QVERIFY(!c.isCheckedOut(c.deviceAt(0)));
        std::uint8_t report[65] = {};
        QVERIFY(!c.deviceAt(0)->write(report, 65));
    }

    void reportsReachTheGuiThreadInOrderUntilCheckIn()
    {
        FakeSystem sys;
        HidapiController c(nullptr, sys.enumerator(), sys.opener(), 60000);
        auto port = sys.plug("/dev/hidraw0", 0x04D8, 0x003C);
        c.poll();
        QStringList got;
        bool allOnGuiThread = true;
        connect(&c, &HidController::deviceData, this, [&](HidDeviceRef, quint8 id, QByteArray data) {
            allOnGuiThread = allOnGuiThread && QThread::currentThread() == thread();
            got << QString("%1:%2").arg(id).arg(QString::fromLatin1(data.toHex()));
        });
        connect(&c, &HidController::deviceDataError, this, [&](HidDeviceRef, quint32 e) { got << QString("error %1").arg(e); });

        HidDeviceRef held = c.checkOutByIndex(0);
        QVERIFY(held);
        QCOMPARE(port->openHandles, 1);
        QByteArray full(64, '\x11');
        full[0] = '\xFF';
        port->queueReport(full);
        port->queueReport(QByteArray("\x01\x02", 2));
        QTRY_COMPARE(got.size(), 2);
        port->queueError(EINTR);
        port->queueReport(QByteArray("\x03", 1)); // read on after an error that passes
        QTRY_COMPARE(got.size(), 4);
        QCOMPARE(got, (QStringList{"0:ff" + QString(126, '1'), "0:0102", QString("error %1").arg(EINTR), "0:03"}));
        QVERIFY(allOnGuiThread);

        // A report read before the check-in but not yet handed over is dropped with it. No
        // events are processed until the check-in; its join makes sure the report was posted.
        port->queueReport(QByteArray("\x04", 1));
        for (int i = 0; i < 5000 && !port->taken(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(port->taken());
        c.checkIn(held);
        QCOMPARE(held, HidDeviceRef());
        QCOMPARE(port->openHandles, 0);
        // Time enough for a report handed over late to show up, if one wrongly were.
        QTest::qWait(50);
        QCOMPARE(got.size(), 4);
    }

    // A device that drops off and comes back at the same node between two polls: the reader's
    // handle is dead while the list looks unchanged. Its "device gone" read error makes the
    // next pass report it unplugged and arrived again, so the windows take the new one.
    void fastReplugAtTheSamePath_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("EIO") << EIO; // what hidraw answers once the device has left
        QTest::newRow("ENODEV") << ENODEV;
    }
    void fastReplugAtTheSamePath()
    {
        QFETCH(int, error);
        FakeSystem sys;
        HidapiController c(nullptr, sys.enumerator(), sys.opener(), 60000);
        auto port = sys.plug("/dev/hidraw0", 0x1240, 0x0001);
        sys.plug("/dev/hidraw1", 0x04D8, 0x003C);
        c.poll();
        EventLog log(c);
        HidDeviceRef held = c.checkOutByIndex(0);
        QVERIFY(held);
        int errors = 0;
        QStringList got;
        connect(&c, &HidController::deviceDataError, this, [&](HidDeviceRef, quint32 e) {
            QCOMPARE(int(e), error);
            ++errors;
        });
        connect(&c, &HidController::deviceData, this, [&](HidDeviceRef, quint8, QByteArray d) { got << QString::fromLatin1(d.toHex()); });

        port->replug(error);
        QTRY_COMPARE(errors, 1);
        // Nothing of the old connection reaches the device that is back, not even before the poll.
        std::uint8_t report[65] = {};
        QVERIFY(!held->write(report, 65));
        QVERIFY(port->written.empty());
        c.poll();
        QCOMPARE(log.take(), (QStringList{"unplug 0001", "arrival 0001", "change"}));
        QVERIFY(!c.isCheckedOut(held));
        QVERIFY(!held->write(report, 65)); // the old object stays dead
        // The device that came back is a new object at the same place, and it reads.
        const HidDeviceRef back = c.deviceAt(0);
        QVERIFY(back && back != held);
        QCOMPARE(static_cast<HidapiDevice&>(*back).path(), std::string("/dev/hidraw0"));
        QCOMPARE(c.deviceAt(1)->productId(), std::uint16_t(0x003C)); // the other one is untouched
        QVERIFY(c.checkOutByIndex(0));
        QCOMPARE(port->openHandles, 1);
        port->queueReport(QByteArray("\x08", 1));
        QTRY_COMPARE(got, QStringList{"08"});
        // The dead reader stopped at its first error instead of failing every read time-out.
        QCOMPARE(errors, 1);
        c.poll();
        QCOMPARE(log.take(), QStringList{});
    }

    // An error that passes leaves the device as it is: no pass, and the reader reads on.
    void passingReadErrorKeepsTheDevice()
    {
        FakeSystem sys;
        HidapiController c(nullptr, sys.enumerator(), sys.opener(), 60000);
        auto port = sys.plug("/dev/hidraw0", 0x1240, 0x0001);
        c.poll();
        EventLog log(c);
        HidDeviceRef held = c.checkOutByIndex(0);
        QStringList got;
        connect(&c, &HidController::deviceDataError, this, [&](HidDeviceRef, quint32 e) { got << QString("error %1").arg(e); });
        connect(&c, &HidController::deviceData, this, [&](HidDeviceRef, quint8, QByteArray d) { got << QString::fromLatin1(d.toHex()); });
        port->queueError(EAGAIN);
        QTRY_COMPARE(got.size(), 1);
        c.poll();
        QCOMPARE(log.take(), QStringList{});
        QCOMPARE(c.deviceAt(0), held);
        QVERIFY(c.isCheckedOut(held));
        port->queueReport(QByteArray("\x07", 1));
        QTRY_COMPARE(got, (QStringList{QString("error %1").arg(EAGAIN), "07"}));
    }

    void unplugStopsTheReaderAndDestructionStopsTheRest()
    {
        FakeSystem sys;
        auto c = std::make_unique<HidapiController>(nullptr, sys.enumerator(), sys.opener(), 60000);
        auto p0 = sys.plug("/dev/hidraw0", 0x04D8, 0x003C);
        auto p1 = sys.plug("/dev/hidraw1", 0x1240, 0x0001);
        c->poll();
        QVERIFY(c->checkOutByIndex(0));
        QVERIFY(c->checkOutByIndex(1));
        QCOMPARE(p0->openHandles + p1->openHandles, 2);
        sys.list.erase(sys.list.begin());
        c->poll();
        QCOMPARE(p0->openHandles, 0);
        QCOMPARE(p1->openHandles, 1);
        p1->queueReport(QByteArray("\x05", 1)); // possibly queued while the controller goes
        c.reset();
        QCOMPARE(p1->openHandles, 0);
        QCoreApplication::processEvents();
    }
};

int runHidapiControllerTests(int argc, char** argv)
{
    TestHidapiController t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_HidapiController.moc"
