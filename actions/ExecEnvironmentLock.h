// The process-wide lock around the environment changes of exec actions.
//
// An exec action hands its task id and value to the program it starts through variables of
// the server's own environment, which the started program inherits. Setting the variables,
// launching and removing them again happens under this one lock, shared by every exec action
// of the process, so that two tasks firing at the same time never start a program with each
// other's values. The lock is statically initialised and never torn down: it is usable from
// before the first exec action exists until after the last one is gone.
//
// A launch can re-enter on its own thread: the shell may pump messages while it starts a
// program (on the main thread, where incoming client calls are dispatched during such waits),
// and a client call that fires another exec action would then ask for the lock that its
// thread already holds. Such a launch is not run inside the one in progress, whose variables
// are set: it is queued and runs on the same thread right after it, still under the lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>

namespace Kelvo
{
class ExecEnvironmentLock
{
  public:
    ExecEnvironmentLock() = delete;

    // Runs the launch under the lock, or, on a thread that holds the lock already, queues it
    // to run after the launch in progress. False only when a queued launch could not be kept.
    [[nodiscard]] static bool Run(std::function<void()> launch) noexcept;
    // Whether the calling thread holds the lock.
    [[nodiscard]] static bool HeldByThisThread() noexcept;

  private:
    static SRWLOCK s_lock;
    static std::atomic<DWORD> s_owner;
    // Launches queued by the owner thread itself; only that thread touches it.
    static std::deque<std::function<void()>> s_queued;
};
} // namespace Kelvo
