// The server module's lock count. Every server object, task manager and task holds one lock
// for its lifetime; the server process watches the count to decide when to end. The count
// is process-wide and thread-safe; the server installs one observer that hears when the
// count drops to zero (tests may install their own).
#pragma once

#include <windows.h>

namespace Kelvo
{
class ModuleLock
{
  public:
    using ZeroCallback = void (*)(void* context);

    static LONG Lock() noexcept;
    static LONG Unlock() noexcept;
    static LONG Count() noexcept;
    // Called (on the thread that released the last lock) whenever the count reaches 0.
    static void SetZeroCallback(ZeroCallback callback, void* context) noexcept;
};

// Holds one module lock for the lifetime of the owning object.
class ModuleLockHolder
{
  public:
    ModuleLockHolder() noexcept { ModuleLock::Lock(); }
    ~ModuleLockHolder() { ModuleLock::Unlock(); }
    ModuleLockHolder(const ModuleLockHolder&) = delete;
    ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};
} // namespace Kelvo
