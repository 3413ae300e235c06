#pragma once
// Messages the program posts to its own windows. They travel through the event queue, in
// order with every other posted event, so a handler never runs inside the code that posted it.

#include <QEvent>

#include <cstdint>

class QObject;

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    // The one event type that all window messages share; `msg` tells them apart.
    static QEvent::Type type();

    unsigned msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// Queues `msg` for `target`; it is delivered from the event loop as a WindowMessageEvent.
void PostWindowMessage(QObject* target, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam = 0);
