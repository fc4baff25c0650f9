// A client that ends its own task from inside that task's callback: KelvoSrv.exe runs a
// message monitor whose invoke action calls a callback object in a third process, and the
// callback stops the task through the task pointer it is given (the call comes back on the
// monitor's own thread) or deletes it through the server object (the call comes in on the
// server's main thread while the monitor's thread waits for the callback). Neither may hang
// the server, and the task must end properly in both cases.
#include "RealServerTest.h"
#include "ServerTestClient.h"
#include "TestBlocks.h"

#include "actions/InvokeAction.h"
#include "actions/NotifyRegistration.h"
#include "actions/Recording.h"
#include "engine/Blocks.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Kelvo::com_ptr;
using namespace KelvoTest;
using KelvoNotify::Mode;
using KelvoNotify::NotifyClass;

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

std::vector<BYTE> InvokeActionBlock(const CLSID& classId)
{
    std::vector<BYTE> block(Kelvo::kInvokeBlockSize, 0);
    Kelvo::WriteU32(block.data(), Kelvo::kOffVersion, Kelvo::kActionVersion);
    Kelvo::WriteU32(block.data(), Kelvo::kOffTypeWord, Kelvo::kInvokeTypeWord);
    Kelvo::WriteGuid(block.data(), Kelvo::kOffInvokeClassId, classId);
    return block;
}

class CallbackReentry : public RealServerTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealServerTest::SetUp());
        ASSERT_EQ(m_stopping.Result(), S_OK);
        ASSERT_EQ(m_deleting.Result(), S_OK);
        ASSERT_NO_FATAL_FAILURE(StartServerProcess());
    }

    // A started, saved task: a message monitor on a message of this process's own and the
    // invoke action calling the given callback class.
    ULONG CreateCallbackTask(const CLSID& callback, const wchar_t* tag)
    {
        const std::wstring name =
            std::wstring(L"KelvoTest.Reentry.") + tag + L"." + std::to_wstring(::GetCurrentProcessId());
        m_message = ::RegisterWindowMessageW(name.c_str());
        const auto monitor = MessageMonitorBlock(m_message);
        const auto action = InvokeActionBlock(callback);
        ULONG id = 0;
        EXPECT_EQ(m_tasks->CreateTask(TF_NOTIFYEND, static_cast<ULONG>(monitor.size()), monitor.data(),
                                      static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        return id;
    }

    bool Fire() { return ::PostMessageW(m_window, m_message, 0, 0) != FALSE; }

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

    static bool EntryStored(ULONG id)
    {
        wchar_t path[64];
        swprintf(path, 64, L"Software\\Ulmera\\Tasks\\%08lX", static_cast<unsigned long>(id));
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(key);
        return true;
    }

    ScratchDir m_records;
    NotifyClass m_stopping{Mode::StopTask, m_records.Path()};
    NotifyClass m_deleting{Mode::DeleteTask, m_records.Path()};
    UINT m_message = 0;
};
} // namespace

// Stop from the callback arrives on the monitor's own thread, which must not wait for itself.
// The task is stopped, the thread ends when the callback has returned, and the task starts
// and fires again; deleting it afterwards does not hang the server either.
TEST_F(CallbackReentry, CallbackStopsItsOwnTaskOnTheMonitorsThread)
{
    const ULONG id = CreateCallbackTask(m_stopping.Clsid(), L"stop");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(Fire());
    // The event's call, then the end notice of the thread that ended after it.
    auto records = m_records.WaitForRecordings(2);
    ASSERT_EQ(records.size(), 2u) << "the callback never returned from its Stop, or the thread did not end";
    const auto calls = [&](const wchar_t* method) {
        std::vector<Recording> found;
        for (const auto& r : records)
            if (r.Get(L"method") == method)
                found.push_back(r);
        return found;
    };
    ASSERT_EQ(calls(L"NotifyData").size(), 1u);
    EXPECT_EQ(calls(L"NotifyData")[0].Get(L"reentry"), L"00000000");
    EXPECT_EQ(calls(L"NotifyData")[0].Get(L"readTaskId"), std::to_wstring(id));
    ASSERT_EQ(calls(L"NotifyStatus").size(), 1u);
    EXPECT_EQ(calls(L"NotifyStatus")[0].Get(L"value"), std::to_wstring(Kelvo::kStatusMonitorEnded));
    EXPECT_EQ(State(id) & TS_STARTED, 0u);

    com_ptr<IKelvoTaskInfo> task;
    ASSERT_EQ(m_tasks->GetTaskInfo(id, task.put()), S_OK);
    ASSERT_EQ(task->Start(), S_OK) << "the self-stopped thread blocks the next start";
    task.reset();
    ASSERT_TRUE(Fire());
    records = m_records.WaitForRecordings(4);
    ASSERT_EQ(records.size(), 4u) << "the restarted task did not fire and stop itself again";
    ASSERT_EQ(calls(L"NotifyData").size(), 2u);
    for (const auto& r : calls(L"NotifyData"))
        EXPECT_EQ(r.Get(L"reentry"), L"00000000");

    EXPECT_EQ(m_tasks->DeleteTask(id), S_OK);
    EXPECT_EQ(m_tasks->GetTaskInfo(id, task.put()), kNotFound);
}

// DeleteTask from the callback arrives on the server's main thread while the monitor's thread
// waits for the callback. It returns at once, the task is gone from the table and the store,
// the server keeps answering, and the task ends when its action returns: with nothing left,
// the server exits on its own after its clients have gone.
TEST_F(CallbackReentry, CallbackDeletesItsOwnTaskThroughTheServer)
{
    const ULONG id = CreateCallbackTask(m_deleting.Clsid(), L"delete");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(EntryStored(id));
    ASSERT_TRUE(Fire());
    const auto records = m_records.WaitForRecordings(1);
    ASSERT_EQ(records.size(), 1u) << "the callback never returned from its DeleteTask";
    EXPECT_EQ(records[0].Get(L"reentry"), L"00000000");

    com_ptr<IKelvoTaskInfo> task;
    EXPECT_EQ(m_tasks->GetTaskInfo(id, task.put()), kNotFound);
    EXPECT_FALSE(EntryStored(id));
    ULONG ids[4] = {};
    ULONG count = 99;
    EXPECT_EQ(m_tasks->EnumTasks(0, nullptr, 4, ids, &count), S_OK);
    EXPECT_EQ(count, 0u);

    // The deleted task let go of itself: no task and no client keep the server alive.
    m_tasks.reset();
    m_server.reset();
    EXPECT_TRUE(WaitForExit(m_process.get(), 60000)) << "the deleted task still holds the server";
}
