// The spool monitor's block layout and the SpoolEventRecord that the print provider writes
// into the server's pipe and that the server writes back, both little-endian.
//
//   MonitorBlock of type 1, 1552 bytes:
//     offset    0  12 bytes           header (subtype 0 direct mode, 1 provider mode)
//     offset   12  u32                event mask
//     offset   16  256 UTF-16 units   printer name / first string filter
//     offset  528  256 UTF-16 units   driver name / second string filter
//     offset 1040  256 UTF-16 units   port name / third string filter
//
//   SpoolEventRecord, 1568 bytes: the first 1552 bytes have the block's layout (12 leading
//   bytes that the server returns unchanged, the event code in the mask's place, the three
//   strings), then four u32 words of event data at 1552.
//
// Strings are zero-terminated within their fields. Text read from either is bounded by its
// field, so a field without a terminator is taken as 256 units and never read beyond.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "engine/Blocks.h"

namespace Kelvo
{
inline constexpr ULONG kSpoolBlockSize = 1552;
inline constexpr ULONG kSpoolRecordSize = 1568;
inline constexpr size_t kOffSpoolMask = 12;
inline constexpr size_t kOffSpoolEventCode = 12;
inline constexpr size_t kSpoolStringUnits = 256;
inline constexpr size_t kOffSpoolStrings[3] = {16, 528, 1040};
inline constexpr size_t kOffSpoolEventData = 1552;
inline constexpr ULONG kSpoolEventDataSize = 16;
inline constexpr size_t kOffSpoolVerdict = 1556; // data word 1

inline constexpr ULONG kSpoolDirectTypeWord = 0x10000;
inline constexpr ULONG kSpoolProviderTypeWord = 0x10001;
// The provider's question: the matching actions answer yes or no in data word 1, bit 0.
inline constexpr ULONG kSpoolEventQuestion = 0x100;

using SpoolRecord = std::array<BYTE, kSpoolRecordSize>;

// The string of a 256-unit field at offset, up to its terminator or the field's end.
[[nodiscard]] inline std::wstring ReadSpoolString(const void* block, size_t offset)
{
    std::wstring text;
    for (size_t i = 0; i < kSpoolStringUnits; ++i)
    {
        const USHORT unit = ReadU16(block, offset + 2 * i);
        if (unit == 0)
            break;
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// Writes text with its terminator into the field; the caller keeps it below 256 units.
inline void WriteSpoolString(void* block, size_t offset, const std::wstring& text) noexcept
{
    const size_t length = text.size() < kSpoolStringUnits ? text.size() : kSpoolStringUnits - 1;
    for (size_t i = 0; i < length; ++i)
        WriteU16(block, offset + 2 * i, static_cast<USHORT>(text[i]));
    WriteU16(block, offset + 2 * length, 0);
}
} // namespace Kelvo
