// The global task manager: the one CTaskManager that holds every task running in this
// server process. The server creates it at start-up (or the first server object does, when
// start-up released it again) and releases it at shutdown, or when a server object goes away
// while it holds no task.
//
// The slot is process-wide. Create, Get and Release are main-thread operations; FindTasks
// may be called from monitor worker threads (the task merge monitor) and never waits for the
// main thread: it holds the slot shared for the lookup, and the main thread holds it
// exclusively only to swap the pointer, releasing the old manager outside it.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

#include "common/UniqueResource.h"

namespace Kelvo
{
class CTask;
class CTaskManager;
class TaskObjectFactory;

class GlobalTaskManager
{
  public:
    GlobalTaskManager() = delete;

    // Creates the global task manager unless one exists: S_OK when it was created, S_FALSE
    // when it existed already, E_OUTOFMEMORY when it could not be made. The factory is that
    // of CTaskManager::Create.
    [[nodiscard]] static HRESULT Create(const TaskObjectFactory* factory) noexcept;
    // A reference to the global task manager; null when there is none.
    [[nodiscard]] static com_ptr<CTaskManager> Get() noexcept;
    // Whether manager is the global task manager (no reference taken).
    [[nodiscard]] static bool Is(const CTaskManager* manager) noexcept;
    // Drops the process-wide reference; the manager ends when its last holder lets go.
    static void Release() noexcept;
    // CTaskManager::FindTasks on the global task manager, from any thread. Without a global
    // task manager nothing is found (S_OK, empty list).
    [[nodiscard]] static HRESULT FindTasks(std::span<const ULONG> ids,
                                           std::vector<com_ptr<CTask>>& tasks) noexcept;
};
} // namespace Kelvo
