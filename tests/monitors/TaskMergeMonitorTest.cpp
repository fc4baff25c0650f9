// The task merge monitor: its two block layouts, and the polling of other tasks of a real
// global task manager on its own thread and schedule, also while the main thread deletes
// tasks holding the manager's lock.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/ServerCreationTable.h"
#include "taskmanager/GlobalTaskDirectory.h"
#include "engine/Blocks.h"
#include "engine/Task.h"
#include "engine/TestObjects.h"
#include "monitors/TaskMergeMonitor.h"
#include "support/RegistrySandbox.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
constexpr DWORD kWaitMs = 20000;

// Option bit of a probe's MonitorBlock: its Stop (which the main thread runs holding the task
// manager's lock during DeleteTask) announces itself and waits until some probe's poll has
// been opened.
constexpr ULONG kStopWaitsForOpen = 0x1;
// Option bit of a probe's MonitorBlock: its Poll is a get to a silent agent. It waits out a
// time-out unless the stop of whoever drives its session ends the wait first.
constexpr ULONG kPollWaitsForSilentAgent = 0x2;
constexpr DWORD kSilentAgentMs = 3000;

// Every hook call and the end of every probe monitor, in the order they happened.
class Journal
{
  public:
    enum Hook : char
    {
        Open = 'O',
        Poll = 'P',
        Close = 'C',
        Terminated = 'T',
        Destroyed = 'D',
    };
    struct Entry
    {
        ULONG task;
        Hook hook;
        ULONG phase;
        DWORD thread;
        PollSchedule schedule;
    };

    Journal()
        : stopEntered(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          opened(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    void Add(const Entry& entry)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_entries.push_back(entry);
        }
        m_changed.notify_all();
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
    }
    // Waits until at least `count` entries of the hook (of `task`, or of any task when 0).
    bool WaitForCount(Hook hook, size_t count, ULONG task = 0)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return CountLocked(hook, task) >= count; });
    }
    size_t Count(Hook hook, ULONG task = 0) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return CountLocked(hook, task);
    }

    unique_handle stopEntered;
    unique_handle opened;

  private:
    size_t CountLocked(Hook hook, ULONG task) const
    {
        return std::count_if(m_entries.begin(), m_entries.end(),
                             [&](const Entry& e) { return e.hook == hook && (task == 0 || e.task == task); });
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// A polling monitor to be merged: it journals its hooks and fires its task with the phase of
// every poll, as the polling monitors do when they evaluate.
class ProbeMonitor final : public TestMonitor
{
  public:
    ProbeMonitor(CTask* task, USHORT type, TestLog* log, Journal* journal) noexcept
        : TestMonitor(task, type, log), m_journal(journal)
    {
    }
    ~ProbeMonitor() override { Note(Journal::Destroyed); }

    bool Terminate() noexcept override
    {
        Note(Journal::Terminated);
        return true;
    }
    bool Stop() noexcept override
    {
        if (Options() & kStopWaitsForOpen)
        {
            ::SetEvent(m_journal->stopEntered.get());
            openedWhileStopping = ::WaitForSingleObject(m_journal->opened.get(), kWaitMs) == WAIT_OBJECT_0;
        }
        return TestMonitor::Stop();
    }
    bool OpenPoll(const PollSchedule* pSchedule) noexcept override
    {
        Note(Journal::Open, 0, *pSchedule);
        ::SetEvent(m_journal->opened.get());
        return true;
    }
    bool Poll(ULONG nPhase) noexcept override
    {
        Note(Journal::Poll, nPhase);
        if (Options() & kPollWaitsForSilentAgent)
        {
            if (::WaitForSingleObject(PollingStopEvent(), kSilentAgentMs) == WAIT_OBJECT_0)
                endedByStop.fetch_add(1);
            return false;
        }
        (void)FireData(nPhase);
        return true;
    }
    bool ClosePoll() noexcept override
    {
        Note(Journal::Close);
        return true;
    }

    bool openedWhileStopping = false;
    std::atomic<int> endedByStop{0};

  private:
    void Note(Journal::Hook hook, ULONG phase = 0, const PollSchedule& schedule = {}) noexcept
    {
        try
        {
            m_journal->Add({Task()->Id(), hook, phase, ::GetCurrentThreadId(), schedule});
        }
        catch (...)
        {
        }
    }

    Journal* const m_journal;
};

// The real merge monitor for type 6, probes for every other monitor type, the engine's test
// actions (which record OnData with the calling thread).
// The merged tasks are looked up in the global task manager, as in the server.
const GlobalTaskDirectory s_globalTasks;

class MergeFactory final : public TestFactory
{
  public:
    MergeFactory(TestLog* log, Journal* journal) noexcept : TestFactory(log), m_log(log), m_journal(journal) {}
    HRESULT CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        if (type == MONITOR_TASKMERGE)
            monitor.reset(new (std::nothrow) CTaskMergeMonitor(task, s_globalTasks));
        else
            monitor.reset(new (std::nothrow) ProbeMonitor(task, type, m_log, m_journal));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }

  private:
    TestLog* m_log;
    Journal* m_journal;
};

