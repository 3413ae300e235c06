// Feeds arbitrary text through the Intel HEX import into a file image sized as a connected
// bootloader's program region sizes it. Input: one byte choosing the reported regions, then
// the file's bytes. Checks that the image keeps its size, that nothing lands at index 0 or
// outside the regions' places, and that every import ends with exactly one console line.
// A well-formed file is also read by a small reader of its own here, and the image must be
// exactly the one that reader builds: a byte stored wrong, or at the wrong address, is found
// even where it stays inside the regions; and the import must have met an end-of-file record
// exactly when the file holds one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "upgradecore/PICUpgradeUtils.h"

namespace {

class FuzzHost : public UpgradeHost {
public:
    int lines = 0;
    std::string last;
    void AddConsoleLine(const std::string& line) override
    {
        ++lines;
        last = line;
    }
};

class NoBootloader : public BootloaderPort {
public:
    bool WriteRequest(const TPacketBuffer&) override { std::abort(); } // an import sends nothing
    ReplyWait WaitForReply(const std::function<bool()>&, int) override { std::abort(); }
};

struct Layout {
    std::uint32_t programStart, programLength, eepromStart, eepromLength, configStart, configLength;
};

// The part the fixture carries, parts with other program regions, and regions that overlap
// or start at 0.
constexpr Layout Layouts[] = {
    {0x1000, 0x7000, 0xF00000, 0x100, 0x300000, 14},
    {0x1000, 0xF000, 0, 0, 0x300000, 14},
    {0x0040, 0x1FC0, 0xF00000, 0x400, 0x300000, 14},
    {0x0000, 0x8000, 0xF00000, 0x100, 0, 0},
    {0x10, 0x20, 0x0, 0x30, 0x8, 0x100},
    {0x8000, 0x10000, 0xF00000, 0x100, 0x300000, 14},
};

struct Record {
    std::uint8_t type;
    std::uint16_t address;
    std::vector<std::uint8_t> data;
};

int Digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The records of a file in which every line is ':', then count, address, type, the data and a
// right checksum, each as two hex digits and nothing else, ended by LF or CR LF (the last
// line may lack it); an extended address record carries two bytes. Nothing for any other
// file: such a file is only held to the checks above.
std::optional<std::vector<Record>> ReadWellFormed(const char* text, std::size_t size)
{
    std::vector<Record> records;
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t end = pos;
        while (end < size && text[end] != '\n')
            ++end;
        const std::size_t next = end + 1;
        if (end > pos && text[end - 1] == '\r')
            --end;
        const std::string line(text + pos, end - pos);
        pos = next;
        if (line.size() < 11 || line.size() % 2 == 0 || line[0] != ':')
            return std::nullopt;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = Digit(line[i]), lo = Digit(line[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes.push_back(std::uint8_t(hi * 16 + lo));
        }
        if (bytes.size() != std::size_t(bytes[0]) + 5)
            return std::nullopt;
        unsigned sum = 0;
        for (std::uint8_t b : bytes)
            sum += b;
        if (sum % 256 != 0)
            return std::nullopt;
        Record r{bytes[3], std::uint16_t(bytes[1] << 8 | bytes[2]),
                 std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end() - 1)};
        if ((r.type == 2 || r.type == 4) && r.data.size() != 2)
            return std::nullopt;
        records.push_back(std::move(r));
    }
    return records;
}

// The image the records give: each data byte at the place its device address has in the
// first of the program, EEPROM and configuration regions that holds it, later records over
// earlier ones, $FF everywhere else. A program byte sits at its own address; an EEPROM or
// configuration byte at its offset within its region (an EEPROM region of two bytes per
// address spans twice its length of device addresses), and only below the program region,
// where it can never change what is programmed; it counts as imported all the same. A region
// that starts at 0, and the place 0, take no byte. `stored` tells whether any byte counted.
std::vector<std::uint8_t> ExpectedImage(const std::vector<Record>& records, const Layout& l, std::uint32_t eepromWidth,
                                        std::size_t imageSize, bool& stored)
{
    std::vector<std::uint8_t> image(imageSize, 0xFF);
    stored = false;
    struct Region {
        std::uint64_t start, length, width;
        bool program;
    };
    const Region regions[] = {{l.programStart, l.programLength, 1, true},
                              {l.eepromStart, l.eepromLength, eepromWidth, false},
                              {l.configStart, l.configLength, 1, false}};
    std::uint32_t offset = 0;
    for (const Record& r : records) {
        if (r.type == 2 || r.type == 4) {
            const std::uint32_t value = std::uint32_t(r.data[0]) * 256 + r.data[1];
            offset = r.type == 2 ? value * 16 : value * 65536;
            continue;
        }
        if (r.type != 0)
            continue;
        for (std::size_t i = 0; i < r.data.size(); ++i) {
            const std::uint32_t address = r.address + offset + std::uint32_t(i); // 32 bits, wrapping
            for (const Region& g : regions) {
                if (g.length == 0 || address < g.start * g.width || address >= (g.start + g.length) * g.width)
                    continue;
                const std::uint64_t place = g.program ? address : address - g.start * g.width;
                if (g.start == 0 || place == 0)
                    break;
                if (g.program) {
                    if (place < imageSize) {
                        image[place] = r.data[i];
                        stored = true;
                    }
                } else {
                    stored = true;
                    if (place < l.programStart && place < imageSize)
                        image[place] = r.data[i];
                }
                break;
            }
        }
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    FuzzHost host;
    NoBootloader port;
    PICUpgradeUtils core(host, port);
    const Layout& l = Layouts[data[0] % (sizeof(Layouts) / sizeof(Layouts[0]))];
    core.SetMemoryRange(MemProgram, l.programStart, l.programLength);
    if (l.eepromLength)
        core.SetMemoryRange(MemEEPROM, l.eepromStart, l.eepromLength);
    if (l.configLength)
        core.SetMemoryRange(MemConfig, l.configStart, l.configLength);
    const std::uint32_t eepromWidth = (data[0] >> 4) & 1 ? 2 : 1;
    core.BytesPerAddressEEPROM = std::uint16_t(eepromWidth);
    if (!core.SizeBuffers())
        std::abort();
    const std::size_t imageSize = core.HexBuffer.size();

    const char* const text = reinterpret_cast<const char*>(data + 1);
    const bool good = core.ImportHexData(text, size - 1);

    if (core.HexBuffer.size() != imageSize || core.HexBuffer[0] != 0xFF || host.lines != 1)
        std::abort();
    if (good != (host.last == "Hex File imported successfully.") || good != core.HexImportGood)
        std::abort();
    // Bytes only ever land below the program region (EEPROM, configuration) or inside it.
    for (std::size_t i = 0; i < imageSize; ++i) {
        if (core.HexBuffer[i] == 0xFF)
            continue;
        const bool inProgram = i >= l.programStart && i < static_cast<std::size_t>(l.programStart) + l.programLength;
        if (!inProgram && i >= l.programStart)
            std::abort();
        if (l.programStart == 0 && inProgram) // a region starting at 0 takes no bytes
            std::abort();
    }

    if (const auto records = ReadWellFormed(text, size - 1)) {
        bool stored = false;
        const std::vector<std::uint8_t> expected = ExpectedImage(*records, l, eepromWidth, imageSize, stored);
        if (good != stored || core.HexBuffer != expected)
            std::abort();
        // Any end-of-file record counts, wherever it stands; the reading goes on past it.
        const bool endRecord =
            std::any_of(records->begin(), records->end(), [](const Record& r) { return r.type == 1; });
        if (core.HexEndRecordSeen != endRecord)
            std::abort();
    }
    return 0;
}
