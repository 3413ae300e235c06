/*
 * Builds and reads the fixture's frames: encoding writes two start bytes, the type, the payload
 * length, the payload and an end byte, while decoding expects report ID 0 at offset 0 with the
 * frame from offset 1. The word helpers append big-endian bytes.
 */
#include "SimFrame.h"

#include "link/BigEndian.h"

QByteArray simEncodeFrame(quint8 type, const QByteArray& payload)
{
    const QByteArray body = payload.left(simpkt::MaxPayload);
    QByteArray frame;
    frame.reserve(body.size() + 5);
    frame.append(char(simpkt::PKT_START));
    frame.append(char(simpkt::PKT_START));
    frame.append(char(type));
    // The length fits one byte because the body was cut to MaxPayload just above.
    frame.append(char(body.size()));
    frame.append(body);
    frame.append(char(simpkt::PKT_END));
    return frame;
}

std::optional<SimFrame> simDecodeRequest(const QByteArray& report)
{
    // Six bytes is the least a frame can take: the report ID plus five framing bytes around an
    // empty payload.
    if (report.size() < 6 || quint8(report[0]) != 0)
        return std::nullopt;
    if (quint8(report[1]) != simpkt::PKT_START || quint8(report[2]) != simpkt::PKT_START)
        return std::nullopt;
    const int length = quint8(report[4]);
    const int endAt = 5 + length;
    // The end byte must lie inside the report. With length 3 it sits at offset 8, so the report
    // needs at least 9 bytes.
    if (endAt >= report.size() || quint8(report[endAt]) != simpkt::PKT_END)
        return std::nullopt;
    return SimFrame{quint8(report[3]), report.mid(5, length)};
}

void simAppendWord(QByteArray& out, quint16 word)
{
    std::uint8_t bytes[2];
    WriteBE16(bytes, word);
    out.append(reinterpret_cast<const char*>(bytes), 2);
}

void simAppendLong(QByteArray& out, quint32 value)
{
    std::uint8_t bytes[4];
    WriteBE32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

QByteArray simBytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v & 0xFF));
    return out;
}
