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
}

void Trace::write(const char* text) noexcept
{
    if (!text)
        return;
    SinkState& s = state();
    if (!s.active.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink(s.context, text);
}

void Trace::format(const char* fmt, ...) noexcept
{
    if (!state().active.load(std::memory_order_relaxed))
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
