// CMonitor: the abstract base of every monitor, the event source of a task.
//
// The base owns the MonitorBlock header fields, a worker thread with its auto-reset stop
// event, the data buffer that holds the details of the latest event, and the pointer back to
// the owning task. A concrete monitor implements Run (the thread body) and reports events to
// its task from that thread with FireData / FireStatus; the task runs its action on the same
// thread, synchronously. Polling monitors implement the three polling hooks and run the shared
// schedule with RunPollSchedule.
//
// Threads: client calls (SetBlock, SetData, properties, Start, Stop) arrive on the server's
// main thread while the worker thread reads the same state and publishes event data.
//  - The 32-bit header fields and the last data value are atomics; each is read and written
//    whole, so a change made while the monitor runs is seen at the worker's next read.
//  - The data buffer is guarded by its own lock, held only for the copy in or out.
//  - Concrete classes guard their parameter areas with ParamLock(): SetBlock and GetBlock take
//    it around the parameter fields, the worker takes it to read them (or copies them out
//    under it). It is never held across FireData/FireStatus or any wait.
//  - Stop holds none of these locks while it waits for the worker thread, so the worker can
//    always finish what it is doing and see the stop event.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/UniqueResource.h"
#include "engine/Blocks.h"

namespace Kelvo
{
class CTask;

// Passed to OpenPoll: the owning task's id and the three timing values of the schedule
// (ulTaskID, nPollsPerCycle, nCycleInterval, nPollInterval). It is the same 16-byte record
// that a custom monitor component receives, so it is declared with the interfaces.
using PollSchedule = ::KelvoPollSchedule;
static_assert(sizeof(PollSchedule) == 16);

// Phases passed to Poll.
inline constexpr ULONG kPollPhaseMiddle = 0; // any poll that is neither first nor last of a cycle
inline constexpr ULONG kPollPhaseFirst = 1;  // first poll of a cycle (N > 1)
inline constexpr ULONG kPollPhaseLast = 2;   // last poll of a cycle (N > 1)

class CMonitor
{
  public:
    // The owner is fixed for the monitor's life. Header fields start at 0.
    explicit CMonitor(CTask* task) noexcept;
    // Closes the stop event and thread handle. It does not stop a running thread: the owner
    // stops the monitor first.
    virtual ~CMonitor();
    CMonitor(const CMonitor&) = delete;
    CMonitor& operator=(const CMonitor&) = delete;

    // Called once when the task has received its id; attach to outside components here.
    [[nodiscard]] virtual bool Initialize() noexcept;
    // Called when the task is deleted or the server shuts down; may run more than once.
    [[nodiscard]] virtual bool Terminate() noexcept;
    // Starts the worker thread running Run. False when no thread was created.
    [[nodiscard]] virtual bool Start() noexcept;
    // Sets the stop event and waits for the worker thread to end; on the worker thread itself
    // (an action's client stopping the task from a callback) it only sets the event, and so
    // it does while an action of the task runs on the worker (the client of that action may
    // be the caller, waiting on another thread): the worker ends once the action returns, and
    // the next Start or the owner collects it. False when the event could not be set.
    [[nodiscard]] virtual bool Stop() noexcept;
    // Makes way for a new worker: true when none is left. A worker that has ended, or that
    // stopped itself from inside its action (it is only finishing), is collected; a running
    // one, or a call on the worker itself, answers false. Start calls it first.
    [[nodiscard]] bool CollectWorker() noexcept;
    // Ends the worker thread and waits for it, whatever the concrete class's Stop decides;
    // nothing on the worker thread itself. The owner calls it before it destroys the monitor.
    void JoinWorker() noexcept;
    // Writes the 12-byte header. Fails without touching *pnSize when pBlock is null or
    // *pnSize < 12. Concrete classes override it to write their whole block and call it for
    // the header.
    [[nodiscard]] virtual bool GetBlock(void* pBlock, ULONG* pnSize) noexcept;
    // Reads the header: non-null, at least 12 bytes, version 0x10000 or 0x10001 (the version
    // is stored before it is tested). Concrete classes check size and type code, call it, then
    // read their parameter area.
    [[nodiscard]] virtual bool SetBlock(const void* pBlock, ULONG nSize) noexcept;
    // Copies the data buffer out with size negotiation.
    [[nodiscard]] virtual bool GetData(void* pData, ULONG* pnSize) noexcept;
    // Replaces the data buffer.
    [[nodiscard]] virtual bool SetData(const void* pData, ULONG nSize) noexcept;
    // Polling hooks; the base has none (false).
    [[nodiscard]] virtual bool OpenPoll(const PollSchedule* pSchedule) noexcept;
    [[nodiscard]] virtual bool Poll(ULONG nPhase) noexcept;
    [[nodiscard]] virtual bool ClosePoll() noexcept;
    // Header fields by index: 1 version, 2 type word, 3 options, 4 last data value.
    [[nodiscard]] virtual bool GetProperty(ULONG nIndex, ULONG* pValue) noexcept;
    // 1: only raising the version to exactly 0x10001; 3 options; 4 last data value.
    [[nodiscard]] virtual bool SetProperty(ULONG nIndex, ULONG nValue) noexcept;
    // The body of the worker thread; returns when it has seen the stop event.
    virtual bool Run() noexcept = 0;

