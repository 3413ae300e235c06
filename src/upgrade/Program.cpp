// Programming one memory region from the file image: runs of non-blank packets, each run
// closed by a program-complete request.
#include "PICUpgradeUtils.h"

#include <algorithm>

namespace {
// True when every one of the count bytes is $FF; an empty range counts as blank, so a zero count
// is never sent as data.
bool IsBlank(const std::uint8_t* data, std::size_t count)
{
    return std::all_of(data, data + count, [](std::uint8_t b) { return b == 0xFF; });
}
} // namespace

// True only when [start, end) is ordered and ends inside both HexBuffer and ReadBuffer.
bool PICUpgradeUtils::RegionFitsImages(std::uint32_t start, std::uint32_t end) const
{
    return start <= end && end <= HexBuffer.size() && end <= ReadBuffer.size();
}

void PICUpgradeUtils::RefuseRegion()
{
    host.AddConsoleLine("Memory region out of range!");
}

bool PICUpgradeUtils::Program(std::uint32_t start, std::uint32_t end, std::uint8_t packetSize,
                              std::uint8_t bytesPerAddress, std::uint8_t bytesPerWord)
{
    host.AddConsoleLine("Program Device...Please be patient");
    if (bytesPerAddress == 0 || start > end || bytesPerWord == 0)
        return false;
    // Rounds the packet size down to a whole number of words, e.g. packetSize 58 with 4-byte words
    // gives 56.
    unsigned size = packetSize;
    while (size % bytesPerWord != 0)
        --size;
    // A packet must fit the data field and move the address on.
    if (size == 0 || size > static_cast<unsigned>(BootDataFieldSize) || size < bytesPerAddress) {
        host.AddConsoleLine("Bootloader packet size not usable!");
        return false;
    }
    // An empty region succeeds with nothing sent, but only after the packet size has been checked.
    if (start >= end)
        return true;

    // Done in 64 bits so that a + step and (e - a) * b cannot wrap near the top of the 32-bit
    // address space.
    const std::uint64_t s = start, e = end, b = bytesPerAddress;
    // Addresses covered by one packet, e.g. 56 bytes at 2 bytes per address gives 28.
    const std::uint64_t step = size / b;
    // Every packet's bytes must lie inside the image; checked before anything is sent.
    for (std::uint64_t a = s; a < e; a += step) {
        // The last packet carries only what is left, e.g. 10 addresses left at 2 bytes each gives
        // 20 bytes, not 56.
        const std::uint64_t count = std::min<std::uint64_t>((e - a) * b, size);
        if (a + count > HexBuffer.size()) {
            RefuseRegion();
            return false;
        }
    }

    bool allWritten = true;
    bool runOpen = false;
    std::uint8_t lastCommand = BOOT_PROGRAM;
    std::uint64_t a = s;
    std::uint64_t last = s;
    TPacketBuffer request{};
    BootPacketRec rec;
    while (a < e) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>((e - a) * b, size));
        const std::uint8_t* data = HexBuffer.data() + a;
        rec.Address = static_cast<std::uint32_t>(a);
        // Blank packets are skipped; the first one after a data run closes that run at the blank
        // packet's address, and a failed close stops at once.
        if (!IsBlank(data, count)) {
            rec.Command = BOOT_PROGRAM;
            rec.Size = static_cast<std::uint8_t>(count);
            std::copy_n(data, count, rec.Data.begin());
            BuildBootDataPacket(rec, request);
            // Not awaited and not retried; the read-back finds what did not arrive.
            allWritten = SendRequest(request) && allWritten;
            runOpen = true;
            lastCommand = BOOT_PROGRAM;
        } else if (runOpen) {
            rec.Command = BOOT_PROGRAM_COMPLETE;
            rec.Size = 0;
            BuildBootDataPacket(rec, request);
            runOpen = false;
            if (!SendRequest(request))
                return false;
            lastCommand = BOOT_PROGRAM_COMPLETE;
        }
        // Kept so the closing request below names the address of the final packet.
        last = a;
        a += step;
    }
    // lastCommand starts as BOOT_PROGRAM, so a region that is all blank still gets one
    // program-complete, at its last packet's address.
    if (lastCommand != BOOT_PROGRAM_COMPLETE) {
        rec.Command = BOOT_PROGRAM_COMPLETE;
        rec.Address = static_cast<std::uint32_t>(last);
        rec.Size = 0;
        BuildBootDataPacket(rec, request);
        allWritten = SendRequest(request) && allWritten;
    }
    // False when any data packet or the final close failed to send.
    return allWritten;
}
