// A client that ends a merge task from inside the callback of a task the merge polls:
// KelvoSrv.exe runs a merge task over a SOAP task (polling the loopback test server) whose
// invoke action calls a callback object in a third process, and the callback stops or deletes
// the merge task through the server. The merged task's action runs on the merge task's thread,
// and the call from the callback comes in on the server's main thread while that thread waits
// for the callback: neither may hang the server, and the merge task must end properly.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RealServerTest.h"
#include "ServerTestClient.h"
#include "SoapTestServer.h"
#include "actions/InvokeAction.h"
#include "actions/NotifyRegistration.h"
#include "actions/Recording.h"
#include "engine/Blocks.h"
#include "monitors/soap/SoapMonitorBlock.h"

using namespace KelvoTest;
using Kelvo::com_ptr;
using KelvoNotify::Mode;
using KelvoNotify::NotifyClass;

namespace
{
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

std::vector<BYTE> InvokeActionBlock(const CLSID& classId)
{
    std::vector<BYTE> block(Kelvo::kInvokeBlockSize, 0);
    Kelvo::WriteU32(block.data(), Kelvo::kOffVersion, Kelvo::kActionVersion);
    Kelvo::WriteU32(block.data(), Kelvo::kOffTypeWord, Kelvo::kInvokeTypeWord);
    Kelvo::WriteGuid(block.data(), Kelvo::kOffInvokeClassId, classId);
    return block;
}

class MergeCallback : public RealServerTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealServerTest::SetUp());
        ASSERT_TRUE(m_http.Running()) << "the loopback test server did not start";
        ASSERT_EQ(m_stopping.Result(), S_OK);
        ASSERT_EQ(m_deleting.Result(), S_OK);
        ASSERT_NO_FATAL_FAILURE(StartServer());
        WsdlOptions wsdl;
        wsdl.location = m_http.HttpUrl("/soap/merged");
        ASSERT_TRUE(m_http.Put("/wsdl/merged", MakeWsdl(wsdl)));
        ASSERT_TRUE(m_http.Put("/soap/merged", MakeAnswer({{"Status", "Ready"}})));
    }

    ULONG Create(ULONG flags, const std::vector<BYTE>& monitor, const std::vector<BYTE>& action)
    {
        ULONG id = 0;
        EXPECT_EQ(m_tasks->CreateTask(flags | TF_NOSAVE, static_cast<ULONG>(monitor.size()), monitor.data(),
                                      static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        return id;
    }

    // A stopped SOAP task that fires its callback when the server answers Ready, and a stopped
    // merge task over it; the callback is told the merge task's id.
    ULONG CreateMergeOverCallbackTask(const CLSID& callback)
    {
        Kelvo::SoapMonitorParams params;
        params.pollInterval = 200;
        params.texts[Kelvo::kSoapLocation] = m_http.HttpUrl("/wsdl/merged");
        params.texts[Kelvo::kSoapOperation] = "GetStatus";
        params.texts[Kelvo::kSoapExpected] = "Status=\"Ready\"";
        std::vector<BYTE> soap(Kelvo::SoapBlockSizeFor(params.version), 0);
        Kelvo::MonitorBlockHeader header;
        header.version = params.version;
        header.type = MONITOR_SOAP;
        header.Write(soap.data());
        EXPECT_TRUE(params.Write(soap.data(), static_cast<ULONG>(soap.size())));
        m_merged = Create(TF_NOSTART, soap, InvokeActionBlock(callback));

        std::vector<BYTE> merge(1044, 0);
        Kelvo::WriteU32(merge.data(), Kelvo::kOffVersion, Kelvo::kMonitorVersion);
        Kelvo::WriteU16(merge.data(), Kelvo::kOffType, MONITOR_TASKMERGE);
        Kelvo::WriteU32(merge.data(), 12, 100);
        Kelvo::WriteU32(merge.data(), 16, 1);
        Kelvo::WriteU32(merge.data(), 20, m_merged);
        const ULONG id = Create(TF_NOSTART, merge, InvokeActionBlock(callback));
        // The callback reads whom to end from the record directory.
        const std::wstring target = m_records.Path() + L"\\target";
        FILE* file = _wfopen(target.c_str(), L"wb");
        EXPECT_NE(file, nullptr);
        if (file)
        {
            std::fprintf(file, "%lu", static_cast<unsigned long>(id));
            std::fclose(file);
        }
        return id;
    }

    ULONG State(ULONG id)
    {
        com_ptr<IKelvoTaskInfoEx> task;
        ULONG state = 0xFFFFFFFF;
        if (SUCCEEDED(m_tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void())))
        {
            EXPECT_EQ(task->GetState(&state), S_OK);
        }
        return state;
    }

    HRESULT Start(ULONG id)
    {
        com_ptr<IKelvoTaskInfo> task;
        const HRESULT hr = m_tasks->GetTaskInfo(id, task.put());
        return FAILED(hr) ? hr : task->Start();
    }

    SoapTestServer m_http;
    ScratchDir m_records;
    NotifyClass m_stopping{Mode::StopOther, m_records.Path()};
    NotifyClass m_deleting{Mode::DeleteOther, m_records.Path()};
    ULONG m_merged = 0;
};
} // namespace

