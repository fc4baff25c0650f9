// CCustomMonitor: creation of the client's monitor component and the forwarding of every
// monitor operation to it.
#include "monitors/CustomMonitor.h"

#include <objbase.h>

#include "engine/Blocks.h"
#include "engine/ComponentLink.h"
#include "engine/Task.h"

namespace Kelvo
{
namespace
{
constexpr ULONG kScheduleSize = sizeof(PollSchedule);
} // namespace

CCustomMonitor::CCustomMonitor(CTask* task) noexcept : CMonitor(task) {}

CCustomMonitor::~CCustomMonitor()
{
    m_schedule.reset();
    m_pollComponent.reset();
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
    if (::IsEqualGUID(classId, GUID_NULL) || !m_component.Obtain(classId, component))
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
    m_pollCom = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // The polling thread is never the creating one (a merge monitor's worker): the component
    // is reached through the table, in-process or not, so that an apartment component is
    // called in its own apartment and the creating apartment's pointer never leaves it.
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    HRESULT hr = E_FAIL;
    if (component)
    {
        // The schedule interface is optional: a component without one, or whose SetSchedule
        // fails, polls without it.
        com_ptr<IKelvoCustomSchedule> schedule;
        if (SUCCEEDED(component.query(IID_IKelvoCustomSchedule, schedule)) && schedule &&
            SUCCEEDED(ComponentLink::Call([&]() noexcept { return schedule->SetSchedule(kScheduleSize, pSchedule); })))
            m_schedule = std::move(schedule);
        schedule.reset();
        hr = ComponentLink::Call([&]() noexcept { return component->OpenPoll(); });
    }
    if (FAILED(hr))
    {
        m_schedule.reset();
        component.reset();
        (void)m_component.Check(hr);
        if (SUCCEEDED(m_pollCom))
            ::CoUninitialize();
        m_pollCom = E_FAIL;
        return false;
    }
    m_pollComponent = std::move(component);
    m_pollOpen = true;
    return true;
}

bool CCustomMonitor::Poll(ULONG) noexcept
{
    if (!m_pollOpen || !m_pollComponent)
        return false;
    if (m_schedule)
        (void)ComponentLink::Call([&]() noexcept { return m_schedule->BeforePoll(); });
    return m_component.Check(ComponentLink::Call([&]() noexcept { return m_pollComponent->Poll(); }));
}

bool CCustomMonitor::ClosePoll() noexcept
{
    if (!m_pollOpen)
        return false;
    m_schedule.reset();
    const HRESULT hr =
        m_pollComponent ? ComponentLink::Call([&]() noexcept { return m_pollComponent->ClosePoll(); }) : E_FAIL;
    m_pollComponent.reset();
    if (SUCCEEDED(m_pollCom))
        ::CoUninitialize();
    m_pollCom = E_FAIL;
    m_pollOpen = false;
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
