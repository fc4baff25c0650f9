// The trace sink: a guarded function pointer with the platform's debugger output as default.
#include "snmp/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace Kelvo::Snmp
{
namespace
{
#if defined(_WIN32)
constexpr bool kDefaultSinkWrites = true;
#else
constexpr bool kDefaultSinkWrites = false;
#endif

#if defined(_WIN32)
// Whether anyone reads the debugger output: a debugger, or a viewer that holds the
// "DBWIN_BUFFER" mapping (kelvoctl /Trace, DebugView). Under Wine every OutputDebugStringA
// costs a round trip to the wineserver even when nobody reads it, so the lines are neither
// formatted nor written while nobody does. The answer is looked up at most every 250 ms, not
// per line: a viewer that starts sees the lines written from then on within that time.
bool debugOutputRead() noexcept
{
    static std::atomic<unsigned long long> s_nextCheck{0};
    static std::atomic<bool> s_present{false};
    const unsigned long long now = ::GetTickCount64();
    if (now < s_nextCheck.load(std::memory_order_relaxed))
        return s_present.load(std::memory_order_relaxed);
    s_nextCheck.store(now + 250, std::memory_order_relaxed);
    bool present = ::IsDebuggerPresent() != FALSE;
    if (!present)
    {
        HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, L"DBWIN_BUFFER");
        if (mapping)
        {
            present = true;
            ::CloseHandle(mapping);
        }
    }
    s_present.store(present, std::memory_order_relaxed);
    return present;
}
#endif

void defaultSink(void*, const char* text)
{
#if defined(_WIN32)
    ::OutputDebugStringA(text);
#else
    (void)text;
#endif
}

struct SinkState
{
    std::mutex lock;
    Trace::Sink sink = &defaultSink;
    void* context = nullptr;
    // False while the lines would go nowhere (the default sink of a system without a
    // debugger output): they are then not even formatted.
    std::atomic<bool> active{kDefaultSinkWrites};
    // The platform's sink is in place: it writes only while its output is read.
    std::atomic<bool> platformSink{true};
};

SinkState& state() noexcept
{
    static SinkState s_state;
    return s_state;
}
} // namespace

void Trace::setSink(Sink sink, void* context) noexcept
{
    SinkState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink = sink ? sink : &defaultSink;
    s.context = sink ? context : nullptr;
    s.active.store(sink ? true : kDefaultSinkWrites, std::memory_order_relaxed);
    s.platformSink.store(!sink, std::memory_order_relaxed);
}

bool Trace::enabled() noexcept
{
    SinkState& s = state();
    if (!s.active.load(std::memory_order_relaxed))
        return false;
#if defined(_WIN32)
    if (s.platformSink.load(std::memory_order_relaxed))
        return debugOutputRead();
#endif
    return true;
}

void Trace::write(const char* text) noexcept
{
    if (!text)
        return;
    if (!enabled())
        return;
    SinkState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink(s.context, text);
}

void Trace::format(const char* fmt, ...) noexcept
{
    if (!enabled())
        return;
    char local[512];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(local, sizeof local, fmt, args);
    va_end(args);
    if (n < 0)
    {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof local)
    {
        va_end(again);
        write(local);
        return;
    }
    // A line that quotes a long host name: format it again into a buffer of its own size.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    va_end(again);
    write(big.c_str());
}
} // namespace Kelvo::Snmp
