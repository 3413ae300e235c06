#pragma once
// Decodes one received packet by its type byte and hands the values to the windows.

#include <cstdint>
#include <string>

class DeviceLink;

class PacketDispatcher {
public:
    explicit PacketDispatcher(DeviceLink& link) : link_(link) {}

    bool BoardTypeReceived = false;
    bool SerialNumberReceived = false;
    bool FirmwareVerReceived = false;
    bool APILevelReceived = false;
    bool AckReceived = false;
    std::uint32_t DumpAddress = 0;

    // Number of bytes after type and length that the packet in the parser will consume
    // (payload by its type's layout plus the end byte; 0 for an unknown type), or -1 when
    // it cannot be told yet because the byte it depends on is not queued.
    int BytesNeeded(std::uint8_t type, std::uint8_t len) const;

    // Decodes the packet whose type and length the parser has read; the read index stands on
    // its first payload byte and all BytesNeeded bytes are queued. It consumes exactly those.
    void DispatchPacket();

    void ShowStatus(const std::string& text, int panel);

    // "0000:41 42 ... 50 ABCDEFGHIJKLMNOP"
    static std::string MemoryDumpLine(std::uint32_t address, const std::uint8_t* bytes16);

private:
    DeviceLink& link_;
};
