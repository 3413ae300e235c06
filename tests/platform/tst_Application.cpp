/*
 * Checks Application, which this executable runs as its application object. An exception thrown in
 * an event handler or a timer slot is shown in an error box and event delivery goes on,
 * ReportException shows its message the same way, and ApplyDarkStyle sets the Fusion style with a
 * dark window and light text. Each test installs a dialog responder that records the boxes instead
 * of showing them, and cleanup removes it.
 */
#include "PlatformTests.h"

#include "platform/Application.h"
#include "platform/Dialogs.h"

#include <QStyle>
#include <QTest>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace {
// Throws on a User event and counts it; User + 1 is only counted, to show that delivery goes on
// after a throw.
class Thrower : public QObject {
public:
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            ++handled;
            throw std::runtime_error("Cannot create file \"LogFile-Tallowen_Combo.txt\"");
        }
        if (e->type() == QEvent::User + 1) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};
} // namespace

class TestApplication : public QObject {
    Q_OBJECT
    std::vector<QString> errors_;

private slots:
    void init()
    {
        errors_.clear();
        SetDialogResponder([this](DialogKind kind, const QString& text, DialogButtons) {
            // Any other kind of box is recorded with a prefix, so it fails the comparisons.
            errors_.push_back(kind == DialogKind::Error ? text : "not an error box: " + text);
            return DialogResult::Ok;
        });
    }
    void cleanup() { SetDialogResponder({}); }

    void exceptionInHandlerIsShownAndTheProgramGoesOn()
    {
        QVERIFY(qobject_cast<Application*>(QCoreApplication::instance()));
        Thrower t;
        QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&t, new QEvent(QEvent::Type(QEvent::User + 1)));
        // Both posted events are delivered in this one call, even though the first one threw.
        QCoreApplication::sendPostedEvents(&t);
        QCOMPARE(t.handled, 2);
        QCOMPARE(errors_, std::vector<QString>{"Cannot create file \"LogFile-Tallowen_Combo.txt\""});
    }

    void exceptionInTimerSlotIsShownAndTimersGoOn()
    {
        int later = 0;
        QTimer::singleShot(0, [] { throw std::runtime_error("Error reading file"); });
        QTimer::singleShot(0, [&] { ++later; });
        // later only reaches 1 if the timer after the throwing one still fires.
        QTRY_COMPARE(later, 1);
        QCOMPARE(errors_, std::vector<QString>{"Error reading file"});
    }

    void reportException()
    {
        Application::ReportException(std::runtime_error("'x' is not a valid integer value"));
        QCOMPARE(errors_, std::vector<QString>{"'x' is not a valid integer value"});
    }

    void darkStyle()
    {
        QVERIFY(ApplyDarkStyle(*qApp));
        QCOMPARE(qApp->style()->name().toLower(), QString("fusion"));
        QVERIFY(qApp->palette().color(QPalette::Window).lightness() < 80);
        QVERIFY(qApp->palette().color(QPalette::WindowText).lightness() > 180);
    }
};

int runApplicationTests(int argc, char** argv)
{
    TestApplication t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_Application.moc"
