// CTaskManager: the table of tasks by id. It creates tasks from a MonitorBlock and an
// ActionBlock, numbers them, finds, enumerates and deletes them, and offers the server the
// operations that act on all of its tasks at once (start, stop, shut down, device changes).
// It also loads stored tasks from the registry: the start-up load of the global task
// manager, and the machine view over every user's tasks, which loads other users' hives.
//
// One instance, the global task manager (GlobalTaskManager.h), holds every task that runs in
// the server; machine task managers are views made for a client, and a temporary one finds
// the highest id in use at start-up.
//
// Threads and locks:
//  - Every IKelvoTaskManager call and every server operation arrives on the main thread.
//    The manager's lock (a critical section) guards the table and the id counter and is held
//    while tasks are started and stopped, i.e. while a task's Stop waits for its monitor
//    thread to end.
//  - FindTasks is called from monitor worker threads (the task merge monitor) and so must
//    never wait for that lock: the main thread may hold it while it waits for that very
//    thread. The table is therefore also guarded by a slim reader/writer lock of its own.
//    Every change of the table takes it exclusively, and only around the change of the
//    container itself (never around a call into a task, a wait, or the release of a task);
//    FindTasks takes it shared. A worker thread in FindTasks thus waits at most for one
//    insertion or removal, and the main thread never waits for a worker while it holds it.
//  - The manager's own reference count is single-threaded: only the main thread holds
//    references to managers. Task references are interlocked (CTask), so FindTasks may hand
//    them out on a worker thread.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "KelvoSrv.h"
#include "common/ModuleLock.h"
#include "common/UniqueResource.h"
#include "engine/Task.h"

namespace Kelvo
{
class TaskObjectFactory;

class CTaskManager final : public IKelvoTaskManager
{
  public:
    // A new, empty manager with its first reference. Its counter starts at the largest
    // "LastTaskID" of the three registry places. The factory (the server's creation table)
    // is handed to every task that the manager creates and must outlive them; without one no
    // task can be created.
    [[nodiscard]] static HRESULT Create(com_ptr<CTaskManager>& manager,
                                        const TaskObjectFactory* factory) noexcept;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;

    // IKelvoTaskManager
    STDMETHODIMP CreateTask(ULONG fFlags, ULONG nMonSize, const BYTE* pMonitor, ULONG nActSize,
                            const BYTE* pAction, ULONG* pulTaskID) noexcept override;
    STDMETHODIMP CreateTaskEx(ULONG nTaskSize, const BYTE* pTask, ULONG* pulTaskID) noexcept override;
    STDMETHODIMP DeleteTask(ULONG ulTaskID) noexcept override;
    STDMETHODIMP EnumTasks(ULONG fFlags, const GUID* Component, ULONG nTasks, ULONG* pTaskID,
                           ULONG* pnTasks) noexcept override;
    STDMETHODIMP EnumTasksEx(ULONG fEnumFlags, ULONG fTaskFlags, const GUID* Component, ULONG nTasks,
                             ULONG* pTaskID, ULONG* pnTasks) noexcept override;
    STDMETHODIMP GetTaskInfo(ULONG ulTaskID, IKelvoTaskInfo** ppKelvoTaskInfo) noexcept override;
    STDMETHODIMP GetTask(ULONG ulTaskID, REFIID riid, void** ppv) noexcept override;

    // ---- Operations for the server ----

    // The creation routine of CreateTask, the start-up load and the tray interface.
    // *pulTaskID 0 asks for a new id (written back), one that no task key of
    // HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER carries; any other value asks for that id (E_FAIL
    // when it is in use). On success the task is in the table, has its id and an initialised
    // monitor and action, and `task` holds the caller's reference.
    [[nodiscard]] HRESULT AddTask(ULONG* pulTaskID, ULONG nMonSize, const BYTE* pMonitor, ULONG nActSize,
                                  const BYTE* pAction, com_ptr<CTask>& task) noexcept;
    // Start every task without TF_NOSTART / stop every task; results are ignored. While the
    // console is disconnected, TF_CONSOLE tasks are not started (here nor by CreateTask).
    void StartTasks() noexcept;
    void StopTasks() noexcept;
    // Console connect and disconnect (the console's state is process-wide): the disconnect
    // stops the TF_CONSOLE tasks; the connect starts again those it stopped and the others
    // without TF_NOSTART, never a TF_NOSTART task that was not running.
    void StartConsoleTasks() noexcept;
    void StopConsoleTasks() noexcept;
    // Retires every task (stop, then Terminate of monitor and action; see CTask::Retire),
    // then empties the table.
    void ReleaseTasks() noexcept;
    // A counted reference to each task of the list that is in the table, in ascending id
    // order, each task once; ids not in the table are skipped. Safe on any thread (see above).
    [[nodiscard]] HRESULT FindTasks(std::span<const ULONG> ids,
                                    std::vector<com_ptr<CTask>>& tasks) const noexcept;
    // Hands a device interface arrival or removal to every task whose monitor is of type 2.
    void OnDeviceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) noexcept;

