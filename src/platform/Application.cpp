/*
 * Sets up the application. Application::notify wraps every event delivery, so an exception that
 * leaves a handler is shown through ShowMessage instead of ending the program. ApplyDarkStyle
 * switches to Fusion with a dark palette, and SetApplicationTitle sets the application name.
 */
#include "Application.h"

#include "Dialogs.h"

#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportException(error);
    } catch (...) {
        ReportException(std::runtime_error("Unknown error"));
    }
    // Reached only when a handler threw, so the event counts as not handled.
    return false;
}

void Application::ReportException(const std::exception& error)
{
    const char* what = error.what();
    // A null or empty message gets the same fallback text, so the box never opens blank. nullptr
    // lets ShowMessage pick the active window as parent.
    ShowMessage(nullptr, DialogKind::Error, QString::fromLocal8Bit(what && *what ? what : "Unknown error"));
}

bool ApplyDarkStyle(QApplication& app)
{
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    // Fusion may be missing from the style factory; in that case the style and the palette both
    // stay as they were.
    if (!fusion)
        return false;
    app.setStyle(fusion);

    const QColor window(45, 45, 48);
    const QColor base(30, 30, 30);
    const QColor text(230, 230, 230);
    const QColor disabled(127, 127, 127);
    const QColor accent(0, 120, 215);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, accent.lighter(130));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(125));
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    // Disabled texts all take one grey. This comes after the colours set for every group and
    // overrides them for the Disabled group only.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        p.setColor(QPalette::Disabled, role, disabled);
    app.setPalette(p);
    return true;
}

void SetApplicationTitle()
{
    QApplication::setApplicationName(QStringLiteral("Tallowen Bench"));
}
