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

// Lets go of the polling interfaces first and the component last: Detach hands the remaining
// pointer to a local, which releases it when the destructor returns. The component's Terminate is
// not called from here.
CCustomMonitor::~CCustomMonitor()
{
    m_schedule.reset();
    m_pollComponent.reset();
    com_ptr<IKelvoCustomMonitor> component = m_component.Detach();
}

bool CCustomMonitor::Initialize() noexcept
{
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    CTask* task = Task();
    if (!component || !task)
        return false;
    // This reference lasts only for the duration of the call. By the COM rules, a component that
    // keeps the task pointer must take a reference of its own.
    com_ptr<IUnknown> unknown;
    if (FAILED(task->QueryInterface(IID_IUnknown, unknown.put_void())))
        return false;
    return m_component.Check(component->Initialize(unknown.get()));
}

bool CCustomMonitor::Terminate() noexcept
{
    m_component.Terminate();
    return true;
}

bool CCustomMonitor::Start() noexcept
{
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    return component && m_component.Check(component->Start());
}

bool CCustomMonitor::Stop() noexcept
{
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    return component && m_component.Check(component->Stop());
}

bool CCustomMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    return m_component.ReadBlock(pBlock, pnSize, kCustomMonitorMinBlockSize);
}

// Works in stages: header check, taking header and class id, then the component. A failure in the
// last stage does not undo the earlier ones, so after a refused block the monitor may already
// report the new header and class id.
bool CCustomMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kCustomMonitorMinBlockSize)
        return false;
    const ULONG version = ReadU32(pBlock, kOffVersion);
    // The high half of the version may be 0 or 1: 0x00010000 passes, 0x00020000 gives 2 and is
    // refused before anything is stored.
    if ((version >> 16) > 1 || ReadU16(pBlock, kOffType) != MONITOR_CUSTOM)
        return false;
    SetHeader(version, ReadU32(pBlock, kOffTypeWord), ReadU32(pBlock, kOffOptions));
    const GUID classId = ReadGuid(pBlock, kOffCustomMonitorClassId);
    {
        // The inner scope ends the lock before Obtain and SetBlock, which can run component code
        // that calls back into this monitor.
        std::lock_guard<std::mutex> guard(m_lock);
        m_classId = classId;
    }
    com_ptr<IKelvoCustomMonitor> component;
    if (::IsEqualGUID(classId, GUID_NULL) || !m_component.Obtain(classId, component))
        return false;
    return m_component.Check(component->SetBlock(nSize, static_cast<const BYTE*>(pBlock)));
}

bool CCustomMonitor::GetData(void* pData, ULONG* pnSize) noexcept
{
    if (!pnSize)
        return false;
    // A null buffer is accepted only with size 0, which still reaches the component and lets it
    // report a size. With any other size the caller gets false and a size of 0.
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
    const HRESULT hr = component->GetData(given, static_cast<BYTE*>(pData), &reported);
    // Check is called here only for its handling of a component that has gone. The raw result goes
    // on to CheckReadSize, which compares the reported size with the given one: 120 reported for a
    // buffer of 100 fails.
    if (ComponentLink::IsGone(hr))
        (void)m_component.Check(hr);
    return ComponentLink::CheckReadSize(hr, given, reported, 0, pnSize);
}

bool CCustomMonitor::SetData(const void* pData, ULONG nSize) noexcept
{
    if (!pData && nSize)
        return false;
    com_ptr<IKelvoCustomMonitor> component = m_component.ForThread();
    return component && m_component.Check(component->SetData(nSize, static_cast<const BYTE*>(pData), nSize));
}

// Tries the direct pointer first and the one for this thread's apartment second. Calling it again
// while polling is open succeeds at once and does not pass on the new schedule.
bool CCustomMonitor::OpenPoll(const PollSchedule* pSchedule) noexcept
{
    if (m_pollOpen)
        return true;
    if (!pSchedule)
        return false;
    // The result is kept because only a successful CoInitializeEx, S_FALSE included, must be
    // paired with CoUninitialize. A thread already in another apartment mode gets a failure here,
    // and polling still goes ahead without the pairing.
    m_pollCom = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // The schedule interface is optional: a component without one, or whose SetSchedule
    // fails, polls without it.
    const auto takeSchedule = [&](const com_ptr<IKelvoCustomMonitor>& component) {
        if (m_schedule)
            return;
        com_ptr<IKelvoCustomSchedule> schedule;
        if (SUCCEEDED(component.query(IID_IKelvoCustomSchedule, schedule)) && schedule &&
            SUCCEEDED(schedule->SetSchedule(kScheduleSize, pSchedule)))
            m_schedule = std::move(schedule);
    };

    bool creatingThread = false;
    com_ptr<IKelvoCustomMonitor> direct = m_component.Direct(creatingThread);
    // A proxy made in the creating apartment can only answer RPC_E_WRONG_THREAD on this
    // thread (and an interface asked of it here would belong to the wrong apartment too), so
    // the table's pointer is taken at once; an in-process component is called directly.
    if (direct && !creatingThread && ComponentLink::IsProxy(direct.get()))
        direct.reset();
    // Stays E_FAIL when neither pointer can be had, so the failure path below has a result to
    // report.
    HRESULT hr = E_FAIL;
    const bool haveDirect = static_cast<bool>(direct);
    if (haveDirect)
    {
        takeSchedule(direct);
        hr = direct->OpenPoll();
        if (SUCCEEDED(hr))
            m_pollComponent = std::move(direct);
    }
    // Only a missing direct pointer or RPC_E_WRONG_THREAD leads to the second attempt. Any other
    // failure is the component's own answer, and OpenPoll is not repeated.
    if (!haveDirect || hr == RPC_E_WRONG_THREAD)
    {
        // A schedule taken through the direct pointer must go before the retry: takeSchedule
        // returns early while one is held, so the new pointer's schedule would never be asked for.
        m_schedule.reset();
        com_ptr<IKelvoCustomMonitor> forThread = m_component.ForThread();
        if (forThread)
        {
            takeSchedule(forThread);
            hr = forThread->OpenPoll();
            if (SUCCEEDED(hr))
                m_pollComponent = std::move(forThread);
        }
    }
    if (!m_pollComponent)
    {
        (void)m_component.Check(hr);
        // The schedule interface is released while the apartment still exists. Setting m_pollCom
        // back to E_FAIL afterwards keeps a later call from uninitializing COM a second time.
        m_schedule.reset();
        if (SUCCEEDED(m_pollCom))
            ::CoUninitialize();
        m_pollCom = E_FAIL;
        return false;
    }
    m_pollOpen = true;
    return true;
}

bool CCustomMonitor::Poll(ULONG) noexcept
{
    if (!m_pollOpen || !m_pollComponent)
        return false;
    // A failing BeforePoll does not stop the poll; the result of Poll alone decides what the
    // caller gets.
    if (m_schedule)
        (void)m_schedule->BeforePoll();
    return m_component.Check(m_pollComponent->Poll());
}

// Must run on the thread that called OpenPoll, since CoUninitialize acts on the calling thread.
// The state is cleared even when the component's ClosePoll fails, so polling can be opened again;
// a second close returns false.
bool CCustomMonitor::ClosePoll() noexcept
{
    if (!m_pollOpen)
        return false;
    m_schedule.reset();
    const HRESULT hr = m_pollComponent ? m_pollComponent->ClosePoll() : E_FAIL;
    // Both polling interfaces are released before CoUninitialize, because an interface must not
    // outlive the apartment it belongs to.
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
