/*
 * Tests posting WindowMessageEvent through PostWindowMessage. A Recorder logs each such event it
 * receives as "msg", wParam and lParam, and hands every other event to QObject. The tests check
 * three things: the event type is one registered user type, posted messages arrive in posting
 * order interleaved with queued calls to the same object, and posting to a null target returns
 * without effect on the test.
 */
#include "PlatformTests.h"

#include "platform/WindowMessage.h"

#include <QCoreApplication>
#include <QTest>

#include <vector>

namespace {
class Recorder : public QObject {
public:
    std::vector<QString> seen;
    bool event(QEvent* e) override
    {
        if (e->type() == WindowMessageEvent::type()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            // The message number prints in decimal, so 0x401 appears as 1025. An omitted lParam
            // shows as 0.
            seen.push_back(QStringLiteral("msg %1 %2 %3").arg(m->msg).arg(m->wParam).arg(m->lParam));
            return true;
        }
        return QObject::event(e);
    }
};
} // namespace

class TestWindowMessage : public QObject {
    Q_OBJECT
private slots:
    void oneRegisteredType()
    {
        QVERIFY(WindowMessageEvent::type() >= QEvent::User);
        QCOMPARE(WindowMessageEvent::type(), WindowMessageEvent::type());
        // A newly registered type differs from it, so type() returns the same registration on
        // every call rather than registering again.
        QVERIFY(WindowMessageEvent::type() != QEvent::Type(QEvent::registerEventType()));
    }

    void deliveredInPostingOrderWithOtherEvents()
    {
        Recorder r;
        PostWindowMessage(&r, 0x401, 64);
        QMetaObject::invokeMethod(&r, [&r] { r.seen.push_back(QStringLiteral("call")); }, Qt::QueuedConnection);
        PostWindowMessage(&r, 0x405, 1, -7);
        PostWindowMessage(&r, 0x401, 0);
        QVERIFY(r.seen.empty()); // posting never runs the handler at once
        // Delivers what was posted to r; processEvents then runs anything still pending.
        QCoreApplication::sendPostedEvents(&r);
        QCoreApplication::processEvents();
        const std::vector<QString> expected{QStringLiteral("msg 1025 64 0"), QStringLiteral("call"),
                                            QStringLiteral("msg 1029 1 -7"), QStringLiteral("msg 1025 0 0")};
        QCOMPARE(r.seen, expected);
    }

    // Passes as long as the call returns.
    void nullTargetIsIgnored() { PostWindowMessage(nullptr, 0x401, 1); }
};

int runWindowMessageTests(int argc, char** argv)
{
    TestWindowMessage t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_WindowMessage.moc"
