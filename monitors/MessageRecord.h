// The data record of a message monitor: the latest recorded message, 48 bytes laid out as
// the platform's 64-bit window message record.
//
//   offset  0  8 bytes  window handle: 0
//   offset  8  u32      message number
//   offset 12  4 bytes  0
//   offset 16  u64      wParam
//   offset 24  u64      lParam
//   offset 32  16 bytes time and cursor position: 0
#pragma once

#include <windows.h>

#include <cstddef>

namespace Kelvo
{
inline constexpr size_t kMessageRecordSize = 48;
inline constexpr size_t kOffRecordMessage = 8;
inline constexpr size_t kOffRecordWParam = 16;
inline constexpr size_t kOffRecordLParam = 24;

// Writes the three message fields into a record of at least kMessageRecordSize bytes; the
// other bytes are left as they are.
void WriteMessageRecord(void* record, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
} // namespace Kelvo
