#pragma once
// The fixture's side of the wire format: $FF $FF, type, length, payload, $FE. Kept apart from
// the device link on purpose, so the simulator checks the link rather than echoing it.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

#include "link/LinkTypes.h"

namespace simpkt {
inline constexpr quint8 FlashTest = 0x1E;
inline constexpr quint8 FlashDump = 0x1F;
inline constexpr quint8 DataRate = 0x30;
inline constexpr quint8 PortData = 0x33;
inline constexpr quint8 MiscData = 0x34;
inline constexpr quint8 CurrentScale = 0x35;
inline constexpr quint8 SetConfig = 0x36;
inline constexpr quint8 GetConfig = 0x37;
inline constexpr quint8 RecordData = 0x38;
inline constexpr quint8 DownloadState = 0x39;
inline constexpr quint8 Calibrate = 0x3A;
inline constexpr quint8 CalData = 0x3B;
inline constexpr quint8 SetCalData = 0x3C;
inline constexpr quint8 EnterBootloader = 0xEC;
inline constexpr quint8 FactoryReset = 0xEF;
inline constexpr quint8 Ack = 0xF0;
inline constexpr quint8 Nak = 0xF1;
inline constexpr quint8 ApiLevel = 0xF3;
inline constexpr quint8 FirmwareVer = 0xF4;
inline constexpr quint8 SerialNumber = 0xF5;
inline constexpr quint8 SetSerialNumber = 0xF6;
inline constexpr quint8 Connect = 0xF7;
inline constexpr quint8 Test1 = 0xFB;
inline constexpr quint8 Test2 = 0xFC;
inline constexpr quint8 Test3 = 0xFD;
// A configuration restore block: type $80 + block number, 16 bytes of configuration memory.
inline constexpr quint8 ConfigBlockFirst = 0x80;
inline constexpr quint8 ConfigBlockLast = 0x8F;
inline constexpr int ConfigBlockSize = 16;

inline constexpr quint8 Start = 0xFF;
inline constexpr quint8 End = 0xFE;
// One frame must fit one report: 5 framing bytes leave 59 for the payload.
inline constexpr int ReportDataLength = HidReportSize;
inline constexpr int MaxPayload = ReportDataLength - 5;
} // namespace simpkt

struct SimFrame {
    quint8 type = 0;
    QByteArray payload;
};

// Frames `payload` under `type`. A payload longer than one report can carry is a programming
// error of the simulator: it is cut to simpkt::MaxPayload rather than sent without its end.
QByteArray simEncodeFrame(quint8 type, const QByteArray& payload);

// Decodes the one frame an output report is expected to carry (report ID first, then the frame
// at offset 1). Empty when the report is not a well-formed frame: wrong report ID, no start
// pair, a length running past the report, or no end byte where the length says.
std::optional<SimFrame> simDecodeRequest(const QByteArray& report);

#include <initializer_list>

// Payload bytes from small numbers, each cut to 8 bits.
QByteArray simBytes(std::initializer_list<int> values);

// Big-endian helpers for payloads.
void simAppendWord(QByteArray& out, quint16 word);
void simAppendLong(QByteArray& out, quint32 value);
