#pragma once
// The firmware upgrade below its window: bootloader requests and replies, the memory regions
// the bootloader reports, the Intel HEX image, programming and read-back. One object holds all
// of it, so that each test starts from a fresh one; the window owns one for the whole run.
// It reaches the window only through UpgradeHost and the bootloader only through BootloaderPort.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "BootProtocol.h"
#include "UpgradeHost.h"
#include "UpgradeTypes.h"

// One line of an Intel HEX file, read and checked on its own: its record, or the message that
// refuses it.
struct HexLine {
    const char* Error = nullptr; // the message for the console; nullptr when the line is good
    std::uint8_t Count = 0;      // data bytes
    std::uint16_t Address = 0;   // the record's 16-bit address field
    std::uint8_t Type = 0;
    std::array<std::uint8_t, 255> Data{};
};
// `line` comes without its line end.
HexLine ParseHexLine(std::string_view line);

// The data bytes one program request carries when the bootloader reports `packetSize`: rounded
// down to whole words, and 0 when that cannot be used: no whole word, more than the data field
// holds, or fewer bytes than one address takes. Programming and read-back both accept a
// bootloader by this rule, so it can never program a part that it then cannot read back.
unsigned UsablePacketSize(std::uint8_t packetSize, std::uint8_t bytesPerAddress, std::uint8_t bytesPerWord);

// The requests that program one region of an image, in order, or why none can be sent.
enum class ProgramRefusal {
    None,
    Arguments,  // no bytes per address or per word, or a start above the end: nothing to say
    PacketSize, // the packet size cannot carry whole words within the data field
    Region,     // a packet would reach beyond the image
};
struct ProgramPlan {
    ProgramRefusal Refused = ProgramRefusal::None;
    std::vector<BootPacketRec> Requests;
};
// Packets of `packetSize` bytes (rounded down to whole words) over [start, end) of `image`:
// runs of non-blank packets, each closed by a program-complete request at the first blank
// packet after it, or at the region's last packet.
ProgramPlan PlanProgram(const ProgramDataType& image, std::uint32_t start, std::uint32_t end,
                        std::uint8_t packetSize, std::uint8_t bytesPerAddress, std::uint8_t bytesPerWord);

class PICUpgradeUtils {
public:
    PICUpgradeUtils(UpgradeHost& host, BootloaderPort& port) : host(host), port(port) {}
    PICUpgradeUtils(const PICUpgradeUtils&) = delete;
    PICUpgradeUtils& operator=(const PICUpgradeUtils&) = delete;

    // Bounds of the waits for the bootloader (tests shorten the erase's).
    int ConnectTimeOutMs = 1000; // query and extended query together
    int ReplyTimeOutMs = 1000;   // one get-data, query or extended query reply
    int EraseTimeOutMs = 30000;  // the query reply that marks the end of an erase
    // The PIC18 address space; a region reaching beyond it is taken for a garbled reply.
    static constexpr std::uint32_t MaxDeviceAddress = 0x1000000;

    UpgradeHost& host;
    BootloaderPort& port;

    // --- replies and what they told ---
    BootReply BootInfo{};     // last query reply
    BootReply ExtBootInfo{};  // last extended query reply
    BootReply GetDataReply{}; // last get-data reply
    DeviceDataRec DeviceData;
    bool PICResponseRx = false;   // a query, extended query or get-data reply was handled
    bool QueryReplyRx = false;    // the same, per kind: a wait ends only on the reply it awaits
    bool ExtQueryReplyRx = false;
    bool GetDataReplyRx = false;
    // A read-back waits for the get-data reply of this address; others are dropped meanwhile.
    bool GetDataAwaited = false;
    std::uint32_t GetDataAddress = 0;

    std::uint16_t BytesPerWord = 2;
    std::uint16_t BytesPerAddressProgram = 1;
    std::uint16_t BytesPerAddressEEPROM = 1;
    std::uint16_t BytesPerAddressConfig = 1;

    // --- images ---
    ProgramDataType HexBuffer;  // the file image, indexed by device address
    ProgramDataType ReadBuffer; // the data read back, indexed by device address
    std::uint32_t RAMBufferSize = 0;
    std::uint32_t BufferPtr = 0; // image index of the last MapHexAddress
    bool HexImportGood = false;
    // The last read-back ended complete over [ReadBackStart, ReadBackEnd); only then is there
    // anything to compare.
    bool ReadBackValid = false;
    std::uint32_t ReadBackStart = 0;
    std::uint32_t ReadBackEnd = 0;

