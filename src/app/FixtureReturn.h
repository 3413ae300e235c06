#pragma once
// Which fixture came back from the upgrade this run sent a fixture to: the first fixture
// device to appear after that fixture left for its bootloader, that was not present when it
// left, and did not appear while it was away. A neighbour that stayed plugged in did not come
// back, nor one plugged in (or in again) before the bootloader had come and gone; after a
// restart nothing came back. Devices are told apart by identity, as the HID controller keeps
// them; the watch only notes, it decides nothing.

#include <set>

class HidDevice;

class FixtureReturn {
public:
    // The fixture `device` has been asked to enter its bootloader: the watch starts again
    // for it, whatever came back before.
    void SentToBootloader(const HidDevice* device);

    // A fixture device appeared or went; `present` is every fixture device present now.
    void FixtureArrived(const HidDevice* device);
    void FixtureLeft(const HidDevice* device, const std::set<const HidDevice*>& present);
    // A bootloader device appeared or went.
    void BootloaderArrived();
    void BootloaderLeft();

    bool CameBack(const HidDevice* device) const { return device && device == cameBack_; }

private:
    enum class State {
        Idle,          // no fixture of this run is on its way through an upgrade
        Leaving,       // asked to enter its bootloader, still present
        Away,          // it left; its bootloader has not appeared yet
        InBootloader,  // its bootloader is present
        Returning,     // its bootloader has gone: the next new fixture is the one
    };
    State state_ = State::Idle;
    const HidDevice* sent_ = nullptr;
    std::set<const HidDevice*> presentAtLeave_; // and those that appeared while it was away
    const HidDevice* cameBack_ = nullptr;
};
