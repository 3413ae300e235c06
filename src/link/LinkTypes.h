#pragma once
// Types shared by the device link and the windows.

#include <array>
#include <cstdint>

// A payload to be framed (payload bytes from index 1) or a framed packet (from index 0).
using TPacketBuffer = std::array<std::uint8_t, 8193>;


// Eight 16-bit words, word i belonging to port i + 1.
using TPortData = std::array<std::uint16_t, 8>;

// Eight calibration words, one per grid column; high byte first on the wire.
using TCalData = std::array<std::uint16_t, 8>;

enum TFixtureType : std::uint8_t { ftyNONE, ftyTallowenCell, ftyTallowenRack };

// Data bytes of one HID input or output report of the fixture and of its bootloader (the
// output report carries report ID 0 in front of them).
inline constexpr int HidReportSize = 64;

// One report's worth of bootloader traffic (bytes 0..63; the last byte is neither set nor read).
using THIDPktData = std::array<std::uint8_t, HidReportSize + 1>;
