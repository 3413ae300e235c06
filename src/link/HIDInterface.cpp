// The device table of accepted HID devices.

#include "HIDInterface.h"

#include <cstdint>

#include "HexDigits.h"

namespace {

[[noreturn]] void notAnInteger(const std::string& text)
{
    throw ConversionError(text);
}

} // namespace

long long StrToID(const std::string& text)
{
    // The platform's integer conversion: blanks, a sign, "$" or "0x" for hexadecimal, then
    // digits to the end of the text. Decimal must fit a 32-bit integer; hexadecimal may use
    // all 32 bits and then reads as the integer of that bit pattern.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Nothing left after blanks, sign and prefix, as in "", "-" or "0x", is no number.
    if (i >= text.size())
        notAnInteger(text);

    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            notAnInteger(text);
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        if (value > (hex ? 0xFFFFFFFFull : 0x80000000ull))
            notAnInteger(text);
    }
    if (hex) {
        // The 32 bits are taken as signed, so "$FFFFFFFF" gives -1 and "0x80000000" gives
        // -2147483648; the sign then applies to that, so "-$FFFFFFFF" gives 1.
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        return negative ? -static_cast<long long>(bits) : bits;
    }
    if (!negative && value > 0x7FFFFFFFull)
        notAnInteger(text);
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

namespace {

std::uint16_t idFrom(const std::string& text)
{
    const long long value = StrToID(text);
    // An ID that no 16-bit field can hold would silently become another device's ID.
    if (value < 0 || value > 0xFFFF)
        notAnInteger(text);
    return static_cast<std::uint16_t>(value);
}

} // namespace

void HIDInterface::InitHIDInterface()
{
    HIDDeviceCount = 0;
    HIDDeviceList.clear();
    // Added first after the table is emptied, the bootloader entry is at index 0.
    AddHIDDevice("1240", "60", "Bootloader");
}

int HIDInterface::AddHIDDevice(const std::string& vidText, const std::string& pidText, const std::string& name)
{
    const std::uint16_t vid = idFrom(vidText);
    const std::uint16_t pid = idFrom(pidText);
    auto entry = std::make_unique<THIDInfo>();
    entry->PID = pid;
    entry->VID = vid;
    entry->PIDStr = pidText;
    entry->VIDStr = vidText;
    entry->Info = name;
    entry->InitDone = false;
    // The text is compared, not the parsed ID, so an entry given the same ID in another spelling,
    // such as "01240", is not marked as the bootloader.
    entry->BootLoader = vidText == "1240";
    HIDDeviceList.push_back(std::move(entry));
    // HIDDeviceCount counts additions since InitHIDInterface and is kept beside the list's own
    // size.
    ++HIDDeviceCount;
    return static_cast<int>(HIDDeviceList.size()) - 1;
}

bool HIDInterface::FindHIDDevice(const HidDevice& device, THIDInfo& entry) const
{
    const std::uint16_t vid = device.vendorId();
    const std::uint16_t pid = device.productId();
    for (const auto& candidate : HIDDeviceList) {
        // The copy is made before the match test, so on false `entry` holds the last entry of a
        // non-empty table, and stays untouched when the table is empty.
        entry = *candidate;
        if (candidate->VID == vid && candidate->PID == pid)
            return true;
    }
    return false;
}

void HIDInterface::UpdateHIDDevice(const THIDInfo& entry)
{
    for (auto& candidate : HIDDeviceList) {
        if (candidate->VID == entry.VID && candidate->PID == entry.PID) {
            *candidate = entry;
            return;
        }
    }
}

THIDInfo* HIDInterface::Entry(int index)
{
    if (index < 0 || index >= static_cast<int>(HIDDeviceList.size()))
        return nullptr;
    return HIDDeviceList[static_cast<std::size_t>(index)].get();
}
