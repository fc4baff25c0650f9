// Builds an exec action's command-line parameters from a format string and 32-bit values.
//
// The format string comes from a client's task definition, so it is applied by a formatter
// of our own rather than by the platform's printf family: only conversions that print an
// integer or a character are performed (d i u x X o and c C, with the flags - # 0, a width, a
// precision and the size prefixes h, l, ll, I32, I64, and w before c; plus %%). Every other
// conversion sequence (%s, %S, %p, %n, %ls, %*d, %+d, ...) would make a printf-style
// formatter read one of the integers as a pointer, or is not one the platform's formatter
// knows; here it is written through as literal text, exactly as it stands, and takes no value.
//
// Each conversion takes the next value; conversions beyond the values given print 0. The
// values are unsigned 32-bit; %d and %i read them as signed 32-bit, ll/I64 widen them without
// sign extension, and h (as in the platform's formatter) leaves them as they are. The output
// is cut at maxUnits UTF-16 units: the result is the start of what an unlimited formatter
// would produce, never cut between the two halves of a surrogate pair.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace Kelvo
{
// Longest parameter string an exec action passes on: its buffer holds 264 units with the
// terminator.
inline constexpr size_t kMaxParameterUnits = 263;

[[nodiscard]] std::wstring FormatParameters(std::wstring_view format, std::span<const ULONG> values,
                                            size_t maxUnits = kMaxParameterUnits);
} // namespace Kelvo
