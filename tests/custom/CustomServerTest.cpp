// Client components inside the real server (KelvoSrv.exe through COM activation), calling
// back into it from inside Start, Poll and OnData, also while the server's main thread holds
// its task manager's lock (the console connect of the window's session notifications); and
// the switch request and the relaunch as another user's token.
#include "RealServerTest.h"
#include "ServerTestClient.h"
#include "ClassesSandbox.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "actions/CustomAction.h"
#include "custom/ComponentRegistration.h"
#include "engine/Blocks.h"
#include "engine/ComponentLink.h"
#include "monitors/CustomMonitor.h"
#include "monitors/TaskMergeMonitor.h"
#include "platform/ShellUserLaunch.h"

namespace
{
using Kelvo::com_ptr;
using namespace KelvoComponent;
using namespace KelvoTest;
using Lines = std::vector<std::string>;

std::vector<BYTE> MonitorBlockFor(const CLSID& clsid, const std::vector<BYTE>& data)
{
    std::vector<BYTE> block(Kelvo::kCustomMonitorMinBlockSize, 0);
    Kelvo::WriteU32(block.data(), Kelvo::kOffVersion, Kelvo::kMonitorVersion);
    Kelvo::WriteU16(block.data(), Kelvo::kOffType, MONITOR_CUSTOM);
    Kelvo::WriteGuid(block.data(), Kelvo::kOffCustomMonitorClassId, clsid);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

std::vector<BYTE> ActionBlockFor(const CLSID& clsid, const std::vector<BYTE>& data)
{
    std::vector<BYTE> block(Kelvo::kCustomActionMinBlockSize, 0);
    Kelvo::WriteU32(block.data(), Kelvo::kOffVersion, Kelvo::kActionVersion);
    Kelvo::WriteU16(block.data(), Kelvo::kOffType, ACTION_CUSTOM);
    Kelvo::WriteGuid(block.data(), Kelvo::kOffCustomActionClassId, clsid);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

std::vector<BYTE> NoAction()
{
    std::vector<BYTE> block(Kelvo::kActionHeaderSize, 0);
    Kelvo::WriteU32(block.data(), Kelvo::kOffVersion, Kelvo::kActionVersion);
    return block;
}

size_t Count(const Lines& lines, const std::string& prefix)
{
    return LinesStarting(lines, prefix).size();
}

class CustomServer : public RealServerTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealServerTest::SetUp());
        ASSERT_EQ(m_classes.Result(), S_OK);
        ASSERT_NO_FATAL_FAILURE(StartServerProcess());
    }

    ULONG Create(ULONG flags, const std::vector<BYTE>& monitor, const std::vector<BYTE>& action)
    {
        ULONG id = 0;
        EXPECT_EQ(m_tasks->CreateTask(flags, static_cast<ULONG>(monitor.size()), monitor.data(),
                                      static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        return id;
    }

    ULONG State(ULONG id)
    {
        com_ptr<IKelvoTaskInfoEx> task;
        ULONG state = 0xFFFFFFFF;
        if (SUCCEEDED(m_tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void())))
            EXPECT_EQ(task->GetState(&state), S_OK);
        return state;
    }

    // The window's own message path, as the session notifications arrive.
    bool SessionChange(WPARAM change)
    {
        DWORD_PTR answer = 0;
        return ::SendMessageTimeoutW(m_window, WM_WTSSESSION_CHANGE, change, 0, SMTO_BLOCK, 60000, &answer) != 0;
    }

    ComponentClasses m_classes;
};
} // namespace

