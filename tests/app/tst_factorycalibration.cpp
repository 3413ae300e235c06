// The factory calibration sequence on its own, against a host that answers like a fixture.

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "app/FactoryCalibration.h"

namespace {

struct Sent {
    quint8 type;
    QByteArray payload;
};

// The table a fixture holds after calibrating at `scale`: distinct per scale and word.
TCalData TableOf(int scale)
{
    TCalData t{};
    for (int i = 0; i < 8; ++i)
        t[std::size_t(i)] = quint16(0x1000 * (scale + 1) + 0x0101 * i);
    return t;
}

class FakeFixtureHost : public FactoryCalibrationHost {
public:
    explicit FakeFixtureHost(FactoryCalibration& cal) : cal_(cal) { cal_.SetHost(this); }

    void SetCurrentScale(std::uint8_t scale) override { scales.append(scale); }
    void SetCalDataRequested(std::uint8_t which) override { requested.append(which); }
    bool FixtureHeld() const override { return held; }
    bool SendCalibrationPacket(std::uint8_t type, const std::uint8_t* payload, int length) override
    {
        if (!held || (failSend && failSend(type)))
            return false;
        sent.append({type, QByteArray(reinterpret_cast<const char*>(payload), length)});
        if (type == 0x3A)
            lastScale_ = payload[0];
        // Asked for a table while a calibrate request is still unanswered: the fixture is in
        // the middle of calibrating.
        if (type == 0x3B && confirmed < Count(0x3A))
            tableAskedMidCalibration = true;
        if (onSend)
            onSend(type);
        else
            Answer(type);
        return true;
    }
    TFixtureType FixtureType() const override { return type; }
    const TCalData& ActiveCalData() const override { return table; }
    void ConsoleLine(const std::string& line) override { lines.append(QString::fromStdString(line)); }

    // The replies as the receive path delivers them, a moment later.
    void Answer(quint8 request, int delayMs = 1)
    {
        if (request == 0x3A)
            QTimer::singleShot(delayMs, [this] { Confirm(); });
        else if (request == 0x3B)
            QTimer::singleShot(delayMs, [this, scale = lastScale_] { Table(TableOf(scale)); });
    }
    void Confirm()
    {
        ++confirmed;
        if (cal_.TakesReplies())
            cal_.CalibrateReplyReceived();
    }
    void Table(const TCalData& t)
    {
        table = t;
        if (cal_.TakesReplies())
            cal_.TableReceived();
    }
    int Count(quint8 type) const
    {
        int n = 0;
        for (const Sent& s : sent)
            n += s.type == type;
        return n;
    }

    TFixtureType type = ftyTallowenCell;
    bool held = true;
    TCalData table{};
    QList<Sent> sent;
    QList<int> scales;
    QList<int> requested;
    QStringList lines;
    std::function<void(quint8)> onSend;
    int confirmed = 0; // calibrate replies delivered
    bool tableAskedMidCalibration = false;
    // A write that fails, as the system's write to a device that is going would.
    std::function<bool(quint8)> failSend;

private:
    FactoryCalibration& cal_;
    quint8 lastScale_ = 0;
};

QByteArray StorePayload(int scale, int words)
{
    QByteArray p(1, char(0x10 * (scale + 1)));
    for (int i = 0; i < words; ++i) {
        p += char(TableOf(scale)[std::size_t(i)] >> 8);
        p += char(TableOf(scale)[std::size_t(i)] & 0xFF);
    }
    return p;
}

} // namespace

class FactoryCalibrationTest : public QObject {
    Q_OBJECT
private slots:
    void storesEachScalesTable_data();
    void storesEachScalesTable();
    void eachWaitEndsAtItsBound_data();
    void eachWaitEndsAtItsBound();
    void fixtureGoneEndsTheWaitAtOnce();
    void packetNotWrittenStopsTheRun_data();
    void packetNotWrittenStopsTheRun();
    void noFixtureAtStart();
    void tableBeforeTheCalibrateReplyIsNotStored();
    void secondRunWhileOneRunsIsRefused();
    void lateCalibrateReplyIsNotTakenByTheNextRun();
};

void FactoryCalibrationTest::storesEachScalesTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("words");
    QTest::newRow("four ports") << int(ftyTallowenCell) << 4;
    QTest::newRow("six ports") << int(ftyTallowenRack) << 6;
    QTest::newRow("board not known") << int(ftyNONE) << 6;
}

