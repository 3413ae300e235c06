// The window's sequences over the bootloader: connecting, programming, verifying and the
// device information requests. Each wait is bounded; while one runs, the others are refused.
#include "PICUpgradeUtils.h"

#include <algorithm>
#include <chrono>

class BusyGuard {
public:
    explicit BusyGuard(PICUpgradeUtils& u) : u_(u) { u_.busy_ = true; }
    ~BusyGuard() { u_.busy_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    PICUpgradeUtils& u_;
};

bool PICUpgradeUtils::SizeBuffers()
{
    const MemoryRangeRec& r = DeviceData.MemoryRanges[MemProgram];
    HexImportGood = false;
    ReadBackValid = false;
    if (r.MemoryRange != MemProgram || r.MemoryEnd < r.MemoryStart || r.MemoryEnd > MaxDeviceAddress) {
        // Nothing may be programmed or read into images of a size nobody reported.
        DropImages();
        RefuseRegion();
        return false;
    }
    RAMBufferSize = r.MemoryEnd;
    HexBuffer.assign(RAMBufferSize, 0xFF);
    ReadBuffer.assign(RAMBufferSize, 0xFF);
    return true;
}

void PICUpgradeUtils::DropImages()
{
    HexBuffer.clear();
    ReadBuffer.clear();
    RAMBufferSize = 0;
}

bool PICUpgradeUtils::ConnectBootloader()
{
    if (busy_)
        return false;
    BusyGuard guard(*this);
    BytesPerAddressProgram = BytesPerAddressEEPROM = BytesPerAddressConfig = 1;
    BytesPerWord = 2;
    // Regions of an earlier bootloader must not stand in for one this bootloader leaves out:
    // the images and programming follow only what this connection is told.
    for (MemoryRangeRec& range : DeviceData.MemoryRanges)
        range.MemoryRange = MemNone;

    // Both replies share one bound, as one reply timer served them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeOutMs);
    auto remaining = [deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    };

    QueryReplyRx = PICResponseRx = false;
    bool ok = QueryDevice() && port.WaitForReply([this] { return QueryReplyRx; }, remaining()) == ReplyWait::Received;
    if (ok) {
        ExtQueryReplyRx = PICResponseRx = false;
        ok = QueryExtendedInfo() &&
             port.WaitForReply([this] { return ExtQueryReplyRx; }, remaining()) == ReplyWait::Received;
    }
    if (ok)
        ok = SizeBuffers();
    // The same bootloader always reports the same size: refused now, it never costs the part
    // its application.
    if (ok && !PacketSizeUsable()) {
        DropImages();
        ok = false;
    }
    host.AddConsoleLine(ok ? "Device bootloader connected..." : "Device bootloader connection FAILED!");
    return ok;
}

bool PICUpgradeUtils::ImageCommandMayStart(const char* noImage)
{
    if (busy_)
        return false;
    if (!HexImportGood) {
        host.AddConsoleLine(noImage);
        return false;
    }
    return true;
}

void PICUpgradeUtils::VerifyRegion(std::uint32_t start, std::uint32_t end)
{
    host.AddConsoleLine("Beginning verify, please wait.....");
    GetData(start, end, BootInfo[QueryPacketSizeOffset], BootInfo[QueryBytesPerAddrOffset]);
    CompareBuffers();
}

void PICUpgradeUtils::ProgramCommand()
{
    if (!ImageCommandMayStart("Must select a hex file first!"))
        return;
    BusyGuard guard(*this);
    const MemoryRangeRec& r = DeviceData.MemoryRanges[MemProgram];
    const std::uint32_t start = r.MemoryStart;
    const std::uint32_t end = r.MemoryEnd;
    // Refused before the erase, so a region that cannot be programmed never costs the firmware.
    if (r.MemoryRange != MemProgram || !RegionFitsImages(start, end)) {
        RefuseRegion();
        return;
    }
    if (!PacketSizeUsable())
        return;
    if (!EraseDevice())
        return;
    // The bootloader answers a query only once the erase has ended.
    QueryReplyRx = PICResponseRx = false;
    if (!QueryDevice() ||
        port.WaitForReply([this] { return QueryReplyRx; }, EraseTimeOutMs) != ReplyWait::Received) {
        host.AddConsoleLine("Device Erase Failed");
        return;
    }
    host.AddConsoleLine("Erase Complete!");
    // Programming follows this reply's packet size; one it cannot use ends the command here.
    if (!PacketSizeUsable())
        return;
    Program(start, end, BootInfo[QueryPacketSizeOffset], static_cast<std::uint8_t>(BytesPerAddressProgram),
            static_cast<std::uint8_t>(BytesPerWord));
    host.AddConsoleLine("Program Complete!");
    VerifyRegion(start, end);
}

void PICUpgradeUtils::VerifyCommand()
{
    if (!ImageCommandMayStart("No file selected!"))
        return;
    BusyGuard guard(*this);
    const MemoryRangeRec& r = DeviceData.MemoryRanges[MemProgram];
    VerifyRegion(r.MemoryStart, r.MemoryEnd);
}

bool PICUpgradeUtils::RequestDeviceInfo()
{
    if (busy_)
        return false;
    BusyGuard guard(*this);
    QueryReplyRx = PICResponseRx = false;
    return QueryDevice() &&
           port.WaitForReply([this] { return QueryReplyRx; }, ReplyTimeOutMs) == ReplyWait::Received;
}

bool PICUpgradeUtils::RequestExtDeviceInfo()
{
    if (busy_)
        return false;
    BusyGuard guard(*this);
    ExtQueryReplyRx = PICResponseRx = false;
    const bool ok = QueryExtendedInfo() &&
                    port.WaitForReply([this] { return ExtQueryReplyRx; }, ReplyTimeOutMs) == ReplyWait::Received;
    if (!ok)
        host.AddConsoleLine("Unable to retrieve Ext Device info!");
    return ok;
}
