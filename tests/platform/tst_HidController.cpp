// The controller's common part, driven through a minimal controller whose device set and
// reading the test sets by hand.
#include "platform/HidController.h"

#include <QSignalSpy>
#include <QTest>

#include <set>

namespace {
// Has a fixed vendor id, the product id it is given and writes that always succeed; tests use it
// only as a device identity and product id.
class FakeDevice : public HidDevice {
public:
    explicit FakeDevice(std::uint16_t pid) : pid_(pid) {}
    std::uint16_t vendorId() const override { return 0x04D8; }
    std::uint16_t productId() const override { return pid_; }
    std::string productName() const override { return "fake"; }
    int outputReportLength() const override { return 65; }
    bool write(const std::uint8_t*, std::size_t) override { return true; }

private:
    std::uint16_t pid_;
};

// Exposes the protected delivery calls and lets a test pass a device list straight to
// updateDevices. start does nothing, so no polling runs.
class ManualController : public HidController {
public:
    using HidController::deliverReadError;
    using HidController::deliverReport;
    void start() override {}
    void set(const std::vector<HidDeviceRef>& present, bool first = false) { updateDevices(present, first); }

    // reading holds the devices whose reading was started. Devices put in refuse make startReading
    // fail, which acts as a device that cannot be opened.
    std::set<HidDevice*> reading;
    std::set<HidDevice*> refuse;

protected:
    bool startReading(const HidDeviceRef& d) override
    {
        if (refuse.count(d.get()))
            return false;
        reading.insert(d.get());
        return true;
    }
    void stopReading(const HidDeviceRef& d) override { reading.erase(d.get()); }
};

HidDeviceRef dev(std::uint16_t pid) { return std::make_shared<FakeDevice>(pid); }

// Records the events of a controller as one line of text each.
struct EventLog {
    QStringList lines;
    // Each signal is logged as text in one list, so a test can compare both the events and their
    // order.
    explicit EventLog(HidController& c)
    {
        QObject::connect(&c, &HidController::deviceUnplug, [this](HidDeviceRef d) { lines << QString("unplug %1").arg(d->productId()); });
        QObject::connect(&c, &HidController::arrival, [this](HidDeviceRef d) { lines << QString("arrival %1").arg(d->productId()); });
        QObject::connect(&c, &HidController::deviceChange, [this] { lines << "change"; });
        QObject::connect(&c, &HidController::deviceData, [this](HidDeviceRef d, quint8 id, QByteArray data) {
            lines << QString("data %1 %2 %3").arg(d->productId()).arg(id).arg(QString::fromLatin1(data.toHex()));
        });
        QObject::connect(&c, &HidController::deviceDataError, [this](HidDeviceRef d, quint32 e) { lines << QString("error %1 %2").arg(d->productId()).arg(e); });
    }
    // Returns the lines so far and empties the list, so each step checks only its own events.
    QStringList take() { return std::exchange(lines, {}); }
};
} // namespace

class TestHidController : public QObject {
    Q_OBJECT
private slots:
    void passesFireUnplugsThenArrivalsThenChange()
    {
        ManualController c;
        EventLog log(c);
        const auto a = dev(1), b = dev(2), x = dev(3);
        c.set({}, true);
        // The first pass reports a change even with no device.
        QCOMPARE(log.take(), QStringList{"change"}); // the first pass, even with no device
        c.set({a, b});
        QCOMPARE(log.take(), (QStringList{"arrival 1", "arrival 2", "change"}));
        c.set({a, b});
        QCOMPARE(log.take(), QStringList{}); // nothing changed: no event at all
        c.set({x, a});
        // Replacing b with x gives b's unplug first, then x's arrival, then a single change. The
        // new list's order decides the indexes.
        QCOMPARE(log.take(), (QStringList{"unplug 2", "arrival 3", "change"}));
        QCOMPARE(c.deviceCount(), 2);
        QCOMPARE(c.deviceAt(0), x);
        QCOMPARE(c.deviceAt(1), a);
        // Indexes outside the list, either past the end or negative, give a null reference.
        QCOMPARE(c.deviceAt(2), HidDeviceRef());
        QCOMPARE(c.deviceAt(-1), HidDeviceRef());
    }

