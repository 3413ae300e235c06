/*
 * Checks WaitUntil, which handles the Qt event queue until its condition holds, its time-out
 * passes or the application is asked to quit, and reports which of these happened as a WaitEnd.
 * post queues work on the application object, and insideExec runs a test body inside
 * QCoreApplication::exec so that QCoreApplication::exit has a loop to end. The cases cover
 * conditions raised by posted events, a timer or a chain of events, and time-outs of zero and
 * longer. They also cover quits before and during a wait, and waits nested inside events handled
 * by another wait.
 */
#include "PlatformTests.h"

#include "platform/NestedWait.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <vector>

namespace {
// The queued connection defers f until the event loop next handles events; it never runs inside
// this call.
void post(std::function<void()> f)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

// Runs `body` inside the application's own event loop, where quitting can be requested,
// and returns once the loop has ended.
void insideExec(const std::function<void()>& body)
{
    post([body] {
        body();
        QCoreApplication::exit(0);
    });
    // exec returns once the exit request made after body is handled, or earlier if body itself
    // asked to quit.
    QCoreApplication::exec();
}
} // namespace

// Lets QTest data columns hold WaitEnd values.
Q_DECLARE_METATYPE(WaitEnd)

class TestNestedWait : public QObject {
    Q_OBJECT
private slots:
    void conditionAlreadyTrueReturnsWithoutProcessingEvents()
    {
        bool ran = false;
        post([&] { ran = true; });
        // A condition that is already true returns before any queued event is handled, so ran
        // stays false until events are processed by hand.
        QCOMPARE(WaitUntil([] { return true; }, 0), WaitEnd::Condition);
        QVERIFY(!ran);
        QCoreApplication::processEvents();
        QVERIFY(ran);
    }

    void endsWhen_data()
    {
        QTest::addColumn<QString>("raisedBy");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<WaitEnd>("expected");
        QTest::newRow("posted event") << "posted" << -1 << WaitEnd::Condition;
        QTest::newRow("posted event, time-out armed") << "posted" << 60000 << WaitEnd::Condition;
        QTest::newRow("timer") << "timer" << -1 << WaitEnd::Condition;
        QTest::newRow("posted chain") << "chain" << -1 << WaitEnd::Condition;
        QTest::newRow("never: time-out") << "never" << 10 << WaitEnd::TimedOut;
        // Even a zero time-out with a false condition ends the wait, and reports TimedOut.
        QTest::newRow("never: zero time-out") << "never" << 0 << WaitEnd::TimedOut;
    }
    void endsWhen()
    {
        QFETCH(QString, raisedBy);
        QFETCH(int, timeoutMs);
        QFETCH(WaitEnd, expected);
        bool flag = false;
        // The chain needs 50 posted events before the flag rises, so the wait must keep handling
        // events over many rounds.
        int left = 50;
        std::function<void()> next; // outlives the wait below
        if (raisedBy == "posted") {
            post([&] { flag = true; });
        } else if (raisedBy == "timer") {
            QTimer::singleShot(5, [&] { flag = true; });
        } else if (raisedBy == "chain") {
            // Each event posts the next: the queue never runs dry before the flag is up.
            next = [&] {
                if (--left == 0)
                    flag = true;
                else
                    post(next);
            };
            post(next);
        }
        QCOMPARE(WaitUntil([&] { return flag; }, timeoutMs), expected);
        QCOMPARE(flag, expected == WaitEnd::Condition);
    }

    void quitDuringWait()
    {
        WaitEnd end = WaitEnd::Condition;
        insideExec([&] {
            // The exit request is queued, so it is handled inside the wait, which must report Quit
            // instead of waiting out its 60 s.
            post([] { QCoreApplication::exit(0); });
            end = WaitUntil([] { return false; }, 60000);
        });
        QCOMPARE(end, WaitEnd::Quit);
    }

    void waitStartedAfterQuitReturnsAtOnce()
    {
        WaitEnd end = WaitEnd::Condition;
        insideExec([&] {
            // exit is requested before the wait starts; a wait with a false condition and no
            // time-out argument must still return Quit.
            QCoreApplication::exit(0);
            end = WaitUntil([] { return false; });
        });
        QCOMPARE(end, WaitEnd::Quit);
    }

    void quitEndsNestedWaits()
    {
        std::vector<WaitEnd> ends;
        insideExec([&] {
            post([&] {
                post([] { QCoreApplication::exit(0); });
                // This inner wait runs inside an event handled by the outer one; a single exit
                // must end both, the inner first, so its result is pushed first.
                ends.push_back(WaitUntil([] { return false; }));
            });
            ends.push_back(WaitUntil([] { return false; }, 60000));
        });
        QCOMPARE(ends, (std::vector<WaitEnd>{WaitEnd::Quit, WaitEnd::Quit}));
    }

    void nestedWaits()
    {
        bool outerFlag = false;
        bool innerFlag = false;
        std::vector<QString> order;
        post([&] {
            post([&] {
                outerFlag = true;
                order.push_back("outer raised");
                post([&] {
                    innerFlag = true;
                    order.push_back("inner raised");
                });
            });
            const WaitEnd inner = WaitUntil([&] { return innerFlag; }, 60000);
            order.push_back(inner == WaitEnd::Condition ? "inner ended" : "inner failed");
        });
        const WaitEnd outer = WaitUntil([&] { return outerFlag; }, 60000);
        order.push_back(outer == WaitEnd::Condition ? "outer ended" : "outer failed");
        // The outer flag rises first, but the outer wait cannot return before the inner one, which
        // runs inside an event that the outer wait is handling.
        const std::vector<QString> expected{"outer raised", "inner raised", "inner ended", "outer ended"};
        QCOMPARE(order, expected);
    }

    void outerTimeOutDuringInnerWaitCounts()
    {
        bool innerFlag = false;
        WaitEnd inner = WaitEnd::Quit;
        QTimer::singleShot(200, [&] { innerFlag = true; });
        post([&] { inner = WaitUntil([&] { return innerFlag; }); });
        // The outer wait's 20 ms pass while the inner wait, started from a posted event, waits for
        // its 200 ms timer; once the inner wait returns, the outer one must still report TimedOut.
        const WaitEnd outer = WaitUntil([] { return false; }, 20);
        QCOMPARE(inner, WaitEnd::Condition);
        QCOMPARE(outer, WaitEnd::TimedOut);
    }
};

int runNestedWaitTests(int argc, char** argv)
{
    TestNestedWait t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_NestedWait.moc"
