#include "FixtureReturn.h"

void FixtureReturn::SentToBootloader(const HidDeviceRef& device)
{
    state_ = State::Leaving;
    sent_ = device;
    presentAtLeave_.clear();
    cameBack_.reset();
}

void FixtureReturn::FixtureLeft(const HidDeviceRef& device, const DeviceSet& present)
{
    if (CameBack(device))
        cameBack_.reset(); // plugged in again, it is just a fixture appearing
    if (state_ != State::Leaving || !SameDevice(device, sent_))
        return;
    state_ = State::Away;
    presentAtLeave_ = present;
    presentAtLeave_.erase(device);
}

void FixtureReturn::FixtureArrived(const HidDeviceRef& device)
{
    // Whatever appears before the bootloader has come and gone is not the fixture upgraded:
    // it cannot have been through the upgrade yet, and stays ruled out if it comes again.
    if (state_ == State::Away || state_ == State::InBootloader)
        presentAtLeave_.insert(device);
    if (state_ != State::Returning || presentAtLeave_.count(device) != 0)
        return;
    cameBack_ = device;
    state_ = State::Idle;
}

void FixtureReturn::BootloaderArrived()
{
    if (state_ == State::Away || state_ == State::Returning)
        state_ = State::InBootloader;
}

void FixtureReturn::BootloaderLeft()
{
    if (state_ == State::InBootloader)
        state_ = State::Returning;
}