struct MergeLayout
{
    ULONG version;
    ULONG pollsPerCycle;
    ULONG cycleInterval;
    ULONG pollInterval;
};

// A merge block; `count` overrides the task count written (the ids written are `ids`).
std::vector<BYTE> MergeBlock(const MergeLayout& layout, const std::vector<ULONG>& ids, ULONG count = ~0u)
{
    const bool ex = layout.version == kMonitorVersionEx;
    const size_t shift = ex ? 40 : 0;
    std::vector<BYTE> block(ex ? kTaskMergeBlockSizeEx : kTaskMergeBlockSize);
    WriteU32(block.data(), kOffVersion, layout.version);
    WriteU16(block.data(), kOffType, MONITOR_TASKMERGE);
    if (ex)
    {
        WriteU32(block.data(), 44, layout.pollsPerCycle);
        WriteU32(block.data(), 48, layout.cycleInterval);
    }
    WriteU32(block.data(), shift + 12, layout.pollInterval);
    WriteU32(block.data(), shift + 16, count == ~0u ? static_cast<ULONG>(ids.size()) : count);
    for (size_t i = 0; i < ids.size() && i < kTaskMergeMaxTasks; ++i)
        WriteU32(block.data(), shift + 20 + 4 * i, ids[i]);
    return block;
}

std::vector<BYTE> BlockOf(CMonitor& monitor)
{
    ULONG size = 0;
    EXPECT_FALSE(monitor.GetBlock(nullptr, &size));
    std::vector<BYTE> block(size);
    EXPECT_TRUE(monitor.GetBlock(block.data(), &size));
    block.resize(size);
    return block;
}

class TaskMergeTest : public ::testing::Test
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
            m_global->StopTasks();
            m_global->ReleaseTasks();
        }
        m_global.reset();
        GlobalTaskManager::Release();
    }

    ULONG Create(ULONG flags, const std::vector<BYTE>& monitor)
    {
        const std::vector<BYTE> action = ActionBlock(ACTION_EXEC);
        ULONG id = 0;
        EXPECT_EQ(m_global->CreateTask(flags, static_cast<ULONG>(monitor.size()), monitor.data(),
                                       static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        return id;
    }
    // A stopped polling task for the merge monitor to drive.
    ULONG Probe(ULONG flags = TF_NOSAVE | TF_NOSTART, ULONG options = 0)
    {
        return Create(flags, MonitorBlock(MONITOR_SNMPAGENT, TestMonitorMode::Idle, 0, 1, 1, kMonitorVersion, 0,
                                          options));
    }
    DWORD WorkerOf(ULONG id)
    {
        const com_ptr<CTask> task = m_global->Find(id);
        return task && task->Monitor() ? task->Monitor()->ThreadId() : 0;
    }

    RegistrySandbox m_sandbox;
    TestLog m_log;
    Journal m_journal;
    MergeFactory m_factory{&m_log, &m_journal};
    com_ptr<CTaskManager> m_global;
};
} // namespace

// ---- Blocks ----

