// Device information lines: labels padded to one column, values in upper-case hex with
// leading zeros.
#include "DeviceInfo.h"

#include <cstdio>

#include "UpgradeTypes.h"

namespace {
// Pads with zeros to `digits` upper-case hex digits, so Hex(0x3C, 4) gives "003C". A value wider
// than `digits` prints in full: Hex(0x1234, 2) gives "1234".
std::string Hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}
} // namespace

// The three header values are single bytes read straight from the query reply at their offsets.
// Each slot adds three lines only when its decoded type lies between MemProgram and MemUserID. The
// same check keeps the MemRangeNames index within those types. The list ends with a line holding
// one space.
std::vector<std::string> DeviceInfoLines(const BootReply& b)
{
    std::vector<std::string> lines = {
        "-----> DEVICE INFO <-----",
        "Packet Data Field Size:" + Hex(b[QueryPacketSizeOffset], 2),
        "Bytes Per Address:     " + Hex(b[QueryBytesPerAddrOffset], 2),
        "Version Flag:          " + Hex(b[QueryVersionFlagOffset], 2),
    };
    for (int slot = 0; slot < QuerySlotCount; ++slot) {
        const QuerySlot s = DecodeQuerySlot(b, slot);
        if (s.Type < MemProgram || s.Type > MemUserID)
            continue; // empty, "Other" and unknown slots are not listed
        lines.push_back(std::string("Memory Type:           ") + MemRangeNames[s.Type]);
        lines.push_back("Address start:         " + Hex(s.Start, 8));
        lines.push_back("Address length:        " + Hex(s.Length, 8));
    }
    lines.push_back(" ");
    return lines;
}

// The reply is decoded once. Sizes and versions print as 4 digits, addresses and the erase page
// size as 8, and masks as 2.
std::vector<std::string> ExtDeviceInfoLines(const BootReply& e)
{
    const ExtBootInfoFields f = DecodeExtBootInfo(e);
    std::vector<std::string> lines = {
        "-----> Extended DEVICE INFO <-----",
        "Bootloader Size:       " + Hex(f.BootloaderSize, 4),
        "Application Version:   " + Hex(f.ApplicationVersion, 4),
        "Signature Address:     " + Hex(f.SignatureAddress, 8),
        "Signature Value:       " + Hex(f.SignatureValue, 4),
        "Erase Page Size:       " + Hex(f.ErasePageSize, 8),
    };
    for (int i = 0; i < ExtConfigMaskCount; ++i) {
        // Configuration words are numbered from 1, so i = 0 gives "Config1L Mask" and "Config1H
        // Mask".
        const std::string word = "Config" + std::to_string(i + 1);
        lines.push_back(word + "L Mask:         " + Hex(f.ConfigMaskLow[i], 2));
        lines.push_back(word + "H Mask:         " + Hex(f.ConfigMaskHigh[i], 2));
    }
    return lines;
}
