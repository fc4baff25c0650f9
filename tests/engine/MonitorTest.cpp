// The monitor base through a task: start and stop codes, the worker thread and its start/end
// notices, the shared polling schedule, and changes made while the monitor runs. Every wait
// is on what the test objects logged, bounded; nothing is measured by the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <objbase.h>

#include "TestObjects.h"
#include "engine/MonitorProperties.h"
#include "engine/Task.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
class MonitorTest : public ::testing::Test
{
  protected:
    // A task with a test monitor (message type code) and a test action.
    com_ptr<CTask> NewTask(const std::vector<BYTE>& monitorBlock, ULONG flags = TF_NOSAVE)
    {
        return NewTaskWith(m_factory, monitorBlock, flags);
    }
    static com_ptr<CTask> NewTaskWith(const TestFactory& factory, const std::vector<BYTE>& monitorBlock,
                                      ULONG flags = TF_NOSAVE)
    {
        com_ptr<CTask> task = MakeTask(&factory);
        EXPECT_EQ(S_OK, task->SetMonitor(static_cast<ULONG>(monitorBlock.size()), monitorBlock.data()));
        EXPECT_EQ(S_OK, task->SetAction(kTestActionSize, ActionBlock(ACTION_EXEC).data()));
        task->SetId(0x42);
        task->StoreFlags(flags);
        return task;
    }
    static std::vector<BYTE> Polling(ULONG n, ULONG cycle = 1, ULONG poll = 1)
    {
        return MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Polling, n, cycle, poll);
    }

    TestLog m_log;
    TestFactory m_factory{&m_log};
};
} // namespace

TEST_F(MonitorTest, StartStopCodes)
{
    com_ptr<CTask> task = MakeTask(&m_factory);
    EXPECT_EQ(KELVO_E_NOT_STARTED, task->Stop());
    EXPECT_EQ(E_FAIL, task->Start()); // no monitor
    task = NewTask(MonitorBlock(MONITOR_MESSAGE));

    ASSERT_EQ(S_OK, task->Start());
    ULONG state = 0;
    ASSERT_EQ(S_OK, task->GetState(&state));
    EXPECT_EQ(static_cast<ULONG>(TS_STARTED), state);
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.runsStarted == 1; }));
    EXPECT_EQ(KELVO_E_ALREADY_STARTED, task->Start());

    ASSERT_EQ(S_OK, task->Stop());
    ASSERT_EQ(S_OK, task->GetState(&state));
    EXPECT_EQ(0u, state);
    EXPECT_EQ(KELVO_E_NOT_STARTED, task->Stop());
    EXPECT_EQ(0u, task->Monitor()->ThreadId());
    // One thread ran, however often Start was called; Stop waited for it.
    m_log.With([](TestLog& l) {
        EXPECT_EQ(1, l.runsStarted);
        EXPECT_EQ(1, l.runsEnded);
    });

    // SetState stores the word without touching the monitor.
    ASSERT_EQ(S_OK, task->SetState(TS_STARTED | TS_DELETING | 0x100));
    ASSERT_EQ(S_OK, task->GetState(&state));
    EXPECT_EQ(static_cast<ULONG>(TS_STARTED | TS_DELETING | 0x100), state);
    EXPECT_EQ(0u, task->Monitor()->ThreadId());
}

TEST_F(MonitorTest, StopOfNeverStartedMonitor)
{
    com_ptr<CTask> task = NewTask(MonitorBlock(MONITOR_MESSAGE));
    EXPECT_TRUE(task->Monitor()->Stop());
    EXPECT_EQ(0u, task->Monitor()->ThreadId());
    // The event set by that Stop does not end the next worker at once.
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.runsStarted == 1; }));
    m_log.With([](TestLog& l) { EXPECT_FALSE(l.stopSeenAtRunStart[0]); });
    ASSERT_EQ(S_OK, task->Stop());
}

