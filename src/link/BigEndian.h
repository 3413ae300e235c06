#pragma once
// The fixture's protocol carries every 16-bit word high byte first, and a 32-bit value as two
// such words, the high one first. One place for it, so a sender and its receiver can never
// disagree on the order.

#include <cstdint>

inline constexpr std::uint16_t ReadBE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline constexpr void WriteBE16(std::uint8_t* p, std::uint16_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

inline constexpr std::uint32_t ReadBE32(const std::uint8_t* p)
{
    return std::uint32_t{ReadBE16(p)} << 16 | ReadBE16(p + 2);
}

inline constexpr void WriteBE32(std::uint8_t* p, std::uint32_t value)
{
    WriteBE16(p, static_cast<std::uint16_t>(value >> 16));
    WriteBE16(p + 2, static_cast<std::uint16_t>(value));
}
