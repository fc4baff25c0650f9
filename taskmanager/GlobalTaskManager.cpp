// The process-wide slot of the global task manager.
#include "taskmanager/GlobalTaskManager.h"

#include "common/ResultMacros.h"
#include "taskmanager/TaskManager.h"

namespace Kelvo
{
namespace
{
SRWLOCK s_slotGuard = SRWLOCK_INIT;
CTaskManager* s_manager = nullptr; // holds one reference while set
} // namespace

HRESULT GlobalTaskManager::Create(const TaskObjectFactory* factory) noexcept
{
    // The check and the store below take the guard separately, so only the main-thread rule keeps
    // two callers from both finding the slot empty.
    if (!Is(nullptr))
        return S_FALSE;
    com_ptr<CTaskManager> manager;
    // The manager is built outside the guard, and a failure leaves the slot empty.
    RETURN_IF_FAILED(CTaskManager::Create(manager, factory));
    ::AcquireSRWLockExclusive(&s_slotGuard);
    // The local pointer's reference becomes the slot's, with no change of count.
    s_manager = manager.release();
    ::ReleaseSRWLockExclusive(&s_slotGuard);
    return S_OK;
}

com_ptr<CTaskManager> GlobalTaskManager::Get() noexcept
{
    ::AcquireSRWLockShared(&s_slotGuard);
    // The reference is taken while the guard is held, so Release cannot drop the last one between
    // reading the pointer and counting it.
    com_ptr<CTaskManager> manager(s_manager);
    ::ReleaseSRWLockShared(&s_slotGuard);
    return manager;
}

bool GlobalTaskManager::Is(const CTaskManager* manager) noexcept
{
    ::AcquireSRWLockShared(&s_slotGuard);
    const bool same = s_manager == manager;
    ::ReleaseSRWLockShared(&s_slotGuard);
    return same;
}

void GlobalTaskManager::Release() noexcept
{
    ::AcquireSRWLockExclusive(&s_slotGuard);
    CTaskManager* manager = s_manager;
    s_manager = nullptr;
    ::ReleaseSRWLockExclusive(&s_slotGuard);
    // The last reference may destroy the manager and its tasks: never under the slot guard.
    if (manager)
        manager->Release();
}

HRESULT GlobalTaskManager::FindTasks(std::span<const ULONG> ids, std::vector<com_ptr<CTask>>& tasks) noexcept
{
    tasks.clear();
    ::AcquireSRWLockShared(&s_slotGuard);
    // Holding the guard through the lookup keeps the manager alive without a reference of its own,
    // so a worker thread never ends up destroying it.
    const HRESULT hr = s_manager ? s_manager->FindTasks(ids, tasks) : S_OK;
    ::ReleaseSRWLockShared(&s_slotGuard);
    return hr;
}
} // namespace Kelvo