TEST_F(MonitorTest, NotificationsInOrderOnTheWorkerThread)
{
    com_ptr<CTask> task = NewTask(MonitorBlock(MONITOR_MESSAGE), TF_NOSAVE | TF_NOTIFYSTART | TF_NOTIFYEND);
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.runsStarted == 1; }));
    ASSERT_EQ(S_OK, task->Stop());
    m_log.With([](TestLog& l) {
        ASSERT_EQ(2u, l.statuses.size());
        EXPECT_EQ(0x10000u, l.statuses[0].value);
        EXPECT_EQ(0x20000u, l.statuses[1].value);
        ASSERT_EQ(1u, l.runThreads.size());
        for (const TestLog::Call& c : l.statuses)
        {
            EXPECT_EQ(l.runThreads[0], c.threadId);
            EXPECT_NE(::GetCurrentThreadId(), c.threadId);
        }
    });
}

TEST_F(MonitorTest, NotificationFlagsReadAtEachPoint)
{
    // No notice at the start; the end notice is switched on while the thread runs.
    com_ptr<CTask> task = NewTask(MonitorBlock(MONITOR_MESSAGE), TF_NOSAVE);
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.runsStarted == 1; }));
    ASSERT_EQ(S_OK, task->SetFlags(TF_NOSAVE | TF_NOTIFYEND));
    ASSERT_EQ(S_OK, task->Stop());
    m_log.With([](TestLog& l) {
        ASSERT_EQ(1u, l.statuses.size());
        EXPECT_EQ(0x20000u, l.statuses[0].value);
    });

    // Without the flags a run sends nothing.
    ASSERT_EQ(S_OK, task->SetFlags(TF_NOSAVE));
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.runsStarted == 2; }));
    ASSERT_EQ(S_OK, task->Stop());
    m_log.With([](TestLog& l) { EXPECT_EQ(1u, l.statuses.size()); });
}

// A worker that ended on its own, then Stop, then Start: the new worker runs normally.
TEST_F(MonitorTest, RestartAfterRunEndedOnItsOwn)
{
    com_ptr<CTask> task =
        NewTask(MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::EndsFirst), TF_NOSAVE | TF_NOTIFYEND);
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.statuses.size() == 1; }));
    ASSERT_EQ(S_OK, task->Stop());
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.runsStarted == 2; }));
    m_log.With([](TestLog& l) {
        ASSERT_EQ(2u, l.stopSeenAtRunStart.size());
        EXPECT_FALSE(l.stopSeenAtRunStart[1]);
        EXPECT_EQ(1, l.runsEnded); // the second run waits for its stop
    });
    ASSERT_EQ(S_OK, task->Stop());
    m_log.With([](TestLog& l) { EXPECT_EQ(2, l.runsEnded); });
}

namespace
{
struct PhaseCase
{
    ULONG pollsPerCycle;
    ULONG cycleInterval;
    std::vector<ULONG> expected;
};
} // namespace

TEST_F(MonitorTest, PollingPhases)
{
    // Without a cycle (N <= 1) only the poll interval is waited: the cycle interval there is
    // far beyond the test's life, so a schedule that waited it would never poll.
    const PhaseCase cases[] = {
        {0, 0x7FFFFFFF, {0, 0, 0, 0, 0, 0}},
        {1, 0x7FFFFFFF, {0, 0, 0, 0, 0, 0}},
        {2, 2, {1, 2, 1, 2, 1, 2, 1, 2}},
        {4, 2, {1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2}},
    };
    for (const PhaseCase& c : cases)
    {
        SCOPED_TRACE(c.pollsPerCycle);
        TestLog log;
        TestFactory factory(&log);
        com_ptr<CTask> task = NewTaskWith(factory, Polling(c.pollsPerCycle, c.cycleInterval, 1));
        ASSERT_EQ(S_OK, task->Start());
        const size_t want = c.expected.size();
        ASSERT_TRUE(log.WaitFor([&](TestLog& l) { return l.phases.size() >= want; }));
        ASSERT_EQ(S_OK, task->Stop());
        log.With([&](TestLog& l) {
            EXPECT_EQ(1, l.openPolls);
            EXPECT_EQ(0x42u, l.lastSchedule.ulTaskID);
            EXPECT_EQ(c.pollsPerCycle, l.lastSchedule.nPollsPerCycle);
            EXPECT_EQ(c.cycleInterval, l.lastSchedule.nCycleInterval);
            EXPECT_EQ(1u, l.lastSchedule.nPollInterval);
            EXPECT_EQ(c.expected, std::vector<ULONG>(l.phases.begin(), l.phases.begin() + want));
            // The whole sequence keeps the pattern of its cycle.
            for (size_t i = 0; i < l.phases.size(); ++i)
                EXPECT_EQ(c.expected[i % c.expected.size()], l.phases[i]) << "poll " << i;
            EXPECT_EQ(1, l.closePolls);
        });
    }
}

