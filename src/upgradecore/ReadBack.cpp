// Reading a region back into ReadBuffer and comparing it with the file image.
#include "PICUpgradeUtils.h"

#include <algorithm>

bool PICUpgradeUtils::StoreReadData(std::uint32_t address, std::uint32_t room)
{
    const std::uint32_t n = GetDataReply[GetDataCountOffset];
    // A count the reply cannot carry, or more than was asked for, is no read-back at all.
    if (n == 0 || n > static_cast<std::uint32_t>(BootDataFieldSize) || n > room)
        return false;
    if (static_cast<std::uint64_t>(address) + n > ReadBuffer.size())
        return false;
    std::copy_n(GetDataReply.begin() + (BootPacketSize - n), n, ReadBuffer.begin() + address);
    return true;
}

int PICUpgradeUtils::GetData(std::uint32_t start, std::uint32_t end, std::uint8_t packetSize,
                             std::uint8_t bytesPerAddress)
{
    // Whatever happens now, an earlier read-back no longer stands.
    ReadBackValid = false;
    if (end < start)
        return -1;
    // The rule that programming follows: what can be programmed can be read back.
    if (UsablePacketSize(packetSize, static_cast<std::uint8_t>(BytesPerAddressProgram),
                         static_cast<std::uint8_t>(BytesPerWord)) == 0) {
        host.AddConsoleLine("Bootloader packet size not usable!");
        return -1;
    }
    // A reply carries at most the data field, whatever size the bootloader reported.
    const std::uint32_t asked = std::min<std::uint32_t>(packetSize, BootDataFieldSize);
    if (!RegionFitsImages(start, end)) {
        RefuseRegion();
        return -1;
    }
    std::fill(ReadBuffer.begin(), ReadBuffer.end(), std::uint8_t{0xFF});
    // The PIC18 reports one byte per address; anything else cannot be mapped onto the image.
    if (bytesPerAddress != 1) {
        host.AddConsoleLine("Get Data Failed");
        return 0;
    }

    std::uint32_t a = start;
    TPacketBuffer request{};
    BootPacketRec rec;
    rec.Command = BOOT_GET_DATA;
    while (a < end) {
        const std::uint32_t count = std::min<std::uint32_t>(end - a, asked);
        rec.Address = a;
        rec.Size = static_cast<std::uint8_t>(count);
        BuildBootCommand(rec, request);
        GetDataReplyRx = false;
        PICResponseRx = false;
        GetDataAddress = a;
        GetDataAwaited = true;
        const bool written = SendRequest(request);
        const bool replied =
            written && port.WaitForReply([this] { return GetDataReplyRx; }, ReplyTimeOutMs) == ReplyWait::Received;
        GetDataAwaited = false;
        if (!replied || !StoreReadData(a, count)) {
            host.AddConsoleLine("Get Data Failed");
            return 0;
        }
        a += GetDataReply[GetDataCountOffset];
    }
    host.AddConsoleLine("Downloaded PIC Data");
    ReadBackValid = true;
    ReadBackStart = start;
    ReadBackEnd = end;
    return 1;
}

bool PICUpgradeUtils::CompareBuffers()
{
    const MemoryRangeRec& r = DeviceData.MemoryRanges[MemProgram];
    // Without a complete read-back of this very region there is nothing that could pass.
    bool passed = ReadBackValid && ReadBackStart == r.MemoryStart && ReadBackEnd == r.MemoryEnd &&
                  RegionFitsImages(r.MemoryStart, r.MemoryEnd) &&
                  std::equal(ReadBuffer.begin() + r.MemoryStart, ReadBuffer.begin() + r.MemoryEnd,
                             HexBuffer.begin() + r.MemoryStart);
    host.AddConsoleLine(passed ? "Verify passed!" : "Verify failed!");
    return passed;
}