TEST(TaskMergeBlock, BothLayoutsRoundTripThroughTheCreationTable)
{
    std::vector<ULONG> full(kTaskMergeMaxTasks);
    for (ULONG i = 0; i < kTaskMergeMaxTasks; ++i)
        full[i] = 0x1000 + i;
    struct Case
    {
        const char* what;
        std::vector<BYTE> in;
        std::vector<BYTE> out; // empty: the same as in
    };
    std::vector<Case> cases = {
        {"short layout", MergeBlock({kMonitorVersion, 0, 0, 250}, {7, 3, 7}), {}},
        {"cycle layout, all 256 ids", MergeBlock({kMonitorVersionEx, 3, 60000, 1000}, full), {}},
        {"no ids", MergeBlock({kMonitorVersionEx, 4, 5000, 100}, {}), {}},
        {"poll interval raised", MergeBlock({kMonitorVersion, 0, 0, 50}, {9}),
         MergeBlock({kMonitorVersion, 0, 0, 100}, {9})},
    };
    // Reserved bytes and ids beyond the count are not read and come back as zeros.
    Case dirty{"reserved and unused bytes", MergeBlock({kMonitorVersionEx, 2, 700, 300}, {4, 5}), {}};
    dirty.out = dirty.in;
    std::fill(dirty.in.begin() + 12, dirty.in.begin() + 44, BYTE{0xAB});
    WriteU32(dirty.in.data(), 40 + 20 + 4 * 2, 77);
    cases.push_back(dirty);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE>& expected = c.out.empty() ? c.in : c.out;
        com_ptr<CTask> task;
        ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
        ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(c.in.size()), c.in.data()), S_OK);
        ASSERT_NE(dynamic_cast<CTaskMergeMonitor*>(task->Monitor()), nullptr);
        EXPECT_EQ(BlockOf(*task->Monitor()), expected);

        // Size negotiation: one byte short fails and names the size.
        std::vector<BYTE> buffer(expected.size());
        ULONG size = static_cast<ULONG>(expected.size()) - 1;
        EXPECT_FALSE(task->Monitor()->GetBlock(buffer.data(), &size));
        EXPECT_EQ(size, expected.size());
    }
}

TEST(TaskMergeBlock, MalformedBlocksAreRefusedAndChangeNothing)
{
    const std::vector<BYTE> good = MergeBlock({kMonitorVersionEx, 3, 900, 400}, {1, 2, 3});
    std::vector<BYTE> otherType = MergeBlock({kMonitorVersion, 0, 0, 100}, {1});
    WriteU16(otherType.data(), kOffType, MONITOR_SNMPAGENT);
    struct Case
    {
        const char* what;
        std::vector<BYTE> block;
        ULONG size;
    };
    const Case cases[] = {
        {"header only", MergeBlock({kMonitorVersion, 0, 0, 100}, {1}), kMonitorHeaderSize - 1},
        {"short layout one byte short", MergeBlock({kMonitorVersion, 0, 0, 100}, {1}), kTaskMergeBlockSize - 1},
        {"cycle layout one byte short", MergeBlock({kMonitorVersionEx, 2, 1, 100}, {1}), kTaskMergeBlockSizeEx - 1},
        {"cycle version at the short size", MergeBlock({kMonitorVersionEx, 2, 1, 100}, {1}), kTaskMergeBlockSize},
        {"another type", otherType, kTaskMergeBlockSize},
        {"count beyond the id array", MergeBlock({kMonitorVersionEx, 2, 1, 100}, {1}, kTaskMergeMaxTasks + 1),
         kTaskMergeBlockSizeEx},
        {"count with the top bit set", MergeBlock({kMonitorVersion, 0, 0, 100}, {1}, 0x80000001), kTaskMergeBlockSize},
    };

    CTaskMergeMonitor monitor(nullptr, s_globalTasks);
    ASSERT_TRUE(monitor.SetBlock(good.data(), static_cast<ULONG>(good.size())));
    EXPECT_FALSE(monitor.SetBlock(nullptr, kTaskMergeBlockSizeEx));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(monitor.SetBlock(c.block.data(), c.size));
        EXPECT_EQ(BlockOf(monitor), good);
    }
}

