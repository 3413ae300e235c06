#pragma once
// Types of the firmware upgrade: the bootloader target's memory regions and the byte images.

#include <array>
#include <cstdint>
#include <vector>

// A byte image indexed by device address; $FF where nothing was given (erased flash).
using ProgramDataType = std::vector<std::uint8_t>;

enum PICFamilyType : std::uint8_t { ftUnknown, ftPIC18, ftPIC24, ftPIC32, ftPIC16 };

// The value is the type byte of a region slot in the query reply.
enum MemRangeType : std::uint8_t { MemNone, MemProgram, MemEEPROM, MemConfig, MemUserID, MemOther };

inline constexpr int MemRangeCount = 6;

inline constexpr std::array<const char*, MemRangeCount> MemRangeNames = {
    "None", "Program", "EEPROM", "Configuration", "User ID", "Other",
};

struct MemoryRangeRec {
    std::uint8_t MemoryRange = MemNone; // kind as reported; MemNone while nothing reported it
    std::uint32_t MemoryStart = 0;      // first device address
    std::uint32_t MemoryEnd = 0;        // first address behind the region (start + length)
    std::uint32_t DataBufSize = 0;
    std::uint32_t DataBufferPtr = 0;    // base index of the region's bytes in the image
    ProgramDataType DataBuffer;
};

struct DeviceDataRec {
    PICFamilyType PICFamily = ftUnknown;
    std::array<MemoryRangeRec, MemRangeCount> MemoryRanges{};
};
