// Decodes each received packet by its type byte and hands the values to the windows.

#include "PacketDispatcher.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

#include "BigEndian.h"
#include "Boards.h"
#include "DeviceLink.h"
#include "HexDigits.h"

namespace {

// One packet's payload, taken from the queue whole before it is decoded. A read past the
// layout's bytes is a fault of the decoder, never of the packet.
class Payload {
public:
    Payload(const std::uint8_t* bytes, int size) : bytes_(bytes), size_(size) {}

    std::uint8_t Byte() { return Take(1) ? bytes_[at_ - 1] : 0; }
    std::uint16_t Word() { return Take(2) ? ReadBE16(bytes_ + at_ - 2) : 0; }
    std::uint32_t Long() { return Take(4) ? ReadBE32(bytes_ + at_ - 4) : 0; }
    void Skip(int count) { Take(count); }
    const std::uint8_t* Bytes(int count) { return Take(count) ? bytes_ + at_ - count : nullptr; }
    bool AtEnd() const { return at_ == size_; }

private:
    bool Take(int count)
    {
        assert(at_ + count <= size_);
        if (at_ + count > size_)
            return false;
        at_ += count;
        return true;
    }
    const std::uint8_t* bytes_;
    int size_;
    int at_ = 0;
};

// Words of a port packet: MaxPortsDisplayed, kept within TPortData.
int PortWords(const LinkHost& host)
{
    return std::clamp(host.MaxPortsDisplayed(), 0, 8);
}

// Words of a calibration table, by the fixture type.
int CalWords(const LinkHost& host)
{
    return BoardOf(host.FixtureType()).calWords;
}

// What a decoder works with: the payload and the length byte of its packet, the windows, and
// the dispatcher whose flags it raises.
struct Packet {
    DeviceLink& link;
    LinkHost& host;
    PacketDispatcher& dispatcher;
    Payload& payload;
    std::uint8_t len;

