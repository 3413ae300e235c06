// Programming one memory region from the file image: runs of non-blank packets, each run
// closed by a program-complete request.
#include "PICUpgradeUtils.h"

#include <algorithm>

namespace {
// True when every byte holds the erased value 0xFF; a count of 0 is blank too.
bool IsBlank(const std::uint8_t* data, std::size_t count)
{
    return std::all_of(data, data + count, [](std::uint8_t b) { return b == 0xFF; });
}
} // namespace

// An empty region (start == end) passes when end fits both images, and so does a region on images
// that were never sized, as long as end is 0.
bool PICUpgradeUtils::RegionFitsImages(std::uint32_t start, std::uint32_t end) const
{
    return start <= end && end <= HexBuffer.size() && end <= ReadBuffer.size();
}

void PICUpgradeUtils::RefuseRegion()
{
    host.AddConsoleLine("Memory region out of range!");
}

// Keeps whole words only: with packetSize 59 and bytesPerWord 2 the size is 58. A packetSize of 1
// with 2-byte words leaves 0, and so is refused.
unsigned UsablePacketSize(std::uint8_t packetSize, std::uint8_t bytesPerAddress, std::uint8_t bytesPerWord)
{
    if (bytesPerAddress == 0 || bytesPerWord == 0)
        return 0;
    const unsigned size = packetSize - packetSize % bytesPerWord;
    // A packet must fit the data field and move the address on.
    if (size == 0 || size > static_cast<unsigned>(BootDataFieldSize) || size < bytesPerAddress)
        return 0;
    return size;
}

bool PICUpgradeUtils::PacketSizeUsable()
{
    if (UsablePacketSize(BootInfo[QueryPacketSizeOffset], static_cast<std::uint8_t>(BytesPerAddressProgram),
                         static_cast<std::uint8_t>(BytesPerWord)) != 0)
        return true;
    host.AddConsoleLine("Bootloader packet size not usable!");
    return false;
}

ProgramPlan PlanProgram(const ProgramDataType& image, std::uint32_t start, std::uint32_t end,
                        std::uint8_t packetSize, std::uint8_t bytesPerAddress, std::uint8_t bytesPerWord)
{
    ProgramPlan plan;
    // Checked before the packet size, so Program refuses these arguments without any console line.
    if (bytesPerAddress == 0 || start > end || bytesPerWord == 0) {
        plan.Refused = ProgramRefusal::Arguments;
        return plan;
    }
    const unsigned size = UsablePacketSize(packetSize, bytesPerAddress, bytesPerWord);
    if (size == 0) {
        plan.Refused = ProgramRefusal::PacketSize;
        return plan;
    }
    // An empty region plans no requests at all, not even a program-complete.
    if (start >= end)
        return plan;

    const std::uint64_t s = start, e = end, b = bytesPerAddress;
    // Addresses advance by the packet's bytes divided by bytes per address. With start 0, end 100,
    // size 58 and 1 byte per address, the packets are at 0 (58 bytes) and 58 (42 bytes).
    const std::uint64_t step = size / b;
    // Every packet's bytes must lie inside the image; checked before anything is planned.
    for (std::uint64_t a = s; a < e; a += step) {
        const std::uint64_t count = std::min<std::uint64_t>((e - a) * b, size);
        if (a + count > image.size()) {
            plan.Refused = ProgramRefusal::Region;
            return plan;
        }
    }

    bool runOpen = false;
    std::uint8_t lastCommand = BOOT_PROGRAM;
    std::uint64_t a = s;
    // `last` is the address of the packet most recently looked at; the closing program-complete
    // uses it.
    std::uint64_t last = s;
    auto complete = [&plan](std::uint64_t at) {
        BootPacketRec rec;
        rec.Command = BOOT_PROGRAM_COMPLETE;
        rec.Address = static_cast<std::uint32_t>(at);
        plan.Requests.push_back(rec);
    };
    // For packets A non-blank, B blank and C non-blank, the plan is PROGRAM A, COMPLETE at B,
    // PROGRAM C, then COMPLETE at C from the closing step.
    while (a < e) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>((e - a) * b, size));
        const std::uint8_t* data = image.data() + a;
        if (!IsBlank(data, count)) {
            BootPacketRec rec;
            rec.Command = BOOT_PROGRAM;
            rec.Address = static_cast<std::uint32_t>(a);
            rec.Size = static_cast<std::uint8_t>(count);
            std::copy_n(data, count, rec.Data.begin());
            plan.Requests.push_back(rec);
            runOpen = true;
            lastCommand = BOOT_PROGRAM;
        } else if (runOpen) {
            complete(a);
            runOpen = false;
            lastCommand = BOOT_PROGRAM_COMPLETE;
        }
        last = a;
        a += step;
    }
    // lastCommand starts as BOOT_PROGRAM, so a region whose packets are all blank still gets one
    // program-complete at its last packet.
    if (lastCommand != BOOT_PROGRAM_COMPLETE)
        complete(last);
    return plan;
}

bool PICUpgradeUtils::Program(std::uint32_t start, std::uint32_t end, std::uint8_t packetSize,
                              std::uint8_t bytesPerAddress, std::uint8_t bytesPerWord)
{
    host.AddConsoleLine("Program Device...Please be patient");
    // The whole region is planned before anything is sent, so a refusal leaves the device
    // untouched.
    const ProgramPlan plan = PlanProgram(HexBuffer, start, end, packetSize, bytesPerAddress, bytesPerWord);
    switch (plan.Refused) {
    case ProgramRefusal::None: break;
    case ProgramRefusal::Arguments: return false;
    case ProgramRefusal::PacketSize: host.AddConsoleLine("Bootloader packet size not usable!"); return false;
    case ProgramRefusal::Region: RefuseRegion(); return false;
    }

    bool allWritten = true;
    TPacketBuffer request{};
    for (const BootPacketRec& rec : plan.Requests) {
        BuildBootDataPacket(rec, request);
        // Program requests are not awaited and not retried; the read-back finds what did not
        // arrive. A run that cannot be closed ends the programming there.
        const bool written = SendRequest(request);
        // A failed program write lets the loop go on but makes the result false; a failed
        // program-complete stops at once.
        if (!written && rec.Command == BOOT_PROGRAM_COMPLETE)
            return false;
        allWritten = written && allWritten;
    }
    return allWritten;
}
