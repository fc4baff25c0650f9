// Fifty SNMP agent tasks polled by one task merge monitor on its one thread, against snmpd on
// the four agent addresses of the namespace, with one of them also started on its own: every
// task fires when its value turns abnormal, and no monitor's polling hooks ever run on two
// threads at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/TaskObjectFactory.h"
#include "monitors/SNMPAgentMonitor.h"
#include "monitors/SnmpAgentTestSupport.h"
#include "monitors/TaskMergeMonitor.h"
#include "support/RegistrySandbox.h"
#include "taskmanager/GlobalTaskDirectory.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

using namespace Kelvo;
using namespace KelvoSnmpTest;

namespace
{
// The real SNMP agent monitor, with a count of the threads inside its polling hooks.
class CountingSnmpMonitor final : public CSNMPAgentMonitor
{
  public:
    using CSNMPAgentMonitor::CSNMPAgentMonitor;

    bool OpenPoll(const PollSchedule* pSchedule) noexcept override
    {
        Enter();
        const bool ok = CSNMPAgentMonitor::OpenPoll(pSchedule);
        Leave();
        return ok;
    }
    bool Poll(ULONG nPhase) noexcept override
    {
        Enter();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_pollsBegun;
        }
        m_polled.notify_all();
        const bool ok = CSNMPAgentMonitor::Poll(nPhase);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pollThreads.insert(::GetCurrentThreadId());
            ++m_polls;
        }
        m_polled.notify_all();
        Leave();
        return ok;
    }
    bool ClosePoll() noexcept override
    {
        Enter();
        const bool ok = CSNMPAgentMonitor::ClosePoll();
        Leave();
        return ok;
    }

    // Waits (with a cap) until the monitor has been polled count times in all.
    bool WaitForPolls(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_polled.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_polls >= count; });
    }
    // Waits (with a cap) until a poll has begun count times in all.
    bool WaitForPollsBegun(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_polled.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_pollsBegun >= count; });
    }
    int PollsBegun()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pollsBegun;
    }
    std::set<DWORD> PollThreads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pollThreads;
    }

    // The highest number of hook calls in progress at one moment: 1 if they never overlapped, 2 or
    // more if they did. It counts calls, not threads.
    std::atomic<int> mostInside{0};

  private:
    void Enter() noexcept
    {
        const int now = m_inside.fetch_add(1) + 1;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now))
        {
        }
    }
    void Leave() noexcept { m_inside.fetch_sub(1); }
    std::atomic<int> m_inside{0};
    std::mutex m_lock;
    std::condition_variable m_polled;
    std::set<DWORD> m_pollThreads;
    int m_polls = 0;
    int m_pollsBegun = 0;
};

// At file scope, so that it outlives the merge monitors that are created with it.
const GlobalTaskDirectory s_globalTasks;

class MergeFactory final : public TaskObjectFactory
{
  public:
    HRESULT CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        if (type == MONITOR_TASKMERGE)
            monitor.reset(new (std::nothrow) CTaskMergeMonitor(task, s_globalTasks));
        else if (type == MONITOR_SNMPAGENT)
            monitor.reset(new (std::nothrow) CountingSnmpMonitor(task));
        else
            return E_INVALIDARG;
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateAction(USHORT, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        action.reset(new (std::nothrow) RecordingAction(task));
        return action ? S_OK : E_OUTOFMEMORY;
    }
};

