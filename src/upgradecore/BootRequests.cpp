// The bootloader requests without data and the handlers of its three replies.
#include "PICUpgradeUtils.h"

#include <algorithm>

namespace {
bool SendSimple(PICUpgradeUtils& u, std::uint8_t command)
{
    BootPacketRec rec;
    rec.Command = command;
    TPacketBuffer request{};
    BuildBootCommand(rec, request);
    return u.SendRequest(request);
}

void CopyReply(const THIDPktData& piece, BootReply& to)
{
    std::copy_n(piece.begin(), BootPacketSize, to.begin());
}
} // namespace

bool PICUpgradeUtils::EraseDevice()
{
    host.AddConsoleLine("Erase Device...Please be patient");
    if (SendSimple(*this, BOOT_ERASE))
        return true;
    host.AddConsoleLine("Device Erase Failed");
    return false;
}

void PICUpgradeUtils::ResetDevice()
{
    host.AddConsoleLine("Reset Device...");
    if (!SendSimple(*this, BOOT_RESET))
        host.AddConsoleLine("Device Reset Failed!");
}

bool PICUpgradeUtils::QueryDevice()
{
    if (SendSimple(*this, BOOT_QUERY))
        return true;
    host.AddConsoleLine("Bootloader Query failed!");
    return false;
}

bool PICUpgradeUtils::QueryExtendedInfo()
{
    if (SendSimple(*this, BOOT_EXT_QUERY))
        return true;
    host.AddConsoleLine("Bootloader Extended Query Failed1");
    return false;
}

void PICUpgradeUtils::SetMemoryRange(std::uint8_t type, std::uint32_t start, std::uint32_t length)
{
    if (type < MemProgram || type > MemOther)
        return;
    MemoryRangeRec& r = DeviceData.MemoryRanges[type];
    r.MemoryRange = type;
    r.MemoryStart = start;
    r.MemoryEnd = start + length; // wraps like the 32-bit device arithmetic
}

void PICUpgradeUtils::ReceiveBootInfo(const THIDPktData& piece)
{
    CopyReply(piece, BootInfo);
    for (int slot = 0; slot < QuerySlotCount; ++slot) {
        const QuerySlot s = DecodeQuerySlot(BootInfo, slot);
        if (s.Type != MemNone)
            SetMemoryRange(s.Type, s.Start, s.Length);
    }
    DeviceData.PICFamily = ftPIC18;
    QueryReplyRx = true;
    PICResponseRx = true;
}

void PICUpgradeUtils::ReceiveExtBootInfo(const THIDPktData& piece)
{
    CopyReply(piece, ExtBootInfo);
    ExtQueryReplyRx = true;
    PICResponseRx = true;
}

void PICUpgradeUtils::ReceiveGetDataReply(const THIDPktData& piece)
{
    // While a read-back waits, only the reply for the address it asked for answers it: a reply
    // that came too late for an earlier request would put its bytes at this address and shift
    // every block after it.
    if (GetDataAwaited && ReadLE32(&piece[GetDataAddressOffset]) != GetDataAddress)
        return;
    CopyReply(piece, GetDataReply);
    GetDataReplyRx = true;
    PICResponseRx = true;
}

void PICUpgradeUtils::GetHIDPacket(const THIDPktData& piece)
{
    switch (piece[0]) {
    case BOOT_QUERY: ReceiveBootInfo(piece); break;
    case BOOT_GET_DATA: ReceiveGetDataReply(piece); break;
    case BOOT_EXT_QUERY: ReceiveExtBootInfo(piece); break;
    default: break;
    }
}
