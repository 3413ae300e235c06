/*
 * Tests the dialog helper in its two modes. With a responder installed, ShowMessage hands each
 * call to it and returns its answer without showing anything. Without one, a real QMessageBox
 * comes up, and a zero-delay timer answers it from inside the box's modal loop by clicking a
 * button or closing the window. The data-driven test maps each press, and each closed window, onto
 * the DialogResult expected for that button set. The responder is cleared before its test ends, so
 * the tests after it see real boxes.
 */
#include "PlatformTests.h"

#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

Q_DECLARE_METATYPE(DialogButtons)
Q_DECLARE_METATYPE(DialogResult)

namespace {
// Waits for the box to come up, then presses `button` on it (NoButton: closes the window).
void answerBox(QMessageBox::StandardButton button, QString* shownText)
{
    // The timer fires only once ShowMessage's modal loop is running. If no box is active yet,
    // answerBox arms a new timer, so it retries on each turn of the event loop. Everything is
    // captured by value because answerBox has returned long before the timer fires.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerBox(button, shownText);
            return;
        }
        *shownText = box->text();
        // NoButton closes the window without pressing anything, which checks what ShowMessage
        // returns when no button was chosen.
        if (button == QMessageBox::NoButton)
            box->close();
        else
            box->button(button)->click();
    });
}
} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void responderAnswersInsteadOfABox()
    {
        struct Call {
            DialogKind kind;
            QString text;
            DialogButtons buttons;
        };
        std::vector<Call> calls;
        // The responder records each call and always answers Yes. It holds calls by reference, so
        // it is removed before calls goes out of scope.
        SetDialogResponder([&](DialogKind k, const QString& t, DialogButtons b) {
            calls.push_back({k, t, b});
            return DialogResult::Yes;
        });
        QCOMPARE(ShowMessage(nullptr, DialogKind::Confirmation, "Update firmware?", DialogButtons::YesNo),
                 DialogResult::Yes);
        // No buttons are given here, and the check below expects the default to reach the
        // responder as Ok.
        ShowMessage(nullptr, DialogKind::Information, "USB Interface API Level is 1");
        // Setting an empty function brings back the real boxes for the tests that follow.
        SetDialogResponder({});
        QCOMPARE(calls.size(), std::size_t(2));
        QCOMPARE(calls[0].kind, DialogKind::Confirmation);
        QCOMPARE(calls[0].text, QString("Update firmware?"));
        QCOMPARE(calls[0].buttons, DialogButtons::YesNo);
        QCOMPARE(calls[1].kind, DialogKind::Information);
        QCOMPARE(calls[1].buttons, DialogButtons::Ok);
    }

    void realBox_data()
    {
        QTest::addColumn<DialogButtons>("buttons");
        QTest::addColumn<int>("press");
        QTest::addColumn<DialogResult>("expected");
        // A closed window gives the milder answer of each set: Ok for Ok, Cancel for OkCancel and
        // No for YesNo.
        QTest::newRow("ok") << DialogButtons::Ok << int(QMessageBox::Ok) << DialogResult::Ok;
        QTest::newRow("ok box closed") << DialogButtons::Ok << int(QMessageBox::NoButton) << DialogResult::Ok;
        QTest::newRow("ok of ok/cancel") << DialogButtons::OkCancel << int(QMessageBox::Ok) << DialogResult::Ok;
        QTest::newRow("cancel") << DialogButtons::OkCancel << int(QMessageBox::Cancel) << DialogResult::Cancel;
        QTest::newRow("ok/cancel closed") << DialogButtons::OkCancel << int(QMessageBox::NoButton) << DialogResult::Cancel;
        QTest::newRow("yes") << DialogButtons::YesNo << int(QMessageBox::Yes) << DialogResult::Yes;
        QTest::newRow("no") << DialogButtons::YesNo << int(QMessageBox::No) << DialogResult::No;
        QTest::newRow("yes/no closed") << DialogButtons::YesNo << int(QMessageBox::NoButton) << DialogResult::No;
    }
    void realBox()
    {
        QFETCH(DialogButtons, buttons);
        QFETCH(int, press);
        QFETCH(DialogResult, expected);
        QString shown;
        // The answer is armed before the call because ShowMessage blocks in the box until the
        // timer presses something.
        answerBox(QMessageBox::StandardButton(press), &shown);
        QCOMPARE(ShowMessage(nullptr, DialogKind::Confirmation, "Sure?", buttons, DialogResult::Cancel), expected);
        // The box shows exactly the text it was given, as read by the timer.
        QCOMPARE(shown, QString("Sure?"));
    }

    void realBoxShowsMarkupAsText()
    {
        // The text holds HTML tags that must appear literally. The format starts as RichText, so
        // if the box is never reached the check fails.
        const QString text = "'<b>12</b>x' is not a valid integer value";
        Qt::TextFormat format = Qt::RichText;
        QString title;
        QTimer::singleShot(0, [&] {
            std::function<void()> answer = [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) {
                    QTimer::singleShot(0, answer);
                    return;
                }
                // These are read while the box is still open. The title is expected to be "Error"
                // for DialogKind::Error.
                format = box->textFormat();
                title = box->windowTitle();
                box->button(QMessageBox::Ok)->click();
            };
            answer();
        });
        ShowMessage(nullptr, DialogKind::Error, text);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(title, QString("Error"));
    }
};

int runDialogsTests(int argc, char** argv)
{
    TestDialogs t;
    // qExec returns 0 when every test passed and nonzero otherwise.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_Dialogs.moc"