// Writes the poll interval at byte 12, the number of ids at 16 and the ids from 20 on, four bytes
// apiece. The block has a fixed size, so the caller must not pass more ids than it has room for;
// fifty end at byte 220.
Bytes MergeBlock(ULONG pollInterval, const std::vector<ULONG>& ids)
{
    Bytes block(kTaskMergeBlockSize, 0);
    WriteU32(block.data(), kOffVersion, kMonitorVersion);
    WriteU16(block.data(), kOffType, MONITOR_TASKMERGE);
    WriteU32(block.data(), 12, pollInterval);
    WriteU32(block.data(), 16, static_cast<ULONG>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        WriteU32(block.data(), 20 + 4 * i, ids[i]);
    return block;
}

class SnmpAgentMergeTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(GlobalTaskManager::Create(&m_factory), S_OK);
        m_global = GlobalTaskManager::Get();
        ASSERT_TRUE(m_global);
    }
    void TearDown() override
    {
        if (m_global)
        {
            // Tasks are stopped before they are released, and the fixture drops its own reference
            // before the global manager goes. SetUp may have failed before m_global was set, hence
            // the check.
            m_global->StopTasks();
            m_global->ReleaseTasks();
        }
        m_global.reset();
        GlobalTaskManager::Release();
    }
    ULONG Create(ULONG flags, const Bytes& monitor)
    {
        const Bytes action = NoneActionBlock();
        ULONG id = 0;
        // EXPECT and not ASSERT, which googletest allows only in functions returning void. A
        // failed creation normally leaves id at 0, and the callers check for that.
        EXPECT_EQ(m_global->CreateTask(flags, static_cast<ULONG>(monitor.size()), monitor.data(),
                                       static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        return id;
    }

    CountingSnmpMonitor* MonitorOf(ULONG id)
    {
        const com_ptr<CTask> task = m_global->Find(id);
        return task ? dynamic_cast<CountingSnmpMonitor*>(task->Monitor()) : nullptr;
    }

    // Declared first, so it is in place before SetUp creates the manager and is removed only after
    // the other members are gone.
    KelvoTest::RegistrySandbox m_sandbox;
    MergeFactory m_factory;
    com_ptr<CTaskManager> m_global;
};

// Takes an agent address off the loopback for the test's life.
class SilentAddress
{
  public:
    explicit SilentAddress(int n) : m_n(n) { SwitchAddress(n, false); }
    ~SilentAddress() { SwitchAddress(m_n, true); }

  private:
    int m_n;
};

// Milliseconds that a call took.
template <typename F> ULONGLONG MillisecondsOf(F call)
{
    const ULONGLONG start = ::GetTickCount64();
    call();
    return ::GetTickCount64() - start;
}

// A get to a silent agent with the longest time-out a block can give (60 s).
SnmpBlockFields SilentAgentBlock()
{
    SnmpBlockFields s;
    s.agent = "10.9.0.4";
    s.timeout = 600;
    s.retries = 0;
    return s;
}
// Far below the 60 s the get would wait, far above the tenth of a second a cancel takes.
constexpr ULONGLONG kStopBoundMs = 15000;

TEST_F(SnmpAgentMergeTest, FiftyAgentTasksFireFromOneThreadAndNoneIsPolledTwiceAtOnce)
{
    KELVO_REQUIRE_NETNS_DIR();
    constexpr int kTasks = 50;
    constexpr int kFirstValue = 100; // values 100 to 149 of snmp-agent-values.sh
    std::vector<ULONG> ids;
    for (int i = 0; i < kTasks; ++i)
    {
        WriteValue(kFirstValue + i, {0x00});
        SnmpBlockFields s;
        s.agent = "10.9.0." + std::to_string(1 + i % 4);
        s.objectId = ValueOid(kFirstValue + i);
        s.options = kSnmpOptionOncePerSet;
        s.timeout = 20;
        ids.push_back(Create(TF_NOSAVE | TF_NOSTART, SnmpBlock(s)));
        ASSERT_NE(ids.back(), 0u);
    }
    const ULONG mergeId = Create(TF_NOSAVE, MergeBlock(200, ids));
    ASSERT_NE(mergeId, 0u);
    // One merged task also runs on its own.
    const ULONG alsoAlone = ids[kTasks / 2];
    const com_ptr<CTask> alone = m_global->Find(alsoAlone);
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->Start(), S_OK);

    std::map<ULONG, CountingSnmpMonitor*> monitors;
    std::map<ULONG, RecordingAction*> actions;
    for (ULONG id : ids)
    {
        const com_ptr<CTask> task = m_global->Find(id);
        ASSERT_TRUE(task);
        monitors[id] = dynamic_cast<CountingSnmpMonitor*>(task->Monitor());
        actions[id] = dynamic_cast<RecordingAction*>(task->Action());
        ASSERT_NE(monitors[id], nullptr);
        ASSERT_NE(actions[id], nullptr);
    }
    const com_ptr<CTask> merge = m_global->Find(mergeId);
    ASSERT_TRUE(merge);

    // Every value turns abnormal; normal answers may or may not have come before.
    for (int i = 0; i < kTasks; ++i)
        WriteValue(kFirstValue + i, {0x01});

    for (ULONG id : ids)
        ASSERT_TRUE(actions[id]->WaitForEvents(1)) << "task " << id << " did not fire";
    // While both run, the task started on its own is polled by one of the two threads only:
    // whichever claimed its session first.
    ASSERT_TRUE(monitors[alsoAlone]->WaitForPolls(15));
    EXPECT_EQ(monitors[alsoAlone]->PollThreads().size(), 1u);
    ASSERT_EQ(merge->Stop(), S_OK);
    ASSERT_EQ(alone->Stop(), S_OK);

    std::set<DWORD> threads;
    for (ULONG id : ids)
    {
        SCOPED_TRACE(id);
        const std::vector<RecordingAction::Event> events = actions[id]->Take();
        ASSERT_EQ(events.size(), 1u) << Describe(events) << ": option 0x80000 fires once per set";
        EXPECT_EQ(Describe(events), "D1:01");
        EXPECT_EQ(monitors[id]->mostInside.load(), 1);
        if (id != alsoAlone)
            threads.insert(events[0].thread);
    }
    EXPECT_EQ(threads.size(), 1u) << "the merged tasks fire on the merge monitor's thread";
    EXPECT_NE(*threads.begin(), ::GetCurrentThreadId());
}
} // namespace

