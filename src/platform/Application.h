#pragma once
// The application object. An exception that leaves an event handler is shown in an error
// box and the program goes on, so a failed step never takes the windows down with it.

#include <QApplication>

#include <exception>

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the message of `error` in an error box. For code that catches by itself; needs
    // no Application instance (any QApplication will do).
    static void ReportException(const std::exception& error);
};

// Names the application "Tallowen Bench" (task bar, settings paths). No display name is set:
// the platform would append one to every window's caption.
void SetApplicationTitle();

// Fusion with a dark palette. False when the style is not available; the default look stays.
bool ApplyDarkStyle(QApplication& app);
