#pragma once
// Checking out the one device of a simulated controller, as both simulator rigs do.

#include <QTest>

#include "sim/SimHidController.h"

// Waits for the controller to list its one device, then checks it out; none when it is not
// listed within five seconds.
inline HidDeviceRef checkOutOnlyDevice(SimHidController& controller)
{
    if (!QTest::qWaitFor([&controller] { return controller.deviceCount() == 1; }, 5000))
        return {};
    return controller.checkOutByIndex(0);
}
