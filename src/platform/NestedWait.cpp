#include "NestedWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {
// Nesting depth of the waits running on the GUI thread.
int g_depth = 0;

struct DepthGuard {
    int level;
    DepthGuard() : level(++g_depth) {}
    ~DepthGuard() { --g_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};
} // namespace

WaitEnd WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition())
        return WaitEnd::Condition;
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        return WaitEnd::Quit;

    DepthGuard guard;
    QEventLoop loop;
    // Every exit this function asks for records its reason first; the loop ending with no
    // reason recorded means that QCoreApplication::exit() ended all loops of the thread (or
    // had been called before the wait, in which case exec() returns at once).
    bool ended = false;
    WaitEnd end = WaitEnd::Quit;
    auto finish = [&](WaitEnd why) {
        if (ended)
            return;
        ended = true;
        end = why;
        loop.exit();
    };

    // The dispatcher announces each round of event processing: `awake` before it handles
    // events, `aboutToBlock` before it sleeps. Testing on both covers a queue that never
    // runs dry as well as an idle one, without a polling timer.
    auto test = [&] {
        if (!ended && g_depth == guard.level && condition())
            finish(WaitEnd::Condition);
    };
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &loop, test);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, test);
    }

    QTimer timer;
    timer.setSingleShot(true);
    if (timeoutMs >= 0) {
        // A time-out that fires while an inner wait runs still counts: it is one-shot.
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] { finish(WaitEnd::TimedOut); });
        timer.start(timeoutMs);
    }

    loop.exec();
    return end;
}