    // Words not read stay 0.
    template <typename Words>
    Words ReadWords(int count)
    {
        Words data{};
        for (int i = 0; i < count; ++i)
            data[static_cast<std::size_t>(i)] = payload.Word();
        return data;
    }
    TPortData Ports() { return ReadWords<TPortData>(PortWords(host)); }
};

// How a packet type's payload length is found.
enum class Size : std::uint8_t {
    Fixed,     // `bytes` bytes
    PortWords, // one word per port shown
    CalWords,  // one word per calibration column of the fixture type
    Record,    // record kind byte, then by kind (RecordBytes)
    Length,    // the length byte's count of characters
    BoardName, // one byte not used, then length - 1 characters
};

// Bytes after a record's kind byte: kind 0 carries 8 bytes not used, kinds 1 to 3 the port
// words, any other kind nothing.
int RecordBytes(std::uint8_t kind, int portWords)
{
    if (kind == 0)
        return 8;
    if (kind <= 3)
        return 2 * portWords;
    return 0;
}

void FlashDump(Packet& p)
{
    const std::uint8_t* bytes = p.payload.Bytes(16);
    for (int i = 0; i < 16; ++i)
        p.host.StoreEEPROMByte(bytes[i]);
    const std::string line = PacketDispatcher::MemoryDumpLine(p.dispatcher.DumpAddress, bytes);
    // The bytes are stored already; the next line's address follows them even when writing
    // this one fails.
    p.dispatcher.DumpAddress += 16;
    p.host.WriteLogLine(line);
    p.host.WriteDebugString(line);
}

void BoardTypeReply(Packet& p)
{
    p.host.StopIntervalTimer();
    p.payload.Skip(1);
    std::string text = "Board Type: ";
    for (int i = 1; i < p.len; ++i) {
        const std::uint8_t c = p.payload.Byte();
        if (c >= 0x20 && c <= 0x7E)
            text.push_back(static_cast<char>(c));
    }
    p.dispatcher.ShowStatus(text, -1);
    p.host.SetFixtureConnected(true);

    const TFixtureType type = BoardNamed(std::string_view(text).substr(12));
    p.host.SetFixtureType(type);

    if (type == ftyNONE) {
        p.dispatcher.ShowStatus("Unrecognized USB system", 1);
        return;
    }
    // Index 0 is the bootloader's entry: with no fixture entry nothing is marked.
    const int index = p.host.TallowenListIndex();
    if (index > 0) {
        if (THIDInfo* entry = p.link.hid.Entry(index))
            entry->InitDone = true;
    }
    p.dispatcher.BoardTypeReceived = true;
    p.host.PostMessage(WM_GETSERIALNUMBER, 1);
}

struct PacketLayout {
    std::uint8_t type;
    Size size;
    std::uint8_t bytes;
    void (*decode)(Packet&); // reads exactly the payload that `size` gives
};

// Every packet the fixture sends: its payload as read after type and length, and what its
// fields set. The parser waits for and the dispatcher consumes exactly this payload, plus the
// end byte. A type missing here is unknown: nothing of it is consumed.
constexpr PacketLayout Layouts[] = {
    {PKT_FLASH_DUMP, Size::Fixed, 16, FlashDump}, // 16 data bytes
    {PKT_DATA_RATE, Size::Fixed, 3, // rate code, 2 bytes not used
     [](Packet& p) {
         const std::uint8_t rate = p.payload.Byte();
         p.payload.Skip(2);
         p.host.SetDataRate(rate);
     }},
    {PKT_PORT_DATA, Size::PortWords, 0, [](Packet& p) { p.host.DecodePortData(p.Ports()); }},
    {PKT_MISC_DATA, Size::PortWords, 0, [](Packet& p) { p.host.DecodeMiscData(p.Ports()); }},
    {PKT_CURRENT_SCALE, Size::Fixed, 1, [](Packet& p) { p.host.SetCurrentScale(p.payload.Byte()); }}, // scale
    {PKT_GET_CONFIG, Size::Fixed, 11, // rate code, 2 bytes not used, record count, memory pointer
     [](Packet& p) {
         p.host.StandAloneSetDataRate(p.payload.Byte());
         p.payload.Skip(2);
         const std::uint32_t count = p.payload.Long();
         const std::uint32_t ptr = p.payload.Long();
         p.host.StandAloneSetRecordCount(count);
         p.host.StandAloneSetFlashPtr(ptr);
     }},
    {PKT_RECORD_DATA, Size::Record, 0, // kind, then by kind
     [](Packet& p) {
         const std::uint8_t kind = p.payload.Byte();
         if (kind == 0)
             p.payload.Skip(RecordBytes(kind, PortWords(p.host)));
         else if (kind == 1 || kind == 2)
             p.host.DecodePortData(p.Ports());
         else if (kind == 3)
             p.host.DecodeMiscData(p.Ports());
     }},
    {PKT_DOWNLOAD_STATE, Size::Fixed, 1, // state
     [](Packet& p) {
         const std::uint8_t state = p.payload.Byte();
         if (state == 1)
             p.host.DownLoadStarted();
         else if (state == 2)
             p.host.DownLoadStopped();
     }},
    {PKT_CALIBRATE, Size::Fixed, 1, // not used
     [](Packet& p) {
         p.dispatcher.ShowStatus("Instrument Calibrated", -1);
         p.payload.Skip(1);
         if (p.host.FactoryCalibrationActive())
             p.host.SetWaitingCalConfirmation();
     }},
    {PKT_CAL_DATA, Size::CalWords, 0,
     [](Packet& p) {
         p.host.UpdateCalData(p.ReadWords<TCalData>(CalWords(p.host)));
         if (p.host.FactoryCalibrationActive())
             p.host.SetWaitingCalData();
     }},
    {PKT_ACK, Size::Fixed, 1, // not used
     [](Packet& p) {
         p.payload.Skip(1);
         p.dispatcher.ShowStatus("ACK Received", 0);
         p.dispatcher.AckReceived = true;
     }},
    {PKT_NAK, Size::Fixed, 1, // not used
     [](Packet& p) {
         p.payload.Skip(1);
         p.dispatcher.ShowStatus("NAK Received", 0);
     }},
    {PKT_API_LEVEL, Size::Fixed, 2, // USB level, BTLE level
     [](Packet& p) {
         const std::uint8_t usb = p.payload.Byte();
         const std::uint8_t btle = p.payload.Byte();
         p.host.SetAPILevel_USB(usb);
         p.host.SetAPILevel_BTLE(btle);
         p.dispatcher.APILevelReceived = true;
     }},
    {PKT_FIRMWARE_VER, Size::Fixed, 2, // major, minor
     [](Packet& p) {
         const unsigned major = p.payload.Byte();
         const unsigned minor = p.payload.Byte();
         const std::string version = "Firmware Ver: " + std::to_string(major) + "." + std::to_string(minor);
         p.host.SetFirmwareVerStr(version);
         p.dispatcher.ShowStatus(p.host.SerialNumberStr() + " " + version, 1);
         p.dispatcher.FirmwareVerReceived = true;
         p.host.PostMessage(WM_GETAPILEVEL, 1);
     }},
    {PKT_SERIAL_NUMBER, Size::Length, 0, // the length byte's count of characters
     [](Packet& p) {
         std::string serial = "S/N: ";
         for (int i = 0; i < p.len; ++i) {
             const std::uint8_t c = p.payload.Byte();
             if (c >= '0' && c <= 'z')
                 serial.push_back(static_cast<char>(c));
         }
         p.host.SetSerialNumberStr(serial);
         p.dispatcher.SerialNumberReceived = true;
         p.host.PostMessage(WM_GETFIRMWAREVER, 1);
     }},
    {PKT_CONNECT, Size::BoardName, 0, BoardTypeReply},
};

const PacketLayout* FindLayout(std::uint8_t type)
{
    for (const PacketLayout& layout : Layouts) {
        if (layout.type == type)
            return &layout;
    }
    return nullptr;
}

// Payload bytes of a packet by its layout; -1 while the record kind it depends on is not
// queued.
int PayloadBytes(const PacketLayout& layout, DeviceLink& link, std::uint8_t len)
{
    switch (layout.size) {
    case Size::Fixed:
        return layout.bytes;
    case Size::PortWords:
        return 2 * PortWords(link.host);
    case Size::CalWords:
        return 2 * CalWords(link.host);
    case Size::Record:
        if (link.serial.Queued() < 1)
            return -1;
        return 1 + RecordBytes(link.serial.PeekRxByte(0), PortWords(link.host));
    case Size::Length:
        return len;
    case Size::BoardName:
        return std::max<int>(len, 1);
    }
    return 0;
}

// The longest payload any layout gives: a length byte's worth.
constexpr int MaxPayload = 256;

} // namespace

