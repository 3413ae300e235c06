// Decodes each received packet by its type byte and hands the values to the windows.

#include "PacketDispatcher.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

#include "BigEndian.h"
#include "Boards.h"
#include "DeviceLink.h"

namespace {

std::string hexByte(std::uint8_t b)
{
    constexpr char hex[] = "0123456789ABCDEF";
    return {hex[b >> 4], hex[b & 15]};
}

// How a packet type's payload length is found.
enum class Size : std::uint8_t {
    Fixed,     // `bytes` bytes
    PortWords, // one word per port shown
    CalWords,  // one word per calibration column of the fixture type
    Record,    // record kind byte, then by kind (RecordBytes)
    Length,    // the length byte's count of characters
    BoardName, // one byte not used, then length - 1 characters
};

struct PacketLayout {
    std::uint8_t type;
    Size size;
    std::uint8_t bytes;
};

// Every packet the fixture sends, with its payload as read after type and length. The parser
// waits for and the dispatcher consumes exactly this, plus the end byte. A type missing here
// is unknown: nothing of it is consumed.
constexpr PacketLayout Layouts[] = {
    {PKT_FLASH_DUMP, Size::Fixed, 16},    // 16 data bytes
    {PKT_DATA_RATE, Size::Fixed, 3},      // rate code, 2 bytes not used
    {PKT_PORT_DATA, Size::PortWords, 0},
    {PKT_MISC_DATA, Size::PortWords, 0},
    {PKT_CURRENT_SCALE, Size::Fixed, 1},  // scale
    {PKT_GET_CONFIG, Size::Fixed, 11},    // rate code, 2 bytes not used, record count, memory pointer
    {PKT_RECORD_DATA, Size::Record, 0},
    {PKT_DOWNLOAD_STATE, Size::Fixed, 1}, // state
    {PKT_CALIBRATE, Size::Fixed, 1},      // not used
    {PKT_CAL_DATA, Size::CalWords, 0},
    {PKT_ACK, Size::Fixed, 1},            // not used
    {PKT_NAK, Size::Fixed, 1},            // not used
    {PKT_API_LEVEL, Size::Fixed, 2},      // USB level, BTLE level
    {PKT_FIRMWARE_VER, Size::Fixed, 2},   // major, minor
    {PKT_SERIAL_NUMBER, Size::Length, 0},
    {PKT_CONNECT, Size::BoardName, 0},
};

const PacketLayout* FindLayout(std::uint8_t type)
{
    for (const PacketLayout& layout : Layouts) {
        if (layout.type == type)
            return &layout;
    }
    return nullptr;
}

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

// The longest payload any layout gives: a length byte's worth.
constexpr int MaxPayload = 256;

} // namespace