// The version is kept even when it is refused, as every monitor's header parsing keeps it;
// nothing else of the block is taken.
TEST(TaskMergeBlock, RefusedVersionIsKeptAndNothingElseChanges)
{
    for (const ULONG from : {kMonitorVersion, kMonitorVersionEx})
    {
        SCOPED_TRACE(from);
        com_ptr<CTask> task;
        ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
        const std::vector<BYTE> good = MergeBlock({from, 3, 900, 400}, {1, 2, 3});
        ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(good.size()), good.data()), S_OK);
        std::vector<BYTE> refused = MergeBlock({kMonitorVersionEx, 5, 50, 700}, {8});
        WriteU32(refused.data(), kOffVersion, 0xFFFF);
        WriteU16(refused.data(), kOffSubtype, 4);
        EXPECT_EQ(task->SetMonitor(static_cast<ULONG>(refused.size()), refused.data()), E_FAIL);

        ULONG version = 0;
        ULONG typeWord = 0;
        ASSERT_EQ(task->GetMonitorProperty(1, &version), S_OK);
        ASSERT_EQ(task->GetMonitorProperty(2, &typeWord), S_OK);
        EXPECT_EQ(version, 0xFFFFu);
        EXPECT_EQ(typeWord, static_cast<ULONG>(MONITOR_TASKMERGE) << 16);
        // The parameters are those of the accepted block, in the layout of the kept version.
        const std::vector<BYTE> block = BlockOf(*task->Monitor());
        ASSERT_EQ(block.size(), kTaskMergeBlockSize);
        EXPECT_EQ(ReadU32(block.data(), 12), 400u);
        EXPECT_EQ(ReadU32(block.data(), 16), 3u);
        EXPECT_EQ(ReadU32(block.data(), 28), 3u);
    }
}

// ---- Polling the merged tasks ----

TEST_F(TaskMergeTest, MergedMonitorsArePolledInStepInIdOrderOnTheMergeThread)
{
    struct Case
    {
        const char* what;
        MergeLayout layout;
        PollSchedule expectedTiming; // task id filled in below
        std::vector<ULONG> phases;   // one cycle
    };
    const Case cases[] = {
        {"short layout, poll interval 50", {kMonitorVersion, 7, 7, 50}, {0, 0, 0, 100}, {0}},
        {"four polls a cycle", {kMonitorVersionEx, 4, 30, 100}, {0, 4, 30, 100}, {1, 0, 0, 2}},
        {"three polls a cycle", {kMonitorVersionEx, 3, 10, 120}, {0, 3, 10, 120}, {1, 0, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_journal.Clear();
        m_log.Update([](TestLog& l) { l.data.clear(); });
        const ULONG first = Probe();
        const ULONG second = Probe();
        // Named out of order, one twice, and one id of no task.
        const ULONG merge = Create(TF_NOSAVE, MergeBlock(c.layout, {second, 0xFFFFF00, first, second}));
        ASSERT_NE(merge, 0u);
        const DWORD worker = WorkerOf(merge);
        ASSERT_NE(worker, 0u);

        const size_t ticks = 2 * c.phases.size() + 2;
        ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, 2 * ticks));
        ASSERT_EQ(m_global->DeleteTask(merge), S_OK);

        const std::vector<Journal::Entry> entries = m_journal.Entries();
        ASSERT_GE(entries.size(), 4 + 2 * ticks);
        PollSchedule expected = c.expectedTiming;
        expected.ulTaskID = merge;
        size_t at = 0;
        for (const ULONG id : {first, second})
        {
            EXPECT_EQ(entries[at].task, id);
            EXPECT_EQ(entries[at].hook, Journal::Open);
            EXPECT_EQ(std::memcmp(&entries[at].schedule, &expected, sizeof(expected)), 0);
            ++at;
        }
        size_t polls = 0;
        for (; at < entries.size() && entries[at].hook == Journal::Poll; ++at, ++polls)
        {
            const ULONG id = polls % 2 == 0 ? first : second;
            EXPECT_EQ(entries[at].task, id) << "poll " << polls;
            EXPECT_EQ(entries[at].phase, c.phases[(polls / 2) % c.phases.size()]) << "poll " << polls;
        }
        EXPECT_EQ(polls % 2, 0u) << "both monitors are polled in every tick";
        ASSERT_EQ(entries.size(), at + 2);
        EXPECT_EQ(entries[at].task, first);
        EXPECT_EQ(entries[at].hook, Journal::Close);
        EXPECT_EQ(entries[at + 1].task, second);
        EXPECT_EQ(entries[at + 1].hook, Journal::Close);
        for (const Journal::Entry& e : entries)
            EXPECT_EQ(e.thread, worker);

        // Only the merged monitors fired, once a poll, on the merge monitor's thread.
        const std::vector<TestLog::Call> data = m_log.With([](TestLog& l) { return l.data; });
        EXPECT_EQ(data.size(), polls);
        for (const TestLog::Call& call : data)
            EXPECT_EQ(call.threadId, worker);

        EXPECT_EQ(m_global->DeleteTask(first), S_OK);
        EXPECT_EQ(m_global->DeleteTask(second), S_OK);
    }
}

