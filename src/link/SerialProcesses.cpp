// Receive side of the link: the ring the HID data event fills, and the parser that drains it
// into console lines and dispatched packets.

#include "SerialProcesses.h"

#include <algorithm>
#include <utility>

#include "DeviceLink.h"

void SerialProcesses::InitSerialQueues(int size)
{
    // The storage has 8193 slots; a negative size would leave the index arithmetic undefined.
    RxBufSize = std::clamp(size, 0, static_cast<int>(RxBuffer.size()) - 1);
    RxHead = 0;
    RxTail = 0;
    BootMode = false;
}

int SerialProcesses::NextRxIndex(int index) const
{
    return index + 1 > RxBufSize ? 0 : index + 1;
}

int SerialProcesses::RxCount(int tail, int head) const
{
    int count = tail - head;
    if (count < 0)
        count += RxBufSize + 1;
    return count;
}

std::uint8_t SerialProcesses::GetRxByte()
{
    // Callers only read queued bytes; an empty ring still never yields a stale slot.
    if (RxHead == RxTail) {
        ++UnderrunReads;
        return 0;
    }
    const std::uint8_t b = RxBuffer[RxHead];
    RxHead = NextRxIndex(RxHead);
    return b;
}

std::uint8_t SerialProcesses::PeekRxByte(int count) const
{
    if (count < 0 || count >= Queued()) {
        ++UnderrunReads;
        return 0;
    }
    int index = RxHead + count;
    if (index > RxBufSize)
        index -= RxBufSize + 1;
    return RxBuffer[index];
}

bool SerialProcesses::QueueReport(const std::uint8_t* data, std::size_t size)
{
    // One slot always stays free so that a full ring is not mistaken for an empty one. A
    // report that does not fit is dropped whole: half a frame would misalign what follows.
    const std::size_t room = static_cast<std::size_t>(RxBufSize - Queued());
    if (size > room) {
        ++DroppedReports;
        return false;
    }
    const std::size_t slots = static_cast<std::size_t>(RxBufSize) + 1;
    const std::size_t first = std::min(size, slots - static_cast<std::size_t>(RxTail));
    std::copy_n(data, first, RxBuffer.begin() + RxTail);
    std::copy_n(data + first, size - first, RxBuffer.begin());
    RxTail = static_cast<int>((static_cast<std::size_t>(RxTail) + size) % slots);
    return true;
}

void SerialProcesses::ResetParser()
{
    ParseActive = false;
    HeaderFound = false;
    HeaderComplete = false;
    PacketLen = 0;
}

void SerialProcesses::ResetReceive()
{
    RxHead = 0;
    RxTail = 0;
    ResetParser();
}

bool SerialProcesses::TakeBootPiece(THIDPktData& piece)
{
    if (Queued() < HidReportSize)
        return false;
    for (int i = 0; i < HidReportSize; ++i)
        piece[i] = GetRxByte();
    return true;
}

void SerialProcesses::FindPacketHeader()
{
    while (!HeaderFound && Queued() >= 2) {
        if (PeekRxByte(0) == PKT_START && PeekRxByte(1) == PKT_START) {
            HeaderFound = true;
            GetRxByte();
            GetRxByte();
        } else {
            GetRxByte();
        }
    }
}

void SerialProcesses::GetPacketHeader()
{
    if (Queued() >= 4) {
        PacketType = GetRxByte();
        PacketLen = GetRxByte();
        HeaderComplete = true;
    }
}

void SerialProcesses::ProcessPacket(int needed)
{
    const int start = RxHead;
    try {
        link_.dispatcher.DispatchPacket();
    } catch (...) {
        // A receiver failed half-way: drop the rest of this packet and go back to text, so
        // the next message neither dispatches this header again nor reads its payload as a
        // new frame.
        const int consumed = RxCount(RxHead, start);
        for (int i = consumed; i < needed && RxHead != RxTail; ++i)
            RxHead = NextRxIndex(RxHead);
        ResetParser();
        throw;
    }
    ResetParser();
}

bool SerialProcesses::ParseRxQueue()
{
    ParseActive = true;
    if (!HeaderFound && Queued() > 1)
        FindPacketHeader();
    if (HeaderFound && !HeaderComplete)
        GetPacketHeader();
    if (!HeaderComplete)
        return false;
    // The header waits until everything its type will read has arrived, so a frame split
    // across reports is dispatched whole and no read passes the newest byte.
    const int needed = link_.dispatcher.BytesNeeded(PacketType, PacketLen);
    if (needed < 0 || Queued() < needed)
        return false;
    ProcessPacket(needed);
    return true;
}

void SerialProcesses::WriteDebugLine(std::string next)
{
    // Taken out before the call, so a failing console write cannot repeat the line.
    const std::string line = std::exchange(DebugStr, std::move(next));
    link_.host.WriteDebugString(line);
}

bool SerialProcesses::ScanText(int limit)
{
    if (limit <= 0)
        return false;
    for (int i = 0; i < limit; ++i) {
        const std::uint8_t b = RxBuffer[RxHead];
        if (b == PKT_START)
            return ParseRxQueue();
        RxHead = NextRxIndex(RxHead);
        if (b >= 0x20 && b <= 0x80) {
            if (DebugStr.size() < DebugStrLimit)
                DebugStr.push_back(static_cast<char>(b));
            else
                WriteDebugLine(std::string(1, static_cast<char>(b)));
        } else if (b == 13) {
            WriteDebugLine();
        }
    }
    return true;
}

void SerialProcesses::ProcessRxQueue(std::uintptr_t wParam)
{
    LinkHost& host = link_.host;
    host.DumpQ();
    if (wParam > 1) {
        // The message's count never lets the scan pass the newest queued byte.
        int remaining = static_cast<int>(std::min<std::uintptr_t>(wParam, static_cast<std::uintptr_t>(Queued())));
        for (;;) {
            const bool movedOn = ParseActive ? ParseRxQueue() : ScanText(std::min(remaining, Queued()));
            remaining = Queued();
            if (!movedOn || remaining <= 3)
                break;
        }
    }
    host.DumpQ();
}
