// Decodes each received packet by its type byte and hands the values to the windows.

#include "PacketDispatcher.h"

#include <algorithm>
#include <string_view>

#include "DeviceLink.h"

namespace {

std::string hexByte(std::uint8_t b)
{
    constexpr char hex[] = "0123456789ABCDEF";
    return {hex[b >> 4], hex[b & 15]};
}

} // namespace

int PacketDispatcher::PortWords() const
{
    return std::clamp(link_.host.MaxPortsDisplayed(), 0, 8);
}

int PacketDispatcher::CalWords() const
{
    return link_.host.FixtureType() == ftyTallowenCell ? 4 : 6;
}

std::uint8_t PacketDispatcher::GetByte()
{
    return link_.serial.GetRxByte();
}

std::uint16_t PacketDispatcher::GetWord()
{
    const std::uint16_t hi = GetByte();
    return static_cast<std::uint16_t>(hi << 8 | GetByte());
}

void PacketDispatcher::SkipBytes(int count)
{
    for (int i = 0; i < count; ++i)
        GetByte();
}

int PacketDispatcher::BytesNeeded(std::uint8_t type, std::uint8_t len) const
{
    switch (type) {
    case PKT_FLASH_DUMP:
        return 16 + 1;
    case PKT_DATA_RATE:
        return 3 + 1;
    case PKT_PORT_DATA:
    case PKT_MISC_DATA:
        return 2 * PortWords() + 1;
    case PKT_CURRENT_SCALE:
        return 1 + 1;
    case PKT_GET_CONFIG:
        return 1 + 2 + 4 + 4 + 1;
    case PKT_RECORD_DATA: {
        if (link_.serial.Queued() < 1)
            return -1;
        switch (link_.serial.PeekRxByte(0)) {
        case 0:
            return 1 + 8 + 1;
        case 1:
        case 2:
        case 3:
            return 1 + 2 * PortWords() + 1;
        default:
            return 1 + 1;
        }
    }
    case PKT_DOWNLOAD_STATE:
    case PKT_CALIBRATE:
    case PKT_ACK:
    case PKT_NAK:
        return 1 + 1;
    case PKT_CAL_DATA:
        return 2 * CalWords() + 1;
    case PKT_API_LEVEL:
    case PKT_FIRMWARE_VER:
        return 2 + 1;
    case PKT_SERIAL_NUMBER:
        return len + 1;
    case PKT_CONNECT:
        return len <= 1 ? 1 + 1 : len + 1;
    default:
        return 0;
    }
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
    LinkHost& host = link_.host;
    const std::uint8_t type = link_.serial.PacketType;
    const std::uint8_t len = link_.serial.PacketLen;
    auto readPorts = [this]() {
        TPortData data{};
        const int words = PortWords();
        for (int i = 0; i < words; ++i)
            data[i] = GetWord();
        return data;
    };
    auto readLong = [this]() {
        const std::uint32_t hi = GetWord();
        return hi << 16 | GetWord();
    };

    switch (type) {
    case PKT_FLASH_DUMP: {
        std::uint8_t bytes[16];
        for (auto& b : bytes) {
            b = GetByte();
            host.StoreEEPROMByte(b);
        }
        const std::string line = MemoryDumpLine(DumpAddress, bytes);
        // The bytes are stored already; the next line's address follows them even when
        // writing this one fails.
        DumpAddress += 16;
        host.WriteLogLine(line);
        host.WriteDebugString(line);
        SkipBytes(1);
        break;
    }
    case PKT_DATA_RATE: {
        const std::uint8_t rate = GetByte();
        SkipBytes(2);
        host.SetDataRate(rate);
        SkipBytes(1);
        break;
    }
    case PKT_PORT_DATA:
        host.DecodePortData(readPorts());
        SkipBytes(1);
        break;
    case PKT_MISC_DATA:
        host.DecodeMiscData(readPorts());
        SkipBytes(1);
        break;
    case PKT_CURRENT_SCALE:
        host.SetCurrentScale(GetByte());
        SkipBytes(1);
        break;
    case PKT_GET_CONFIG: {
        host.StandAloneSetDataRate(GetByte());
        SkipBytes(2);
        const std::uint32_t count = readLong();
        const std::uint32_t ptr = readLong();
        host.StandAloneSetRecordCount(count);
        host.StandAloneSetFlashPtr(ptr);
        SkipBytes(1);
        break;
    }
    case PKT_RECORD_DATA: {
        const std::uint8_t kind = GetByte();
        if (kind == 0)
            SkipBytes(8);
        else if (kind == 1 || kind == 2)
            host.DecodePortData(readPorts());
        else if (kind == 3)
            host.DecodeMiscData(readPorts());
        SkipBytes(1);
        break;
    }
    case PKT_DOWNLOAD_STATE: {
        const std::uint8_t state = GetByte();
        if (state == 1)
            host.DownLoadStarted();
        else if (state == 2)
            host.DownLoadStopped();
        SkipBytes(1);
        break;
    }
    case PKT_CALIBRATE:
        ShowStatus("Instrument Calibrated", -1);
        SkipBytes(1);
        if (host.FactoryCalibrationActive())
            host.SetWaitingCalConfirmation();
        SkipBytes(1);
        break;
    case PKT_CAL_DATA: {
        TCalData data{};
        const int words = CalWords();
        for (int i = 0; i < words; ++i)
            data[i] = GetWord();
        host.UpdateCalData(data);
        if (host.FactoryCalibrationActive())
            host.SetWaitingCalData();
        SkipBytes(1);
        break;
    }
    case PKT_ACK:
        SkipBytes(1);
        ShowStatus("ACK Received", 0);
        AckReceived = true;
        SkipBytes(1);
        break;
    case PKT_NAK:
        SkipBytes(1);
        ShowStatus("NAK Received", 0);
        SkipBytes(1);
        break;
    case PKT_API_LEVEL: {
        const std::uint8_t usb = GetByte();
        const std::uint8_t btle = GetByte();
        host.SetAPILevel_USB(usb);
        host.SetAPILevel_BTLE(btle);
        APILevelReceived = true;
        SkipBytes(1);
        break;
    }
    case PKT_FIRMWARE_VER: {
        const unsigned major = GetByte();
        const unsigned minor = GetByte();
        const std::string version = "Firmware Ver: " + std::to_string(major) + "." + std::to_string(minor);
        host.SetFirmwareVerStr(version);
        ShowStatus(host.SerialNumberStr() + " " + version, 1);
        FirmwareVerReceived = true;
        host.PostMessage(WM_GETAPILEVEL, 1);
        SkipBytes(1);
        break;
    }
    case PKT_SERIAL_NUMBER: {
        std::string serial = "S/N: ";
        for (int i = 0; i < len; ++i) {
            const std::uint8_t c = GetByte();
            if (c >= '0' && c <= 'z')
                serial.push_back(static_cast<char>(c));
        }
        host.SetSerialNumberStr(serial);
        SerialNumberReceived = true;
        host.PostMessage(WM_GETFIRMWAREVER, 1);
        SkipBytes(1);
        break;
    }
    case PKT_CONNECT:
        BoardTypeReply();
        break;
    default:
        // Nothing is consumed: the parser scans the payload as text.
        ShowStatus("Unknown Packet Processed (UPP) " + hexByte(type), 0);
        break;
    }
}

void PacketDispatcher::BoardTypeReply()
{
    LinkHost& host = link_.host;
    const std::uint8_t len = link_.serial.PacketLen;
    host.StopIntervalTimer();
    SkipBytes(1);
    std::string text = "Board Type: ";
    for (int i = 1; i < len; ++i) {
        const std::uint8_t c = GetByte();
        if (c >= 0x20 && c <= 0x7E)
            text.push_back(static_cast<char>(c));
    }
    SkipBytes(1);
    ShowStatus(text, -1);
    host.SetFixtureConnected(true);

    // The board name's leading characters decide, so a longer name still matches.
    const std::string_view name = std::string_view(text).substr(12);
    TFixtureType type = ftyNONE;
    if (name.substr(0, 14) == "Tallowen Combo")
        type = ftyTallowenCell;
    else if (name.substr(0, 13) == "Tallowen Rack")
        type = ftyTallowenRack;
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
