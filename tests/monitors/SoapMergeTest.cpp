// SOAP monitors merged into a task merge monitor, against the loopback test server: a merged
// poll that waits on a silent server ends when the merge task stops, and a SOAP task that was
// started and stopped on its own polls again when a merge task drives it.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SoapTestServer.h"
#include "engine/Blocks.h"
#include "engine/Task.h"
#include "engine/TaskDirectory.h"
#include "engine/TestObjects.h"
#include "monitors/TaskMergeMonitor.h"
#include "monitors/soap/SOAPMonitor.h"
#include "monitors/soap/SoapMonitorBlock.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
constexpr DWORD kWaitMs = 20000;
// Far below the receive time-out (10 s) a silent server makes a poll wait.
constexpr ULONGLONG kStopBoundMs = 3000;

// The tasks of the test by id, as the global task manager would find them.
class TestDirectory final : public ITaskDirectory
{
  public:
    void Add(const com_ptr<CTask>& task) { m_tasks[task->Id()] = task; }
    HRESULT FindTasks(std::span<const ULONG> ids, std::vector<com_ptr<CTask>>& tasks) const noexcept override
    {
        tasks.clear();
        for (const auto& entry : m_tasks)
        {
            if (std::find(ids.begin(), ids.end(), entry.first) != ids.end())
                tasks.push_back(entry.second);
        }
        return S_OK;
    }

  private:
    std::map<ULONG, com_ptr<CTask>> m_tasks;
};

// The real merge and SOAP monitors (with the transfer's own time-outs), recording actions.
class MergeSoapFactory final : public TestFactory
{
  public:
    MergeSoapFactory(TestLog* log, const ITaskDirectory& tasks) noexcept : TestFactory(log), m_tasks(tasks) {}
    HRESULT CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        if (type == MONITOR_TASKMERGE)
            monitor.reset(new (std::nothrow) CTaskMergeMonitor(task, m_tasks));
        else if (type == MONITOR_SOAP)
            monitor.reset(new (std::nothrow) CSOAPMonitor(task));
        else
            return TestFactory::CreateMonitor(type, task, monitor);
        return monitor ? S_OK : E_OUTOFMEMORY;
    }

  private:
    const ITaskDirectory& m_tasks;
};

size_t CountPosts(const std::vector<std::string>& log)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("POST /soap/status ", 0) == 0;
    }));
}

class SoapMergeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running()) << "the loopback test server did not start";
        WsdlOptions o;
        o.location = m_server.HttpUrl("/soap/status");
        ASSERT_TRUE(m_server.Put("/wsdl", MakeWsdl(o)));
    }
    void TearDown() override
    {
        for (com_ptr<CTask>& task : m_all)
            (void)task->Stop();
    }

    com_ptr<CTask> Make(ULONG id, const std::vector<BYTE>& monitor, ULONG flags)
    {
        com_ptr<CTask> task = MakeTask(&m_factory);
        if (!task)
            return {};
        task->SetId(id);
        const std::vector<BYTE> action = ActionBlock(ACTION_EXEC);
        EXPECT_EQ(task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data()), S_OK);
        EXPECT_EQ(task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
        task->StoreFlags(flags | TF_NOSAVE);
        m_directory.Add(task);
        m_all.push_back(task);
        return task;
    }
    // A SOAP task (not started) polling the test server every 100 ms.
    com_ptr<CTask> SoapTask(ULONG id)
    {
        std::vector<BYTE> block(kSoapBlockSize, 0);
        WriteU32(block.data(), kOffVersion, kMonitorVersion);
        WriteU16(block.data(), kOffType, MONITOR_SOAP);
        WriteU32(block.data(), kSoapOffPollInterval, 100);
        const auto text = [&](size_t field, const std::string& t) {
            std::memcpy(block.data() + kSoapTextFields[field].offset, t.data(), t.size());
        };
        text(kSoapLocation, m_server.HttpUrl("/wsdl"));
        text(kSoapOperation, "GetStatus");
        return Make(id, block, TF_NOSTART);
    }
    com_ptr<CTask> MergeTask(ULONG id, const std::vector<ULONG>& ids)
    {
        std::vector<BYTE> block(kTaskMergeBlockSize, 0);
        WriteU32(block.data(), kOffVersion, kMonitorVersion);
        WriteU16(block.data(), kOffType, MONITOR_TASKMERGE);
        WriteU32(block.data(), 12, 100);
        WriteU32(block.data(), 16, static_cast<ULONG>(ids.size()));
        for (size_t i = 0; i < ids.size(); ++i)
            WriteU32(block.data(), 20 + 4 * i, ids[i]);
        return Make(id, block, 0);
    }
    bool WaitForPosts(size_t count)
    {
        const ULONGLONG start = ::GetTickCount64();
        while (::GetTickCount64() - start < kWaitMs)
        {
            if (CountPosts(m_server.Log()) >= count)
                return true;
            ::Sleep(20);
        }
        return false;
    }

    unique_couninitialize m_com;
    SoapTestServer m_server;
    TestLog m_log;
    TestDirectory m_directory;
    MergeSoapFactory m_factory{&m_log, m_directory};
    std::vector<com_ptr<CTask>> m_all;
};

// Two merged SOAP monitors against a server that never answers: Stop of the merge task ends
// the merged poll that waits for it, and the other one is not polled.
TEST_F(SoapMergeTest, StopOfTheMergeEndsAMergedPollThatWaitsOnTheServer)
{
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}}), "silent"));
    ASSERT_TRUE(SoapTask(11));
    ASSERT_TRUE(SoapTask(12));
    com_ptr<CTask> merge = MergeTask(20, {11, 12});
    ASSERT_TRUE(merge);
    ASSERT_EQ(merge->Start(), S_OK);
    ASSERT_TRUE(WaitForPosts(1));
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(merge->Stop(), S_OK);
    EXPECT_LT(::GetTickCount64() - start, kStopBoundMs) << "Stop waited on the network for the merged poll";
    EXPECT_EQ(CountPosts(m_server.Log()), 1u) << "the sweep went on after the stop";
}

// A SOAP task that was started and stopped on its own polls when merged afterwards.
TEST_F(SoapMergeTest, ATaskStoppedOnItsOwnPollsWhenMerged)
{
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}})));
    com_ptr<CTask> soap = SoapTask(11);
    ASSERT_TRUE(soap);
    ASSERT_EQ(soap->Start(), S_OK);
    ASSERT_TRUE(WaitForPosts(1));
    ASSERT_EQ(soap->Stop(), S_OK);
    const size_t before = CountPosts(m_server.Log());

    com_ptr<CTask> merge = MergeTask(20, {11});
    ASSERT_TRUE(merge);
    ASSERT_EQ(merge->Start(), S_OK);
    EXPECT_TRUE(WaitForPosts(before + 3)) << "the merged poll never sent its request";
    EXPECT_EQ(merge->Stop(), S_OK);
}
} // namespace