// Stop of the merge task from the merged task's callback returns at once; the merge task is
// stopped, starts again, and the merged task fires again through it.
TEST_F(MergeCallback, CallbackStopsTheMergeTaskThatPollsIt)
{
    const ULONG merge = CreateMergeOverCallbackTask(m_stopping.Clsid());
    ASSERT_NE(merge, 0u);
    ASSERT_EQ(Start(merge), S_OK);
    auto records = m_records.WaitForRecordings(1);
    ASSERT_EQ(records.size(), 1u) << "the callback never returned from its Stop of the merge task";
    EXPECT_EQ(records[0].Get(L"reentry"), L"00000000");
    EXPECT_EQ(records[0].Get(L"task"), std::to_wstring(m_merged));
    EXPECT_EQ(State(merge) & TS_STARTED, 0u);

    ASSERT_EQ(Start(merge), S_OK) << "the stopped merge worker blocks the next start";
    records = m_records.WaitForRecordings(2);
    ASSERT_EQ(records.size(), 2u) << "the restarted merge task did not poll the merged task";
    for (const auto& r : records)
        EXPECT_EQ(r.Get(L"reentry"), L"00000000");
    EXPECT_EQ(m_tasks->DeleteTask(merge), S_OK);
    EXPECT_EQ(m_tasks->DeleteTask(m_merged), S_OK);
}

// DeleteTask of the merge task from the merged task's callback returns at once: the merge task
// is gone, the merged one stays, and the server keeps answering and exits when idle.
TEST_F(MergeCallback, CallbackDeletesTheMergeTaskThatPollsIt)
{
    const ULONG merge = CreateMergeOverCallbackTask(m_deleting.Clsid());
    ASSERT_NE(merge, 0u);
    Kelvo::unique_handle process(ServerProcessOf(m_server.get()));
    ASSERT_TRUE(process);
    ASSERT_EQ(Start(merge), S_OK);
    const auto records = m_records.WaitForRecordings(1);
    ASSERT_EQ(records.size(), 1u) << "the callback never returned from its DeleteTask of the merge task";
    EXPECT_EQ(records[0].Get(L"reentry"), L"00000000");

    com_ptr<IKelvoTaskInfo> task;
    EXPECT_EQ(m_tasks->GetTaskInfo(merge, task.put()), kNotFound);
    EXPECT_EQ(m_tasks->GetTaskInfo(m_merged, task.put()), S_OK);
    task.reset();
    EXPECT_EQ(m_tasks->DeleteTask(m_merged), S_OK);

    // Nothing left holds the server: the deleted merge task let go of itself.
    m_tasks.reset();
    m_server.reset();
    EXPECT_TRUE(WaitForExit(process.get(), 60000)) << "the deleted merge task still holds the server";
}