// A second Start that reaches the running merge monitor (SetState cleared TS_STARTED) is
// refused, and the one worker goes on polling.
TEST_F(TaskMergeTest, SecondStartOfARunningMergeIsRefused)
{
    const ULONG probe = Probe();
    const ULONG merge = Create(TF_NOSAVE, MergeBlock({kMonitorVersion, 0, 0, 100}, {probe}));
    ASSERT_NE(merge, 0u);
    const com_ptr<CTask> task = m_global->Find(merge);
    const DWORD worker = WorkerOf(merge);
    ASSERT_NE(worker, 0u);
    ASSERT_EQ(task->SetState(task->State() & ~TS_STARTED), S_OK);
    EXPECT_EQ(task->Start(), E_FAIL);
    ASSERT_EQ(task->SetState(task->State() | TS_STARTED), S_OK);
    EXPECT_EQ(WorkerOf(merge), worker);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, 2, probe));
    EXPECT_EQ(m_journal.Count(Journal::Open, probe), 1u);
    for (const Journal::Entry& e : m_journal.Entries())
        EXPECT_EQ(e.thread, worker);
    EXPECT_EQ(m_global->DeleteTask(merge), S_OK);
}

TEST_F(TaskMergeTest, WithNothingToMergeTheWorkerEndsAtOnceAfterAStartThatSucceeded)
{
    const ULONG other = Create(TF_NOSAVE | TF_NOSTART, MergeBlock({kMonitorVersion, 0, 0, 100}, {1}));
    ASSERT_NE(other, 0u);
    const ULONG next = m_global->LastTaskID() + 1;
    struct Case
    {
        const char* what;
        std::vector<ULONG> ids;
    };
    const Case cases[] = {
        {"ids of no task", {0xFFFF01, 0}},
        {"no ids", {}},
        // Merge tasks, this one too, are never merged.
        {"only merge tasks", {other, next + 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_log.Update([](TestLog& l) { l.statuses.clear(); });
        const ULONG merge =
            Create(TF_NOSAVE | TF_NOTIFYEND, MergeBlock({kMonitorVersionEx, 2, 100, 100}, c.ids));
        ASSERT_NE(merge, 0u);
        EXPECT_TRUE(m_global->Find(merge)->State() & TS_STARTED);
        EXPECT_TRUE(m_log.WaitFor([](TestLog& l) { return !l.statuses.empty(); }));
        EXPECT_EQ(m_log.With([](TestLog& l) { return l.statuses.size() == 1 && l.statuses[0].value == 0x20000; }),
                  true);
        EXPECT_EQ(m_global->DeleteTask(merge), S_OK);
    }
    EXPECT_TRUE(m_journal.Entries().empty());
}

TEST_F(TaskMergeTest, ADeletedMergedTaskIsPolledUntilTheMergeStopsAndEndsOnTheMergeThread)
{
    const ULONG gone = Probe();
    const ULONG kept = Probe();
    const ULONG merge = Create(TF_NOSAVE, MergeBlock({kMonitorVersion, 0, 0, 100}, {gone, kept}));
    ASSERT_NE(merge, 0u);
    const DWORD worker = WorkerOf(merge);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, 2, gone));

    // The main thread deletes it while the merge monitor polls it.
    EXPECT_EQ(m_global->DeleteTask(gone), S_OK);
    EXPECT_FALSE(m_global->Find(gone));
    // A delete that meets the merge thread inside the task's action leaves the termination to
    // that thread, once the action has returned.
    EXPECT_TRUE(m_journal.WaitForCount(Journal::Terminated, 1, gone));
    EXPECT_EQ(m_journal.Count(Journal::Terminated, gone), 1u);
    const size_t polled = m_journal.Count(Journal::Poll, gone);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, polled + 2, gone));
    EXPECT_EQ(m_journal.Count(Journal::Destroyed, gone), 0u);

    // Deleting the merge task stops it under the manager's lock.
    EXPECT_EQ(m_global->DeleteTask(merge), S_OK);
    const std::vector<Journal::Entry> entries = m_journal.Entries();
    const auto closed = std::find_if(entries.begin(), entries.end(), [&](const Journal::Entry& e) {
        return e.task == gone && e.hook == Journal::Close;
    });
    const auto destroyed = std::find_if(entries.begin(), entries.end(), [&](const Journal::Entry& e) {
        return e.task == gone && e.hook == Journal::Destroyed;
    });
    ASSERT_NE(closed, entries.end());
    ASSERT_NE(destroyed, entries.end());
    EXPECT_LT(closed - entries.begin(), destroyed - entries.begin());
    EXPECT_EQ(destroyed->thread, worker);
    // The other merged task is closed and lives on in the table.
    EXPECT_EQ(m_journal.Count(Journal::Close, kept), 1u);
    EXPECT_EQ(m_journal.Count(Journal::Destroyed, kept), 0u);
    EXPECT_TRUE(m_global->Find(kept));
}

