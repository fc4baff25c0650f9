// CMonitor: worker thread, stop event, data buffer, header properties and the shared polling
// schedule of every monitor.
#include "engine/Monitor.h"
#include "engine/MonitorProperties.h"

#include <objbase.h>

#include <cstring>

#include "engine/Task.h"

namespace Kelvo
{
namespace
{
// Waits for a worker thread to end. On a thread of a single-threaded apartment (the main
// thread) incoming COM calls are served meanwhile: the worker may be inside a call into a
// component of this apartment, or a component that it called may call back into the server,
// and both of those wait for this thread.
void WaitForThreadEnd(HANDLE thread) noexcept
{
    DWORD index = 0;
    const HRESULT hr = ::CoWaitForMultipleHandles(0, INFINITE, 1, &thread, &index);
    if (FAILED(hr))
        ::WaitForSingleObject(thread, INFINITE);
}
} // namespace

CMonitor::CMonitor(CTask* task) noexcept
    : m_stopEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_task(task),
      m_stopRequest(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    // Most events carry a single 32-bit detail.
    try
    {
        m_data.reserve(4);
    }
    catch (...)
    {
    }
}

CMonitor::~CMonitor() = default;

bool CMonitor::Initialize() noexcept
{
    return true;
}

bool CMonitor::Terminate() noexcept
{
    return true;
}

bool CMonitor::Start() noexcept
{
    // A second thread would share this monitor's state with the first.
    if (!CollectWorker())
        return false;
    // A Stop issued after an earlier worker had already ended on its own leaves the auto-reset
    // event set; without this the new worker would see it at once and end without running.
    if (m_stopEvent)
        ::ResetEvent(m_stopEvent.get());
    if (m_stopRequest)
        ::ResetEvent(m_stopRequest.get());
    DWORD threadId = 0;
    // Created suspended so that ThreadId() is right before the thread's first instruction.
    HANDLE thread =
        ::CreateThread(nullptr, 0, &CMonitor::MonitorThreadProc, this, CREATE_SUSPENDED, &threadId);
    if (!thread)
        return false;
    m_thread.reset(thread);
    m_threadId.store(threadId);
    ::ResumeThread(thread);
    return true;
}

bool CMonitor::Stop() noexcept
{
    // Nothing that the worker thread needs is held while we wait for it.
    if (m_stopRequest)
        ::SetEvent(m_stopRequest.get());
    const bool set = m_stopEvent && ::SetEvent(m_stopEvent.get());
    // The worker itself asks when an action's client stops the task from inside a callback:
    // it cannot wait for its own end. The event ends it once the action has returned; the
    // next Start or the owner collects the thread.
    if (m_thread && m_threadId.load() == ::GetCurrentThreadId())
    {
        m_stopSignalled.store(set);
        return set;
    }
    // A merge task's worker runs the actions of the tasks it polls, and one of them may be
    // waiting for the very client that asks for this stop through the server: waiting for the
    // worker would wait for that client. Signalled only, as a worker that stops itself. (A
    // plain task's stop waits, serving calls meanwhile, so that it ends with its worker.)
    if (m_thread && m_task && Type() == MONITOR_TASKMERGE && m_task->InAction() &&
        ::WaitForSingleObject(m_thread.get(), 0) != WAIT_OBJECT_0)
    {
        m_stopSignalled.store(set);
        return set;
    }
    JoinWorker();
    return set;
}

bool CMonitor::CollectWorker() noexcept
{
    // A start that a stop's wait let in (an incoming call served meanwhile) is refused.
    if (m_joining.load() > 0)
        return false;
    if (m_thread)
    {
        if (m_threadId.load() == ::GetCurrentThreadId())
            return false;
        if (::WaitForSingleObject(m_thread.get(), 0) != WAIT_OBJECT_0)
        {
            // A worker that stopped itself ends as soon as its action has returned (and its
            // end notice is sent); any other running worker stays.
            if (!m_stopSignalled.load())
                return false;
            m_joining.fetch_add(1);
            WaitForThreadEnd(m_thread.get());
            if (m_joining.fetch_sub(1) != 1)
                return false;
        }
        m_thread.reset();
        m_threadId.store(0);
    }
    m_stopSignalled.store(false);
    return true;
}

void CMonitor::JoinWorker() noexcept
{
    if (m_thread)
    {
        if (m_threadId.load() == ::GetCurrentThreadId())
            return;
        if (m_stopRequest)
            ::SetEvent(m_stopRequest.get());
        if (m_stopEvent)
            ::SetEvent(m_stopEvent.get());
        m_joining.fetch_add(1);
        WaitForThreadEnd(m_thread.get());
        if (m_joining.fetch_sub(1) != 1)
            return; // a wait further out still uses the handle
        m_thread.reset();
    }
    m_threadId.store(0);
}

bool CMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!pBlock || !pnSize || *pnSize < kMonitorHeaderSize)
        return false;
    *pnSize = kMonitorHeaderSize;
    WriteU32(pBlock, kOffVersion, m_version.load());
    WriteU32(pBlock, kOffTypeWord, m_typeWord.load());
    WriteU32(pBlock, kOffOptions, m_options.load());
    return true;
}

