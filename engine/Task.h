// CTask: the COM object that represents one task. It owns the task's monitor and action, its
// id, flags and run state, and the place of its registry entry (root key, root subkey, and
// the name of the key it was loaded from).
//
// Clients reach it through IKelvoTaskInfo / IKelvoTaskInfoEx (the primary pointer); monitors
// reach it through IKelvoTaskAct (a second pointer of the same object) from their worker
// threads. The task manager creates tasks, gives them their ids, holds counted references
// (com_ptr<CTask>) and uses the internal operations below.
//
// Threads: every IKelvoTaskInfoEx call arrives on the main thread; IKelvoTaskAct calls arrive
// on monitor threads and, when a client uses that interface, on the main thread.
//  - Id, flags and state are atomics: the monitor thread reads the flags for its start and end
//    notices while SetFlags may change them.
//  - The monitor and action are created once, while the task has none, and published
//    atomically; after that only their own SetBlock changes them, so a running worker never
//    sees an object replaced or freed under it. Their state is made safe by the objects.
//  - The reference count is interlocked: task references are taken and dropped on worker
//    threads too (a monitor that merges other tasks holds references to them).
//  - Nothing of the task is locked while Stop waits for the monitor thread.
//  - Actions run re-entrantly: an action that calls a client can see that client call back
//    into the server and stop or delete this very task, on the action's own thread (a
//    callback object in the thread's apartment) or on the main thread (through the server
//    object) while the action's thread waits for the client. The task therefore counts the
//    actions in progress, and Retire (deletion and shutdown) never waits for one: when an
//    action is running, the task keeps itself alive, and the stop and Terminate calls are
//    made by the thread whose action returns last (the end notice of the worker thread still
//    reaches the action). Once terminated, the task runs no further action.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "KelvoSrv.h"
#include "common/ModuleLock.h"
#include "common/UniqueResource.h"

namespace Kelvo
{
class CMonitor;
class CAction;
class TaskObjectFactory;

class CTask final : public IKelvoTaskInfoEx, public IKelvoTaskAct
{
  public:
    // Makes a task (id 0, flags 0, state 0, root HKEY_CURRENT_USER) and hands the caller its
    // first reference. The factory (the server's creation table, or a test's) makes its
    // monitor and action and must outlive the task.
    [[nodiscard]] static HRESULT Create(com_ptr<CTask>& task, const TaskObjectFactory& factory) noexcept;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;
    // AddRef unless the count has reached 0 already (the task is being destroyed): for a
    // thread that found the task through a list that its destructor leaves.
    [[nodiscard]] bool TryAddRef() noexcept;

    // IKelvoTaskInfo
    STDMETHODIMP GetMonitor(ULONG nMonSize, BYTE* pMonitor, ULONG* pnSize) noexcept override;
    STDMETHODIMP SetMonitor(ULONG nMonSize, const BYTE* pMonitor) noexcept override;
    STDMETHODIMP GetAction(ULONG nActSize, BYTE* pAction, ULONG* pnSize) noexcept override;
    STDMETHODIMP SetAction(ULONG nActSize, const BYTE* pAction) noexcept override;
    STDMETHODIMP GetData(ULONG nDataSize, BYTE* pData, ULONG* pnSize) noexcept override;
    STDMETHODIMP SetData(ULONG nDataSize, const BYTE* pData) noexcept override;
    STDMETHODIMP Start() noexcept override;
    STDMETHODIMP Stop() noexcept override;
    STDMETHODIMP Load() noexcept override;
    STDMETHODIMP Save() noexcept override;

