// Process-wide module lock count.
#include "common/ModuleLock.h"

#include <atomic>

namespace Kelvo
{
namespace
{
std::atomic<LONG> s_count{0};
std::atomic<ModuleLock::ZeroCallback> s_callback{nullptr};
std::atomic<void*> s_context{nullptr};
} // namespace

LONG ModuleLock::Lock() noexcept { return ++s_count; }

LONG ModuleLock::Unlock() noexcept
{
    const LONG n = --s_count;
    if (n == 0)
    {
        if (ZeroCallback cb = s_callback.load())
            cb(s_context.load());
    }
    return n;
}

LONG ModuleLock::Count() noexcept { return s_count.load(); }

void ModuleLock::SetZeroCallback(ZeroCallback callback, void* context) noexcept
{
    s_context.store(context);
    s_callback.store(callback);
}
} // namespace Kelvo