bool CMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kMonitorHeaderSize)
        return false;
    // The version is kept even when it is refused.
    const ULONG version = ReadU32(pBlock, kOffVersion);
    m_version.store(version);
    if (version != kMonitorVersion && version != kMonitorVersionEx)
        return false;
    m_typeWord.store(ReadU32(pBlock, kOffTypeWord));
    m_options.store(ReadU32(pBlock, kOffOptions));
    return true;
}

bool CMonitor::GetData(void* pData, ULONG* pnSize) noexcept
{
    if (!pnSize)
        return false;
    std::lock_guard<std::mutex> lock(m_dataLock);
    if (!pData && *pnSize != 0)
    {
        *pnSize = 0;
        return false;
    }
    const ULONG length = static_cast<ULONG>(m_data.size());
    if (*pnSize < length)
    {
        *pnSize = length;
        return false;
    }
    *pnSize = length;
    if (length)
        std::memcpy(pData, m_data.data(), length);
    return true;
}

bool CMonitor::SetData(const void* pData, ULONG nSize) noexcept
{
    if (!pData && nSize)
        return false;
    try
    {
        // Copy outside the lock; the old buffer is freed outside it too.
        const BYTE* bytes = static_cast<const BYTE*>(pData);
        std::vector<BYTE> data(bytes, bytes + nSize);
        {
            std::lock_guard<std::mutex> lock(m_dataLock);
            m_data.swap(data);
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CMonitor::OpenPoll(const PollSchedule*) noexcept
{
    return false;
}

bool CMonitor::Poll(ULONG) noexcept
{
    return false;
}

bool CMonitor::ClosePoll() noexcept
{
    return false;
}

bool CMonitor::GetProperty(ULONG nIndex, ULONG* pValue) noexcept
{
    if (!pValue)
        return false;
    switch (nIndex)
    {
    case kMonitorPropVersion:
        *pValue = m_version.load();
        return true;
    case kMonitorPropTypeWord:
        *pValue = m_typeWord.load();
        return true;
    case kMonitorPropOptions:
        *pValue = m_options.load();
        return true;
    case kMonitorPropLastData:
        *pValue = m_lastData.load();
        return true;
    default:
        return false;
    }
}

bool CMonitor::SetProperty(ULONG nIndex, ULONG nValue) noexcept
{
    switch (nIndex)
    {
    case kMonitorPropVersion:
        // The version can only be raised, and only to the longer layout.
        if (nValue != kMonitorVersionEx || nValue <= m_version.load())
            return false;
        m_version.store(nValue);
        return true;
    case kMonitorPropOptions:
        m_options.store(nValue);
        return true;
    case kMonitorPropLastData:
        m_lastData.store(nValue);
        return true;
    default:
        return false;
    }
}

bool CMonitor::GetClassGuid(GUID*) const noexcept
{
    return false;
}

bool CMonitor::SetClassGuid(const GUID&) noexcept
{
    return false;
}

CTask* CMonitor::EnterOwnerAction() const noexcept
{
    // The session owner's task counts as being in an action while this monitor's action runs
    // on the owner's thread (see ClaimPolling). A retired owner still lets the action run.
    CTask* owner = m_pollOwnerTask.load();
    return owner && owner != m_task && owner->EnterAction() ? owner : nullptr;
}

void CMonitor::LeaveOwnerAction(CTask* owner) noexcept
{
    if (owner)
        owner->LeaveAction(); // may finish a retirement of the owner, on its own thread
}

HRESULT CMonitor::FireData(ULONG ulData) noexcept
{
    if (!m_task)
        return E_FAIL;
    CTask* owner = EnterOwnerAction();
    const HRESULT hr = m_task->TaskAct()->OnData(ulData);
    LeaveOwnerAction(owner);
    return hr;
}

HRESULT CMonitor::FireStatus(ULONG ulStatus) noexcept
{
    if (!m_task)
        return E_FAIL;
    CTask* owner = EnterOwnerAction();
    const HRESULT hr = m_task->TaskAct()->OnStatus(ulStatus);
    LeaveOwnerAction(owner);
    return hr;
}

void CMonitor::SetHeader(ULONG version, ULONG typeWord, ULONG options) noexcept
{
    m_version.store(version);
    m_typeWord.store(typeWord);
    m_options.store(options);
}

bool CMonitor::WaitForStop(DWORD timeoutMs) const noexcept
{
    return ::WaitForSingleObject(m_stopEvent.get(), timeoutMs) != WAIT_TIMEOUT;
}

CMonitor::PollTimes CMonitor::GetPollTimes() const noexcept
{
    return {};
}

bool CMonitor::ClaimPolling(const void* owner, HANDLE stopping, CTask* ownerTask) noexcept
{
    const void* expected = nullptr;
    if (m_pollOwner.compare_exchange_strong(expected, owner))
    {
        m_pollStopEvent.store(stopping);
        m_pollOwnerTask.store(ownerTask);
        return true;
    }
    return expected == owner;
}

void CMonitor::ReleasePolling(const void* owner) noexcept
{
    const void* expected = owner;
    if (m_pollOwner.load() == owner)
    {
        m_pollStopEvent.store(nullptr);
        m_pollOwnerTask.store(nullptr);
    }
    (void)m_pollOwner.compare_exchange_strong(expected, nullptr);
}

HANDLE CMonitor::PollingStopEvent() const noexcept
{
    const HANDLE stopping = m_pollStopEvent.load();
    return stopping ? stopping : m_stopRequest.get();
}

bool CMonitor::RunPollSchedule() noexcept
{
    PollTimes times = GetPollTimes();
    // A merge monitor that drives this monitor holds its session: idle until it lets go.
    while (!ClaimPolling(this, m_stopRequest.get()))
    {
        if (WaitForStop(times.pollInterval > 10 ? times.pollInterval : 10))
            return true;
        times = GetPollTimes();
    }
    auto release = make_scope_exit([this] { ReleasePolling(this); });
    const PollSchedule schedule = {m_task ? m_task->Id() : 0, times.pollsPerCycle, times.cycleInterval,
                                   times.pollInterval};
    if (!OpenPoll(&schedule))
        return false;

    DWORD timeout = times.pollsPerCycle > 1 ? times.cycleInterval : times.pollInterval;
    ULONG phase = 1; // position in the cycle: 1 is the first poll
    for (;;)
    {
        HANDLE handles[2] = {m_stopEvent.get(), GetPollWakeEvent()};
        const DWORD count = handles[1] ? 2 : 1;
        const DWORD wait = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
        if (count == 2 && wait == WAIT_OBJECT_0 + 1)
        {
            OnPollWakeEvent();
            continue;
        }
        if (wait != WAIT_TIMEOUT)
            break; // the stop event, or a failed wait

        // The timing is read afresh on each tick, so a new block applies without a restart.
        times = GetPollTimes();
        if (times.pollsPerCycle <= 1)
        {
            (void)Poll(kPollPhaseMiddle);
            timeout = times.pollInterval;
        }
        else if (phase == 1)
        {
            (void)Poll(kPollPhaseFirst);
            timeout = times.pollInterval;
            phase = 2;
        }
        else if (phase < times.pollsPerCycle)
        {
            (void)Poll(kPollPhaseMiddle);
            ++phase;
        }
        else
        {
            (void)Poll(kPollPhaseLast);
            timeout = times.cycleInterval;
            phase = 1;
        }
    }
    (void)ClosePoll();
    return true;
}

DWORD WINAPI CMonitor::MonitorThreadProc(void* parameter) noexcept
{
    auto* monitor = static_cast<CMonitor*>(parameter);
    if (!monitor)
        return 0;
    // The flags are read at each point, so SetFlags while the thread runs applies to the end
    // notice.
    CTask* task = monitor->m_task;
    if (task && (task->Flags() & TF_NOTIFYSTART))
        (void)monitor->FireStatus(kStatusMonitorStarted);
    (void)monitor->Run();
    if (task && (task->Flags() & TF_NOTIFYEND))
        (void)monitor->FireStatus(kStatusMonitorEnded);
    // Last: a task retired from inside this thread's action lets go of itself here, which
    // may end the task and this monitor with it.
    if (task)
        task->OnWorkerExit();
    return 0;
}
} // namespace Kelvo