TEST_F(MonitorTest, OpenPollRefusedEndsRunWithoutClosePoll)
{
    com_ptr<CTask> task =
        NewTask(MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::OpenFails, 2, 1, 1), TF_NOSAVE | TF_NOTIFYEND);
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.statuses.size() == 1; }));
    ASSERT_EQ(S_OK, task->Stop());
    m_log.With([](TestLog& l) {
        EXPECT_EQ(1, l.openPolls);
        EXPECT_TRUE(l.phases.empty());
        EXPECT_EQ(0, l.closePolls);
    });
}

TEST_F(MonitorTest, StopDuringFirstWaitClosesWithoutPoll)
{
    // A cycle interval far beyond the test's life: the first wait only ends by Stop.
    com_ptr<CTask> task = NewTask(Polling(4, 0x7FFFFFFF, 1));
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.openPolls == 1; }));
    ASSERT_EQ(S_OK, task->Stop());
    m_log.With([](TestLog& l) {
        EXPECT_TRUE(l.phases.empty());
        EXPECT_EQ(1, l.closePolls);
    });
}

// A new block applies to the running schedule at its next tick, without a restart.
TEST_F(MonitorTest, NewBlockTakesEffectWhileRunning)
{
    com_ptr<CTask> task = NewTask(Polling(1));
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.phases.size() >= 3; }));
    const std::vector<BYTE> block = Polling(2);
    ASSERT_EQ(S_OK, task->SetMonitor(static_cast<ULONG>(block.size()), block.data()));
    // The worker ticks on its own clock: ticks that read the old timing poll with phase 0, and
    // from the first tick that read the new one the cycle has two polls. Which tick that is
    // is left open, so the sequence is checked as a whole.
    const auto isCyclePoll = [](ULONG phase) { return phase != 0; };
    ASSERT_TRUE(m_log.WaitFor([&](TestLog& l) {
        return std::count_if(l.phases.begin(), l.phases.end(), isCyclePoll) >= 7;
    }));
    ASSERT_EQ(S_OK, task->Stop());
    m_log.With([&](TestLog& l) {
        const auto first = std::find_if(l.phases.begin(), l.phases.end(), isCyclePoll);
        EXPECT_GE(first - l.phases.begin(), 3); // the polls before the change
        for (auto it = first; it != l.phases.end(); ++it)
            EXPECT_EQ((it - first) % 2 == 0 ? 1u : 2u, *it) << "poll " << (it - l.phases.begin());
        EXPECT_EQ(1, l.runsStarted);
    });
}

// A client that still holds a deleted task can start it again and drop it; the last release
// stops the worker before the objects go.
TEST_F(MonitorTest, LastReleaseOfRunningTaskStopsIt)
{
    com_ptr<CTask> task = NewTask(Polling(1));
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.phases.size() >= 2; }));
    task.reset();
    m_log.With([](TestLog& l) {
        EXPECT_EQ(1, l.runsEnded);
        EXPECT_EQ(1, l.closePolls);
    });
}