void FactoryCalibrationTest::storesEachScalesTable()
{
    QFETCH(int, type);
    QFETCH(int, words);
    FactoryCalibration cal;
    FakeFixtureHost host(cal);
    host.type = TFixtureType(type);
    QCOMPARE(cal.Run(), FactoryCalibration::Result::Completed);
    QCOMPARE(host.sent.size(), 9);
    for (int scale = 0; scale < 3; ++scale) {
        QCOMPARE(host.sent[3 * scale].type, quint8(0x3A));
        QCOMPARE(host.sent[3 * scale].payload, QByteArray(1, char(scale)));
        QCOMPARE(host.sent[3 * scale + 1].type, quint8(0x3B));
        QCOMPARE(host.sent[3 * scale + 1].payload, QByteArray(1, '\0'));
        QCOMPARE(host.sent[3 * scale + 2].type, quint8(0x3C));
        QCOMPARE(host.sent[3 * scale + 2].payload, StorePayload(scale, words));
    }
    QCOMPARE(host.scales, (QList<int>{0, 1, 2}));
    QCOMPARE(host.requested, QList<int>{0});
    QVERIFY(host.lines.isEmpty());
    QVERIFY(!cal.FactoryCalibrationActive);
}

void FactoryCalibrationTest::eachWaitEndsAtItsBound_data()
{
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("line");
    using R = FactoryCalibration::Result;
    QTest::newRow("calibrate, 8A") << 0x3A << 0 << int(R::NoCalibrateReply)
                                   << "Factory calibration stopped at the 8A scale: no calibrate reply";
    QTest::newRow("table, 8A") << 0x3B << 0 << int(R::NoTable)
                               << "Factory calibration stopped at the 8A scale: no calibration table";
    QTest::newRow("calibrate, 2A") << 0x3A << 1 << int(R::NoCalibrateReply)
                                   << "Factory calibration stopped at the 2A scale: no calibrate reply";
    QTest::newRow("table, 1A") << 0x3B << 2 << int(R::NoTable)
                               << "Factory calibration stopped at the 1A scale: no calibration table";
}

void FactoryCalibrationTest::eachWaitEndsAtItsBound()
{
    QFETCH(int, lost);
    QFETCH(int, scale);
    QFETCH(int, result);
    QFETCH(QString, line);
    FactoryCalibration cal;
    cal.SetBounds({400, 200});
    FakeFixtureHost host(cal);
    host.onSend = [&](quint8 type) {
        if (type != lost || host.Count(quint8(lost)) != scale + 1)
            host.Answer(type);
    };
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(int(cal.Run()), result);
    const qint64 took = clock.elapsed();
    const int bound = lost == 0x3A ? 400 : 200;
    QVERIFY2(took >= bound * 9 / 10 && took < bound + 3000, qPrintable(QString::number(took)));
    QCOMPARE(host.lines, QStringList{line});
    // Nothing after the unanswered request.
    QCOMPARE(int(host.sent.last().type), lost);
    QCOMPARE(host.sent.size(), 3 * scale + (lost == 0x3A ? 1 : 2));
    QVERIFY(!cal.FactoryCalibrationActive);
    QVERIFY(!cal.WaitingCalConfirmation && !cal.WaitingCalData);
    // A new run goes through.
    host.onSend = nullptr;
    QCOMPARE(cal.Run(), FactoryCalibration::Result::Completed);
}

void FactoryCalibrationTest::fixtureGoneEndsTheWaitAtOnce()
{
    FactoryCalibration cal;
    cal.SetBounds({60000, 60000});
    FakeFixtureHost host(cal);
    host.onSend = [&](quint8 type) {
        if (type == 0x3A && host.Count(0x3A) == 3)
            QTimer::singleShot(20, [&] { host.held = false; }); // pulled while it calibrates
        else
            host.Answer(type);
    };
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(cal.Run(), FactoryCalibration::Result::NoFixture);
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(host.lines, QStringList{"Factory calibration stopped at the 1A scale: no fixture"});
    QCOMPARE(host.Count(0x3C), 2);
    QVERIFY(!cal.FactoryCalibrationActive);
}

void FactoryCalibrationTest::packetNotWrittenStopsTheRun_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("before"); // packets written before the one that failed
    QTest::newRow("calibrate, 8A") << 0x3A << 1 << "8A" << 0 << 0;
    QTest::newRow("table request, 2A") << 0x3B << 2 << "2A" << 1 << 4;
    QTest::newRow("factory table, 1A") << 0x3C << 3 << "1A" << 2 << 8;
}

void FactoryCalibrationTest::packetNotWrittenStopsTheRun()
{
    QFETCH(int, type);
    QFETCH(int, nth);
    QFETCH(QString, line);
    QFETCH(int, stored);
    QFETCH(int, before);
    FactoryCalibration cal;
    FakeFixtureHost host(cal);
    int seen = 0;
    host.failSend = [&](quint8 t) { return t == type && ++seen == nth; };
    QCOMPARE(cal.Run(), FactoryCalibration::Result::NotSent);
    QCOMPARE(host.lines, QStringList{"Factory calibration stopped at the " + line + " scale: a packet could not be sent"});
    QCOMPARE(host.Count(0x3C), stored);
    QVERIFY(!cal.FactoryCalibrationActive);
    // Nothing goes out after the packet that failed.
    QCOMPARE(host.sent.size(), before);
}

