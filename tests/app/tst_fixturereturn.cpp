// Which fixture came back from an upgrade, from the HID events alone: each row is a bench's
// story, told as the controller tells it (per pass: unplugs, then arrivals).
#include <QtTest>

#include <map>

#include "app/FixtureReturn.h"

namespace {
// Every fixture in a story is one of these, and all report the same identity and name, so
// FixtureReturn can tell them apart only by the reference it is handed. A write always returns
// false, so nothing reaches a device.
class Device : public HidDevice {
public:
    std::uint16_t vendorId() const override { return 0x1209; }
    std::uint16_t productId() const override { return 0x5442; }
    std::string productName() const override { return "Tallowen USB"; }
    int outputReportLength() const override { return 65; }
    bool write(const std::uint8_t*, std::size_t) override { return false; }
};
} // namespace

class FixtureReturnTest : public QObject {
    Q_OBJECT
private slots:
    void whoCameBack_data();
    void whoCameBack();
};

void FixtureReturnTest::whoCameBack_data()
{
    QTest::addColumn<QString>("story");    // "+X" X appears, "-X" X goes, "send X", "boot+", "boot-"
    QTest::addColumn<QString>("cameBack"); // the fixture that came back at the end; "" none
    const QString bench = "+A, +N, "; // the part A and a new unit N beside it
    QTest::newRow("the part, through its bootloader") << bench + "send A, -A, boot+, boot-, +A" << "A";
    QTest::newRow("a neighbour that stayed") << bench + "send A, -A, boot+, boot-" << "";
    QTest::newRow("a neighbour plugged in again while the bootloader was up")
        << bench + "send A, -A, boot+, -N, +N, boot-, +A" << "A";
    QTest::newRow("a neighbour plugged in again before the part is back")
        << bench + "send A, -A, boot+, boot-, -N, +N, +A" << "A";
    QTest::newRow("a new unit plugged in before the bootloader appeared")
        << bench + "send A, -A, +M, boot+, boot-, +A" << "A";
    QTest::newRow("a new unit plugged in while the part was away, and again after")
        << bench + "send A, -A, boot+, +M, -M, boot-, +M, +A" << "A";
    // M is the first arrival after the bootloader left, ahead of A, so M is expected as the one
    // that came back and A is not.
    QTest::newRow("a new unit first to appear after the bootloader left")
        << bench + "send A, -A, boot+, boot-, +M, +A" << "M";
    QTest::newRow("no bootloader ever came") << bench + "send A, -A, +A" << "";
    QTest::newRow("the bootloader still there") << bench + "send A, -A, boot+, +A" << "";
    QTest::newRow("nothing sent in this run (after a restart)") << bench + "-A, boot+, boot-, +A" << "";
    QTest::newRow("the request never took the part away") << bench + "send A, boot+, boot-, -N, +N" << "";
    // A leaves and arrives again after its return, and the test then expects no fixture at all to
    // count as having come back.
    QTest::newRow("came back, then plugged in again") << bench + "send A, -A, boot+, boot-, +A, -A, +A" << "";
    // The send to N starts a new upgrade, and that upgrade has not finished, so the test expects
    // no fixture to count as come back, not even A.
    QTest::newRow("a second upgrade starts afresh")
        << bench + "send A, -A, boot+, boot-, +A, send N, -N, boot+" << "";
    QTest::newRow("the neighbour's own upgrade after the part's")
        << bench + "send A, -A, boot+, boot-, +A, send N, -N, boot+, boot-, +N" << "N";
}

void FixtureReturnTest::whoCameBack()
{
    QFETCH(QString, story);
    QFETCH(QString, cameBack);
    std::map<QString, HidDeviceRef> devices;
    // This creates each named fixture on its first mention. The map default-constructs an empty
    // pointer for an unseen name, so every later step with that name passes the same reference.
    auto device = [&](const QString& name) -> HidDeviceRef& {
        HidDeviceRef& d = devices[name];
        if (!d)
            d = std::make_shared<Device>();
        return d;
    };
    FixtureReturn watch;
    // This is the set of attached fixtures as the story tells it. A fixture is erased before
    // FixtureLeft is called, so the set it receives no longer holds the one leaving.
    DeviceSet present;
    for (const QString& raw : story.split(',')) {
        const QString step = raw.trimmed();
        if (step == "boot+") {
            watch.BootloaderArrived();
        } else if (step == "boot-") {
            watch.BootloaderLeft();
        } else if (step.startsWith("send ")) {
            // mid(5) drops the "send " prefix, so "send A" names A.
            watch.SentToBootloader(device(step.mid(5)));
        } else if (step.startsWith('+')) {
            present.insert(device(step.mid(1)));
            watch.FixtureArrived(device(step.mid(1)));
        } else if (step.startsWith('-')) {
            present.erase(device(step.mid(1)));
            watch.FixtureLeft(device(step.mid(1)), present);
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    // Each fixture named in the story is checked. Only the expected one may report true. With an
    // expected "" no name matches, so every fixture must report false.
    for (const auto& [name, d] : devices)
        QVERIFY2(watch.CameBack(d) == (name == cameBack), qPrintable(name));
}

QTEST_GUILESS_MAIN(FixtureReturnTest)
#include "tst_fixturereturn.moc"
