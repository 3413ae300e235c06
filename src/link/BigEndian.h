#pragma once
// The fixture's protocol carries every 16-bit word high byte first. One place for it, so a
// sender and its receiver can never disagree on the order.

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
