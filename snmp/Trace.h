// The one trace sink of the SNMP library and its transports.
//
// Every diagnostic line of the library goes through Trace: on Windows to the debugger output
// (OutputDebugStringA) while something reads it, elsewhere nowhere by default. A program or a test may put its own sink
// in place; the sink is process-wide because the lines are, and it is guarded so that lines
// written from several threads (one manager per monitor thread) arrive whole.
#pragma once

#include "snmp/SnmpExport.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API Trace
{
  public:
    // Receives one complete line (the text as the library wrote it, line feed included).
    using Sink = void (*)(void* context, const char* text);

    // Replaces the sink; a null sink puts the platform's default back.
    static void setSink(Sink sink, void* context) noexcept;
    // Whether a line written now goes anywhere: a sink of the program's own, or the debugger
    // output while a debugger or a debug output viewer reads it (looked up at most every
    // 250 ms). Callers with costly lines to prepare may ask first.
    static bool enabled() noexcept;
    // Writes a text as it stands.
    static void write(const char* text) noexcept;
    // Formats like printf, then writes the result; texts of any length are written whole.
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    static void
    format(const char* fmt, ...) noexcept;
};
} // namespace Kelvo::Snmp