    // --- requests (BootRequests.cpp) ---
    bool EraseDevice();
    void ResetDevice();
    // Each returns whether its request was written.
    bool QueryDevice();
    bool QueryExtendedInfo();
    void SetMemoryRange(std::uint8_t type, std::uint32_t start, std::uint32_t length);
    void ReceiveBootInfo(const THIDPktData& piece);
    void ReceiveExtBootInfo(const THIDPktData& piece);
    void ReceiveGetDataReply(const THIDPktData& piece);
    // Router of every 64-byte piece from the bootloader, by its first byte; others are ignored.
    void GetHIDPacket(const THIDPktData& piece);

    // --- the window's sequences (UpgradeCommands.cpp) ---
    // Once per showing: bytes per address and word reset, no import, the queries answered
    // within one shared bound, then the images sized from the program region. Adds
    // "Device bootloader connected..." or "Device bootloader connection FAILED!".
    bool ConnectBootloader();
    // Sizes both images from the reported program region and fills them with $FF; refuses a
    // missing, wrapped or absurd region with a console line. Resets the import and read-back.
    bool SizeBuffers();
    // Whether the packet size of the last query reply can program and read back the part;
    // "Bootloader packet size not usable!" when not.
    bool PacketSizeUsable();
    // Erase, wait for the erase to end, program the program region, then verify.
    void ProgramCommand();
    // Read the program region back and compare it with the image.
    void VerifyCommand();
    // Query and wait for its reply; false (nothing shown) when none came.
    bool RequestDeviceInfo();
    // Extended query and wait; "Unable to retrieve Ext Device info!" when none came.
    bool RequestExtDeviceInfo();
    // True while a sequence waits for the bootloader: the window refuses other commands then.
    bool Busy() const { return busy_; }

    // --- Intel HEX import (HexImport.cpp) ---
    // Fills the image with $FF, then reads the whole text; adds the result or error line and
    // sets HexImportGood to the result.
    bool ImportHexFile(std::istream& in);
    bool ImportHexData(const char* data, std::size_t size);
    // The Open command's import: ImportHexData, then, unless an error stopped it, a line when
    // the file has no end-of-file record (a copy cut short at a line boundary), one for
    // the bytes that lie outside every region the bootloader reported (a file for a larger
    // part) and one when nothing of the file is for the program memory, which Program would
    // erase and leave blank. The import itself is kept as it is.
    bool OpenHexData(const char* data, std::size_t size);
    // What the last import met: data bytes outside every reported region, bytes placed in the
    // program memory, whether it read to the end of the file (no error stopped it), and
    // whether it met an end-of-file record on the way.
    std::uint32_t HexBytesOutside = 0;
    std::uint32_t HexProgramBytes = 0;
    bool HexReadToEnd = false;
    bool HexEndRecordSeen = false;
    // Region of a device address among the program, EEPROM and configuration regions; the
    // image index lands in BufferPtr (0: no place).
    bool MapHexAddress(std::uint32_t address);

    // --- programming and read-back (Program.cpp, ReadBack.cpp) ---
    bool Program(std::uint32_t start, std::uint32_t end, std::uint8_t packetSize,
                 std::uint8_t bytesPerAddress, std::uint8_t bytesPerWord);
    // 1: read back complete; 0: the read-back failed ("Get Data Failed"); -1: refused.
    int GetData(std::uint32_t start, std::uint32_t end, std::uint8_t packetSize, std::uint8_t bytesPerAddress);
    bool CompareBuffers();

    // Writes a built request to the bootloader.
    bool SendRequest(const TPacketBuffer& request) { return port.WriteRequest(request); }

private:
    MemRangeType MapHexRegion(std::uint32_t address);
    bool InReportedRegion(std::uint32_t address) const;
    // Places the bytes of one data record; true when any of them counts as imported.
    bool StoreHexRecord(std::uint32_t address, const HexLine& record);
    bool StoreReadData(std::uint32_t address, std::uint32_t room);
    void ErrorInHexFile(const std::string& message);
    bool RegionFitsImages(std::uint32_t start, std::uint32_t end) const;
    void RefuseRegion();
    // Whether a command on the imported image may start: not while another one waits for the
    // bootloader, nor without an image (then `noImage` goes to the console).
    bool ImageCommandMayStart(const char* noImage);
    // Reads the region back and compares it with the image.
    void VerifyRegion(std::uint32_t start, std::uint32_t end);
    void DropImages();
    bool busy_ = false;
    friend class BusyGuard;
};
