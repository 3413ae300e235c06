#pragma once
// The device table: the HID devices the program accepts, and the two device references of
// the link (the bootloader held, and the target of the next report write).

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HidDevice.h"

struct THIDInfo {
    std::uint16_t PID = 0;
    std::uint16_t VID = 0;
    std::string PIDStr;
    std::string VIDStr;
    std::string Info;        // "Bootloader" or "USB Tallowen"
    bool InitDone = false;   // set up since it was plugged in
    bool BootLoader = false; // the vendor-ID text is exactly "1240"
};

// A settings text that is no whole number, or no 16-bit ID.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const std::string& text) : std::runtime_error(MessageFor(text)), text_(text) {}
    // The text that is no number, as the settings gave it.
    const std::string& Text() const { return text_; }
    static std::string MessageFor(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

private:
    std::string text_;
};

// Whole-number value of a text: decimal, or hexadecimal after "$" or "0x"; leading blanks and
// a sign allowed. Throws ConversionError "'<text>' is not a valid integer value".
long long StrToID(const std::string& text);

class HIDInterface {
public:
    std::vector<std::unique_ptr<THIDInfo>> HIDDeviceList;
    int HIDDeviceCount = 0;
    HidDeviceRef BootHIDDevice;
    HidDeviceRef CurrentHIDDevice;

    // Empties the table and adds the built-in bootloader entry ("1240", "60", "Bootloader").
    void InitHIDInterface();
    // Adds an entry; a text that is no whole number or lies outside 0..65535 throws
    // ConversionError before anything is added. Returns the new entry's index.
    int AddHIDDevice(const std::string& vidText, const std::string& pidText, const std::string& name);
    // Copy of the first entry with the device's IDs; false when none matches.
    bool FindHIDDevice(const HidDevice& device, THIDInfo& entry) const;
    // Copies `entry` over the first entry with the same IDs; nothing when there is none.
    void UpdateHIDDevice(const THIDInfo& entry);
    // Entry at `index`, or null when there is none.
    THIDInfo* Entry(int index);
};