    void checkOutAndIn()
    {
        ManualController c;
        const auto a = dev(1), b = dev(2);
        c.set({a, b}, true);
        c.refuse.insert(b.get());
        QCOMPARE(c.checkOutByIndex(2), HidDeviceRef());
        // A refused device is not handed out and is not marked checked out.
        QCOMPARE(c.checkOutByIndex(1), HidDeviceRef()); // cannot be opened
        QVERIFY(!c.isCheckedOut(b));
        HidDeviceRef held = c.checkOutByIndex(0);
        QCOMPARE(held, a);
        QVERIFY(c.isCheckedOut(a));
        QCOMPARE(c.reading, std::set<HidDevice*>{a.get()});
        // A second check-out of the same index returns the same object.
        QCOMPARE(c.checkOutByIndex(0), a); // again: the same device, still one reader
        c.checkIn(held);
        // checkIn stops the reading and also clears the caller's reference.
        QCOMPARE(held, HidDeviceRef());
        QVERIFY(!c.isCheckedOut(a));
        QVERIFY(c.reading.empty());
        // With a null reference, checkIn does nothing.
        c.checkIn(held); // nothing held: no effect
    }

    void reportsOnlyOfCheckedOutDevices()
    {
        ManualController c;
        EventLog log(c);
        const auto a = dev(1), b = dev(2);
        c.set({a, b}, true);
        log.take();
        HidDeviceRef held = c.checkOutByIndex(0);
        c.deliverReport(a, 0, QByteArray("\xff\xff", 2));
        c.deliverReport(b, 0, QByteArray("\x01", 1));
        c.deliverReadError(a, 5);
        c.deliverReadError(b, 6);
        // Only a is checked out, so b's report and error are dropped. The data is logged as hex.
        QCOMPARE(log.take(), (QStringList{"data 1 0 ffff", "error 1 5"}));
        c.checkIn(held);
        c.deliverReport(a, 0, QByteArray("\x02", 1));
        // After the check-in, a's reports are dropped too.
        QCOMPARE(log.take(), QStringList{});
    }

    void unplugOfCheckedOutDeviceStopsItsReading()
    {
        ManualController c;
        EventLog log(c);
        const auto a = dev(1);
        c.set({a}, true);
        HidDeviceRef held = c.checkOutByIndex(0);
        bool readingAtUnplug = true;
        // This records whether anything is still checked out or reading when the unplug signal
        // fires; reading must already have stopped.
        connect(&c, &HidController::deviceUnplug, this, [&] { readingAtUnplug = c.isCheckedOut(a) || !c.reading.empty(); });
        log.take();
        c.set({});
        QVERIFY(!readingAtUnplug);
        // A report delivered after the unplug reaches nobody, so the log shows only the unplug and
        // the change.
        c.deliverReport(a, 0, QByteArray("\x03", 1));
        QCOMPARE(log.take(), (QStringList{"unplug 1", "change"}));
        QCOMPARE(held, a); // the holder keeps a valid object
    }

    void enumerateStopsWhenToldAndSurvivesCheckInsOnTheWay()
    {
        ManualController c;
        const auto a = dev(1), b = dev(2), x = dev(3);
        c.set({a, b, x}, true);
        HidDeviceRef held = c.checkOutByIndex(0);
        QStringList seen;
        // The callback checks the device in and out again while the walk runs. Index 0 returns
        // true and index 1 returns false, which stops the walk, so x is never visited and b ends
        // up held.
        c.enumerate([&](const HidDeviceRef& d, int index) {
            seen << QString("%1@%2").arg(d->productId()).arg(index);
            c.checkIn(held);
            held = c.checkOutByIndex(index);
            return index < 1;
        });
        QCOMPARE(seen, (QStringList{"1@0", "2@1"}));
        QCOMPARE(held, b);
    }
};

int runHidControllerTests(int argc, char** argv)
{
    TestHidController t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_HidController.moc"
