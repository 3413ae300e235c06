#pragma once
// Modal message boxes. Tests set a responder that answers in place of the user, so no box
// opens and the texts can be recorded.

#include <QString>

#include <functional>

class QWidget;

enum class DialogKind { Information, Error, Confirmation };
enum class DialogButtons { Ok, OkCancel, YesNo };
enum class DialogResult { Ok, Cancel, Yes, No };

// Shows `text` in a modal box and returns the button chosen. A box closed without a button
// counts as Cancel (OK/Cancel box), No (Yes/No box) or Ok (OK box).
DialogResult ShowMessage(QWidget* parent, DialogKind kind, const QString& text,
                         DialogButtons buttons = DialogButtons::Ok,
                         DialogResult defaultButton = DialogResult::Ok);

using DialogResponder = std::function<DialogResult(DialogKind, const QString&, DialogButtons)>;

// While a responder is set, ShowMessage shows no box and returns the responder's answer.
// An empty responder restores the boxes.
void SetDialogResponder(DialogResponder responder);

// The open-file dialog. `filter` uses Qt's form: "HEX Files (*.HEX *.hex)".
struct OpenFileRequest {
    QString title;
    QString directory; // the folder it opens in
    QString filter;
};

using OpenFileResponder = std::function<QString(const OpenFileRequest&)>;

// Shows a modal open-file dialog; the full name of the chosen file, or an empty string when
// the user cancels.
QString ShowOpenFileDialog(QWidget* parent, const OpenFileRequest& request);

// While a responder is set, ShowOpenFileDialog shows no dialog and returns the responder's
// answer (empty: cancelled). An empty responder restores the dialog.
void SetOpenFileResponder(OpenFileResponder responder);
