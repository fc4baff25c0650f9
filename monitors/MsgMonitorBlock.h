// The parameter area of a message monitor's MonitorBlock (type 7), 536 bytes in all:
//
//   offset  0  12 bytes           header (subtype 0; options: the filter bits below)
//   offset 12  u32                message number to watch (the registered number when a
//                                 name is given)
//   offset 16  u16 x 4            wParam low, wParam high, lParam low, lParam high
//   offset 24  256 UTF-16 units   message name, zero-terminated; when not empty the number
//                                 is obtained by registering the name as a window message
//
// A name field without a terminator makes the block malformed and is refused.
#pragma once

#include <windows.h>

#include <string>

#include "engine/Blocks.h"

namespace Kelvo
{
inline constexpr ULONG kMsgBlockSize = 536;
inline constexpr size_t kOffMsgNumber = 12;
inline constexpr size_t kOffMsgWParamLow = 16;
inline constexpr size_t kOffMsgWParamHigh = 18;
inline constexpr size_t kOffMsgLParamLow = 20;
inline constexpr size_t kOffMsgLParamHigh = 22;
inline constexpr size_t kOffMsgName = 24;
inline constexpr size_t kMsgNameUnits = 256;

// The message monitor runs only with subtype 0.
inline constexpr ULONG kMsgMonitorTypeWord = 0x70000;

// Filter option bits, tested in this order; bits above 0x8 are ignored.
inline constexpr ULONG kMsgFilterWParamLow = 0x1;
inline constexpr ULONG kMsgFilterWParamHigh = 0x2;
inline constexpr ULONG kMsgFilterLParamLow = 0x4;
inline constexpr ULONG kMsgFilterLParamHigh = 0x8;

struct MsgMonitorParams
{
    ULONG message = 0;
    USHORT wParamLow = 0;
    USHORT wParamHigh = 0;
    USHORT lParamLow = 0;
    USHORT lParamHigh = 0;
    std::wstring name;

    // Reads the parameter area of a block of at least kMsgBlockSize bytes. False (and *this
    // unchanged) when the name has no terminator within its field.
    [[nodiscard]] bool Read(const void* block) noexcept;
    // Writes the parameter area; the name with its terminator, units behind it untouched.
    void Write(void* block) const noexcept;

    // Whether a message's parameters pass the filters that the options select: each selected
    // 16-bit half of the low 32 bits of wParam or lParam must equal its value.
    [[nodiscard]] bool Passes(ULONG options, WPARAM wParam, LPARAM lParam) const noexcept;
};
} // namespace Kelvo
