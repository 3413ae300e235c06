#pragma once
// The two narrow interfaces of the upgrade core: to the upgrade window (console lines) and to
// the bootloader (one request out, one reply awaited).
// The window and the tests implement them; the core never reaches a window any other way.

#include <functional>
#include <string>

#include "link/LinkTypes.h"

class UpgradeHost {
public:
    virtual ~UpgradeHost() = default;
    // One line added to the upgrade window's console.
    virtual void AddConsoleLine(const std::string& line) = 0;
};

enum class ReplyWait {
    Received,  // the awaited reply has been handled
    TimedOut,  // the bound passed first
    Unplugged, // the bootloader went away (or the program is closing): no reply will come
};

class BootloaderPort {
public:
    virtual ~BootloaderPort() = default;
    // Writes bytes 0 to 63 of `request` as one output report to the bootloader; false when
    // no bootloader is held or the write fails.
    virtual bool WriteRequest(const TPacketBuffer& request) = 0;
    // Lets replies arrive (they reach the core through PICUpgradeUtils::GetHIDPacket) until
    // `replied` holds, `timeoutMs` milliseconds pass, or the bootloader goes away.
    virtual ReplyWait WaitForReply(const std::function<bool()>& replied, int timeoutMs) = 0;
};
