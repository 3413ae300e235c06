#pragma once
// The upgrade core's bootloader port over the program's device link: requests are written to
// the bootloader the link holds (BootHIDDevice), and a wait for a reply is a nested event loop
// that ends when the reply has been handled, its bound passes, the bootloader goes away, or
// the owner gives the wait up (its window closing).

#include <functional>

#include "upgradecore/UpgradeHost.h"

class DeviceLink;

class BootloaderLink : public BootloaderPort {
public:
    explicit BootloaderLink(DeviceLink& link) : link_(link) {}

    bool WriteRequest(const TPacketBuffer& request) override;
    ReplyWait WaitForReply(const std::function<bool()>& replied, int timeoutMs) override;

    // While this holds, every wait ends at once as if the bootloader had gone.
    void SetAbandon(std::function<bool()> abandon) { abandon_ = std::move(abandon); }

private:
    DeviceLink& link_;
    std::function<bool()> abandon_;
};
