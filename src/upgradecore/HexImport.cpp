// Intel HEX import into the file image, and the mapping of device addresses onto the image.
#include "PICUpgradeUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <iterator>

namespace {

const char* const NotFormatted = "Hex file is not formatted correctly";
const char* const ChecksumBad = "Line checksum is bad";
const char* const LineFormatError = "Formatting error in line";
const char* const AddressRecordError = "Formatting error in line of linear address record";

// A copy that stopped at a line boundary reads as a good file; only its missing end record
// tells it from a whole one.
const char* const NoEndRecord = "Warning: the file has no end-of-file record; it may have been cut short.";

constexpr std::uint8_t RecordData = 0x00;
constexpr std::uint8_t RecordEndOfFile = 0x01;
constexpr std::uint8_t RecordExtSegment = 0x02;
constexpr std::uint8_t RecordExtLinear = 0x04;
constexpr std::size_t MinLineLength = 11;     // ":", count, address, type, checksum
constexpr std::size_t DataStart = 9;          // first data character (0-based)
constexpr std::uint32_t AddressRecordBytes = 2;

// Value of one hexadecimal digit, or 0xFF for any other character.
constexpr std::array<std::uint8_t, 256> MakeHexTable()
{
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = 0xFF;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    return t;
}
constexpr std::array<std::uint8_t, 256> HexDigit = MakeHexTable();

// Reads the two digits at `p` as one byte; false on a character that is no hex digit.
inline bool HexByte(const char* p, std::uint8_t& value)
{
    const std::uint8_t hi = HexDigit[static_cast<unsigned char>(p[0])];
    const std::uint8_t lo = HexDigit[static_cast<unsigned char>(p[1])];
    value = static_cast<std::uint8_t>(hi << 4 | lo);
    return (hi | lo) != 0xFF && hi < 16 && lo < 16;
}

// The whole of [p, end) as one hexadecimal number that must fit 32 bits; false when it is
// empty, holds another character or is too large.
bool HexNumber(const char* p, const char* end, std::uint32_t& value)
{
    if (p >= end)
        return false;
    std::uint64_t v = 0;
    for (; p < end; ++p) {
        const std::uint8_t d = HexDigit[static_cast<unsigned char>(*p)];
        if (d > 15)
            return false;
        v = v << 4 | d;
        if (v > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// The next line of [p, end), without its end (LF, or CR LF); moves p past it.
std::string_view NextLine(const char*& p, const char* end)
{
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* next = lineEnd ? lineEnd + 1 : end;
    if (!lineEnd)
        lineEnd = end;
    if (lineEnd > p && lineEnd[-1] == '\r')
        --lineEnd; // CR LF ends a line like LF
    const std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
    p = next;
    return line;
}

// The offset an extended address record sets for the records after it.
std::uint32_t ExtendedOffset(const HexLine& record)
{
    const std::uint32_t value = static_cast<std::uint32_t>(record.Data[0]) << 8 | record.Data[1];
    return record.Type == RecordExtSegment ? value * 16u : value << 16;
}

} // namespace

HexLine ParseHexLine(std::string_view text)
{
    HexLine record;
    const char* const line = text.data();
    const std::size_t length = text.size();
    auto refuse = [&record](const char* message) {
        record.Error = message;
        return record;
    };
    if (length < MinLineLength || line[0] != ':')
        return refuse(NotFormatted);
    std::uint8_t addrHigh = 0, addrLow = 0;
    if (!HexByte(line + 1, record.Count) || !HexByte(line + 3, addrHigh) || !HexByte(line + 5, addrLow) ||
        !HexByte(line + 7, record.Type))
        return refuse(NotFormatted);
    const std::size_t dataEnd = DataStart + 2u * record.Count;
    std::uint32_t checksum = 0;
    if (dataEnd >= length || !HexNumber(line + dataEnd, line + length, checksum))
        return refuse(NotFormatted); // a count reaching past the line leaves no checksum
    unsigned sum = record.Count + addrHigh + addrLow + record.Type;
    for (std::size_t i = 0; i < record.Count; ++i) {
        if (!HexByte(line + DataStart + 2 * i, record.Data[i]))
            return refuse(NotFormatted);
        sum += record.Data[i];
    }
    if (((0x100u - (sum & 0xFFu)) & 0xFFu) != checksum)
        return refuse(ChecksumBad);
    record.Address = static_cast<std::uint16_t>(addrHigh << 8 | addrLow);
    const bool wellFormed = length == dataEnd + 2;
    if (record.Type == RecordData && !wellFormed)
        return refuse(LineFormatError);
    // Two data bytes or none: the checksum must never be read as the address.
    if ((record.Type == RecordExtSegment || record.Type == RecordExtLinear) &&
        (!wellFormed || record.Count != AddressRecordBytes))
        return refuse(AddressRecordError);
    return record;
}

void PICUpgradeUtils::ErrorInHexFile(const std::string& message)
{
    host.AddConsoleLine("Error: " + message);
}

bool PICUpgradeUtils::MapHexAddress(std::uint32_t address)
{
    return MapHexRegion(address) != MemNone;
}

MemRangeType PICUpgradeUtils::MapHexRegion(std::uint32_t address)
{
    static constexpr MemRangeType Mapped[] = {MemProgram, MemEEPROM, MemConfig};
    const std::uint16_t perAddress[] = {BytesPerAddressProgram, BytesPerAddressEEPROM, BytesPerAddressConfig};
    for (int k = 0; k < 3; ++k) {
        const MemoryRangeRec& r = DeviceData.MemoryRanges[Mapped[k]];
        const std::uint32_t w = perAddress[k];
        if (r.MemoryRange == MemNone || w == 0)
            continue;
        const std::uint32_t a = address / w;
        if (a < r.MemoryStart || a >= r.MemoryEnd)
            continue;
        if (r.MemoryStart == 0) {
            BufferPtr = 0;
        } else {
            const std::uint32_t base = Mapped[k] == MemProgram ? r.MemoryStart : r.DataBufferPtr;
            BufferPtr = address % w + (a - r.MemoryStart) * w + base;
        }
        return Mapped[k];
    }
    BufferPtr = 0;
    return MemNone;
}

bool PICUpgradeUtils::ImportHexFile(std::istream& in)
{
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return ImportHexData(text.data(), text.size());
}

bool PICUpgradeUtils::ImportHexData(const char* data, std::size_t size)
{
    // A new file starts from erased flash: no byte of an earlier file may pass for this one's.
    std::fill(HexBuffer.begin(), HexBuffer.end(), std::uint8_t{0xFF});
    ReadBackValid = false;
    HexImportGood = false;

    HexBytesOutside = 0;
    HexProgramBytes = 0;
    HexReadToEnd = false;
    HexEndRecordSeen = false;

    std::uint32_t extOffset = 0;
    bool stored = false;
    const char* p = data;
    const char* const fileEnd = data + size;
    while (p < fileEnd) {
        const HexLine record = ParseHexLine(NextLine(p, fileEnd));
        if (record.Error) {
            ErrorInHexFile(record.Error);
            return false;
        }
        if (record.Type == RecordData)
            stored = StoreHexRecord(record.Address + extOffset, record) || stored;
        else if (record.Type == RecordExtSegment || record.Type == RecordExtLinear)
            extOffset = ExtendedOffset(record);
        else if (record.Type == RecordEndOfFile)
            HexEndRecordSeen = true; // the reading still goes on to the file's physical end
    }

    HexReadToEnd = true;
    if (stored) {
        host.AddConsoleLine("Hex File imported successfully.");
        HexImportGood = true;
        return true;
    }
    host.AddConsoleLine("Nothing was imported!");
    return false;
}

bool PICUpgradeUtils::InReportedRegion(std::uint32_t address) const
{
    // The user ID and other regions take no bytes of the file, but a byte there is one the
    // part has room for, not one of a larger part.
    for (const MemoryRangeRec& r : DeviceData.MemoryRanges)
        if (r.MemoryRange != MemNone && address >= r.MemoryStart && address < r.MemoryEnd)
            return true;
    return false;
}

bool PICUpgradeUtils::OpenHexData(const char* data, std::size_t size)
{
    const bool good = ImportHexData(data, size);
    if (!HexReadToEnd)
        return good; // the error line says it all
    if (!HexEndRecordSeen)
        host.AddConsoleLine(NoEndRecord);
    if (HexBytesOutside > 0)
        host.AddConsoleLine("Warning: " + std::to_string(HexBytesOutside) +
                            (HexBytesOutside == 1 ? " byte lies outside the memory the bootloader reported and was"
                                                  : " bytes lie outside the memory the bootloader reported and were") +
                            " not imported.");
    if (good && HexProgramBytes == 0)
        host.AddConsoleLine("Warning: the file holds nothing for the program memory; Program would leave it blank.");
    return good;
}

bool PICUpgradeUtils::StoreHexRecord(std::uint32_t address, const HexLine& record)
{
    // EEPROM and configuration bytes sit at their offset within their region; where that
    // offset would reach into the program region, they are taken as imported but not placed,
    // so they can never change what is programmed.
    const MemoryRangeRec& program = DeviceData.MemoryRanges[MemProgram];
    const std::uint32_t otherLimit = program.MemoryRange == MemProgram ? program.MemoryStart : 0xFFFFFFFFu;
    bool stored = false;
    for (std::uint32_t i = 0; i < record.Count; ++i) {
        // Runs on as a plain 32-bit number: no wrap within a 64 KiB segment.
        const MemRangeType region = MapHexRegion(address + i);
        if (region == MemNone && !InReportedRegion(address + i))
            ++HexBytesOutside;
        if (region == MemNone || BufferPtr == 0)
            continue; // outside every region, or no place: dropped
        if (region == MemProgram) {
            if (BufferPtr < HexBuffer.size()) {
                HexBuffer[BufferPtr] = record.Data[i];
                stored = true;
                ++HexProgramBytes;
            }
        } else {
            stored = true;
            if (BufferPtr < otherLimit && BufferPtr < HexBuffer.size())
                HexBuffer[BufferPtr] = record.Data[i];
        }
    }
    return stored;
}
