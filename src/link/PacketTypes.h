/*
 * Byte values shared by the framing and the receive parser: one type byte per packet kind, and the
 * bytes that bound every frame. BuildPacket writes two start bytes, the type, the length, the
 * payload and one end byte. FindPacketHeader drops bytes until two start bytes follow each other,
 * and in text mode a single start byte hands the queue to the packet parser.
 */
#pragma once
#include <cstdint>

// Packet type bytes of the fixture protocol.
inline constexpr std::uint8_t PKT_FLASH_TEST = 0x1E;
inline constexpr std::uint8_t PKT_FLASH_DUMP = 0x1F;
inline constexpr std::uint8_t PKT_DATA_RATE = 0x30;
inline constexpr std::uint8_t PKT_PORT_DATA = 0x33;
inline constexpr std::uint8_t PKT_MISC_DATA = 0x34;
inline constexpr std::uint8_t PKT_CURRENT_SCALE = 0x35;
inline constexpr std::uint8_t PKT_SET_CONFIG = 0x36;
inline constexpr std::uint8_t PKT_GET_CONFIG = 0x37;
inline constexpr std::uint8_t PKT_RECORD_DATA = 0x38;
inline constexpr std::uint8_t PKT_DOWNLOAD_STATE = 0x39;
inline constexpr std::uint8_t PKT_CALIBRATE = 0x3A;
inline constexpr std::uint8_t PKT_CAL_DATA = 0x3B;
inline constexpr std::uint8_t PKT_SET_CAL_DATA = 0x3C;
inline constexpr std::uint8_t PKT_ENTER_BOOTLOADER = 0xEC;
inline constexpr std::uint8_t PKT_FACTORY_RESET = 0xEF;
inline constexpr std::uint8_t PKT_ACK = 0xF0;
inline constexpr std::uint8_t PKT_NAK = 0xF1;
inline constexpr std::uint8_t PKT_API_LEVEL = 0xF3;
inline constexpr std::uint8_t PKT_FIRMWARE_VER = 0xF4;
inline constexpr std::uint8_t PKT_SERIAL_NUMBER = 0xF5;
inline constexpr std::uint8_t PKT_SET_SERIAL_NUMBER = 0xF6;
inline constexpr std::uint8_t PKT_CONNECT = 0xF7;
inline constexpr std::uint8_t PKT_TEST1 = 0xFB;
inline constexpr std::uint8_t PKT_TEST2 = 0xFC;
inline constexpr std::uint8_t PKT_TEST3 = 0xFD;

// Frame bytes: $FF $FF, type, length, payload, $FE.
inline constexpr std::uint8_t PKT_START = 0xFF;
// BuildPacket puts this byte at index length + 4, so a 59-byte payload ends the frame at index 63,
// the 64th byte.
inline constexpr std::uint8_t PKT_END = 0xFE;

// The longest payload one 64-byte frame can carry whole.
inline constexpr int MaxFramePayload = 59;
