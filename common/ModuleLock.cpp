// Process-wide module lock count.
#include "common/ModuleLock.h"

#include <atomic>
#include <mutex>

namespace Kelvo
{
namespace
{
std::atomic<LONG> s_count{0};
// The observer and its context change together; they are read as a pair when the count
// reaches zero and called outside the lock, so the callback may itself change them.
std::mutex s_observerLock;
ModuleLock::ZeroCallback s_callback = nullptr;
void* s_context = nullptr;
} // namespace

LONG ModuleLock::Lock() noexcept { return ++s_count; }

LONG ModuleLock::Unlock() noexcept
{
    const LONG n = --s_count;
    if (n == 0)
    {
        ZeroCallback cb = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> lock(s_observerLock);
            cb = s_callback;
            context = s_context;
        }
        if (cb)
            cb(context);
    }
    return n;
}

LONG ModuleLock::Count() noexcept { return s_count.load(); }

void ModuleLock::SetZeroCallback(ZeroCallback callback, void* context) noexcept
{
    std::lock_guard<std::mutex> lock(s_observerLock);
    s_callback = callback;
    s_context = context;
}
} // namespace Kelvo
