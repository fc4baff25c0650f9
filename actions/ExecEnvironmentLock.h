// The process-wide lock around the environment changes of exec actions.
//
// An exec action hands its task id and value to the program it starts through variables of
// the server's own environment, which the started program inherits. Setting the variables,
// launching and removing them again happens under this one lock, shared by every exec action
// of the process, so that two tasks firing at the same time never start a program with each
// other's values. The lock is statically initialised and never torn down: it is usable from
// before the first exec action exists until after the last one is gone.
#pragma once

#include <windows.h>

namespace Kelvo
{
class ExecEnvironmentLock
{
  public:
    // Holds the lock for its lifetime.
    ExecEnvironmentLock() noexcept;
    ~ExecEnvironmentLock();
    ExecEnvironmentLock(const ExecEnvironmentLock&) = delete;
    ExecEnvironmentLock& operator=(const ExecEnvironmentLock&) = delete;

  private:
    static SRWLOCK s_lock;
};
} // namespace Kelvo
