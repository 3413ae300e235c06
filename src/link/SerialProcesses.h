#pragma once
// The receive ring and packet parser, and the send side: framing and report writing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "HidDevice.h"
#include "LinkTypes.h"

class DeviceLink;

class SerialProcesses {
public:
    explicit SerialProcesses(DeviceLink& link) : link_(link) {}

    // --- ring ---
    std::array<std::uint8_t, 8193> RxBuffer{};
    int RxBufSize = 0; // highest index in use; the ring has RxBufSize + 1 slots
    int RxHead = 0;    // oldest queued byte
    int RxTail = 0;    // slot of the next appended byte
    bool BootMode = false;
    std::uint64_t DroppedReports = 0; // reports that did not fit into the ring
    // Reads asked for past the newest queued byte; they return 0 and move nothing. The parser
    // never makes one, so this stays 0 (the fuzzer checks it).
    mutable std::uint64_t UnderrunReads = 0;

    // --- parser ---
    // A console line is handed on once it holds this many characters, carriage return or
    // not, and the text after it begins the next line: a fixture that never ends its lines
    // still shows every character, and the pending line stays small.
    static constexpr std::size_t DebugStrLimit = 4096;
    std::string DebugStr;
    bool ParseActive = false;
    bool HeaderFound = false;
    bool HeaderComplete = false;
    std::uint8_t PacketType = 0;
    std::uint8_t PacketLen = 0;

    // A size above 8192 gives 8192; a negative one gives 0 (a ring that queues nothing).
    void InitSerialQueues(int size);
    int NextRxIndex(int index) const;
    int RxCount(int tail, int head) const;
    int Queued() const { return RxCount(RxTail, RxHead); }
    std::uint8_t GetRxByte();
    std::uint8_t PeekRxByte(int count) const;

    // Writer side: appends a whole report, or drops it whole (and counts it) when it does
    // not fit into the ring. Returns whether it was queued.
    bool QueueReport(const std::uint8_t* data, std::size_t size);

    // Handler body of WM_PACKETRX: drains the ring into text lines and dispatched packets.
    void ProcessRxQueue(std::uintptr_t wParam);

    // Empties the ring and returns the parser to text mode (DebugStr kept).
    void ResetReceive();

    // Bootloader mode: takes the next 64 queued bytes into `piece`; false while fewer are queued.
    bool TakeBootPiece(THIDPktData& piece);

    // --- send side ---
    // Frames `length` payload bytes (from index 1 of `payload`) into `packet` from index 0 and
    // sets `length` to the frame's length. A payload over 59 bytes does not fit one report:
    // nothing is built and false is returned.
    static bool BuildPacket(int& length, std::uint8_t type, const TPacketBuffer& payload, TPacketBuffer& packet);
    // Writes report ID + the first `count` bytes (at most 64) of `packet`, zero-filled to the
    // output report length, to CurrentHIDDevice, and clears CurrentHIDDevice. False with no
    // target or when the write fails.
    bool WriteHIDReport(const TPacketBuffer& packet, int count, std::uint8_t reportId);
    // Frames `length` zero bytes (at most 2) of type `type` and writes them to CurrentHIDDevice.
    void SendCommand(std::uint8_t type, std::uint8_t length);
    // The pattern of every fixture sender: CurrentHIDDevice := `device`; nothing when it is
    // null; otherwise frame and write. Returns the write's result.
    bool SendPacket(const HidDeviceRef& device, std::uint8_t type, const std::uint8_t* payload, int length);

    // One receive-queue dump block as written to the log file (CR LF line ends, Latin-1).
    std::string FormatQueueDump() const;
    // The same block appended to `out`, for writers that reuse one buffer.
    void AppendQueueDump(std::string& out) const;

private:
    bool ParseRxQueue(); // one parser step; false when it has to wait for more bytes
    void FindPacketHeader();
    void GetPacketHeader();
    void ProcessPacket(int needed);
    void ResetParser();
    void WriteDebugLine(std::string next = {}); // `next` begins the following line
    bool ScanText(int limit); // text mode; false when it could not move on
    DeviceLink& link_;
};
