// Send side of the link: frames a payload and writes it as one HID output report.
#include <algorithm>
#include <vector>

#include "DeviceLink.h"

bool SerialProcesses::BuildPacket(int& length, std::uint8_t type, const TPacketBuffer& payload, TPacketBuffer& packet)
{
    // A longer payload would leave its end byte outside the one report it is sent in.
    if (length < 0 || length > MaxFramePayload)
        return false;
    packet[0] = PKT_START;
    packet[1] = PKT_START;
    packet[2] = type;
    packet[3] = static_cast<std::uint8_t>(length);
    std::copy_n(payload.begin() + 1, length, packet.begin() + 4);
    packet[static_cast<std::size_t>(length) + 4] = PKT_END;
    length += 5;
    return true;
}

bool SerialProcesses::WriteHIDReport(const TPacketBuffer& packet, int count, std::uint8_t reportId)
{
    // The target serves one report only; it is cleared whatever the write does.
    HidDeviceRef device = std::move(link_.hid.CurrentHIDDevice);
    link_.hid.CurrentHIDDevice.reset();
    if (!device)
        return false;

    count = std::clamp(count, 0, HidReportSize);
    const int reportLength = device->outputReportLength();
    if (reportLength < 1)
        return false; // no room even for the report ID: nothing can be written

    std::vector<std::uint8_t> report(static_cast<std::size_t>(reportLength), 0);
    report[0] = reportId;
    const int copied = std::min(count, reportLength - 1);
    std::copy_n(packet.begin(), copied, report.begin() + 1);
    return device->write(report.data(), report.size());
}

void SerialProcesses::SendCommand(std::uint8_t type, std::uint8_t length)
{
    TPacketBuffer payload{};
    TPacketBuffer packet{};
    int frameLength = std::min<int>(length, 2);
    if (BuildPacket(frameLength, type, payload, packet))
        WriteHIDReport(packet, frameLength, 0);
}

bool SerialProcesses::SendPacket(const HidDeviceRef& device, std::uint8_t type, const std::uint8_t* payload, int length)
{
    link_.hid.CurrentHIDDevice = device;
    if (!device)
        return false;
    TPacketBuffer buffer{};
    TPacketBuffer packet{};
    int frameLength = length;
    if (length > 0 && length <= MaxFramePayload && payload)
        std::copy_n(payload, length, buffer.begin() + 1);
    if ((length > 0 && !payload) || !BuildPacket(frameLength, type, buffer, packet)) {
        link_.hid.CurrentHIDDevice.reset(); // nothing is sent, so nothing may linger as target
        return false;
    }
    return WriteHIDReport(packet, frameLength, 0);
}
