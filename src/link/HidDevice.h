#pragma once
// One HID device as the program sees it. Plain C++ so that the device link can write
// reports without knowing the GUI toolkit or the HID library behind the device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class HidDevice {
public:
    virtual ~HidDevice() = default;

    virtual std::uint16_t vendorId() const = 0;
    virtual std::uint16_t productId() const = 0;
    virtual std::string productName() const = 0;

    // Length of one output report, report ID included (65 for the fixture and its bootloader).
    virtual int outputReportLength() const = 0;

    // Writes one output report of `length` bytes, report ID first. False when the device
    // cannot be opened for writing, is gone, or the write fails. A device that has gone
    // stays a valid object whose writes fail.
    virtual bool write(const std::uint8_t* report, std::size_t length) = 0;
};

// Devices belong to their controller; everyone else holds shared references, so a
// reference kept past an unplug stays valid (its writes fail).
using HidDeviceRef = std::shared_ptr<HidDevice>;
