// The process-wide lock around the environment changes of exec actions.
#include "actions/ExecEnvironmentLock.h"

namespace Kelvo
{
SRWLOCK ExecEnvironmentLock::s_lock = SRWLOCK_INIT;
std::atomic<DWORD> ExecEnvironmentLock::s_owner{0};
std::deque<std::function<void()>> ExecEnvironmentLock::s_queued;

bool ExecEnvironmentLock::HeldByThisThread() noexcept
{
    return s_owner.load() == ::GetCurrentThreadId();
}

bool ExecEnvironmentLock::Run(std::function<void()> launch) noexcept
{
    if (!launch)
        return false;
    if (HeldByThisThread())
    {
        try
        {
            s_queued.push_back(std::move(launch));
            return true;
        }
        catch (...)
        {
            return false;
        }
    }
    ::AcquireSRWLockExclusive(&s_lock);
    s_owner.store(::GetCurrentThreadId());
    // A queued launch may queue further ones; they all run before the lock goes.
    for (;;)
    {
        try
        {
            launch();
        }
        catch (...)
        {
        }
        if (s_queued.empty())
            break;
        launch = std::move(s_queued.front());
        s_queued.pop_front();
    }
    s_owner.store(0);
    ::ReleaseSRWLockExclusive(&s_lock);
    return true;
}
} // namespace Kelvo