// Events reach the action on the thread that reported them: the worker, or a client's thread
// calling IKelvoTaskAct itself.
TEST_F(MonitorTest, EventsRunTheActionOnTheCallingThread)
{
    com_ptr<CTask> task = NewTask(MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Firing));
    // When the action last got an event: never, until the first one.
    ULONG fired = 1;
    ASSERT_EQ(S_OK, task->GetMonitorProperty(Kelvo::kMonitorPropLastFired, &fired));
    EXPECT_EQ(0u, fired);
    const ULONG before = Kelvo::PropertyTimeNow();
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.data.size() >= 3; }));
    ASSERT_EQ(S_OK, task->Stop());
    com_ptr<IKelvoTaskAct> act;
    ASSERT_EQ(S_OK, task->QueryInterface(IID_IKelvoTaskAct, act.put_void()));
    EXPECT_EQ(S_OK, act->OnData(0xBEEF));
    EXPECT_EQ(S_OK, act->OnStatus(0x30001));
    m_log.With([](TestLog& l) {
        const TestLog::Call& first = l.data.front();
        EXPECT_EQ(1u, first.value);
        EXPECT_EQ(l.runThreads[0], first.threadId);
        EXPECT_EQ(0xBEEFu, l.data.back().value);
        EXPECT_EQ(::GetCurrentThreadId(), l.data.back().threadId);
        EXPECT_EQ(0x30001u, l.statuses.back().value);
        EXPECT_EQ(::GetCurrentThreadId(), l.statuses.back().threadId);
    });
    // The monitor's last data value is the value of its latest event.
    ULONG last = 0;
    ASSERT_EQ(S_OK, task->GetMonitorProperty(4, &last));
    EXPECT_EQ(m_log.With([](TestLog& l) { return l.fires; }), last);
    ASSERT_EQ(S_OK, task->GetMonitorProperty(Kelvo::kMonitorPropLastFired, &fired));
    EXPECT_GE(fired, before);
    EXPECT_LE(fired, Kelvo::PropertyTimeNow());
}

namespace
{
// A monitor whose worker, once asked to stop, ends only when the test lets it go.
class LingeringMonitor : public CMonitor
{
  public:
    LingeringMonitor() noexcept : CMonitor(nullptr) {}

    bool Run() noexcept override
    {
        ++runs;
        ++running;
        (void)WaitForStop(30000);
        ::SetEvent(stopSeen.get());
        (void)::WaitForSingleObject(release.get(), 30000);
        --running;
        return true;
    }

    std::atomic<int> runs{0};
    std::atomic<int> running{0};
    unique_handle stopSeen{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    unique_handle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// An object of the main thread's apartment whose one method runs a function there.
class CallOnMainThread final : public IDispatch
{
  public:
    explicit CallOnMainThread(std::function<void()> call) : m_call(std::move(call)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = (riid == IID_IUnknown || riid == IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; } // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        m_call();
        return S_OK;
    }

  private:
    std::function<void()> m_call;
    std::atomic<ULONG> m_refs{1};
};
} // namespace

// The main thread's wait for a worker serves incoming calls. A call served during a Stop's wait
// that stops and starts the same monitor again must neither close the handle the outer wait
// uses nor start a second worker behind the outer Stop's back.
TEST(MonitorWait, CallsServedDuringAStopsWaitDoNotStartASecondWorker)
{
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        LingeringMonitor monitor;
        ASSERT_TRUE(monitor.Start());
        bool innerStop = false;
        int innerStart = -1;
        CallOnMainThread call([&] {
            ::SetEvent(monitor.release.get());
            innerStop = monitor.Stop();
            innerStart = monitor.Start() ? 1 : 0;
        });
        IStream* stream = nullptr;
        ASSERT_EQ(S_OK, ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &call, &stream));

        // Another client calls in while the main thread waits for the worker. Its proxy's
        // release is a call to this thread too, so the end of the client is waited for with
        // incoming calls served.
        unique_handle clientDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::thread client([&] {
            (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            IDispatch* proxy = nullptr;
            if (SUCCEEDED(::CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&proxy))))
            {
                (void)::WaitForSingleObject(monitor.stopSeen.get(), 30000);
                DISPPARAMS none = {};
                (void)proxy->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
                proxy->Release();
            }
            ::CoUninitialize();
            ::SetEvent(clientDone.get());
        });
        EXPECT_TRUE(monitor.Stop());
        DWORD index = 0;
        HANDLE done = clientDone.get();
        EXPECT_EQ(S_OK, ::CoWaitForMultipleHandles(0, 30000, 1, &done, &index));
        client.join();

        EXPECT_TRUE(innerStop);
        EXPECT_EQ(innerStart, 0) << "a start served inside the stop's wait was let in";
        EXPECT_EQ(monitor.runs.load(), 1);
        EXPECT_EQ(monitor.running.load(), 0) << "a worker runs after Stop returned";
        // The monitor starts again normally once the stop is over.
        ::ResetEvent(monitor.stopSeen.get());
        ASSERT_TRUE(monitor.Start());
        EXPECT_TRUE(monitor.Stop());
        EXPECT_EQ(monitor.runs.load(), 2);
        EXPECT_EQ(monitor.running.load(), 0);
    }
    ::CoUninitialize();
}