    // IKelvoTaskInfoEx
    STDMETHODIMP GetTaskID(ULONG* pulTaskID) noexcept override;
    STDMETHODIMP GetFlags(ULONG* pfFlags) noexcept override;
    STDMETHODIMP SetFlags(ULONG fFlags) noexcept override;
    STDMETHODIMP GetState(ULONG* pfState) noexcept override;
    STDMETHODIMP SetState(ULONG fState) noexcept override;
    STDMETHODIMP GetMonitorProperty(ULONG nIndex, ULONG* pValue) noexcept override;
    STDMETHODIMP SetMonitorProperty(ULONG nIndex, ULONG nValue) noexcept override;
    STDMETHODIMP GetActionProperty(ULONG nIndex, ULONG* pValue) noexcept override;
    STDMETHODIMP SetActionProperty(ULONG nIndex, ULONG nValue) noexcept override;
    STDMETHODIMP GetGuid(ULONG nWhich, GUID* pGuid) noexcept override;
    STDMETHODIMP SetGuid(ULONG nWhich, const GUID* pGuid) noexcept override;

    // IKelvoTaskAct
    STDMETHODIMP OnData(ULONG ulData) noexcept override;
    STDMETHODIMP OnStatus(ULONG ulStatus) noexcept override;

    // ---- Internal operations (task manager, monitors, actions) ----

    // The two interface pointers of this object, without a reference added.
    [[nodiscard]] IKelvoTaskInfoEx* Info() noexcept { return this; }
    [[nodiscard]] IKelvoTaskAct* TaskAct() noexcept { return this; }

    [[nodiscard]] ULONG Id() const noexcept { return m_id.load(); }
    void SetId(ULONG id) noexcept { m_id.store(id); }
    // The flags word as it stands; StoreFlags replaces it without touching the registry
    // (SetFlags is the client operation that keeps the entry in step).
    [[nodiscard]] ULONG Flags() const noexcept { return m_flags.load(); }
    void StoreFlags(ULONG flags) noexcept { m_flags.store(flags); }
    // Run state bits (TS_*).
    [[nodiscard]] ULONG State() const noexcept { return m_state.load(); }
    void AddState(ULONG bits) noexcept { m_state.fetch_or(bits); }
    void RemoveState(ULONG bits) noexcept { m_state.fetch_and(~bits); }

    // Where the task's entry lives: the hive (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or
    // HKEY_USERS, never closed by the task) and, for another user's hive, the SID below it.
    [[nodiscard]] HKEY RootKey() const noexcept { return m_rootKey; }
    void SetRootKey(HKEY root) noexcept { m_rootKey = root; }
    [[nodiscard]] const std::wstring& RootSubkey() const noexcept { return m_rootSubkey; }
    [[nodiscard]] bool SetRootSubkey(const std::wstring& subkey) noexcept;
    // The name of the task's key below "Software\Ulmera\Tasks". A task loaded from the store
    // keeps the name it was found under, whatever it is, so that its Load, Save, SetFlags and
    // RemoveEntry reach that entry and no other; a task that was created has none and uses
    // the id as eight upper-case hexadecimal digits.
    [[nodiscard]] bool SetEntryName(const std::wstring& name) noexcept;

    // The task's objects; null until the first accepted header of a known type created them.
    // They stay in place for the task's life.
    [[nodiscard]] CMonitor* Monitor() const noexcept { return m_monitor.load(); }
    [[nodiscard]] CAction* Action() const noexcept { return m_action.load(); }

    // Stops the task and terminates its monitor and action, and lets no action run after;
    // `deleting` marks the task TS_DELETING first. When an action of the task is running (it
    // may be waiting for the very client that asked for this), nothing waits for it: the
    // task holds a reference to itself and the thread whose action returns last finishes
    // the work. True when the work was done before returning.
    bool Retire(bool deleting) noexcept;
    // A task made only to check that blocks load back: its objects parse their blocks and
    // reach nothing outside (a component host creates no component).
    [[nodiscard]] bool IsProbe() const noexcept { return m_probe; }
    // Whether an action of the task is running on some thread.
    [[nodiscard]] bool InAction() const noexcept;
    // Called by the monitor's worker thread as the very last thing it does: a retirement
    // finished on that thread drops the task's reference to itself here, where the thread
    // no longer uses its monitor.
    void OnWorkerExit() noexcept;

