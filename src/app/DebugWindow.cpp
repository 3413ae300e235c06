#include "DebugWindow.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TformDebug::TformDebug(QWidget* parent) : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("formDebug");
    setWindowTitle("Command Window");
    setFixedSize(494, 515);
    QFont f("Arial");
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    memoConsole = new QPlainTextEdit(this);
    memoConsole->setObjectName("memoConsole");
    memoConsole->setFixedHeight(283);
    memoConsole->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("Courier New");
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    mono.setBold(true);
    memoConsole->setFont(mono);
    memoConsole->viewport()->installEventFilter(this);
    layout->addWidget(memoConsole);
}

void TformDebug::AddConsoleLine(const QString& line)
{
    memoConsole->appendPlainText(line);
    ++consoleLineCount_;
}

QStringList TformDebug::ConsoleLines() const
{
    // An empty first line and an empty console look alike in the text; the count tells them apart.
    return consoleLineCount_ == 0 ? QStringList() : memoConsole->toPlainText().split('\n');
}

void TformDebug::UpdateCalData(const TCalData& data)
{
    ActiveCalData = data;
}

bool TformDebug::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memoConsole->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        memoConsole->clear();
        consoleLineCount_ = 0;
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
