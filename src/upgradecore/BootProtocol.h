#pragma once
// The PIC HID bootloader's requests and replies: raw 64-byte reports, multi-byte fields least
// significant byte first. Builders fill a request; decoders read the fields of a reply.

#include <array>
#include <cstdint>

#include "link/LinkTypes.h"

// Commands (byte 0 of a request, and of the reply that answers it).
inline constexpr std::uint8_t BOOT_QUERY = 0x02;
inline constexpr std::uint8_t BOOT_ERASE = 0x04;
inline constexpr std::uint8_t BOOT_PROGRAM = 0x05;
inline constexpr std::uint8_t BOOT_PROGRAM_COMPLETE = 0x06;
inline constexpr std::uint8_t BOOT_GET_DATA = 0x07;
inline constexpr std::uint8_t BOOT_RESET = 0x08;
inline constexpr std::uint8_t BOOT_EXT_QUERY = 0x0C;

inline constexpr int BootPacketSize = HidReportSize; // every request and reply: 64 bytes

// Request layout.
inline constexpr int BootCommandOffset = 0;
inline constexpr int BootAddressOffset = 1; // 32-bit
inline constexpr int BootSizeOffset = 5;
inline constexpr int BootDataOffset = 6;
inline constexpr int BootDataFieldSize = BootPacketSize - BootDataOffset; // 58

// Query reply layout.
inline constexpr int QueryPacketSizeOffset = 1;   // data bytes per program or get-data request
inline constexpr int QueryBytesPerAddrOffset = 2;
inline constexpr int QuerySlotOffset = 3;         // slot i at 3 + 9i: type, start (32), length (32)
inline constexpr int QuerySlotSize = 9;
inline constexpr int QuerySlotStartOffset = 1;
inline constexpr int QuerySlotLengthOffset = 5;
inline constexpr int QuerySlotCount = 6;
inline constexpr int QueryVersionFlagOffset = 57;

// Extended query reply layout.
inline constexpr int ExtBootloaderSizeOffset = 1;  // 16-bit
inline constexpr int ExtAppVersionOffset = 3;      // 16-bit
inline constexpr int ExtSignatureAddrOffset = 5;   // 32-bit
inline constexpr int ExtSignatureValueOffset = 9;  // 16-bit
inline constexpr int ExtErasePageSizeOffset = 11;  // 32-bit
inline constexpr int ExtConfigMaskOffset = 15;     // word i (0..6): low at 15 + 2i, high at 16 + 2i
inline constexpr int ExtConfigMaskCount = 7;

// Get-data reply layout: the address asked for echoed at 1..4 (32-bit), n at 5, the n data
// bytes ending at byte 63.
inline constexpr int GetDataAddressOffset = 1;
inline constexpr int GetDataCountOffset = 5;

using BootReply = std::array<std::uint8_t, BootPacketSize>;

// One request before it is built into its 64 bytes.
struct BootPacketRec {
    std::uint8_t Command = 0;
    std::uint32_t Address = 0;
    std::uint8_t Size = 0; // data bytes carried, or asked for by a get-data request
    std::array<std::uint8_t, BootDataFieldSize> Data{};
};

inline constexpr std::uint16_t ReadLE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline constexpr std::uint32_t ReadLE32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline constexpr void WriteLE32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// Bytes 0 to 63 of `buffer`: zeros, then command, address and size. The data field stays 0.
void BuildBootCommand(const BootPacketRec& rec, TPacketBuffer& buffer);
// Bytes 0 to 63 of `buffer`: $FF, then command, address and size, and the record's first
// `Size` data bytes at the end of the data field (ending at byte 63), where the bootloader
// takes them from; the bytes before them stay $FF. A size above 58 is cut to 58.
void BuildBootDataPacket(const BootPacketRec& rec, TPacketBuffer& buffer);

// One memory region slot of a query reply.
struct QuerySlot {
    std::uint8_t Type = 0;
    std::uint32_t Start = 0;
    std::uint32_t Length = 0;
};
QuerySlot DecodeQuerySlot(const BootReply& reply, int slot);

// Fields of an extended query reply.
struct ExtBootInfoFields {
    std::uint16_t BootloaderSize = 0;
    std::uint16_t ApplicationVersion = 0;
    std::uint32_t SignatureAddress = 0;
    std::uint16_t SignatureValue = 0;
    std::uint32_t ErasePageSize = 0;
    std::array<std::uint8_t, ExtConfigMaskCount> ConfigMaskLow{};
    std::array<std::uint8_t, ExtConfigMaskCount> ConfigMaskHigh{};
};
ExtBootInfoFields DecodeExtBootInfo(const BootReply& reply);
