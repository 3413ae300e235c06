#include "WindowMessage.h"

#include <QCoreApplication>

WindowMessageEvent::WindowMessageEvent(unsigned msg_, std::uintptr_t wParam_, std::intptr_t lParam_)
    : QEvent(type()), msg(msg_), wParam(wParam_), lParam(lParam_)
{
}

QEvent::Type WindowMessageEvent::type()
{
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
}

void PostWindowMessage(QObject* target, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!target)
        return;
    // Normal priority keeps the posting order among all events posted to the GUI thread.
    QCoreApplication::postEvent(target, new WindowMessageEvent(msg, wParam, lParam));
}
