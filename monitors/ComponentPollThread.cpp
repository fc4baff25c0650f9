// ComponentPollThread: the polling calls of a custom monitor's session, made on a thread of
// their own and waited for with a bound.
#include "monitors/ComponentPollThread.h"

#include <objbase.h>

#include <atomic>
#include <new>

#include "common/UniqueResource.h"
#include "engine/ComponentLink.h"

namespace Kelvo
{
namespace
{
constexpr ULONG kScheduleSize = sizeof(KelvoPollSchedule);
} // namespace

// What the polling thread and the call thread share; the last of the two to let go frees it,
// so that an abandoned thread may still finish its call after its owner has gone.
struct ComponentPollThread::Shared
{
    std::atomic<LONG> refs{2};
    unique_handle request{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    unique_handle done{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    DWORD cookie = 0;
    std::atomic<bool> quit{false};
    // The call in hand and its answer; written before `request` or `done` is set.
    Call call = Call::Poll;
    KelvoPollSchedule schedule{};
    HRESULT result = E_FAIL;

    void Release() noexcept
    {
        if (--refs == 0)
            delete this;
    }
};

ComponentPollThread::~ComponentPollThread()
{
    if (!m_shared)
        return;
    m_shared->quit.store(true);
    ::SetEvent(m_shared->request.get());
    // An idle thread ends at once; one that is still inside a given-up call is left to end
    // when the call returns.
    if (m_thread)
    {
        if (!m_abandoned)
            ::WaitForSingleObject(m_thread, kCallBound);
        ::CloseHandle(m_thread);
    }
    m_shared->Release();
}

HRESULT ComponentPollThread::Start(DWORD cookie) noexcept
{
    if (m_shared || !cookie)
        return E_UNEXPECTED;
    Shared* shared = new (std::nothrow) Shared();
    if (!shared)
        return E_OUTOFMEMORY;
    if (!shared->request || !shared->done)
    {
        delete shared;
        return E_OUTOFMEMORY;
    }
    shared->cookie = cookie;
    m_thread = ::CreateThread(nullptr, 0, &ComponentPollThread::ThreadProc, shared, 0, nullptr);
    if (!m_thread)
    {
        delete shared;
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    m_shared = shared;
    // The thread's first work is the lookup in the table; its answer comes as a call's.
    return Hand(Call::Poll, nullptr) == kGivenUp ? kGivenUp : m_shared->result;
}

HRESULT ComponentPollThread::Run(Call call, const KelvoPollSchedule* schedule) noexcept
{
    if (!m_shared)
        return E_UNEXPECTED;
    if (m_abandoned)
        return kGivenUp;
    if (call == Call::SetSchedule && !schedule)
        return E_POINTER;
    if (schedule)
        m_shared->schedule = *schedule;
    m_shared->call = call;
    ::SetEvent(m_shared->request.get());
    return Hand(call, schedule);
}

HRESULT ComponentPollThread::Hand(Call, const KelvoPollSchedule*) noexcept
{
    // The polling thread's apartment holds nothing that the call needs: a plain wait.
    if (::WaitForSingleObject(m_shared->done.get(), kCallBound) == WAIT_OBJECT_0)
        return m_shared->result;
    m_abandoned = true;
    return kGivenUp;
}

DWORD WINAPI ComponentPollThread::ThreadProc(void* parameter) noexcept
{
    auto* shared = static_cast<Shared*>(parameter);
    {
        unique_couninitialize com(COINIT_MULTITHREADED);
        com_ptr<IKelvoCustomMonitor> component;
        com_ptr<IKelvoCustomSchedule> schedule;
        shared->result = FAILED(com.hr()) ? com.hr()
                                          : ComponentLink::Get(shared->cookie, IID_IKelvoCustomMonitor,
                                                               component.put_void());
        const bool ready = SUCCEEDED(shared->result);
        ::SetEvent(shared->done.get());
        while (ready)
        {
            if (::WaitForSingleObject(shared->request.get(), INFINITE) != WAIT_OBJECT_0 || shared->quit.load())
                break;
            HRESULT hr = E_FAIL;
            switch (shared->call)
            {
            case Call::SetSchedule:
                // The schedule interface is optional: a component without one, or whose
                // SetSchedule fails, polls without it.
                schedule.reset();
                hr = component.query(IID_IKelvoCustomSchedule, schedule);
                if (SUCCEEDED(hr) && schedule)
                    hr = ComponentLink::Call([&]() noexcept { return schedule->SetSchedule(kScheduleSize, &shared->schedule); });
                if (FAILED(hr))
                    schedule.reset();
                break;
            case Call::OpenPoll:
                hr = ComponentLink::Call([&]() noexcept { return component->OpenPoll(); });
                break;
            case Call::BeforePoll:
                hr = schedule ? ComponentLink::Call([&]() noexcept { return schedule->BeforePoll(); }) : S_FALSE;
                break;
            case Call::Poll:
                hr = ComponentLink::Call([&]() noexcept { return component->Poll(); });
                break;
            case Call::ClosePoll:
                schedule.reset();
                hr = ComponentLink::Call([&]() noexcept { return component->ClosePoll(); });
                break;
            }
            shared->result = hr;
            ::SetEvent(shared->done.get());
        }
        // The interfaces go in this thread's apartment, before it ends.
    }
    shared->Release();
    return 0;
}
} // namespace Kelvo
