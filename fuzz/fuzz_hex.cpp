// Feeds arbitrary text through the Intel HEX import into a file image sized as a connected
// bootloader's program region sizes it. Input: one byte choosing the reported regions, then
// the file's bytes. Checks that the image keeps its size, that nothing lands at index 0 or
// outside the regions' places, and that every import ends with exactly one console line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "upgrade/PICUpgradeUtils.h"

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
    if ((data[0] >> 4) & 1)
        core.BytesPerAddressEEPROM = 2;
    if (!core.SizeBuffers())
        std::abort();
    const std::size_t imageSize = core.HexBuffer.size();

    const bool good = core.ImportHexData(reinterpret_cast<const char*>(data + 1), size - 1);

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
    return 0;
}
