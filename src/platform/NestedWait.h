#pragma once
// Waiting for a reply without freezing the windows: a local event loop that keeps every
// message, timer and HID event flowing until the awaited thing has happened.

#include <functional>

enum class WaitEnd {
    Condition, // the condition holds
    TimedOut,  // the time-out fired first
    Quit,      // the application is quitting; the caller should give up
};

// Runs the event loop until `condition` holds, `timeoutMs` milliseconds have passed
// (timeoutMs < 0: no time-out) or the application quits. The condition is tested before
// the wait starts and after each round of event processing, on the GUI thread. Waits may
// nest: a handler run inside a wait may wait again; only the innermost wait tests its
// condition, the outer ones test theirs once control comes back to them.
WaitEnd WaitUntil(const std::function<bool()>& condition, int timeoutMs = -1);
