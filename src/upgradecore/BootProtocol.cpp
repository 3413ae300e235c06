// Builders and decoders of the bootloader's 64-byte requests and replies.
#include "BootProtocol.h"

#include <algorithm>

namespace {
// Command at byte 0, address least significant byte first at bytes 1 to 4, size at byte 5; both
// builders share it.
void WriteHeader(const BootPacketRec& rec, TPacketBuffer& buffer)
{
    buffer[BootCommandOffset] = rec.Command;
    WriteLE32(&buffer[BootAddressOffset], rec.Address);
    buffer[BootSizeOffset] = rec.Size;
}
} // namespace

void BuildBootCommand(const BootPacketRec& rec, TPacketBuffer& buffer)
{
    std::fill_n(buffer.begin(), BootPacketSize, std::uint8_t{0});
    WriteHeader(rec, buffer);
}

void BuildBootDataPacket(const BootPacketRec& rec, TPacketBuffer& buffer)
{
    // The $FF fill leaves the unused front of the data field at $FF.
    std::fill_n(buffer.begin(), BootPacketSize, std::uint8_t{0xFF});
    WriteHeader(rec, buffer);
    const int count = std::min<int>(rec.Size, BootDataFieldSize);
    // The data is right-aligned, e.g. Size 20 lands at bytes 44 to 63 and bytes 6 to 43 stay $FF.
    std::copy_n(rec.Data.begin(), count, buffer.begin() + (BootPacketSize - count));
}

QuerySlot DecodeQuerySlot(const BootReply& reply, int slot)
{
    // Slot i starts at byte 3 + 9i; slot 5 covers bytes 48 to 56, inside the reply.
    const std::uint8_t* p = reply.data() + QuerySlotOffset + QuerySlotSize * slot;
    return {p[0], ReadLE32(p + QuerySlotStartOffset), ReadLE32(p + QuerySlotLengthOffset)};
}

ExtBootInfoFields DecodeExtBootInfo(const BootReply& reply)
{
    const std::uint8_t* p = reply.data();
    ExtBootInfoFields f;
    f.BootloaderSize = ReadLE16(p + ExtBootloaderSizeOffset);
    f.ApplicationVersion = ReadLE16(p + ExtAppVersionOffset);
    f.SignatureAddress = ReadLE32(p + ExtSignatureAddrOffset);
    f.SignatureValue = ReadLE16(p + ExtSignatureValueOffset);
    f.ErasePageSize = ReadLE32(p + ExtErasePageSizeOffset);
    // Low and high bytes of each mask word are interleaved, e.g. word 6 is at bytes 27 and 28.
    for (int i = 0; i < ExtConfigMaskCount; ++i) {
        f.ConfigMaskLow[i] = p[ExtConfigMaskOffset + 2 * i];
        f.ConfigMaskHigh[i] = p[ExtConfigMaskOffset + 2 * i + 1];
    }
    return f;
}
