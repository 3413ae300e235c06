#pragma once
// The fixture's side of the wire format: $FF $FF, type, length, payload, $FE. Kept apart from
// the device link on purpose, so the simulator checks the link rather than echoing it.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

#include "link/LinkTypes.h"

namespace simpkt {
inline constexpr quint8 PKT_FLASH_TEST = 0x1E;
inline constexpr quint8 PKT_FLASH_DUMP = 0x1F;
inline constexpr quint8 PKT_DATA_RATE = 0x30;
inline constexpr quint8 PKT_PORT_DATA = 0x33;
inline constexpr quint8 PKT_MISC_DATA = 0x34;
inline constexpr quint8 PKT_CURRENT_SCALE = 0x35;
inline constexpr quint8 PKT_SET_CONFIG = 0x36;
inline constexpr quint8 PKT_GET_CONFIG = 0x37;
inline constexpr quint8 PKT_RECORD_DATA = 0x38;
inline constexpr quint8 PKT_DOWNLOAD_STATE = 0x39;
inline constexpr quint8 PKT_CALIBRATE = 0x3A;
inline constexpr quint8 PKT_CAL_DATA = 0x3B;
inline constexpr quint8 PKT_SET_CAL_DATA = 0x3C;
inline constexpr quint8 PKT_ENTER_BOOTLOADER = 0xEC;
inline constexpr quint8 PKT_FACTORY_RESET = 0xEF;
inline constexpr quint8 PKT_ACK = 0xF0;
inline constexpr quint8 PKT_NAK = 0xF1;
inline constexpr quint8 PKT_API_LEVEL = 0xF3;
inline constexpr quint8 PKT_FIRMWARE_VER = 0xF4;
inline constexpr quint8 PKT_SERIAL_NUMBER = 0xF5;
inline constexpr quint8 PKT_SET_SERIAL_NUMBER = 0xF6;
inline constexpr quint8 PKT_CONNECT = 0xF7;
inline constexpr quint8 PKT_TEST1 = 0xFB;
inline constexpr quint8 PKT_TEST2 = 0xFC;
inline constexpr quint8 PKT_TEST3 = 0xFD;
// A configuration restore block: type $80 + block number, 16 bytes of configuration memory.
inline constexpr quint8 PKT_CONFIG_BLOCK_FIRST = 0x80;
inline constexpr quint8 PKT_CONFIG_BLOCK_LAST = 0x8F;
inline constexpr int ConfigBlockSize = 16;

inline constexpr quint8 PKT_START = 0xFF;
inline constexpr quint8 PKT_END = 0xFE;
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
