// CTaskManager: the task table, ids, creation, enumeration, deletion and the bulk operations.
// The registry store of the manager (loading tasks and user hives) is in TaskStore.cpp.
#include "taskmanager/TaskManager.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "common/ResultMacros.h"
#include "engine/Action.h"
#include "engine/Blocks.h"
#include "engine/Monitor.h"
#include "engine/DeviceChangeSink.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskRegistry.h"

namespace Kelvo
{
namespace
{
// Whether the console session is connected, as the last console notice said; the server
// starts connected. Console tasks run only while it is.
std::atomic<bool> s_consoleConnected{true};

// Whether a start (create, load, resume) may start the task now.
bool MayStartNow(ULONG flags) noexcept
{
    return !(flags & TF_NOSTART) && (!(flags & TF_CONSOLE) || s_consoleConnected.load());
}
constexpr HRESULT kHrNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kHrBufferTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
// A new id steps over at most this many ids whose entries exist before the creation fails.
constexpr ULONG kMaxSkippedIds = 4096;
// OnDeviceChange reads each task's monitor block into a buffer of this size.
constexpr ULONG kMonitorReadBuffer = 4096;

// EnumTasks tests that read the action header, the monitor header, or *Component.
constexpr ULONG kActionHeaderTests = EF_COMPONENT | EF_ACTION_CLSID | EF_CUSTOM_ACTION;
constexpr ULONG kMonitorTypeTests = EF_SPOOL | EF_USB | EF_SNMPAGENT | EF_SOAP | EF_SYSTRAY | EF_TASKMERGE;
constexpr ULONG kMonitorHeaderTests = EF_CUSTOM_MONITOR | kMonitorTypeTests;
constexpr ULONG kComponentTests = EF_COMPONENT | EF_ACTION_CLSID | EF_CUSTOM_ACTION | EF_CUSTOM_MONITOR;

constexpr struct
{
    ULONG bit;
    USHORT type;
} kMonitorTypeBits[] = {{EF_SPOOL, MONITOR_SPOOL},         {EF_USB, MONITOR_USB},
                        {EF_SNMPAGENT, MONITOR_SNMPAGENT}, {EF_SOAP, MONITOR_SOAP},
                        {EF_SYSTRAY, MONITOR_SYSTRAY},     {EF_TASKMERGE, MONITOR_TASKMERGE}};

class SharedGuard
{
  public:
    explicit SharedGuard(SRWLOCK& lock) noexcept : m_lock(lock) { ::AcquireSRWLockShared(&m_lock); }
    ~SharedGuard() { ::ReleaseSRWLockShared(&m_lock); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

  private:
    SRWLOCK& m_lock;
};

class ExclusiveGuard
{
  public:
    explicit ExclusiveGuard(SRWLOCK& lock) noexcept : m_lock(lock) { ::AcquireSRWLockExclusive(&m_lock); }
    ~ExclusiveGuard() { ::ReleaseSRWLockExclusive(&m_lock); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

  private:
    SRWLOCK& m_lock;
};

bool SameGuid(const GUID& a, const GUID& b) noexcept
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
} // namespace

// ---- Construction, lock, IUnknown ----

CTaskManager::Lock::Lock(const CTaskManager& manager) noexcept : m_cs(manager.m_lock)
{
    ::EnterCriticalSection(&m_cs);
}

CTaskManager::Lock::~Lock()
{
    ::LeaveCriticalSection(&m_cs);
}

HRESULT CTaskManager::Create(com_ptr<CTaskManager>& manager, const TaskObjectFactory* factory) noexcept
{
    manager.reset();
    auto* created = new (std::nothrow) CTaskManager(factory);
    if (!created)
        return E_OUTOFMEMORY;
    manager = com_ptr<CTaskManager>(created);
    return S_OK;
}

CTaskManager::CTaskManager(const TaskObjectFactory* factory) noexcept : m_factory(factory)
{
    ::InitializeCriticalSection(&m_lock);
    m_lastTaskID = ReadInitialLastTaskID();
}

CTaskManager::~CTaskManager()
{
    // The hives go first; the tasks are only released, never stopped or terminated here.
    if (!m_loadedHives.empty())
        UnloadUserHives();
    {
        TaskTable tasks;
        {
            Lock lock(*this);
            tasks = TakeAll();
        }
    }
    ::DeleteCriticalSection(&m_lock);
}

STDMETHODIMP CTaskManager::QueryInterface(REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKelvoTaskManager))
    {
        *ppv = static_cast<IKelvoTaskManager*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CTaskManager::AddRef() noexcept
{
    return ++m_refCount;
}

STDMETHODIMP_(ULONG) CTaskManager::Release() noexcept
{
    const ULONG count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

// ---- Table ----

bool CTaskManager::IsGlobal() const noexcept
{
    return GlobalTaskManager::Is(this);
}

bool CTaskManager::Insert(ULONG id, const com_ptr<CTask>& task)
{
    try
    {
        ExclusiveGuard guard(m_tableGuard);
        return m_tasks.emplace(id, task).second;
    }
    catch (...)
    {
        return false;
    }
}

com_ptr<CTask> CTaskManager::Remove(ULONG id, const CTask* expected) noexcept
{
    com_ptr<CTask> removed;
    ExclusiveGuard guard(m_tableGuard);
    const auto it = m_tasks.find(id);
    if (it != m_tasks.end() && (!expected || it->second.get() == expected))
    {
        removed = std::move(it->second);
        m_tasks.erase(it);
    }
    return removed;
}

CTaskManager::TaskTable CTaskManager::TakeAll() noexcept
{
    TaskTable all;
    ExclusiveGuard guard(m_tableGuard);
    all.swap(m_tasks);
    return all;
}

com_ptr<CTask> CTaskManager::NextTask(ULONG from, ULONG& id) const noexcept
{
    SharedGuard guard(m_tableGuard);
    const auto it = m_tasks.lower_bound(from);
    if (it == m_tasks.end())
        return nullptr;
    id = it->first;
    return it->second;
}

template <typename F> void CTaskManager::ForEachTask(F&& visit) const noexcept
{
    // Walks by id rather than by iterator, holding a reference to the visited task, so that a
    // call into a task that changes the table cannot invalidate the walk.
    ULONG from = 0;
    for (;;)
    {
        ULONG id = 0;
        com_ptr<CTask> task = NextTask(from, id);
        if (!task)
            return;
        visit(*task.get());
        if (id == ULONG_MAX)
            return;
        from = id + 1;
    }
}

com_ptr<CTask> CTaskManager::Find(ULONG id) const noexcept
{
    SharedGuard guard(m_tableGuard);
    const auto it = m_tasks.find(id);
    return it == m_tasks.end() ? nullptr : it->second;
}

size_t CTaskManager::TaskCount() const noexcept
{
    SharedGuard guard(m_tableGuard);
    return m_tasks.size();
}

ULONG CTaskManager::LastTaskID() const noexcept
{
    Lock lock(*this);
    return m_lastTaskID;
}

ULONG CTaskManager::HighestTaskID() const noexcept
{
    SharedGuard guard(m_tableGuard);
    return m_tasks.empty() ? 0 : m_tasks.rbegin()->first;
}

// ---- Creation ----

HRESULT CTaskManager::AddTask(ULONG* pulTaskID, ULONG nMonSize, const BYTE* pMonitor, ULONG nActSize,
                              const BYTE* pAction, com_ptr<CTask>& task) noexcept
{
    task.reset();
    RETURN_HR_IF(E_INVALIDARG, pulTaskID == nullptr);

    com_ptr<CTask> created;
    RETURN_HR_IF(E_INVALIDARG, m_factory == nullptr);
    RETURN_IF_FAILED(CTask::Create(created, *m_factory));
    RETURN_IF_FAILED(created->SetMonitor(nMonSize, pMonitor));
    RETURN_IF_FAILED(created->SetAction(nActSize, pAction));

    ULONG id = *pulTaskID;
    bool inserted = false;
    {
        Lock lock(*this);
        if (id != 0)
        {
            created->SetId(id);
            inserted = Insert(id, created);
        }
        else
        {
            // The next id lies above every id in the table, above what this manager handed
            // out, and above the machine's stored counter.
            m_lastTaskID = std::max(m_lastTaskID, HighestTaskID());
            ULONG stored = 0;
            if (ReadLastTaskID(m_configurationKey, &stored))
                m_lastTaskID = std::max(m_lastTaskID, stored);
            // Never the id of an entry that exists: a stored task that did not load (of a type
            // that a later build knows, say) keeps its id and its entry. An exhausted counter
            // would wrap to 0, which is never a task id.
            ULONG candidate = m_lastTaskID;
            for (ULONG skipped = 0; candidate != ULONG_MAX && skipped < kMaxSkippedIds; ++skipped)
            {
                if (!TaskEntryExists(++candidate))
                {
                    id = candidate;
                    break;
                }
            }
            if (id != 0)
            {
                created->SetId(id);
                inserted = Insert(id, created);
                if (inserted)
                {
                    m_lastTaskID = id;
                    *pulTaskID = id;
                    WriteLastTaskID(m_configurationKey, id);
                }
            }
        }
    }
    if (!inserted)
        return E_FAIL;

    CMonitor* monitor = created->Monitor();
    CAction* action = created->Action();
    bool initialized = monitor && action && monitor->Initialize();
    if (initialized && !action->Initialize())
    {
        (void)monitor->Terminate();
        initialized = false;
    }
    if (!initialized)
    {
        com_ptr<CTask> removed;
        {
            Lock lock(*this);
            removed = Remove(id, created.get());
        }
        return E_FAIL;
    }
    task = std::move(created);
    return S_OK;
}

STDMETHODIMP CTaskManager::CreateTask(ULONG fFlags, ULONG nMonSize, const BYTE* pMonitor, ULONG nActSize,
                                      const BYTE* pAction, ULONG* pulTaskID) noexcept
{
    RETURN_HR_IF(E_INVALIDARG, pulTaskID == nullptr);
    com_ptr<CTask> task;
    RETURN_IF_FAILED(AddTask(pulTaskID, nMonSize, pMonitor, nActSize, pAction, task));
    const ULONG id = task->Id();

    task->StoreFlags(fFlags);
    if (fFlags & TF_MACHINE)
        task->SetRootKey(HKEY_LOCAL_MACHINE);
    task->AddState(TS_CREATED);

    if (!(fFlags & TF_NOSAVE))
    {
        const HRESULT hr = task->Save();
        if (FAILED(hr))
        {
            (void)DeleteTask(id);
            *pulTaskID = 0;
            return hr;
        }
    }
    if (MayStartNow(fFlags) && FAILED(task->Start()))
    {
        (void)DeleteTask(id);
        *pulTaskID = 0;
        return E_FAIL;
    }

    // A task created through a machine view runs in the global task manager.
    if (!IsGlobal() && Find(id).get() == task.get())
    {
        if (com_ptr<CTaskManager> global = GlobalTaskManager::Get())
        {
            Lock lock(*global.get());
            (void)global->Insert(id, task);
        }
    }
    return S_OK;
}

STDMETHODIMP CTaskManager::CreateTaskEx(ULONG, const BYTE*, ULONG*) noexcept
{
    return E_NOTIMPL;
}

// ---- Deletion ----

STDMETHODIMP CTaskManager::DeleteTask(ULONG ulTaskID) noexcept
{
    Lock lock(*this);
    com_ptr<CTask> task = Find(ulTaskID);
    if (!task)
        return kHrNotFound;

    // Stopped and terminated now, or, when its action is running (a client deleting its
    // task from inside the callback of that very task, whose thread waits for the client
    // while the client waits for us), by that action's thread as soon as it returns.
    (void)task->Retire(true);

    const bool removed = task->RemoveEntry();
    (void)Remove(ulTaskID, task.get());

    // A machine view deletes the task from the global task manager too (machine lock first,
    // global lock second). Only the very same task is deleted there: another user's task can
    // carry the id of one of the server user's own tasks, which must not go with it.
    if (!IsGlobal())
    {
        if (com_ptr<CTaskManager> global = GlobalTaskManager::Get())
        {
            if (global->Find(ulTaskID).get() == task.get())
                (void)global->DeleteTask(ulTaskID);
        }
    }
    task.reset(); // normally the last reference: the task ends here
    return removed ? S_OK : E_FAIL;
}

// ---- Enumeration and lookup ----

bool CTaskManager::PassesFilter(CTask& task, ULONG fFlags, const GUID* component) noexcept
{
    const ULONG mask = fFlags & EF_TASKFLAGS_MASK;
    if ((task.Flags() & mask) != mask)
        return false;
    if ((fFlags & EF_STARTED) && !(task.State() & TS_STARTED))
        return false;
    if ((fFlags & EF_STOPPED) && (task.State() & TS_STARTED))
        return false;

    if (fFlags & kActionHeaderTests)
    {
        // The base header reader, whatever the concrete class writes behind it.
        CAction* action = task.Action();
        BYTE header[kActionHeaderSize];
        ULONG size = sizeof(header);
        if (!action || !action->CAction::GetBlock(header, &size) || size < kActionHeaderSize)
            return false;
        const USHORT type = ReadU16(header, kOffType);
        if ((fFlags & EF_COMPONENT) && std::memcmp(header + kOffComponent, component, sizeof(GUID)) != 0)
            return false;
        if (fFlags & (EF_ACTION_CLSID | EF_CUSTOM_ACTION))
        {
            if ((fFlags & EF_ACTION_CLSID) && type != ACTION_INVOKE && type != ACTION_DISPLAY)
                return false;
            if ((fFlags & EF_CUSTOM_ACTION) && type != ACTION_CUSTOM)
                return false;
            GUID clsid = {};
            if (!action->GetClassGuid(&clsid) || !SameGuid(clsid, *component))
                return false;
        }
    }

    if (fFlags & kMonitorHeaderTests)
    {
        CMonitor* monitor = task.Monitor();
        BYTE header[kMonitorHeaderSize];
        ULONG size = sizeof(header);
        if (!monitor || !monitor->CMonitor::GetBlock(header, &size) || size < kMonitorHeaderSize)
            return false;
        const USHORT type = ReadU16(header, kOffType);
        for (const auto& entry : kMonitorTypeBits)
        {
            if ((fFlags & entry.bit) && type != entry.type)
                return false;
        }
        if (fFlags & EF_CUSTOM_MONITOR)
        {
            GUID clsid = {};
            if (type != MONITOR_CUSTOM || !monitor->GetClassGuid(&clsid) || !SameGuid(clsid, *component))
                return false;
        }
    }
    return true;
}

STDMETHODIMP CTaskManager::EnumTasks(ULONG fFlags, const GUID* Component, ULONG nTasks, ULONG* pTaskID,
                                     ULONG* pnTasks) noexcept
{
    RETURN_HR_IF(E_INVALIDARG, pTaskID == nullptr || pnTasks == nullptr);
    // The component tests compare with *Component; without it they cannot be answered.
    RETURN_HR_IF(E_INVALIDARG, (fFlags & kComponentTests) && Component == nullptr);

    Lock lock(*this);
    const auto passes = [&](CTask& task) { return fFlags == 0 || PassesFilter(task, fFlags, Component); };
    // Count first: when the caller's array is too small, no id is written at all.
    ULONG count = 0;
    for (const auto& entry : m_tasks)
    {
        if (passes(*entry.second.get()))
            ++count;
    }
    *pnTasks = count;
    if (count > nTasks)
        return kHrBufferTooSmall;
    ULONG written = 0;
    for (const auto& [id, task] : m_tasks)
    {
        if (written < count && passes(*task.get()))
            pTaskID[written++] = id;
    }
    return S_OK;
}

STDMETHODIMP CTaskManager::EnumTasksEx(ULONG, ULONG, const GUID*, ULONG, ULONG*, ULONG*) noexcept
{
    return E_NOTIMPL;
}

STDMETHODIMP CTaskManager::GetTaskInfo(ULONG ulTaskID, IKelvoTaskInfo** ppKelvoTaskInfo) noexcept
{
    RETURN_HR_IF(E_POINTER, ppKelvoTaskInfo == nullptr);
    Lock lock(*this);
    com_ptr<CTask> task = Find(ulTaskID);
    if (!task)
        return kHrNotFound;
    *ppKelvoTaskInfo = task->Info();
    task->AddRef();
    return S_OK;
}

STDMETHODIMP CTaskManager::GetTask(ULONG ulTaskID, REFIID riid, void** ppv) noexcept
{
    RETURN_HR_IF(E_POINTER, ppv == nullptr);
    Lock lock(*this);
    com_ptr<CTask> task = Find(ulTaskID);
    if (!task)
        return kHrNotFound;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKelvoTaskInfo) ||
        IsEqualIID(riid, IID_IKelvoTaskInfoEx))
        *ppv = task->Info();
    else if (IsEqualIID(riid, IID_IKelvoTaskAct))
        *ppv = task->TaskAct();
    else
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    task->AddRef();
    return S_OK;
}

HRESULT CTaskManager::FindTasks(std::span<const ULONG> ids, std::vector<com_ptr<CTask>>& tasks) const noexcept
{
    tasks.clear();
    try
    {
        std::vector<ULONG> wanted(ids.begin(), ids.end());
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        tasks.reserve(wanted.size());
        // Only the table guard: the manager's lock may be held by the main thread while it
        // waits for the calling thread to end.
        SharedGuard guard(m_tableGuard);
        for (const ULONG id : wanted)
        {
            const auto it = m_tasks.find(id);
            if (it != m_tasks.end())
                tasks.push_back(it->second); // fits: reserved above
        }
    }
    catch (...)
    {
        tasks.clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// ---- Bulk operations ----

void CTaskManager::StartTasks() noexcept
{
    Lock lock(*this);
    ForEachTask([](CTask& task) {
        if (MayStartNow(task.Flags()))
            (void)task.Start();
    });
}

void CTaskManager::StopTasks() noexcept
{
    Lock lock(*this);
    ForEachTask([](CTask& task) { (void)task.Stop(); });
}

void CTaskManager::StartConsoleTasks() noexcept
{
    s_consoleConnected.store(true);
    Lock lock(*this);
    ForEachTask([this](CTask& task) {
        const ULONG flags = task.Flags();
        if (!(flags & TF_CONSOLE))
            return;
        const bool wasRunning = std::find(m_stoppedForConsole.begin(), m_stoppedForConsole.end(), task.Id()) !=
                                m_stoppedForConsole.end();
        if (wasRunning || MayStartNow(flags))
            (void)task.Start();
    });
    m_stoppedForConsole.clear();
}

void CTaskManager::StopConsoleTasks() noexcept
{
    s_consoleConnected.store(false);
    Lock lock(*this);
    ForEachTask([this](CTask& task) {
        if (!(task.Flags() & TF_CONSOLE))
            return;
        if (task.State() & TS_STARTED)
        {
            try
            {
                m_stoppedForConsole.push_back(task.Id());
            }
            catch (...)
            {
            }
        }
        (void)task.Stop();
    });
}

void CTaskManager::ReleaseTasks() noexcept
{
    TaskTable released;
    {
        Lock lock(*this);
        ForEachTask([](CTask& task) { (void)task.Retire(false); });
        released = TakeAll();
    }
    // The table's references go here, outside the lock.
}

void CTaskManager::OnDeviceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) noexcept
{
    BYTE* block = new (std::nothrow) BYTE[kMonitorReadBuffer];
    if (!block)
        return;
    ForEachTask([&](CTask& task) {
        ULONG size = 0;
        if (FAILED(task.GetMonitor(kMonitorReadBuffer, block, &size)) || size < kMonitorHeaderSize ||
            ReadU16(block, kOffType) != MONITOR_USB)
            return;
        if (auto* sink = dynamic_cast<IDeviceChangeSink*>(task.Monitor()))
            sink->OnDeviceChange(event, broadcast);
    });
    delete[] block;
}
} // namespace Kelvo