TEST_F(TaskMergeTest, TheLookupDoesNotWaitWhileTheMainThreadHoldsTheManagersLock)
{
    // `blocker` runs on its own; its Stop, which DeleteTask calls holding the manager's lock,
    // waits until the merge monitor has looked its tasks up and opened their polls. A lookup
    // that needed the lock could only finish after DeleteTask, and the wait would time out.
    const ULONG blocker = Probe(TF_NOSAVE, kStopWaitsForOpen);
    const ULONG merged = Probe();
    const ULONG merge = Create(TF_NOSAVE | TF_NOSTART, MergeBlock({kMonitorVersion, 0, 0, 100}, {merged}));
    ASSERT_NE(merge, 0u);
    com_ptr<CTask> blockerTask = m_global->Find(blocker);
    com_ptr<CTask> mergeTask = m_global->Find(merge);
    ASSERT_TRUE(blockerTask && mergeTask);

    HRESULT started = E_PENDING;
    std::thread starter([&] {
        if (::WaitForSingleObject(m_journal.stopEntered.get(), kWaitMs) == WAIT_OBJECT_0)
            started = mergeTask->Start();
    });
    EXPECT_EQ(m_global->DeleteTask(blocker), S_OK);
    starter.join();
    EXPECT_EQ(started, S_OK);
    EXPECT_TRUE(static_cast<ProbeMonitor*>(blockerTask->Monitor())->openedWhileStopping);
    EXPECT_EQ(m_journal.Count(Journal::Open, merged), 1u);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, 1, merged));
    EXPECT_EQ(mergeTask->Stop(), S_OK);
    EXPECT_EQ(m_journal.Count(Journal::Close, merged), 1u);
}

