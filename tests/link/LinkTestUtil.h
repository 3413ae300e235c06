#pragma once
// Byte builders for the link tests: frames, text and reports as QByteArray.

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>

#include <initializer_list>
#include <string>
#include <vector>

#include "RecordingHost.h"
#include "link/DeviceLink.h"

namespace linktest {

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

inline QByteArray frame(int type, const QByteArray& payload)
{
    return bytes({0xFF, 0xFF, type, static_cast<int>(payload.size())}) + payload + bytes({0xFE});
}

inline QByteArray frame(int type, std::initializer_list<int> payload)
{
    return frame(type, bytes(payload));
}

inline QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

// A 64-byte input report: the bytes, then zeros.
inline QByteArray report(const QByteArray& content)
{
    return content + zeros(64 - static_cast<int>(content.size()));
}

// The ring as the main window sets it up (4096 bytes), empty, with its read and write index
// both at `index`.
inline void emptyRingAt(DeviceLink& link, int index)
{
    link.serial.InitSerialQueues(4096);
    link.serial.RxHead = link.serial.RxTail = index;
}

// What the main window does with one input report: queue it whole, then handle WM_PACKETRX
// with the number of bytes queued.
inline void receive(DeviceLink& link, const QByteArray& data)
{
    if (link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())))
        link.serial.ProcessRxQueue(static_cast<std::uintptr_t>(data.size()));
}

inline QStringList calls(const RecordingHost& host)
{
    QStringList out;
    for (const auto& c : host.calls)
        out << QString::fromLatin1(c.data(), static_cast<qsizetype>(c.size()));
    return out;
}

inline std::vector<std::uint8_t> vec(const QByteArray& data)
{
    return {data.begin(), data.end()};
}

} // namespace linktest
