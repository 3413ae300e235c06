#pragma once
// Which fixture came back from the upgrade this run sent a fixture to: the first fixture
// device to appear after that fixture left for its bootloader, that was not present when it
// left, and did not appear while it was away. A neighbour that stayed plugged in did not come
// back, nor one plugged in (or in again) before the bootloader had come and gone; after a
// restart nothing came back. Devices are told apart by identity, as the HID controller keeps
// them, and held weakly: a device that has gone keeps its place in the sets, so a new one made
// where it was freed is never taken for it. The watch only notes, it decides nothing.

#include <memory>
#include <optional>
#include <set>

#include "link/HidDevice.h"

using WeakDevice = std::weak_ptr<HidDevice>;
using DeviceSet = std::set<WeakDevice, std::owner_less<WeakDevice>>;

// The same device object, gone or not.
inline bool SameDevice(const WeakDevice& a, const WeakDevice& b)
{
    const std::owner_less<WeakDevice> less;
    return !less(a, b) && !less(b, a);
}

class FixtureReturn {
public:
    // The fixture `device` has been asked to enter its bootloader: the watch starts again
    // for it, whatever came back before.
    void SentToBootloader(const HidDeviceRef& device);

    // A fixture device appeared or went; `present` is every fixture device present now.
    void FixtureArrived(const HidDeviceRef& device);
    void FixtureLeft(const HidDeviceRef& device, const DeviceSet& present);
    // A bootloader device appeared or went.
    void BootloaderArrived();
    void BootloaderLeft();

    bool CameBack(const HidDeviceRef& device) const { return device && cameBack_ && SameDevice(device, *cameBack_); }

private:
    enum class State {
        Idle,          // no fixture of this run is on its way through an upgrade
        Leaving,       // asked to enter its bootloader, still present
        Away,          // it left; its bootloader has not appeared yet
        InBootloader,  // its bootloader is present
        Returning,     // its bootloader has gone: the next new fixture is the one
    };
    State state_ = State::Idle;
    WeakDevice sent_;
    DeviceSet presentAtLeave_; // and those that appeared while it was away
    std::optional<WeakDevice> cameBack_;
};
