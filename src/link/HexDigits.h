#pragma once
// Hexadecimal digits: capitals when the log, the console or the status bar show a byte, either
// case when a settings text is read.

#include <cstdint>
#include <string>

// The digit of the low four bits of a value.
constexpr char HexDigit(unsigned value)
{
    return "0123456789ABCDEF"[value & 15];
}

// A byte as two digits, appended to the text.
inline void AppendHexByte(std::string& out, std::uint8_t byte)
{
    out.push_back(HexDigit(byte >> 4));
    out.push_back(HexDigit(byte));
}

// The value of a digit, -1 for any other character.
constexpr int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
