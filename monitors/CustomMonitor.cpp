// CCustomMonitor: creation of the client's monitor component and the forwarding of every
// monitor operation to it.
#include "monitors/CustomMonitor.h"

#include <objbase.h>

#include <new>

#include "engine/Blocks.h"
#include "engine/ComponentLink.h"
#include "engine/Task.h"

namespace Kelvo
{
CCustomMonitor::CCustomMonitor(CTask* task) noexcept : CMonitor(task) {}

CCustomMonitor::~CCustomMonitor()
{
    m_poller.reset();
    m_component.Drop();
}

bool CCustomMonitor::Initialize() noexcept
{
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    CTask* task = Task();
    if (!component || !task)
        return false;
    com_ptr<IUnknown> unknown;
    if (FAILED(task->QueryInterface(IID_IUnknown, unknown.put_void())))
        return false;
    if (SUCCEEDED(ComponentLink::Call([&]() noexcept { return component->Initialize(unknown.get()); })))
        return true;
    // The component may hold the task it was given, and the task holds the component: it is
    // ended (its Terminate lets go of the task) and released, so that the failed task and its
    // module lock go as soon as the task's owner lets go.
    component.reset();
    m_component.Terminate();
    return false;
}

bool CCustomMonitor::Terminate() noexcept
{
    m_component.Terminate();
    return true;
}

bool CCustomMonitor::Start() noexcept
{
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    return component && m_component.Check(ComponentLink::Call([&]() noexcept { return component->Start(); }));
}

bool CCustomMonitor::Stop() noexcept
{
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    return component && m_component.Check(ComponentLink::Call([&]() noexcept { return component->Stop(); }));
}

bool CCustomMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    return m_component.ReadBlock(pBlock, pnSize, kCustomMonitorMinBlockSize);
}

bool CCustomMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kCustomMonitorMinBlockSize)
        return false;
    const ULONG version = ReadU32(pBlock, kOffVersion);
    if ((version >> 16) > 1 || ReadU16(pBlock, kOffType) != MONITOR_CUSTOM)
        return false;
    SetHeader(version, ReadU32(pBlock, kOffTypeWord), ReadU32(pBlock, kOffOptions));
    const GUID classId = ReadGuid(pBlock, kOffCustomMonitorClassId);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_classId = classId;
    }
    com_ptr<IKelvoCustomMonitor> component;
    if (::IsEqualGUID(classId, GUID_NULL))
        return false;
    // A task that only checks that its blocks load back makes no component: the rest of the
    // block is the component's, and the live component holds it already.
    if (CTask* task = Task(); task && task->IsProbe())
        return true;
    if (!m_component.Obtain(classId, component))
        return false;
    return m_component.Check(ComponentLink::Call(
        [&]() noexcept { return component->SetBlock(nSize, static_cast<const BYTE*>(pBlock)); }));
}

bool CCustomMonitor::GetData(void* pData, ULONG* pnSize) noexcept
{
    if (!pnSize)
        return false;
    if (!pData && *pnSize != 0)
    {
        *pnSize = 0;
        return false;
    }
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    if (!component)
        return false;
    const ULONG given = *pnSize;
    ULONG reported = 0;
    const HRESULT hr = ComponentLink::Call(
        [&]() noexcept { return component->GetData(given, static_cast<BYTE*>(pData), &reported); });
    if (ComponentLink::IsGone(hr))
        (void)m_component.Check(hr);
    return ComponentLink::CheckReadSize(hr, given, reported, 0, pnSize);
}

bool CCustomMonitor::SetData(const void* pData, ULONG nSize) noexcept
{
    if (!pData && nSize)
        return false;
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    return component && m_component.Check(ComponentLink::Call(
                            [&]() noexcept { return component->SetData(nSize, static_cast<const BYTE*>(pData), nSize); }));
}

bool CCustomMonitor::OpenPoll(const PollSchedule* pSchedule) noexcept
{
    if (m_pollOpen)
        return true;
    if (!pSchedule)
        return false;
    // The polling thread is never the creating one (a merge monitor's worker): the calls go
    // through a thread of the session's own, which reaches the component through the table,
    // in-process or not, and each is waited for with a bound.
    std::unique_ptr<ComponentPollThread> poller(new (std::nothrow) ComponentPollThread());
    if (!poller)
        return false;
    HRESULT hr = poller->Start(m_component.Cookie());
    if (SUCCEEDED(hr))
    {
        (void)poller->Run(ComponentPollThread::Call::SetSchedule, pSchedule);
        hr = poller->Run(ComponentPollThread::Call::OpenPoll);
    }
    if (FAILED(hr))
    {
        (void)PollResult(hr);
        return false;
    }
    m_poller = std::move(poller);
    m_pollOpen = true;
    return true;
}

bool CCustomMonitor::Poll(ULONG) noexcept
{
    if (!m_pollOpen || !m_poller)
        return false;
    HRESULT hr = m_poller->Run(ComponentPollThread::Call::BeforePoll);
    if (hr != ComponentPollThread::kGivenUp)
        hr = m_poller->Run(ComponentPollThread::Call::Poll);
    return PollResult(hr);
}

bool CCustomMonitor::ClosePoll() noexcept
{
    if (!m_pollOpen)
        return false;
    const HRESULT hr = m_poller ? m_poller->Run(ComponentPollThread::Call::ClosePoll) : E_FAIL;
    m_poller.reset();
    m_pollOpen = false;
    return PollResult(hr);
}

bool CCustomMonitor::PollResult(HRESULT hr) noexcept
{
    // A component that kept a call beyond the bound is treated as gone, as one whose process
    // ended: it is dropped (released on its own thread), and its task fails from now on.
    if (hr == ComponentPollThread::kGivenUp)
        m_component.Drop();
    return m_component.Check(hr);
}

bool CCustomMonitor::Run() noexcept
{
    return true;
}

bool CCustomMonitor::GetClassGuid(GUID* pGuid) const noexcept
{
    if (!pGuid)
        return false;
    // A GUID is too large to be copied in one step; without the lock a reader could get half of an
    // old id and half of a new one.
    std::lock_guard<std::mutex> guard(m_lock);
    *pGuid = m_classId;
    return true;
}

bool CCustomMonitor::SetClassGuid(const GUID& guid) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_classId = guid;
    return true;
}
} // namespace Kelvo