    // Polling sessions. A session (OpenPoll, the polls, ClosePoll) has one owner at a time:
    // the monitor's own worker (owner: the monitor itself) or a task merge monitor that drives
    // it (owner: the merge monitor), so the hooks never run on two threads at once, also when
    // a merged task is started on its own. The party that finds the session taken tries
    // again at each of its ticks: the own worker idles until the merge lets go, a merge
    // monitor skips the monitor until its own worker has ended. True when owner holds it.
    // stopping is the owner's stop request (manual-reset, see StopRequestEvent): the waits of
    // the hooks watch it, so that a session ends when its owner stops, whoever that is.
    // ownerTask is the owner's task when that is another task's (a merge task): while the
    // monitor's actions run on the owner's thread, the owner's task counts as being in an
    // action too, so that a client called back from them can stop or delete the owner's task
    // without waiting for the thread that waits for that client.
    [[nodiscard]] bool ClaimPolling(const void* owner, HANDLE stopping, CTask* ownerTask = nullptr) noexcept;
    // Lets go of a session that owner holds; anything else is left alone.
    void ReleasePolling(const void* owner) noexcept;

    // The class id of a component that the monitor hosts (the custom monitor); the task's
    // GUID_CUSTOM_MONITOR selector reads and writes it. The base has none.
    [[nodiscard]] virtual bool GetClassGuid(GUID* pGuid) const noexcept;
    [[nodiscard]] virtual bool SetClassGuid(const GUID& guid) noexcept;

    // Header fields, safe from any thread.
    [[nodiscard]] ULONG Version() const noexcept { return m_version.load(); }
    [[nodiscard]] ULONG TypeWord() const noexcept { return m_typeWord.load(); }
    [[nodiscard]] USHORT Type() const noexcept { return TypeOfWord(m_typeWord.load()); }
    [[nodiscard]] USHORT Subtype() const noexcept { return SubtypeOfWord(m_typeWord.load()); }
    [[nodiscard]] ULONG Options() const noexcept { return m_options.load(); }
    [[nodiscard]] ULONG LastData() const noexcept { return m_lastData.load(); }
    [[nodiscard]] CTask* Task() const noexcept { return m_task; }
    // Id of the worker thread, 0 when none.
    [[nodiscard]] DWORD ThreadId() const noexcept { return m_threadId.load(); }

  protected:
    // Event reports to the task's IKelvoTaskAct, made from the thread that detected the
    // event. Publish details with SetData before FireData. The result is the action's.
    HRESULT FireData(ULONG ulData) noexcept;
    HRESULT FireStatus(ULONG ulStatus) noexcept;
    void SetLastData(ULONG value) noexcept { m_lastData.store(value); }
    // Header setters for concrete classes that parse the header themselves.
    void SetHeader(ULONG version, ULONG typeWord, ULONG options) noexcept;