    // ---- The task store ----

    // Adds every stored task below root (or below root\subkey, another user's hive). True when
    // at least one task was added. Loaded tasks are neither started nor marked TS_CREATED, and
    // each keeps the name of the key it came from. Entries whose names ask for a new id get
    // one above every id that the root's entries name, loaded or not.
    [[nodiscard]] bool LoadTasks(HKEY root, const wchar_t* subkey) noexcept;
    // Start-up load of the global task manager: HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER;
    // then the counter becomes the highest id found anywhere on the machine, counting the
    // entries that did not load (a task of a type that a later build knows keeps its id).
    // True when any task was added from the two hives.
    [[nodiscard]] bool LoadAllTasks() noexcept;
    // Fills a fresh manager with the tasks of every user of the machine: other users' hives
    // are loaded as needed, the server user's tasks are the global task manager's own objects.
    // False when the user hives cannot be loaded.
    [[nodiscard]] bool LoadMachineTasks() noexcept;
    // Loads every profile hive that is not loaded yet below HKEY_USERS, remembering each.
    // False when the profile list cannot be read, the privileges cannot be adjusted, or the
    // first hive that needed loading could not be loaded.
    [[nodiscard]] bool LoadUserHives() noexcept;
    // Flushes and unloads the hives this manager loaded.
    void UnloadUserHives() noexcept;

    // ---- Inspection ----

    [[nodiscard]] ULONG LastTaskID() const noexcept;
    [[nodiscard]] size_t TaskCount() const noexcept;
    // The task under id, or null.
    [[nodiscard]] com_ptr<CTask> Find(ULONG id) const noexcept;
    // The SIDs of the hives this manager loaded and will unload.
    [[nodiscard]] std::vector<std::wstring> LoadedHives() const;

  private:
    using TaskTable = std::map<ULONG, com_ptr<CTask>>;

    explicit CTaskManager(const TaskObjectFactory* factory) noexcept;
    ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // The manager's lock; recursive, main thread.
    class Lock
    {
      public:
        explicit Lock(const CTaskManager& manager) noexcept;
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        CRITICAL_SECTION& m_cs;
    };

    [[nodiscard]] bool IsGlobal() const noexcept;
    // Table changes: the caller holds the manager's lock; these take the table guard for the
    // change alone. Insert leaves an id that is present unchanged (false). Remove takes the
    // entry out when it holds `expected` (any task when null) and hands the reference back, so
    // that the task is released outside the guard.
    [[nodiscard]] bool Insert(ULONG id, const com_ptr<CTask>& task);
    [[nodiscard]] com_ptr<CTask> Remove(ULONG id, const CTask* expected = nullptr) noexcept;
    [[nodiscard]] TaskTable TakeAll() noexcept;
    [[nodiscard]] ULONG HighestTaskID() const noexcept;
    // The task with the lowest id at or above `from` (its id in `id`), or null.
    [[nodiscard]] com_ptr<CTask> NextTask(ULONG from, ULONG& id) const noexcept;
    // Calls visit(CTask&) for every task in ascending id order; see TaskManager.cpp.
    template <typename F> void ForEachTask(F&& visit) const noexcept;
    // Enters every task of the global task manager into this table (machine view).
    void CopyGlobalTasks() noexcept;
    // Notes the highest id among the names of stored entries, loaded or not: the counter is
    // raised to it, and the start-up rule never sets it lower.
    void NoteStoredIDs(ULONG highest) noexcept;
    // Whether a task passes the tests selected by EnumTasks flags.
    [[nodiscard]] static bool PassesFilter(CTask& task, ULONG fFlags, const GUID* component) noexcept;

    ULONG m_refCount = 0;
    mutable CRITICAL_SECTION m_lock;
    mutable SRWLOCK m_tableGuard = SRWLOCK_INIT;
    TaskTable m_tasks;
    ULONG m_lastTaskID = 0;
    std::vector<ULONG> m_stoppedForConsole; // started tasks that the console's disconnect stopped
    // Highest id named by an entry that LoadTasks saw, whether its task loaded or not (lock).
    ULONG m_highestStoredID = 0;
    // HKEY_LOCAL_MACHINE\Software\Ulmera\Configuration, kept open for the counter (lock).
    unique_hkey m_configurationKey;
    std::vector<std::wstring> m_loadedHives;
    const TaskObjectFactory* const m_factory;
    ModuleLockHolder m_moduleLock;
};
} // namespace Kelvo
