// The whole road between processes: a client creates tasks in KelvoSrv.exe through COM, a
// separate program posts or broadcasts the watched message to the server's window, each
// task's message monitor fires and its exec action starts the recorder, which writes down
// what it was started with. The server is one per session, so these tests hold the server
// resource lock with every other program that starts it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RealServerTest.h"
#include "ServerTestClient.h"
#include "actions/ExecBlocks.h"
#include "actions/Recording.h"
#include "monitors/MessageRecord.h"
#include "monitors/MsgBlocks.h"

using namespace KelvoTest;
using Kelvo::com_ptr;

namespace
{
std::wstring Hex(ULONG v)
{
    wchar_t text[16];
    swprintf(text, 16, L"%lx", static_cast<unsigned long>(v));
    return text;
}

std::wstring Lower(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(::towlower(c));
    return s;
}

class MessageRoad : public RealServerTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealServerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }

    void TearDown() override
    {
        if (m_tasks)
            for (ULONG id : m_created)
                (void)m_tasks->DeleteTask(id);
        RealServerTest::TearDown();
    }

    // A task of this test: the message monitor and an exec action that starts the recorder
    // with a file name made of the task id and both value slots.
    ULONG Create(ULONG flags, const std::vector<BYTE>& monitor, const std::wstring& prefix)
    {
        const auto action =
            MakeExecBlock(1, 0x1, L"open", RecorderPath(), m_dir.Path() + L"\\" + prefix + L"-%u-%u-%u.rec", m_dir.Path());
        ULONG id = 0;
        EXPECT_EQ(m_tasks->CreateTask(flags, static_cast<ULONG>(monitor.size()), monitor.data(),
                                      static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        if (id)
            m_created.push_back(id);
        return id;
    }

    // Another program posts (or broadcasts) the message.
    static DWORD Post(const std::wstring& args)
    {
        return RunProgram(WindowsPathOf(KELVO_POST_EXE), args).exitCode;
    }

    std::wstring RecordFile(const std::wstring& prefix, ULONG id, ULONG a, ULONG b) const
    {
        return m_dir.File(prefix + L"-" + std::to_wstring(id) + L"-" + std::to_wstring(a) + L"-" +
                          std::to_wstring(b) + L".rec");
    }

    std::vector<ULONG> m_created;
    ScratchDir m_dir;
};
} // namespace

// A named message posted to the server window by another program: the program started by the
// task sees the task id and the registered number in hexadecimal and runs in the block's
// directory; the task's data is the message's record. Deleting the task ends the monitor
// thread, whose end notice starts the program again, now with the status variable only: the
// data variable of the first launch did not stay in the server's environment.
TEST_F(MessageRoad, PostedMessageStartsTheProgramWithTheTasksValues)
{
    const std::wstring name = L"KelvoTest.Road." + std::to_wstring(::GetCurrentProcessId());
    const UINT number = ::RegisterWindowMessageW(name.c_str());
    const ULONG id = Create(TF_NOSAVE | TF_NOTIFYEND, MakeMsgBlock(0, 0x1, 0, {5, 0, 0, 0}, name), L"road");
    ASSERT_NE(id, 0u);

    ASSERT_EQ(Post(name + L" 0x10005 7"), 0u) << "no server window";
    const auto data = WaitForRecording(RecordFile(L"road", id, number, 0));
    ASSERT_TRUE(data) << "the program did not run";
    EXPECT_EQ(data->Env(L"KelvoTaskID"), Hex(id));
    EXPECT_EQ(data->Env(L"KelvoDataUL"), Hex(number));
    EXPECT_FALSE(data->Env(L"KelvoStatusUL"));
    EXPECT_EQ(Lower(data->Get(L"cwd")), Lower(m_dir.Path()));

    com_ptr<IKelvoTaskInfo> task;
    ASSERT_EQ(m_tasks->GetTaskInfo(id, task.put()), S_OK);
    BYTE record[Kelvo::kMessageRecordSize] = {};
    ULONG size = sizeof(record);
    ASSERT_EQ(task->GetData(size, record, &size), S_OK);
    EXPECT_EQ(size, Kelvo::kMessageRecordSize);
    EXPECT_EQ(Kelvo::ReadU32(record, Kelvo::kOffRecordMessage), number);
    EXPECT_EQ(Kelvo::ReadU32(record, Kelvo::kOffRecordWParam), 0x10005u);
    EXPECT_EQ(Kelvo::ReadU32(record, Kelvo::kOffRecordLParam), 7u);
    std::vector<BYTE> block(Kelvo::kMsgBlockSize);
    size = Kelvo::kMsgBlockSize;
    ASSERT_EQ(task->GetMonitor(size, block.data(), &size), S_OK);
    EXPECT_EQ(Kelvo::ReadU32(block.data(), Kelvo::kOffMsgNumber), number) << "the registered number reads back";
    task.reset();

    ASSERT_EQ(m_tasks->DeleteTask(id), S_OK);
    m_created.clear();
    const auto status = WaitForRecording(RecordFile(L"road", id, 0, 0x20000));
    ASSERT_TRUE(status) << "the end notice did not start the program";
    EXPECT_EQ(status->Env(L"KelvoTaskID"), Hex(id));
    EXPECT_EQ(status->Env(L"KelvoStatusUL"), L"20000");
    EXPECT_FALSE(status->Env(L"KelvoDataUL"));
}

// One broadcast, several tasks on the same message firing at once: every program sees its own
// task's id (the one in its file name) and the message number, and there is one program each.
TEST_F(MessageRoad, BroadcastFiresEveryTaskOnTheMessageWithItsOwnValues)
{
    const std::wstring name = L"KelvoTest.Broadcast." + std::to_wstring(::GetCurrentProcessId());
    const UINT number = ::RegisterWindowMessageW(name.c_str());
    constexpr int kTasks = 4;
    std::vector<ULONG> ids;
    for (int i = 0; i < kTasks; ++i)
        ids.push_back(Create(TF_NOSAVE, MakeMsgBlock(0, 0, 0, {}, name), L"bc"));

    ASSERT_EQ(Post(L"--broadcast " + name + L" 1 2"), 0u);
    const auto recordings = m_dir.WaitForRecordings(kTasks);
    ASSERT_EQ(recordings.size(), static_cast<size_t>(kTasks));
    for (ULONG id : ids)
    {
        const auto r = ReadRecording(RecordFile(L"bc", id, number, 0));
        ASSERT_TRUE(r) << "task " << id << " did not start its program";
        EXPECT_EQ(r->Env(L"KelvoTaskID"), Hex(id));
        EXPECT_EQ(r->Env(L"KelvoDataUL"), Hex(number));
        EXPECT_FALSE(r->Env(L"KelvoStatusUL"));
    }
}

// A message named by its number, posted to the window: the filters on the high halves pick
// the message that fires.
TEST_F(MessageRoad, NumberedMessageWithFiltersOnTheHighHalves)
{
    constexpr UINT kNumber = WM_APP + 0x2345;
    const ULONG id = Create(TF_NOSAVE, MakeMsgBlock(0, 0xA, kNumber, {0, 0x12, 0, 0x34}), L"num");
    ASSERT_EQ(Post(std::to_wstring(kNumber) + L" 0x120000 0x340000"), 0u);
    const auto r = WaitForRecording(RecordFile(L"num", id, kNumber, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Env(L"KelvoDataUL"), Hex(kNumber));
}
