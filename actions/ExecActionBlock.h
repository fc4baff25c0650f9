// The parameter area of an exec action's ActionBlock (type 3), 1740 bytes in all:
//
//   offset    0  28 bytes           header (subtype 0: ShellOpenTarget, else a direct launch
//                                   with the operation as verb; options 0x1/0x2 formatting)
//   offset   28  64 UTF-16 units    operation (shell verb)
//   offset  156  264 UTF-16 units   file
//   offset  684  264 UTF-16 units   parameters (or a format string that yields them)
//   offset 1212  264 UTF-16 units   directory
//
// Each field holds a zero-terminated string that ends within the field. A field without a
// terminator makes the block malformed: it is refused rather than read into the next field,
// so that whatever is accepted can be written back in the same layout.
#pragma once

#include <windows.h>

#include <string>

#include "engine/Blocks.h"

namespace Kelvo
{
inline constexpr ULONG kExecBlockSize = 1740;
inline constexpr size_t kOffExecOperation = 28;
inline constexpr size_t kOffExecFile = 156;
inline constexpr size_t kOffExecParameters = 684;
inline constexpr size_t kOffExecDirectory = 1212;
inline constexpr size_t kExecOperationUnits = 64;
inline constexpr size_t kExecPathUnits = 264;

// Header options of the exec action.
inline constexpr ULONG kExecFormatWithTaskId = 0x1; // format with (task id, slot 1, slot 2)
inline constexpr ULONG kExecFormatValues = 0x2;     // only without 0x1: format with (slot 1, slot 2)

// Type word of the exec action that launches through ShellOpenTarget.
inline constexpr ULONG kExecShellOpenTypeWord = 0x30000;

struct ExecActionStrings
{
    std::wstring operation;
    std::wstring file;
    std::wstring parameters;
    std::wstring directory;

    // Reads the four fields of a block of at least kExecBlockSize bytes. False (and *this
    // unchanged) when a field has no terminator.
    [[nodiscard]] bool Read(const void* block) noexcept;
    // Writes each string with its terminator at the start of its field; units behind the
    // terminator are left as they are. Strings read by Read always fit.
    void Write(void* block) const noexcept;
};
} // namespace Kelvo
