// Bootloader port over the device link and the platform's nested wait.
#include "BootloaderLink.h"

#include "link/DeviceLink.h"
#include "platform/NestedWait.h"
#include "upgradecore/BootProtocol.h"

bool BootloaderLink::WriteRequest(const TPacketBuffer& request)
{
    // Requests are raw: no frame, report ID 0, the 64 bytes as they stand.
    link_.hid.CurrentHIDDevice = link_.hid.BootHIDDevice;
    return link_.serial.WriteHIDReport(request, BootPacketSize, 0);
}

ReplyWait BootloaderLink::WaitForReply(const std::function<bool()>& replied, int timeoutMs)
{
    const HidDeviceRef device = link_.hid.BootHIDDevice;
    // The unplug handler forgets the bootloader, so a different (or no) device means it left.
    auto gone = [&] { return !device || link_.hid.BootHIDDevice != device || (abandon_ && abandon_()); };
    if (replied())
        return ReplyWait::Received;
    if (gone())
        return ReplyWait::Unplugged;
    const WaitEnd end = WaitUntil([&] { return replied() || gone(); }, timeoutMs < 0 ? 0 : timeoutMs);
    if (replied())
        return ReplyWait::Received; // a reply in the same pass as the time-out counts
    if (gone() || end == WaitEnd::Quit)
        return ReplyWait::Unplugged;
    return ReplyWait::TimedOut;
}
