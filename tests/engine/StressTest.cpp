// Client calls on the main thread against a monitor that fires continuously on its worker
// thread: no crash, no torn data buffer or block, and the monitor keeps firing throughout.
// Bounded by a fixed number of client rounds.
#include <gtest/gtest.h>

#include "TestObjects.h"
#include "engine/Task.h"

using namespace Kelvo;
using namespace KelvoTest;

TEST(Stress, ClientCallsAgainstFiringMonitor)
{
    constexpr ULONG kRounds = 5000;
    constexpr ULONG kReadsPerRound = 4;
    TestLog log;
    TestFactory factory(&log);
    com_ptr<CTask> task = MakeTask(&factory);
    const std::vector<BYTE> firing = MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Firing);
    ASSERT_EQ(S_OK, task->SetMonitor(static_cast<ULONG>(firing.size()), firing.data()));
    ASSERT_EQ(S_OK, task->SetAction(kTestActionSize, ActionBlock(ACTION_EXEC).data()));
    task->SetId(1);
    task->StoreFlags(TF_NOSAVE);
    ASSERT_EQ(S_OK, task->Start());
    ASSERT_TRUE(log.WaitFor([](TestLog& l) { return l.fires >= 10; }));

    ULONG torn = 0;
    ULONG reads = 0;
    for (ULONG round = 0; round < kRounds; ++round)
    {
        // Writes of every kind the client has.
        const std::vector<BYTE> pattern = PatternFor(round * 7 + 3);
        ASSERT_EQ(S_OK, task->SetData(static_cast<ULONG>(pattern.size()), pattern.data()));
        const std::vector<BYTE> block =
            MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Firing, round, round, round, 0x10000, 0, round);
        ASSERT_EQ(S_OK, task->SetMonitor(static_cast<ULONG>(block.size()), block.data()));
        ASSERT_EQ(S_OK, task->SetMonitorProperty(3, round));
        ASSERT_EQ(S_OK, task->SetMonitorProperty(4, round));
        ASSERT_EQ(S_OK, task->SetActionProperty(3, round));
        ASSERT_EQ(S_OK, task->SetFlags(TF_NOSAVE | ((round & 1) ? TF_NOTIFYEND : 0)));
        const std::vector<BYTE> action = ActionBlock(ACTION_EXEC, GUID_NULL, GUID_NULL, 0, round);
        ASSERT_EQ(S_OK, task->SetAction(static_cast<ULONG>(action.size()), action.data()));

        // Reads: the data buffer is always one whole pattern, whoever wrote it last.
        for (ULONG r = 0; r < kReadsPerRound; ++r)
        {
            std::vector<BYTE> data(kMaxPatternSize);
            ULONG size = kMaxPatternSize;
            ASSERT_EQ(S_OK, task->GetData(size, data.data(), &size));
            ++reads;
            if (!IsPattern(data.data(), size))
                ++torn;
        }
        ULONG value = 0;
        ASSERT_EQ(S_OK, task->GetMonitorProperty(4, &value));
        BYTE monitor[kTestMonitorSize];
        ULONG size = sizeof(monitor);
        ASSERT_EQ(S_OK, task->GetMonitor(size, monitor, &size));
        // The parameter area is written as a unit under the monitor's lock.
        const ULONG n = ReadU32(monitor, 16);
        EXPECT_EQ(n, ReadU32(monitor, 20));
        EXPECT_EQ(n, ReadU32(monitor, 24));
    }
    EXPECT_EQ(0u, torn) << "of " << reads << " reads";

    // Still firing after all of it.
    const ULONG fires = log.With([](TestLog& l) { return l.fires; });
    ASSERT_TRUE(log.WaitFor([&](TestLog& l) { return l.fires >= fires + 10; }));
    ASSERT_EQ(S_OK, task->Stop());
    log.With([](TestLog& l) {
        EXPECT_EQ(1, l.runsStarted);
        EXPECT_EQ(1, l.runsEnded);
        EXPECT_EQ(l.fires, l.data.size());
    });
}
