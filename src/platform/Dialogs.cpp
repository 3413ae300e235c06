/*
 * Modal message boxes and the open-file dialog, each of which a test responder held in a
 * function-local static can answer in place of the user. ShowMessage maps the kind to an icon and
 * a title, and maps the buttons to a set of standard buttons plus the answer that a box closed
 * without a button gives. It then runs the box and turns the clicked button back into a
 * DialogResult.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace {
DialogResponder& responder()
{
    static DialogResponder r;
    return r;
}

OpenFileResponder& openFileResponder()
{
    static OpenFileResponder r;
    return r;
}

QMessageBox::StandardButton toStandard(DialogResult r)
{
    switch (r) {
    case DialogResult::Ok: return QMessageBox::Ok;
    case DialogResult::Cancel: return QMessageBox::Cancel;
    case DialogResult::Yes: return QMessageBox::Yes;
    case DialogResult::No: return QMessageBox::No;
    }
    // Reached only for a value outside the enum. No button set contains NoButton, so no default is
    // set.
    return QMessageBox::NoButton;
}
} // namespace

void SetDialogResponder(DialogResponder r)
{
    responder() = std::move(r);
}

DialogResult ShowMessage(QWidget* parent, DialogKind kind, const QString& text, DialogButtons buttons,
                         DialogResult defaultButton)
{
    // defaultButton plays no part here, because the responder gets only the kind, the text and the
    // buttons.
    if (responder())
        return responder()(kind, text, buttons);

    QMessageBox::Icon icon = QMessageBox::Information;
    QString title = QStringLiteral("Information");
    if (kind == DialogKind::Error) {
        icon = QMessageBox::Critical;
        title = QStringLiteral("Error");
    } else if (kind == DialogKind::Confirmation) {
        icon = QMessageBox::Question;
        title = QStringLiteral("Confirm");
    }

    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    DialogResult closed = DialogResult::Ok;
    if (buttons == DialogButtons::OkCancel) {
        standard = QMessageBox::Ok | QMessageBox::Cancel;
        closed = DialogResult::Cancel;
    } else if (buttons == DialogButtons::YesNo) {
        standard = QMessageBox::Yes | QMessageBox::No;
        closed = DialogResult::No;
    }

    if (!parent)
        parent = QApplication::activeWindow();
    QPointer<QMessageBox> box = new QMessageBox(icon, title, text, standard, parent);
    // The box must outlive exec so that the clicked button can still be read; it is deleted by
    // hand below.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    // Texts carry what files and the fixture sent: shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    // A default the box lacks is skipped: Yes on an OK box leaves Qt's own choice.
    if (standard.testFlag(toStandard(defaultButton)))
        box->setDefaultButton(toStandard(defaultButton));
    box->setEscapeButton(box->button(toStandard(closed)));
    box->exec();
    if (!box) // its parent went away while the box was up
        return closed;

    DialogResult result = closed;
    switch (box->standardButton(box->clickedButton())) {
    case QMessageBox::Ok: result = DialogResult::Ok; break;
    case QMessageBox::Cancel: result = DialogResult::Cancel; break;
    case QMessageBox::Yes: result = DialogResult::Yes; break;
    case QMessageBox::No: result = DialogResult::No; break;
    // A box with no clicked button yields NoButton here and keeps the answer in `closed`.
    default: break;
    }
    delete box;
    return result;
}

void SetOpenFileResponder(OpenFileResponder r)
{
    openFileResponder() = std::move(r);
}

QString ShowOpenFileDialog(QWidget* parent, const OpenFileRequest& request)
{
    if (openFileResponder())
        return openFileResponder()(request);
    return QFileDialog::getOpenFileName(parent, request.title, request.directory, request.filter);
}