    // The stop event; every wait of Run must include it.
    [[nodiscard]] HANDLE StopEvent() const noexcept { return m_stopEvent.get(); }
    // Set with the stop event by every Stop and reset by Start, but manual-reset: a wait on it
    // never takes the stop away from the worker's own loop. A poll session's owner hands it
    // to the monitors it drives (ClaimPolling).
    [[nodiscard]] HANDLE StopRequestEvent() const noexcept { return m_stopRequest.get(); }
    // The stop request of whoever drives the current polling session: this monitor's own, or
    // the merge monitor's that holds the session. The polling hooks' waits on the network or a
    // device watch it, so that Stop of the session's owner ends a poll in flight.
    [[nodiscard]] HANDLE PollingStopEvent() const noexcept;
    // Waits up to timeoutMs for the stop event. True when the monitor should end (the event
    // was set or the wait failed), false on time-out.
    [[nodiscard]] bool WaitForStop(DWORD timeoutMs) const noexcept;

    // Guards a concrete class's parameter area between the main thread and the worker
    // thread. Hold it briefly; never across FireData/FireStatus or a wait.
    [[nodiscard]] std::mutex& ParamLock() const noexcept { return m_paramLock; }

    // Timing of the shared polling schedule. It is read afresh on every tick, so a new block
    // takes effect without a restart. Polling monitors return their own fields.
    struct PollTimes
    {
        ULONG pollsPerCycle = 0;
        ULONG cycleInterval = 0;
        ULONG pollInterval = 0;
    };
    [[nodiscard]] virtual PollTimes GetPollTimes() const noexcept;
    // A further event that the schedule's waits watch beside the stop event (null: none).
    // When it is signalled OnPollWakeEvent runs and the wait starts again with the same
    // time-out.
    [[nodiscard]] virtual HANDLE GetPollWakeEvent() const noexcept { return nullptr; }
    virtual void OnPollWakeEvent() noexcept {}
    // The shared polling Run: claims the polling session (waiting at poll-interval ticks while
    // a merge monitor holds it), OpenPoll, then Poll with phases by the schedule until the
    // stop event, then ClosePoll. False when OpenPoll refused (ClosePoll is then not called).
    [[nodiscard]] bool RunPollSchedule() noexcept;

  private:
    static DWORD WINAPI MonitorThreadProc(void* parameter) noexcept;
    // The bracket of FireData and FireStatus for the session owner's task (ClaimPolling):
    // the owner's task entered, or null.
    [[nodiscard]] CTask* EnterOwnerAction() const noexcept;
    static void LeaveOwnerAction(CTask* owner) noexcept;

    std::atomic<ULONG> m_version{0};
    std::atomic<ULONG> m_typeWord{0};
    std::atomic<ULONG> m_options{0};
    unique_handle m_thread;
    std::atomic<DWORD> m_threadId{0};
    unique_handle m_stopEvent;
    // The worker stopped itself: it ends as soon as its action returns.
    std::atomic<bool> m_stopSignalled{false};
    // Waits for the worker in progress. A wait on the main thread serves incoming calls, and
    // one of them may stop or start this monitor again: only the outermost wait closes the
    // worker's handle, and no new worker starts until it has.
    std::atomic<int> m_joining{0};
    std::atomic<ULONG> m_lastData{0};
    mutable std::mutex m_dataLock;
    std::vector<BYTE> m_data;
    CTask* const m_task;
    mutable std::mutex m_paramLock;
    // Owner of the polling session, null when none, and its stop request.
    std::atomic<const void*> m_pollOwner{nullptr};
    std::atomic<HANDLE> m_pollStopEvent{nullptr};
    std::atomic<CTask*> m_pollOwnerTask{nullptr};
    unique_handle m_stopRequest;
};
} // namespace Kelvo