// A console task whose components run in other processes and call back into the server
// (through the task pointer, and through a new server object whose EnumTasks takes the task
// manager's lock) from inside Start and OnData. The console connect starts it while the
// server's main thread holds that lock; a task that is not bound to the console and whose
// component lives inside the server keeps running throughout.
TEST_F(CustomServer, ConsoleTasksWithComponentsThatCallBackIntoTheServer)
{
    const std::wstring monitorJournal = NewJournal(L"console-monitor");
    const std::wstring actionJournal = NewJournal(L"console-action");
    const ULONG console =
        Create(TF_NOSAVE | TF_CONSOLE,
               MonitorBlockFor(m_classes.Class(MonitorRole, Host::Local),
                               ComponentData(FireOnStart | CallbackInStart | CallServer, 20, monitorJournal)),
               ActionBlockFor(m_classes.Class(ActionRole, Host::Local),
                              ComponentData(CallbackInData | CallServer, 0, actionJournal)));
    ASSERT_NE(console, 0u);
    const std::wstring otherJournal = NewJournal(L"other-monitor");
    const ULONG other = Create(TF_NOSAVE,
                               MonitorBlockFor(m_classes.Class(MonitorRole, Host::InProcess),
                                               ComponentData(CallbackInStart | CallServer, 0, otherJournal)),
                               NoAction());
    ASSERT_NE(other, 0u);

    const std::string listed = " 00000000 " + std::to_string(console) + " 00000000 listed";
    ASSERT_TRUE(WaitForJournal(actionJournal, [](const Lines& l) { return Count(l, "Callback OnData") == 3; }));
    EXPECT_EQ(Count(ReadJournal(actionJournal), "Callback OnData" + listed), 3u);
    EXPECT_EQ(Count(ReadJournal(monitorJournal), "Callback Start" + listed), 1u);
    EXPECT_EQ(Count(ReadJournal(otherJournal), "Callback Start 00000000 " + std::to_string(other) + " 00000000 listed"),
              1u);

    ASSERT_TRUE(SessionChange(WTS_CONSOLE_DISCONNECT));
    EXPECT_EQ(State(console) & TS_STARTED, 0u);
    EXPECT_EQ(State(other) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    EXPECT_EQ(Count(ReadJournal(monitorJournal), "Stop"), 1u);
    ASSERT_TRUE(SessionChange(WTS_SESSION_UNLOCK)); // other changes leave the tasks alone
    EXPECT_EQ(State(console) & TS_STARTED, 0u);

    // The connect holds the lock while the component's Start calls EnumTasks.
    ASSERT_TRUE(SessionChange(WTS_CONSOLE_CONNECT)) << "the console connect did not return";
    EXPECT_EQ(State(console) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    EXPECT_EQ(State(other) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    EXPECT_EQ(Count(ReadJournal(monitorJournal), "Callback Start" + listed), 2u);
    ASSERT_TRUE(WaitForJournal(actionJournal, [](const Lines& l) { return Count(l, "Callback OnData") == 6; }));
    EXPECT_EQ(Count(ReadJournal(actionJournal), "Callback OnData" + listed), 6u);
    EXPECT_EQ(m_tasks->DeleteTask(console), S_OK);
    EXPECT_EQ(m_tasks->DeleteTask(other), S_OK);
}

// A merge task of the server polls a component in another process, which calls back into the
// server from inside Poll; deleting the merge task meanwhile does not hang the server.
TEST_F(CustomServer, ComponentCallsBackIntoTheServerFromInsidePoll)
{
    const std::wstring journal = NewJournal(L"polled");
    const ULONG polled = Create(TF_NOSAVE | TF_NOSTART,
                                MonitorBlockFor(m_classes.Class(MonitorRole, Host::Local),
                                                ComponentData(CallbackInPoll | CallServer, 0, journal)),
                                NoAction());
    ASSERT_NE(polled, 0u);
    std::vector<BYTE> merge(Kelvo::kTaskMergeBlockSize, 0);
    Kelvo::WriteU32(merge.data(), Kelvo::kOffVersion, Kelvo::kMonitorVersion);
    Kelvo::WriteU16(merge.data(), Kelvo::kOffType, MONITOR_TASKMERGE);
    Kelvo::WriteU32(merge.data(), 12, 100); // poll interval
    Kelvo::WriteU32(merge.data(), 16, 1);
    Kelvo::WriteU32(merge.data(), 20, polled);
    const ULONG merging = Create(TF_NOSAVE, merge, NoAction());
    ASSERT_NE(merging, 0u);

    const std::string listed = "Callback Poll 00000000 " + std::to_string(polled) + " 00000000 listed";
    ASSERT_TRUE(WaitForJournal(journal, [&](const Lines& l) { return Count(l, listed) >= 3; }));
    EXPECT_EQ(m_tasks->DeleteTask(merging), S_OK);
    ASSERT_TRUE(WaitForJournal(journal, [](const Lines& l) { return Count(l, "ClosePoll") == 1; }));
    const Lines lines = ReadJournal(journal);
    EXPECT_EQ(Count(lines, "Callback Poll"), Count(lines, listed));
    EXPECT_EQ(Count(lines, "SetSchedule 16 " + std::to_string(merging) + " 0 0 100"), 1u);
    EXPECT_EQ(m_tasks->DeleteTask(polled), S_OK);
}

// A component in another process that answers each event by sending the task the next one,
// from inside its OnData: every level is a call that the server's main thread serves while it
// waits for the component. The nesting stops at the bound with "recursion too deep" for the
// innermost call back, and the server lives on.
TEST_F(CustomServer, RecursionThroughALocalServerComponentStopsAtTheBound)
{
    const std::wstring journal = NewJournal(L"recursing");
    const ULONG id = Create(TF_NOSAVE | TF_NOSTART,
                            MonitorBlockFor(m_classes.Class(MonitorRole, Host::InProcess),
                                            ComponentData(0, 0, NewJournal(L"monitor"))),
                            ActionBlockFor(m_classes.Class(ActionRole, Host::Local),
                                           ComponentData(RecurseInData, 1000, journal)));
    ASSERT_NE(id, 0u);
    com_ptr<IKelvoTaskAct> act;
    ASSERT_EQ(m_tasks->GetTask(id, IID_IKelvoTaskAct, act.put_void()), S_OK);
    EXPECT_EQ(act->OnData(1000), S_OK);
    const Lines lines = ReadJournal(journal);
    EXPECT_EQ(Count(lines, "OnData "), Kelvo::ComponentLink::kMaxCallDepth);
    EXPECT_EQ(Count(lines, "Recursed " + std::to_string(Kelvo::ComponentLink::kMaxCallDepth) + " 800703E9"), 1u);
    EXPECT_EQ(::WaitForSingleObject(m_process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the server ended";
    ULONG version = 0;
    EXPECT_EQ(m_server->GetVersion(0, &version), S_OK);
    act.reset();
    EXPECT_EQ(m_tasks->DeleteTask(id), S_OK);
}

// A merged component in another process whose Poll never returns (until the test lets it go,
// long after): the server gives the call up after its bound, so deleting the merge task
// returns while the component still hangs, and the polled task fails from then on.
TEST_F(CustomServer, APollThatNeverReturnsIsGivenUp)
{
    const ULONG tag = ::GetCurrentProcessId() * 16 + 1;
    Kelvo::unique_handle release(::CreateEventW(nullptr, TRUE, FALSE, HangEventName(tag).c_str()));
    ASSERT_TRUE(release);
    // Lets the component go in any case, so that a server that waits for it ends the test.
    HANDLE releaseEvent = release.get();
    Kelvo::unique_handle letGo(::CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
            ::Sleep(100000);
            ::SetEvent(static_cast<HANDLE>(event));
            return 0;
        },
        releaseEvent, 0, nullptr));
    ASSERT_TRUE(letGo);

    const std::wstring journal = NewJournal(L"hanging");
    const ULONG polled = Create(TF_NOSAVE | TF_NOSTART,
                                MonitorBlockFor(m_classes.Class(MonitorRole, Host::Local),
                                                ComponentData(HangInPoll, tag, journal)),
                                NoAction());
    ASSERT_NE(polled, 0u);
    std::vector<BYTE> merge(Kelvo::kTaskMergeBlockSize, 0);
    Kelvo::WriteU32(merge.data(), Kelvo::kOffVersion, Kelvo::kMonitorVersion);
    Kelvo::WriteU16(merge.data(), Kelvo::kOffType, MONITOR_TASKMERGE);
    Kelvo::WriteU32(merge.data(), 12, 100);
    Kelvo::WriteU32(merge.data(), 16, 1);
    Kelvo::WriteU32(merge.data(), 20, polled);
    const ULONG merging = Create(TF_NOSAVE, merge, NoAction());
    ASSERT_NE(merging, 0u);
    ASSERT_TRUE(WaitForJournal(journal, [](const Lines& l) { return Count(l, "Hanging") == 1; }));

    EXPECT_EQ(m_tasks->DeleteTask(merging), S_OK);
    EXPECT_EQ(Count(ReadJournal(journal), "Hung"), 0u) << "the deletion waited for the component";
    // The component is treated as gone: its task fails, the server goes on.
    com_ptr<IKelvoTaskInfoEx> task;
    ASSERT_EQ(m_tasks->GetTask(polled, IID_IKelvoTaskInfoEx, task.put_void()), S_OK);
    BYTE block[256];
    ULONG size = 0;
    EXPECT_TRUE(FAILED(task->GetMonitor(sizeof(block), block, &size)));
    EXPECT_EQ(task->Start(), E_FAIL);
    task.reset();
    EXPECT_EQ(m_tasks->DeleteTask(polled), S_OK);
    ULONG version = 0;
    EXPECT_EQ(m_server->GetVersion(0, &version), S_OK);
    ::SetEvent(releaseEvent);
    ::WaitForSingleObject(letGo.get(), 0);
}

// kelvoctl shows custom tasks like any other: their blocks through the size negotiation that
// custom blocks need (the smallest block first), and their data; a component that claims an
// absurd data size is refused with a message, not allocated.
TEST_F(CustomServer, KelvoctlShowsCustomTasks)
{
    const auto ctl = [](const std::wstring& args) { return RunProgram(ProgramDir() + L"kelvoctl.exe", args); };
    const ULONG plain = Create(TF_NOSAVE | TF_NOSTART,
                               MonitorBlockFor(m_classes.Class(MonitorRole, Host::Local),
                                               ComponentData(0, 0, NewJournal(L"shown-monitor"))),
                               ActionBlockFor(m_classes.Class(ActionRole, Host::Local),
                                              ComponentData(0, 0, NewJournal(L"shown-action"))));
    ASSERT_NE(plain, 0u);
    com_ptr<IKelvoTaskInfoEx> task;
    ASSERT_EQ(m_tasks->GetTask(plain, IID_IKelvoTaskInfoEx, task.put_void()), S_OK);
    const BYTE data[] = {0xC0, 0xFF, 0xEE};
    ASSERT_EQ(task->SetData(sizeof data, data), S_OK);
    task.reset();

    const ProgramResult show = ctl(L"/Show /Id " + std::to_wstring(plain));
    EXPECT_EQ(show.exitCode, 0u) << show.output;
    EXPECT_NE(show.output.find("monitor"), std::string::npos) << show.output;
    const ProgramResult shown = ctl(L"/Data /Id " + std::to_wstring(plain));
    EXPECT_EQ(shown.exitCode, 0u) << shown.output;
    EXPECT_NE(shown.output.find("C0 FF EE"), std::string::npos) << shown.output;
    const ProgramResult query = ctl(L"/Query");
    EXPECT_EQ(query.exitCode, 0u) << query.output;
    EXPECT_EQ(query.output.find('?'), std::string::npos) << query.output;

    const ULONG huge = Create(TF_NOSAVE | TF_NOSTART,
                              MonitorBlockFor(m_classes.Class(MonitorRole, Host::Local),
                                              ComponentData(HugeData, 0, NewJournal(L"huge"))),
                              NoAction());
    ASSERT_NE(huge, 0u);
    const ProgramResult refused = ctl(L"/Data /Id " + std::to_wstring(huge));
    EXPECT_EQ(refused.exitCode, 2u) << refused.output;
    EXPECT_NE(refused.output.find("4294967280 bytes"), std::string::npos) << refused.output;
    EXPECT_EQ(m_tasks->DeleteTask(plain), S_OK);
    EXPECT_EQ(m_tasks->DeleteTask(huge), S_OK);
}

// Under Wine the server's token is a full administrator's, so it honours the switch request:
// it stops its tasks and ends. Wine gives no shell window (GetShellWindow answers null, also
// with explorer's virtual desktop and its shell), so the relaunch finds no shell token and the
// server ends without a successor.
TEST_F(CustomServer, SwitchRequestEndsTheElevatedServer)
{
    ASSERT_EQ(::GetShellWindow(), nullptr) << "this prefix has a shell window: the relaunch can be tested for real";
    const std::wstring journal = NewJournal(L"switch");
    const ULONG id = Create(TF_NOSAVE, MonitorBlockFor(m_classes.Class(MonitorRole, Host::Local),
                                                       ComponentData(0, 0, journal)),
                            NoAction());
    ASSERT_NE(id, 0u);
    const UINT switchMessage = ::RegisterWindowMessageW(L"KelvoSwitchToUACMode");
    ASSERT_TRUE(::PostMessageW(m_window, switchMessage, 0, 0));
    m_tasks.reset();
    m_server.reset();
    ASSERT_TRUE(WaitForExit(m_process.get())) << "the server did not end on the switch request";
    const Lines lines = ReadJournal(journal);
    EXPECT_EQ(Count(lines, "Stop"), 1u);
    EXPECT_EQ(Count(lines, "Terminate"), 1u);
}

// The relaunch with a token: here the test's own, standing in for the shell user's. The
// program started is the server at the path its class registration names, and it comes up
// as the session's server with its window.
TEST_F(CustomServer, RelaunchWithATokenStartsTheRegisteredServer)
{
    // The running server gives way first, as after a switch request.
    m_tasks.reset();
    m_server.reset();
    EndRunningServers();
    ASSERT_TRUE(WaitForExit(m_process.get()));

    const std::wstring path = Kelvo::GetServerPath();
    wchar_t built[MAX_PATH] = {};
    ASSERT_NE(::GetFullPathNameW(ServerExe().c_str(), MAX_PATH, built, nullptr), 0u);
    ASSERT_EQ(::lstrcmpiW(path.c_str(), built), 0) << "registered: " << std::string(path.begin(), path.end());
    HANDLE own = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own));
    Kelvo::unique_handle token(own);
    ASSERT_TRUE(Kelvo::LaunchWithToken(path, token.get()));

    // The relaunched server shows itself by its window (it holds no task and no client, and
    // ends on its own a few seconds later).
    HWND window = nullptr;
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (!window && ::GetTickCount64() < deadline)
    {
        window = ::FindWindowW(L"Kelvo Server Class", nullptr);
        if (!window)
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    ASSERT_NE(window, nullptr) << "no server window within 60 s";
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    ASSERT_NE(pid, ::GetProcessId(m_process.get()));
    // It is the server of the session: it ends when the session does (unless it has ended
    // on its own already).
    Kelvo::unique_handle relaunched(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    EndRunningServers();
    if (relaunched)
        EXPECT_TRUE(WaitForExit(relaunched.get()));
}

// The relaunch path comes from the server's class registration, whatever its length; without
// a registration it is the default place in the common program files.
TEST(ServerPath, ComesWholeFromTheRegistrationOrTheDefault)
{
    KelvoTest::ClassesSandbox sandbox;
    const std::wstring key = L"CLSID\\{24EE1E72-BE24-4943-8F91-DA637552CE5B}\\LocalServer32";
    const std::wstring deep = L"C:\\" + std::wstring(40, L'd') + L"\\" + std::wstring(60, L'e') + L"\\" +
                              std::wstring(80, L'f') + L"\\" + std::wstring(90, L'g') + L"\\KelvoSrv.exe";
    struct Case
    {
        const char* what;
        std::wstring value;
        std::wstring expected;
    };
    const Case cases[] = {
        {"short, quoted", L"\"C:\\Kelvo\\KelvoSrv.exe\"", L"C:\\Kelvo\\KelvoSrv.exe"},
        {"long, quoted, with arguments", L"\"" + deep + L"\" /Automation", deep},
        {"long, plain", deep, deep},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::RegSetValueW(sandbox.MachineClasses(), key.c_str(), REG_SZ, c.value.c_str(),
                                 static_cast<DWORD>(c.value.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        EXPECT_EQ(Kelvo::GetServerPath(), c.expected);
    }
    ASSERT_EQ(::RegDeleteTreeW(sandbox.MachineClasses(), L"CLSID"), ERROR_SUCCESS);
    wchar_t common[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, common)));
    EXPECT_EQ(Kelvo::GetServerPath(), std::wstring(common) + L"\\Ulmera\\KelvoSrv.exe");
}