int PacketDispatcher::BytesNeeded(std::uint8_t type, std::uint8_t len) const
{
    const PacketLayout* layout = FindLayout(type);
    if (!layout)
        return 0;
    const int payload = PayloadBytes(*layout, link_, len);
    return payload < 0 ? -1 : payload + 1;
}

void PacketDispatcher::ShowStatus(const std::string& text, int panel)
{
    link_.host.SbarInfoMsg(text, panel);
}

std::string PacketDispatcher::MemoryDumpLine(std::uint32_t address, const std::uint8_t* bytes16)
{
    std::string line;
    line.reserve(8 + 1 + 16 * 3 + 16);
    char digits[8];
    int n = 0;
    do {
        digits[n++] = HexDigit(address);
        address >>= 4;
    } while (address || n < 4);
    while (n)
        line.push_back(digits[--n]);
    line.push_back(':');
    for (int i = 0; i < 16; ++i) {
        AppendHexByte(line, bytes16[i]);
        line.push_back(' ');
    }
    for (int i = 0; i < 16; ++i)
        line.push_back(bytes16[i] >= 0x20 && bytes16[i] <= 0x7E ? static_cast<char>(bytes16[i]) : '.');
    return line;
}

void PacketDispatcher::DispatchPacket()
{
    const std::uint8_t type = link_.serial.PacketType;
    const std::uint8_t len = link_.serial.PacketLen;
    const PacketLayout* layout = FindLayout(type);
    if (!layout) {
        // Nothing is consumed: the parser scans the payload as text.
        std::string text = "Unknown Packet Processed (UPP) ";
        AppendHexByte(text, type);
        ShowStatus(text, 0);
        return;
    }
    // The parser has waited for all of it, so these reads stay within the queued bytes.
    std::array<std::uint8_t, MaxPayload> bytes{};
    const int size = PayloadBytes(*layout, link_, len);
    for (int i = 0; i < size; ++i)
        bytes[static_cast<std::size_t>(i)] = link_.serial.GetRxByte();
    link_.serial.GetRxByte(); // the end byte, whatever its value
    Payload payload(bytes.data(), size);
    Packet packet{link_, link_.host, *this, payload, len};
    layout->decode(packet);
    assert(payload.AtEnd());
}