// Stop of a single SNMP task while its get waits for a silent agent: the get ends with the
// stop, and nothing is reported about an agent that was only interrupted.
TEST_F(SnmpAgentMergeTest, StopEndsAGetInFlight)
{
    KELVO_REQUIRE_NETNS_DIR();
    SilentAddress silent(4);
    const ULONG id = Create(TF_NOSAVE | TF_NOTIFYERROR, SnmpBlock(SilentAgentBlock()));
    ASSERT_NE(id, 0u);
    CountingSnmpMonitor* monitor = MonitorOf(id);
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(monitor->WaitForPollsBegun(1));
    const com_ptr<CTask> task = m_global->Find(id);
    const ULONGLONG took = MillisecondsOf([&] { EXPECT_EQ(task->Stop(), S_OK); });
    EXPECT_LT(took, kStopBoundMs) << "Stop waited for the get's time-out";
    const std::vector<RecordingAction::Event> events = dynamic_cast<RecordingAction*>(task->Action())->Take();
    EXPECT_EQ(Describe(events), "") << "a stopped get is not the agent's silence";
}

// Stop of a merge task whose merged SNMP tasks all wait for silent agents: the merged get in
// flight ends with the merge task's stop and no further task is polled; shutdown (stopping
// every task) likewise.
TEST_F(SnmpAgentMergeTest, StopOfTheMergeEndsTheMergedGetInFlightAndTheSweep)
{
    KELVO_REQUIRE_NETNS_DIR();
    SilentAddress silent(4);
    for (const bool shutdown : {false, true})
    {
        SCOPED_TRACE(shutdown ? "shutdown" : "stop");
        std::vector<ULONG> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(Create(TF_NOSAVE | TF_NOSTART, SnmpBlock(SilentAgentBlock())));
        const ULONG merge = Create(TF_NOSAVE, MergeBlock(100, ids));
        ASSERT_NE(merge, 0u);
        ASSERT_TRUE(MonitorOf(ids[0])->WaitForPollsBegun(1));
        const com_ptr<CTask> mergeTask = m_global->Find(merge);
        const ULONGLONG took = MillisecondsOf([&] {
            if (shutdown)
                m_global->StopTasks();
            else
                EXPECT_EQ(mergeTask->Stop(), S_OK);
        });
        EXPECT_LT(took, kStopBoundMs) << "Stop waited for the merged get's time-out";
        int polls = 0;
        for (ULONG id : ids)
            polls += MonitorOf(id)->PollsBegun();
        EXPECT_EQ(polls, 1) << "merged tasks were polled after the stop";
    }
}