// One packet's payload, taken from the queue whole before it is decoded. A read past the
// layout's bytes is a fault of the decoder, never of the packet.
class PacketDispatcher::Payload {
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

int PacketDispatcher::PortWords() const
{
    return std::clamp(link_.host.MaxPortsDisplayed(), 0, 8);
}

int PacketDispatcher::CalWords() const
{
    return BoardOf(link_.host.FixtureType()).calWords;
}

// Payload bytes of a packet by its layout; -1 while the record kind it depends on is not
// queued; 0 for an unknown type (see BytesNeeded for telling the two apart).
int PacketDispatcher::PayloadBytes(std::uint8_t type, std::uint8_t len) const
{
    const PacketLayout* layout = FindLayout(type);
    if (!layout)
        return 0;
    switch (layout->size) {
    case Size::Fixed:
        return layout->bytes;
    case Size::PortWords:
        return 2 * PortWords();
    case Size::CalWords:
        return 2 * CalWords();
    case Size::Record:
        if (link_.serial.Queued() < 1)
            return -1;
        return 1 + RecordBytes(link_.serial.PeekRxByte(0), PortWords());
    case Size::Length:
        return len;
    case Size::BoardName:
        return std::max<int>(len, 1);
    }
    return 0;
}

int PacketDispatcher::BytesNeeded(std::uint8_t type, std::uint8_t len) const
{
    if (!FindLayout(type))
        return 0;
    const int payload = PayloadBytes(type, len);
    return payload < 0 ? -1 : payload + 1;
}

void PacketDispatcher::ShowStatus(const std::string& text, int panel)
{
    link_.host.SbarInfoMsg(text, panel);
}

std::string PacketDispatcher::MemoryDumpLine(std::uint32_t address, const std::uint8_t* bytes16)
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(8 + 1 + 16 * 3 + 16);
    char digits[8];
    int n = 0;
    do {
        digits[n++] = hex[address & 15];
        address >>= 4;
    } while (address || n < 4);
    while (n)
        line.push_back(digits[--n]);
    line.push_back(':');
    for (int i = 0; i < 16; ++i) {
        line.push_back(hex[bytes16[i] >> 4]);
        line.push_back(hex[bytes16[i] & 15]);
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
    if (!FindLayout(type)) {
        // Nothing is consumed: the parser scans the payload as text.
        ShowStatus("Unknown Packet Processed (UPP) " + hexByte(type), 0);
        return;
    }
    // The parser has waited for all of it, so these reads stay within the queued bytes.
    std::array<std::uint8_t, MaxPayload> bytes{};
    const int size = PayloadBytes(type, len);
    for (int i = 0; i < size; ++i)
        bytes[static_cast<std::size_t>(i)] = link_.serial.GetRxByte();
    link_.serial.GetRxByte(); // the end byte, whatever its value
    Payload payload(bytes.data(), size);
    Decode(type, payload);
    assert(payload.AtEnd());
}

void PacketDispatcher::Decode(std::uint8_t type, Payload& payload)
{
    LinkHost& host = link_.host;
    auto readPorts = [this, &payload]() {
        TPortData data{};
        const int words = PortWords();
        for (int i = 0; i < words; ++i)
            data[static_cast<std::size_t>(i)] = payload.Word();
        return data;
    };

    switch (type) {
    case PKT_FLASH_DUMP: {
        const std::uint8_t* bytes = payload.Bytes(16);
        for (int i = 0; i < 16; ++i)
            host.StoreEEPROMByte(bytes[i]);
        const std::string line = MemoryDumpLine(DumpAddress, bytes);
        // The bytes are stored already; the next line's address follows them even when
        // writing this one fails.
        DumpAddress += 16;
        host.WriteLogLine(line);
        host.WriteDebugString(line);
        break;
    }
    case PKT_DATA_RATE: {
        const std::uint8_t rate = payload.Byte();
        payload.Skip(2);
        host.SetDataRate(rate);
        break;
    }
    case PKT_PORT_DATA:
        host.DecodePortData(readPorts());
        break;
    case PKT_MISC_DATA:
        host.DecodeMiscData(readPorts());
        break;
    case PKT_CURRENT_SCALE:
        host.SetCurrentScale(payload.Byte());
        break;
    case PKT_GET_CONFIG: {
        host.StandAloneSetDataRate(payload.Byte());
        payload.Skip(2);
        const std::uint32_t count = payload.Long();
        const std::uint32_t ptr = payload.Long();
        host.StandAloneSetRecordCount(count);
        host.StandAloneSetFlashPtr(ptr);
        break;
    }
    case PKT_RECORD_DATA: {
        const std::uint8_t kind = payload.Byte();
        if (kind == 0)
            payload.Skip(RecordBytes(kind, PortWords()));
        else if (kind == 1 || kind == 2)
            host.DecodePortData(readPorts());
        else if (kind == 3)
            host.DecodeMiscData(readPorts());
        break;
    }
    case PKT_DOWNLOAD_STATE: {
        const std::uint8_t state = payload.Byte();
        if (state == 1)
            host.DownLoadStarted();
        else if (state == 2)
            host.DownLoadStopped();
        break;
    }
    case PKT_CALIBRATE:
        ShowStatus("Instrument Calibrated", -1);
        payload.Skip(1);
        if (host.FactoryCalibrationActive())
            host.SetWaitingCalConfirmation();
        break;
    case PKT_CAL_DATA: {
        TCalData data{};
        const int words = CalWords();
        for (int i = 0; i < words; ++i)
            data[static_cast<std::size_t>(i)] = payload.Word();
        host.UpdateCalData(data);
        if (host.FactoryCalibrationActive())
            host.SetWaitingCalData();
        break;
    }
    case PKT_ACK:
        payload.Skip(1);
        ShowStatus("ACK Received", 0);
        AckReceived = true;
        break;
    case PKT_NAK:
        payload.Skip(1);
        ShowStatus("NAK Received", 0);
        break;
    case PKT_API_LEVEL: {
        const std::uint8_t usb = payload.Byte();
        const std::uint8_t btle = payload.Byte();
        host.SetAPILevel_USB(usb);
        host.SetAPILevel_BTLE(btle);
        APILevelReceived = true;
        break;
    }
    case PKT_FIRMWARE_VER: {
        const unsigned major = payload.Byte();
        const unsigned minor = payload.Byte();
        const std::string version = "Firmware Ver: " + std::to_string(major) + "." + std::to_string(minor);
        host.SetFirmwareVerStr(version);
        ShowStatus(host.SerialNumberStr() + " " + version, 1);
        FirmwareVerReceived = true;
        host.PostMessage(WM_GETAPILEVEL, 1);
        break;
    }
    case PKT_SERIAL_NUMBER: {
        std::string serial = "S/N: ";
        for (int i = 0; i < link_.serial.PacketLen; ++i) {
            const std::uint8_t c = payload.Byte();
            if (c >= '0' && c <= 'z')
                serial.push_back(static_cast<char>(c));
        }
        host.SetSerialNumberStr(serial);
        SerialNumberReceived = true;
        host.PostMessage(WM_GETFIRMWAREVER, 1);
        break;
    }
    case PKT_CONNECT:
        BoardTypeReply(payload);
        break;
    }
}

void PacketDispatcher::BoardTypeReply(Payload& payload)
{
    LinkHost& host = link_.host;
    const std::uint8_t len = link_.serial.PacketLen;
    host.StopIntervalTimer();
    payload.Skip(1);
    std::string text = "Board Type: ";
    for (int i = 1; i < len; ++i) {
        const std::uint8_t c = payload.Byte();
        if (c >= 0x20 && c <= 0x7E)
            text.push_back(static_cast<char>(c));
    }
    ShowStatus(text, -1);
    host.SetFixtureConnected(true);

    const TFixtureType type = BoardNamed(std::string_view(text).substr(12));
    host.SetFixtureType(type);

    if (type == ftyNONE) {
        ShowStatus("Unrecognized USB system", 1);
        return;
    }
    // Index 0 is the bootloader's entry: with no fixture entry nothing is marked.
    const int index = host.TallowenListIndex();
    if (index > 0) {
        if (THIDInfo* entry = link_.hid.Entry(index))
            entry->InitDone = true;
    }
    BoardTypeReceived = true;
    host.PostMessage(WM_GETSERIALNUMBER, 1);
}
