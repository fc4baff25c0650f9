// ComponentPollThread: the thread through which a custom monitor's polling session calls its
// component, so that the polling thread (a merge monitor's worker) never waits for a component
// without bound.
//
// The thread lives in the multi-threaded apartment and takes the component from the global
// interface table for itself: an apartment component in this process is still called in its
// own apartment (the table gives a proxy), a component that any thread may call runs here,
// and a local server is called from here. The polling thread hands each call over and waits
// at most kCallBound for it. A call that does not come back by then is given up: the thread is
// abandoned (it ends by itself, with its references, once the call returns, if ever) and every
// later call answers kGivenUp at once, so that the session, and its task, fails.
#pragma once

#include <windows.h>

#include "KelvoSrv.h"

namespace Kelvo
{
class ComponentPollThread
{
  public:
    // How long a polling thread waits for one call into the component.
    static constexpr DWORD kCallBound = 10000;
    // The answer of a call that was given up (and of every call after it).
    static constexpr HRESULT kGivenUp = RPC_E_TIMEOUT;

    enum class Call
    {
        SetSchedule, // takes the component's IKelvoCustomSchedule, if any, and hands it the schedule
        OpenPoll,
        BeforePoll, // S_FALSE without a schedule interface
        Poll,
        ClosePoll,
    };

    ComponentPollThread() noexcept = default;
    // Ends the thread, or abandons it when a call is still out.
    ~ComponentPollThread();
    ComponentPollThread(const ComponentPollThread&) = delete;
    ComponentPollThread& operator=(const ComponentPollThread&) = delete;

    // Starts the thread for the component registered under cookie; the thread's lookup in the
    // table is the first call. Its result: S_OK, the table's failure, or kGivenUp.
    [[nodiscard]] HRESULT Start(DWORD cookie) noexcept;
    // One call on the thread, waited for at most kCallBound (schedule: for SetSchedule).
    [[nodiscard]] HRESULT Run(Call call, const KelvoPollSchedule* schedule = nullptr) noexcept;
    // Whether a call was given up.
    [[nodiscard]] bool Abandoned() const noexcept { return m_abandoned; }

  private:
    struct Shared;
    static DWORD WINAPI ThreadProc(void* parameter) noexcept;
    [[nodiscard]] HRESULT Hand(Call call, const KelvoPollSchedule* schedule) noexcept;

    Shared* m_shared = nullptr;
    HANDLE m_thread = nullptr;
    bool m_abandoned = false;
};
} // namespace Kelvo