// A merged task that is also started on its own: its hooks run for one owner at a time. The
// merge monitor drives it first while its own worker idles; when the merge stops, the own
// worker takes over; the merge, started again, skips it (and goes on polling the other) until
// the own worker has stopped, and then claims it at its next tick.
TEST_F(TaskMergeTest, AMergedTaskStartedOnItsOwnIsPolledByOneThreadAtATime)
{
    const ULONG shared = Create(TF_NOSAVE | TF_NOSTART,
                                MonitorBlock(MONITOR_SNMPAGENT, TestMonitorMode::Polling, 0, 1, 20));
    const ULONG other = Probe();
    const std::vector<BYTE> mergeBlock = MergeBlock({kMonitorVersion, 0, 0, 100}, {shared, other});
    const ULONG merge = Create(TF_NOSAVE, mergeBlock);
    ASSERT_NE(merge, 0u);
    const com_ptr<CTask> mergeTask = m_global->Find(merge);
    const com_ptr<CTask> sharedTask = m_global->Find(shared);
    ASSERT_TRUE(mergeTask && sharedTask);
    const DWORD mergeWorker = WorkerOf(merge);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, 2, shared));

    // Started on its own while merged: the merge monitor keeps it; its own worker idles.
    ASSERT_EQ(sharedTask->Start(), S_OK);
    const DWORD ownWorker = WorkerOf(shared);
    ASSERT_NE(ownWorker, 0u);
    const size_t polled = m_journal.Count(Journal::Poll, shared);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, polled + 3, shared));

    // The merge stops: the own worker opens its session.
    ASSERT_EQ(mergeTask->Stop(), S_OK);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Open, 2, shared));
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, m_journal.Count(Journal::Poll, shared) + 3, shared));

    // The merge starts again: it polls the other task and leaves the shared one alone.
    ASSERT_EQ(mergeTask->Start(), S_OK);
    const DWORD mergeWorker2 = WorkerOf(merge);
    const size_t otherPolled = m_journal.Count(Journal::Poll, other);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, otherPolled + 3, other));
    EXPECT_EQ(m_journal.Count(Journal::Open, shared), 2u);

    // The own worker stops: the merge claims it at its next tick.
    ASSERT_EQ(sharedTask->Stop(), S_OK);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Open, 3, shared));
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, m_journal.Count(Journal::Poll, shared) + 2, shared));
    ASSERT_EQ(mergeTask->Stop(), S_OK);

    // Sessions of the shared monitor never overlap, and each runs on one thread: the first
    // merge's, the own worker's, then the second merge's.
    std::vector<DWORD> sessions;
    DWORD open = 0;
    for (const Journal::Entry& e : m_journal.Entries())
    {
        if (e.task != shared)
            continue;
        switch (e.hook)
        {
        case Journal::Open:
            EXPECT_EQ(open, 0u) << "a session opened inside another";
            open = e.thread;
            sessions.push_back(e.thread);
            break;
        case Journal::Poll:
            EXPECT_EQ(e.thread, open) << "a poll outside its session's thread";
            break;
        case Journal::Close:
            EXPECT_EQ(e.thread, open) << "a close outside its session's thread";
            open = 0;
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(sessions, (std::vector<DWORD>{mergeWorker, ownWorker, mergeWorker2}));
}

// Stop of a merge task whose merged monitors all wait for silent agents: the merged poll in
// flight ends with the merge task's stop, and the rest of the sweep is not polled, so Stop
// does not wait for every silent agent in turn. Every opened session is still closed.
TEST_F(TaskMergeTest, StopEndsTheMergedPollInFlightAndTheRestOfTheSweep)
{
    std::vector<ULONG> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(Create(TF_NOSAVE | TF_NOSTART, MonitorBlock(MONITOR_SNMPAGENT, TestMonitorMode::Polling, 0, 1, 20,
                                                                  kMonitorVersion, 0, kPollWaitsForSilentAgent)));
    const ULONG merge = Create(TF_NOSAVE, MergeBlock({kMonitorVersion, 0, 0, 100}, ids));
    ASSERT_NE(merge, 0u);
    const com_ptr<CTask> mergeTask = m_global->Find(merge);
    ASSERT_TRUE(mergeTask);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, 1));
    ASSERT_EQ(mergeTask->Stop(), S_OK);

    EXPECT_EQ(m_journal.Count(Journal::Poll), 1u) << "merged monitors were polled after the stop";
    int endedByStop = 0;
    for (ULONG id : ids)
    {
        const com_ptr<CTask> task = m_global->Find(id);
        ASSERT_TRUE(task);
        endedByStop += dynamic_cast<ProbeMonitor&>(*task->Monitor()).endedByStop.load();
    }
    EXPECT_EQ(endedByStop, 1) << "the poll in flight waited out its time-out";
    EXPECT_EQ(m_journal.Count(Journal::Close), ids.size());

    // A merged monitor's waits watch its own stop again once the merge has let go.
    m_journal.Clear();
    const com_ptr<CTask> alone = m_global->Find(ids[0]);
    ProbeMonitor& probe = dynamic_cast<ProbeMonitor&>(*alone->Monitor());
    const int before = probe.endedByStop.load();
    ASSERT_EQ(alone->Start(), S_OK);
    ASSERT_TRUE(m_journal.WaitForCount(Journal::Poll, 1, ids[0]));
    ASSERT_EQ(alone->Stop(), S_OK);
    EXPECT_EQ(probe.endedByStop.load(), before + 1);
}