    // Removes the task's registry entry, and "Software\Ulmera\Tasks" (and, unless the root is
    // HKEY_LOCAL_MACHINE, "Software\Ulmera") when they are left empty. A TF_NOSAVE task has
    // nothing to remove and succeeds; id 0 fails.
    [[nodiscard]] bool RemoveEntry() noexcept;

    // Registry layout of task entries.
    static constexpr const wchar_t* s_ulmeraKeyPath = L"Software\\Ulmera";
    static constexpr const wchar_t* s_tasksKeyPath = L"Software\\Ulmera\\Tasks";
    // "Software\Ulmera\Tasks\XXXXXXXX", the id as eight upper-case hexadecimal digits.
    [[nodiscard]] static std::wstring TaskKeyPath(ULONG id);

  private:
    // A monitor brackets its actions with its polling session owner's EnterAction and
    // LeaveAction when that owner is another task (a merge task runs them on its thread).
    friend class CMonitor;

    explicit CTask(const TaskObjectFactory& factory) noexcept;
    ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // Opens the root subkey below the root key (full access), or hands out the root key.
    [[nodiscard]] HRESULT OpenRoot(unique_hkey& owned, HKEY& root) const noexcept;
    // Path of the task's entry below its root: the remembered name, else the id's.
    [[nodiscard]] std::wstring EntryPath() const;
    // Whether a task of this factory would take both blocks, as the start-up load gives them
    // to a new task.
    [[nodiscard]] bool LoadsBack(const BYTE* monitor, ULONG monitorSize, const BYTE* action,
                                 ULONG actionSize) const noexcept;
    // S_OK when the selector is known and the object that holds its GUID is there and of
    // the right type; else the error that GetGuid / SetGuid report.
    [[nodiscard]] HRESULT CheckGuidSelector(ULONG nWhich) const noexcept;
    // The bracket around every action call: false (nothing is called) once the task is
    // retired. LeaveAction finishes a retirement that waited for the action.
    [[nodiscard]] bool EnterAction() noexcept;
    void LeaveAction() noexcept;
    // S_OK for an action that succeeded; else E_FAIL, or kCallTooDeep when the action's call
    // into a component was refused for the depth of calls on this thread.
    [[nodiscard]] static HRESULT ActionResult(bool ok) noexcept;
    // Stop, then (on the monitor's own thread: when the thread exits) CloseAndTerminate.
    void FinishRetire(bool selfReference) noexcept;
    // Lets no further action start, terminates monitor and action and drops the reference
    // that a deferred retirement took, unless an action is running: then its thread does.
    void CloseAndTerminate(bool selfReference) noexcept;

    std::atomic<ULONG> m_refCount{0};
    std::atomic<ULONG> m_id{0};
    std::atomic<ULONG> m_flags{0};
    std::atomic<ULONG> m_state{0};
    // When the action last got an event (kMonitorPropLastFired), 0 never.
    std::atomic<ULONG> m_lastFired{0};
    std::atomic<CMonitor*> m_monitor{nullptr};
    std::atomic<CAction*> m_action{nullptr};
    // Fingerprints of the blocks that the monitor and action took when they were created, 0
    // once another block went to them (LoadsBack).
    mutable std::atomic<ULONGLONG> m_freshMonitor{0};
    mutable std::atomic<ULONGLONG> m_freshAction{0};
    bool m_probe = false;
    // Actions in progress and the retirement (guarded by m_actionGate).
    mutable std::mutex m_actionGate;
    ULONG m_actionDepth = 0;
    bool m_retired = false;        // no action starts any more
    bool m_retirePending = false;  // the thread of the last running action finishes it
    std::atomic<bool> m_retireAtWorkerExit{false};
    std::atomic<bool> m_selfReferenceAtExit{false};
    HKEY m_rootKey = HKEY_CURRENT_USER;
    std::wstring m_rootSubkey;
    std::wstring m_entryName;
    const TaskObjectFactory& m_factory;
    ModuleLockHolder m_moduleLock;
};
} // namespace Kelvo
