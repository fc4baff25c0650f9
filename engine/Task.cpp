// CTask: the task object's COM interfaces, creation of its monitor and action by type code,
// and its own registry entry (Load, Save, SetFlags, RemoveEntry).
#include "engine/Task.h"

#include <array>
#include <memory>
#include <new>

#include "common/ResultMacros.h"
#include "engine/Action.h"
#include "engine/Blocks.h"
#include "engine/ComponentLink.h"
#include "engine/Monitor.h"
#include "engine/TaskObjectFactory.h"
#include "engine/MonitorProperties.h"

namespace Kelvo
{
namespace
{
// Buffers of Load and Save: a stored block larger than these is not loaded.
constexpr ULONG kMonitorBufferSize = 4096;
constexpr ULONG kActionBufferSize = 2048;

constexpr wchar_t kValueFlags[] = L"Flags";
constexpr wchar_t kValueMonitor[] = L"Monitor";
constexpr wchar_t kValueAction[] = L"Action";

// Deletes a key that has neither subkeys nor values.
void DeleteKeyIfEmpty(HKEY root, const wchar_t* path) noexcept
{
    unique_hkey key;
    if (::RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 0;
    DWORD values = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    key.reset();
    if (subkeys == 0 && values == 0)
        ::RegDeleteKeyW(root, path);
}
// Fingerprint of a block (64-bit FNV-1a over the size and the bytes).
ULONGLONG BlockFingerprint(const BYTE* block, ULONG size) noexcept
{
    ULONGLONG hash = 0xCBF29CE484222325ull;
    const auto mix = [&hash](BYTE b) noexcept {
        hash ^= b;
        hash *= 0x100000001B3ull;
    };
    for (int shift = 0; shift < 32; shift += 8)
        mix(static_cast<BYTE>(size >> shift));
    for (ULONG i = 0; i < size; ++i)
        mix(block[i]);
    return hash;
}

// Hands a block to the task's monitor or action, first creating the object for the block's
// type code when the task has none. The object stays even when it refuses the block.
// `fresh` receives the fingerprint of a block that a newly created object accepted (what a
// task loading that block would do), and 0 once another block went to the existing object.
template <typename T, typename Create>
HRESULT ApplyBlock(std::atomic<T*>& slot, bool knownType, Create create, const BYTE* block, ULONG size,
                   std::atomic<ULONGLONG>& fresh) noexcept
{
    T* object = slot.load();
    if (object)
    {
        fresh.store(0);
        return object->SetBlock(block, size) ? S_OK : E_FAIL;
    }
    {
        if (!knownType)
            return E_INVALIDARG;
        std::unique_ptr<T> created;
        const HRESULT hr = create(created);
        if (FAILED(hr))
            return hr;
        if (!created)
            return E_OUTOFMEMORY;
        // Published before its SetBlock: a running monitor may reach the object from now on,
        // and the object guards its own fields.
        object = created.release();
        slot.store(object);
    }
    const bool accepted = object->SetBlock(block, size);
    fresh.store(accepted ? BlockFingerprint(block, size) : 0);
    return accepted ? S_OK : E_FAIL;
}

// Result of a size-negotiated read: a refusal with a size is "too small", without one the
// caller's arguments were unusable.
HRESULT NegotiatedResult(bool ok, ULONG size) noexcept
{
    if (ok)
        return S_OK;
    return size ? KELVO_E_BUFFER_TOO_SMALL : E_INVALIDARG;
}
} // namespace

CTask::CTask(const TaskObjectFactory& factory) noexcept : m_factory(factory) {}

CTask::~CTask()
{
    // Owners stop a task before its last reference goes; a client that restarted a task it
    // still held after its deletion may not have, and a running worker must not outlive the
    // objects it uses.
    if (CMonitor* monitor = m_monitor.exchange(nullptr))
    {
        if (monitor->ThreadId() != 0 && monitor->ThreadId() != ::GetCurrentThreadId())
        {
            (void)monitor->Stop();
            // Whatever the concrete Stop decided, the thread must be gone with its objects.
            monitor->JoinWorker();
        }
        delete monitor;
    }
    delete m_action.exchange(nullptr);
    m_id.store(0);
}

HRESULT CTask::Create(com_ptr<CTask>& task, const TaskObjectFactory& factory) noexcept
{
    task.reset();
    CTask* created = new (std::nothrow) CTask(factory);
    if (!created)
        return E_OUTOFMEMORY;
    task = com_ptr<CTask>(created);
    return S_OK;
}

// ---- IUnknown ----

STDMETHODIMP CTask::QueryInterface(REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    struct InterfaceEntry
    {
        const IID* iid;
        IUnknown* (*cast)(CTask*) noexcept;
    };
    static const InterfaceEntry s_interfaces[] = {
        {&IID_IUnknown, [](CTask* t) noexcept -> IUnknown* { return static_cast<IKelvoTaskInfoEx*>(t); }},
        {&IID_IKelvoTaskInfo,
         [](CTask* t) noexcept -> IUnknown* { return static_cast<IKelvoTaskInfoEx*>(t); }},
        {&IID_IKelvoTaskInfoEx,
         [](CTask* t) noexcept -> IUnknown* { return static_cast<IKelvoTaskInfoEx*>(t); }},
        {&IID_IKelvoTaskAct, [](CTask* t) noexcept -> IUnknown* { return static_cast<IKelvoTaskAct*>(t); }},
    };
    for (const InterfaceEntry& entry : s_interfaces)
    {
        if (::IsEqualIID(riid, *entry.iid))
        {
            IUnknown* p = entry.cast(this);
            p->AddRef();
            *ppv = p;
            return S_OK;
        }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CTask::AddRef() noexcept
{
    return ++m_refCount;
}

bool CTask::TryAddRef() noexcept
{
    ULONG count = m_refCount.load();
    while (count != 0)
    {
        if (m_refCount.compare_exchange_weak(count, count + 1))
            return true;
    }
    return false;
}

STDMETHODIMP_(ULONG) CTask::Release() noexcept
{
    const ULONG count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

// ---- IKelvoTaskInfo ----

STDMETHODIMP CTask::GetMonitor(ULONG nMonSize, BYTE* pMonitor, ULONG* pnSize) noexcept
{
    CMonitor* monitor = Monitor();
    if (!monitor)
        return E_FAIL;
    if (!pnSize)
        return E_INVALIDARG;
    // Without a buffer only the size can be asked for.
    ULONG size = pMonitor ? nMonSize : 0;
    const bool ok = monitor->GetBlock(pMonitor, &size);
    *pnSize = size;
    return ok ? S_OK : KELVO_E_BUFFER_TOO_SMALL;
}

STDMETHODIMP CTask::SetMonitor(ULONG nMonSize, const BYTE* pMonitor) noexcept
{
    if (!pMonitor || nMonSize < kMonitorHeaderSize)
        return E_INVALIDARG;
    const MonitorBlockHeader header = MonitorBlockHeader::Read(pMonitor);
    if (header.version > kMonitorVersionEx)
        return E_INVALIDARG;
    return ApplyBlock(
        m_monitor, IsMonitorTypeCode(header.type),
        [&](std::unique_ptr<CMonitor>& created) {
            return m_factory.CreateMonitor(header.type, this, created);
        },
        pMonitor, nMonSize, m_freshMonitor);
}

STDMETHODIMP CTask::GetAction(ULONG nActSize, BYTE* pAction, ULONG* pnSize) noexcept
{
    CAction* action = Action();
    if (!action)
        return E_FAIL;
    if (!pnSize)
        return E_INVALIDARG;
    ULONG size = pAction ? nActSize : 0;
    const bool ok = action->GetBlock(pAction, &size);
    *pnSize = size;
    return NegotiatedResult(ok, size);
}

STDMETHODIMP CTask::SetAction(ULONG nActSize, const BYTE* pAction) noexcept
{
    if (!pAction || nActSize < kActionHeaderSize)
        return E_INVALIDARG;
    const ActionBlockHeader header = ActionBlockHeader::Read(pAction);
    if (header.version != kActionVersion)
        return E_INVALIDARG;
    return ApplyBlock(
        m_action, IsActionTypeCode(header.type),
        [&](std::unique_ptr<CAction>& created) { return m_factory.CreateAction(header.type, this, created); },
        pAction, nActSize, m_freshAction);
}

STDMETHODIMP CTask::GetData(ULONG nDataSize, BYTE* pData, ULONG* pnSize) noexcept
{
    if (!pnSize)
        return E_INVALIDARG;
    CMonitor* monitor = Monitor();
    if (!monitor)
        return E_FAIL;
    ULONG size = nDataSize;
    const bool ok = monitor->GetData(pData, &size);
    *pnSize = size;
    return NegotiatedResult(ok, size);
}

STDMETHODIMP CTask::SetData(ULONG nDataSize, const BYTE* pData) noexcept
{
    CMonitor* monitor = Monitor();
    if (!monitor)
        return E_FAIL;
    return monitor->SetData(pData, nDataSize) ? S_OK : E_FAIL;
}

STDMETHODIMP CTask::Start() noexcept
{
    if (State() & TS_STARTED)
        return KELVO_E_ALREADY_STARTED;
    CMonitor* monitor = Monitor();
    if (!monitor || !monitor->Start())
        return E_FAIL;
    AddState(TS_STARTED);
    return S_OK;
}

STDMETHODIMP CTask::Stop() noexcept
{
    if (!(State() & TS_STARTED))
        return KELVO_E_NOT_STARTED;
    CMonitor* monitor = Monitor();
    if (!monitor || !monitor->Stop())
        return E_FAIL;
    RemoveState(TS_STARTED);
    return S_OK;
}

STDMETHODIMP CTask::Load() noexcept
{
    const ULONG id = Id();
    if (!id)
        return E_FAIL;
    unique_hkey ownedRoot;
    HKEY root = nullptr;
    if (FAILED(OpenRoot(ownedRoot, root)))
        return E_FAIL;
    unique_hkey key;
    try
    {
        if (::RegOpenKeyExW(root, EntryPath().c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
            return E_FAIL;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }

    DWORD flags = 0;
    DWORD size = sizeof(flags);
    if (::RegQueryValueExW(key.get(), kValueFlags, nullptr, nullptr, reinterpret_cast<BYTE*>(&flags),
                           &size) == ERROR_SUCCESS &&
        size == sizeof(flags))
        StoreFlags(flags);

    // A value that is missing, or larger than its buffer, is skipped.
    std::array<BYTE, kMonitorBufferSize> monitor;
    size = kMonitorBufferSize;
    if (::RegQueryValueExW(key.get(), kValueMonitor, nullptr, nullptr, monitor.data(), &size) ==
            ERROR_SUCCESS &&
        size != 0 && FAILED(SetMonitor(size, monitor.data())))
        return E_FAIL;

    std::array<BYTE, kActionBufferSize> action;
    size = kActionBufferSize;
    if (::RegQueryValueExW(key.get(), kValueAction, nullptr, nullptr, action.data(), &size) ==
            ERROR_SUCCESS &&
        size != 0 && FAILED(SetAction(size, action.data())))
        return E_FAIL;
    return S_OK;
}

STDMETHODIMP CTask::Save() noexcept
{
    const ULONG id = Id();
    if (!id || !Monitor() || !Action())
        return E_FAIL;
    if (Flags() & TF_NOSAVE)
        return KELVO_E_NOSAVE_TASK;

    std::array<BYTE, kMonitorBufferSize> monitor{};
    ULONG monitorSize = 0;
    if (FAILED(GetMonitor(kMonitorBufferSize, monitor.data(), &monitorSize)))
        return E_FAIL;
    std::array<BYTE, kActionBufferSize> action{};
    ULONG actionSize = 0;
    if (FAILED(GetAction(kActionBufferSize, action.data(), &actionSize)))
        return E_FAIL;
    // Blocks that the next start would refuse are not written: such an entry would stay in
    // the registry and never load again. The entry keeps what it held, the last blocks that
    // load. (A monitor keeps a version that it refused, and the do-nothing action takes the
    // header of another action type, so the objects can hold such blocks.)
    if (!LoadsBack(monitor.data(), monitorSize, action.data(), actionSize))
        return E_FAIL;

    unique_hkey ownedRoot;
    HKEY root = nullptr;
    if (FAILED(OpenRoot(ownedRoot, root)))
        return E_FAIL;
    unique_hkey key;
    try
    {
        if (::RegCreateKeyExW(root, EntryPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, key.put(), nullptr) != ERROR_SUCCESS)
            return E_FAIL;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
    // Only the creation of the key decides the result. "Action" goes last: a new entry that a
    // crash cuts short lacks it, and the loader passes over an entry without it.
    const DWORD flags = Flags();
    ::RegSetValueExW(key.get(), kValueFlags, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags),
                     sizeof(flags));
    ::RegSetValueExW(key.get(), kValueMonitor, 0, REG_BINARY, monitor.data(), monitorSize);
    ::RegSetValueExW(key.get(), kValueAction, 0, REG_BINARY, action.data(), actionSize);
    return S_OK;
}

// ---- IKelvoTaskInfoEx ----

STDMETHODIMP CTask::GetTaskID(ULONG* pulTaskID) noexcept
{
    if (!pulTaskID)
        return E_POINTER;
    *pulTaskID = Id();
    return S_OK;
}

STDMETHODIMP CTask::GetFlags(ULONG* pfFlags) noexcept
{
    if (!pfFlags)
        return E_POINTER;
    *pfFlags = Flags();
    return S_OK;
}

STDMETHODIMP CTask::SetFlags(ULONG fFlags) noexcept
{
    const ULONG previous = Flags();
    if (previous & TF_NOSAVE)
    {
        StoreFlags(fFlags);
        if (!(fFlags & TF_NOSAVE))
        {
            // A task that could not be written stays a TF_NOSAVE task, and says so: reporting
            // it as kept would lose it at the next start without a word.
            const HRESULT hr = Save();
            if (FAILED(hr))
            {
                StoreFlags(previous);
                return hr;
            }
        }
        return S_OK;
    }
    unique_hkey ownedRoot;
    HKEY root = nullptr;
    if (FAILED(OpenRoot(ownedRoot, root)))
        return E_FAIL;
    StoreFlags(fFlags);
    try
    {
        const std::wstring path = EntryPath();
        if (fFlags & TF_NOSAVE)
        {
            ::RegDeleteKeyW(root, path.c_str());
            return S_OK;
        }
        unique_hkey key;
        if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
            return E_FAIL;
        const DWORD flags = fFlags;
        ::RegSetValueExW(key.get(), kValueFlags, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags),
                         sizeof(flags));
        return S_OK;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CTask::GetState(ULONG* pfState) noexcept
{
    if (!pfState)
        return E_POINTER;
    *pfState = State();
    return S_OK;
}

STDMETHODIMP CTask::SetState(ULONG fState) noexcept
{
    m_state.store(fState);
    return S_OK;
}

STDMETHODIMP CTask::GetMonitorProperty(ULONG nIndex, ULONG* pValue) noexcept
{
    CMonitor* monitor = Monitor();
    if (!monitor)
        return E_FAIL;
    if (nIndex == kMonitorPropLastFired)
    {
        if (!pValue)
            return E_FAIL;
        *pValue = m_lastFired.load();
        return S_OK;
    }
    return monitor->GetProperty(nIndex, pValue) ? S_OK : E_FAIL;
}

STDMETHODIMP CTask::SetMonitorProperty(ULONG nIndex, ULONG nValue) noexcept
{
    CMonitor* monitor = Monitor();
    if (!monitor)
        return E_FAIL;
    return monitor->SetProperty(nIndex, nValue) ? S_OK : E_FAIL;
}

STDMETHODIMP CTask::GetActionProperty(ULONG nIndex, ULONG* pValue) noexcept
{
    CAction* action = Action();
    if (!action)
        return E_FAIL;
    return action->GetProperty(nIndex, pValue) ? S_OK : E_FAIL;
}

STDMETHODIMP CTask::SetActionProperty(ULONG nIndex, ULONG nValue) noexcept
{
    CAction* action = Action();
    if (!action)
        return E_FAIL;
    return action->SetProperty(nIndex, nValue) ? S_OK : E_FAIL;
}

HRESULT CTask::CheckGuidSelector(ULONG nWhich) const noexcept
{
    CAction* action = Action();
    if (!action)
        return E_FAIL;
    ULONG typeWord = 0;
    switch (nWhich)
    {
    case GUID_ACTION_COMPONENT:
        return S_OK;
    case GUID_ACTION_CLSID:
        if (!action->GetProperty(kActionPropTypeWord, &typeWord))
            return E_INVALIDARG;
        return typeWord == MakeTypeWord(ACTION_INVOKE, 0) || typeWord == MakeTypeWord(ACTION_DISPLAY, 0)
                   ? S_OK
                   : KELVO_E_NOT_FOUND;
    case GUID_CUSTOM_ACTION:
        if (!action->GetProperty(kActionPropTypeWord, &typeWord))
            return E_INVALIDARG;
        return TypeOfWord(typeWord) == ACTION_CUSTOM ? S_OK : KELVO_E_NOT_FOUND;
    case GUID_CUSTOM_MONITOR: {
        CMonitor* monitor = Monitor();
        if (!monitor)
            return E_FAIL;
        if (!monitor->GetProperty(kMonitorPropTypeWord, &typeWord))
            return E_INVALIDARG;
        return TypeOfWord(typeWord) == MONITOR_CUSTOM ? S_OK : KELVO_E_NOT_FOUND;
    }
    default:
        return E_INVALIDARG;
    }
}

STDMETHODIMP CTask::GetGuid(ULONG nWhich, GUID* pGuid) noexcept
{
    RETURN_IF_FAILED(CheckGuidSelector(nWhich));
    if (!pGuid)
        return E_POINTER;
    switch (nWhich)
    {
    case GUID_ACTION_COMPONENT:
        *pGuid = Action()->Component();
        return S_OK;
    case GUID_CUSTOM_MONITOR:
        return Monitor()->GetClassGuid(pGuid) ? S_OK : KELVO_E_NOT_FOUND;
    default:
        return Action()->GetClassGuid(pGuid) ? S_OK : KELVO_E_NOT_FOUND;
    }
}

STDMETHODIMP CTask::SetGuid(ULONG nWhich, const GUID* pGuid) noexcept
{
    RETURN_IF_FAILED(CheckGuidSelector(nWhich));
    if (!pGuid)
        return E_POINTER;
    switch (nWhich)
    {
    case GUID_ACTION_COMPONENT:
        Action()->SetComponent(*pGuid);
        return S_OK;
    case GUID_CUSTOM_MONITOR:
        return Monitor()->SetClassGuid(*pGuid) ? S_OK : KELVO_E_NOT_FOUND;
    default:
        return Action()->SetClassGuid(*pGuid) ? S_OK : KELVO_E_NOT_FOUND;
    }
}

// ---- IKelvoTaskAct ----

STDMETHODIMP CTask::OnData(ULONG ulData) noexcept
{
    CAction* action = Action();
    if (!action || !EnterAction())
        return E_FAIL;
    m_lastFired.store(PropertyTimeNow());
    const bool ok = action->OnData(ulData);
    LeaveAction();
    return ActionResult(ok);
}

STDMETHODIMP CTask::OnStatus(ULONG ulStatus) noexcept
{
    CAction* action = Action();
    if (!action || !EnterAction())
        return E_FAIL;
    m_lastFired.store(PropertyTimeNow());
    const bool ok = action->OnStatus(ulStatus);
    LeaveAction();
    return ActionResult(ok);
}

HRESULT CTask::ActionResult(bool ok) noexcept
{
    if (ok)
        return S_OK;
    // A component called back into this task from inside as many nested calls into
    // components as a thread may make: the action's own call was refused, and the caller
    // (the component) is told why.
    return ComponentLink::CallDepth() >= ComponentLink::kMaxCallDepth ? ComponentLink::kCallTooDeep : E_FAIL;
}

// ---- Actions in progress and retirement ----

bool CTask::EnterAction() noexcept
{
    std::lock_guard<std::mutex> guard(m_actionGate);
    if (m_retired)
        return false;
    ++m_actionDepth;
    return true;
}

void CTask::LeaveAction() noexcept
{
    bool finish = false;
    bool closed = false;
    {
        std::lock_guard<std::mutex> guard(m_actionGate);
        --m_actionDepth;
        if (m_actionDepth == 0 && m_retirePending)
        {
            m_retirePending = false;
            finish = true;
            closed = m_retired;
        }
    }
    // Deferred by Retire: stop and terminate; deferred after the stop: terminate only.
    if (finish && closed)
        CloseAndTerminate(true);
    else if (finish)
        FinishRetire(true);
}

bool CTask::InAction() const noexcept
{
    std::lock_guard<std::mutex> guard(m_actionGate);
    return m_actionDepth != 0;
}

bool CTask::Retire(bool deleting) noexcept
{
    if (deleting)
        AddState(TS_DELETING);
    {
        std::lock_guard<std::mutex> guard(m_actionGate);
        // One still to be finished by an action's thread is not done twice; a finished one is
        // repeated (a machine view and the global task manager both delete the same object,
        // and Terminate tolerates a second call).
        if (m_retirePending || m_retireAtWorkerExit.load())
            return false;
        if (m_actionDepth != 0)
        {
            // The running action may be waiting for the caller of this very call (a client
            // deleting its task from the task's own callback). Kept alive until that action
            // returns; its thread finishes the retirement.
            m_retirePending = true;
            AddRef();
            return false;
        }
    }
    FinishRetire(false);
    return true;
}

void CTask::FinishRetire(bool selfReference) noexcept
{
    // The worker's end notice still reaches the action while Stop waits for the thread.
    (void)Stop();
    CMonitor* monitor = Monitor();
    if (monitor && monitor->ThreadId() == ::GetCurrentThreadId())
    {
        // On the monitor's own thread Stop only signalled it: the thread goes on inside the
        // monitor (and sends its end notice) after this action has returned. It terminates
        // the objects and lets go of the task when it exits.
        m_selfReferenceAtExit.store(selfReference);
        m_retireAtWorkerExit.store(true);
        return;
    }
    CloseAndTerminate(selfReference);
}

void CTask::CloseAndTerminate(bool selfReference) noexcept
{
    {
        std::lock_guard<std::mutex> guard(m_actionGate);
        m_retired = true;
        if (m_actionDepth != 0)
        {
            // An action began on another thread meanwhile: it finishes the work.
            m_retirePending = true;
            if (!selfReference)
                AddRef();
            return;
        }
    }
    if (CMonitor* monitor = Monitor())
        (void)monitor->Terminate();
    if (CAction* action = Action())
        (void)action->Terminate();
    if (selfReference)
        Release(); // the caller of the action holds a reference of its own
}

void CTask::OnWorkerExit() noexcept
{
    if (m_retireAtWorkerExit.exchange(false))
        CloseAndTerminate(m_selfReferenceAtExit.exchange(false)); // may end the task: last
}

// ---- Internal operations ----

bool CTask::SetRootSubkey(const std::wstring& subkey) noexcept
{
    try
    {
        m_rootSubkey = subkey;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CTask::SetEntryName(const std::wstring& name) noexcept
{
    try
    {
        m_entryName = name;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

std::wstring CTask::EntryPath() const
{
    if (m_entryName.empty())
        return TaskKeyPath(Id());
    return std::wstring(s_tasksKeyPath) + L'\\' + m_entryName;
}

bool CTask::LoadsBack(const BYTE* monitor, ULONG monitorSize, const BYTE* action, ULONG actionSize) const noexcept
{
    // Blocks that new objects of this task took as they are load back as well: the load gives
    // them to new objects the same way. That is every task's case until a client sets another
    // block on it, and it costs nothing but the fingerprints.
    const ULONGLONG freshMonitor = m_freshMonitor.load();
    const ULONGLONG freshAction = m_freshAction.load();
    if (freshMonitor && freshAction && freshMonitor == BlockFingerprint(monitor, monitorSize) &&
        freshAction == BlockFingerprint(action, actionSize))
        return true;
    // Otherwise a task of its own, never started or initialised, parses the two blocks. It is
    // a probe: objects that host a client's component check their part of the block without
    // creating a second instance of the component (or starting its process).
    CTask* probe = new (std::nothrow) CTask(m_factory);
    if (!probe)
        return false;
    probe->m_probe = true;
    const com_ptr<CTask> owner(probe);
    if (FAILED(probe->SetMonitor(monitorSize, monitor)) || FAILED(probe->SetAction(actionSize, action)))
        return false;
    // The probe's objects were new: the next save of the same blocks needs no probe.
    m_freshMonitor.store(probe->m_freshMonitor.load());
    m_freshAction.store(probe->m_freshAction.load());
    return true;
}

HRESULT CTask::OpenRoot(unique_hkey& owned, HKEY& root) const noexcept
{
    owned.reset();
    if (m_rootSubkey.empty())
    {
        root = m_rootKey;
        return S_OK;
    }
    RETURN_IF_WIN32_ERROR(::RegOpenKeyExW(m_rootKey, m_rootSubkey.c_str(), 0, KEY_ALL_ACCESS, owned.put()));
    root = owned.get();
    return S_OK;
}

bool CTask::RemoveEntry() noexcept
{
    if (Flags() & TF_NOSAVE)
        return true;
    const ULONG id = Id();
    if (!id)
        return false;
    unique_hkey ownedRoot;
    HKEY root = nullptr;
    if (FAILED(OpenRoot(ownedRoot, root)))
        return false;
    try
    {
        const bool removed = ::RegDeleteKeyW(root, EntryPath().c_str()) == ERROR_SUCCESS;
        DeleteKeyIfEmpty(root, s_tasksKeyPath);
        // Below HKEY_LOCAL_MACHINE "Software\Ulmera" also holds the configuration.
        if (m_rootKey != HKEY_LOCAL_MACHINE)
            DeleteKeyIfEmpty(root, s_ulmeraKeyPath);
        return removed;
    }
    catch (...)
    {
        return false;
    }
}

std::wstring CTask::TaskKeyPath(ULONG id)
{
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring path(s_tasksKeyPath);
    path += L'\\';
    for (int shift = 28; shift >= 0; shift -= 4)
        path += kHex[(id >> shift) & 0xF];
    return path;
}
} // namespace Kelvo
