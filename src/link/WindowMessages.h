#pragma once
// Messages the program posts to its own main window (LParam always 0).

inline constexpr unsigned WM_PACKETRX = 0x401;
inline constexpr unsigned WM_DEVICECONNECT = 0x405;
inline constexpr unsigned WM_GETSERIALNUMBER = 0x406;
inline constexpr unsigned WM_GETFIRMWAREVER = 0x407;
inline constexpr unsigned WM_GETAPILEVEL = 0x408;
inline constexpr unsigned WM_BOOTLOADER = 0x40A;
inline constexpr unsigned WM_BOOTPACKETRX = 0x40B;