void FactoryCalibrationTest::noFixtureAtStart()
{
    FactoryCalibration cal;
    cal.SetBounds({60000, 60000});
    FakeFixtureHost host(cal);
    host.held = false;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(cal.Run(), FactoryCalibration::Result::NoFixture);
    QVERIFY(clock.elapsed() < 5000);
    // The scale still changes; nothing reaches a fixture.
    QCOMPARE(host.scales, QList<int>{0});
    QVERIFY(host.sent.isEmpty());
    QCOMPARE(host.lines, QStringList{"Factory calibration stopped at the 8A scale: no fixture"});
}

void FactoryCalibrationTest::tableBeforeTheCalibrateReplyIsNotStored()
{
    FactoryCalibration cal;
    FakeFixtureHost host(cal);
    const TCalData stale{0xDEAD, 0xBEEF, 0xDEAD, 0xBEEF};
    host.onSend = [&](quint8 type) {
        if (type == 0x3A) {
            // A table of before arrives first; the calibrate reply follows.
            QTimer::singleShot(1, [&] { host.Table(stale); });
            host.Answer(type, 30);
        } else {
            host.Answer(type);
        }
    };
    QCOMPARE(cal.Run(), FactoryCalibration::Result::Completed);
    for (int scale = 0; scale < 3; ++scale)
        QCOMPARE(host.sent[3 * scale + 2].payload, StorePayload(scale, 4));
}

void FactoryCalibrationTest::secondRunWhileOneRunsIsRefused()
{
    FactoryCalibration cal;
    FakeFixtureHost host(cal);
    FactoryCalibration::Result inner = FactoryCalibration::Result::Completed;
    bool tried = false;
    host.onSend = [&](quint8 type) {
        if (!tried) {
            tried = true;
            QTimer::singleShot(0, [&] { inner = cal.Run(); });
        }
        host.Answer(type);
    };
    QCOMPARE(cal.Run(), FactoryCalibration::Result::Completed);
    QCOMPARE(inner, FactoryCalibration::Result::Busy);
    QCOMPARE(host.sent.size(), 9);
}

// A run stops waiting for a calibrate reply that is only late. The next run must not take that
// reply for its own request: it would ask for the table while the fixture still calibrates.
void FactoryCalibrationTest::lateCalibrateReplyIsNotTakenByTheNextRun()
{
    // Runs meant to stop wait briefly; the others wait long enough that no pause of the
    // machine makes a reply miss its bound.
    const FactoryCalibration::Bounds Stopping {300, 300};
    const FactoryCalibration::Bounds Completing {2000, 2000};
    FactoryCalibration cal;
    cal.SetBounds(Stopping);
    FakeFixtureHost host(cal);
    host.onSend = [&](quint8 type) {
        if (type != 0x3A)
            host.Answer(type);
    };
    QCOMPARE(cal.Run(), FactoryCalibration::Result::NoCalibrateReply);

    // The late reply comes while the next run is on, well before that run's own replies
    // (300 ms each), which a run taking the late one for its own would not wait for.
    cal.SetBounds(Completing);
    host.onSend = [&](quint8 type) { host.Answer(type, type == 0x3A ? 300 : 1); };
    QTimer::singleShot(50, [&] { host.Confirm(); });
    QCOMPARE(cal.Run(), FactoryCalibration::Result::Completed);
    QVERIFY(!host.tableAskedMidCalibration);
    QCOMPARE(host.lines.last(), QString("Factory calibration: waiting for the reply to the last calibrate request"));
    for (int scale = 0; scale < 3; ++scale)
        QCOMPARE(host.sent[1 + 3 * scale + 2].payload, StorePayload(scale, 4));

    // A late reply that comes between two runs is used up there: the next run waits for nothing.
    host.onSend = [&](quint8 type) {
        if (type != 0x3A)
            host.Answer(type);
    };
    cal.SetBounds(Stopping);
    QCOMPARE(cal.Run(), FactoryCalibration::Result::NoCalibrateReply);
    host.Confirm();
    host.onSend = nullptr;
    cal.SetBounds(Completing);
    const qsizetype lines = host.lines.size();
    QCOMPARE(cal.Run(), FactoryCalibration::Result::Completed);
    QCOMPARE(host.lines.size(), lines);
    QVERIFY(!host.tableAskedMidCalibration);
}

QTEST_MAIN(FactoryCalibrationTest)
#include "tst_factorycalibration.moc"
