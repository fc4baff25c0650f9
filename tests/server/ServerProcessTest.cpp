// KelvoSrv.exe in its own process, reached through COM activation as a client reaches it.
// The tests register this build's server in the prefix; the server is one per session, so
// they run under one resource lock with every other program that starts it.
#include "RealServerTest.h"
#include "ServerTestClient.h"
#include "TestBlocks.h"

#include "engine/Blocks.h"

#include <gtest/gtest.h>
#include <wtsapi32.h>

#include <algorithm>
#include <vector>

namespace
{
using Kelvo::com_ptr;
using Kelvo::unique_handle;
using namespace KelvoTest;

// Drives the server executable from a client process through COM and checks the answers, registry
// contents, task states and exit codes that result. The suite setup clears the ground and
// registers the build once. A test then calls Start, which activates the server, obtains its task
// manager and opens its process; the other helpers work on those members. Effects inside the
// server are observed through its interfaces, provoked by messages to its window, or awaited on
// the process handle. TearDown ends the server, so that the next Start gets a fresh process.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

class ServerProcess : public RealServerTest
{
  protected:
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartServer());
        m_process = ServerProcessOf(m_server.get());
        ASSERT_TRUE(m_process);
    }

    // The component ends up in the action block, and the EF_COMPONENT filter finds the task by it.
    // A failed creation is recorded, but does not end the calling test.
    ULONG Create(ULONG flags, ULONG message, USHORT subtype = 0, const GUID& component = GUID_NULL)
    {
        const auto monitor = MessageMonitorBlock(message, subtype);
        const auto action = NoActionBlock(component);
        ULONG id = 0;
        EXPECT_EQ(m_tasks->CreateTask(flags, static_cast<ULONG>(monitor.size()), monitor.data(),
                                      static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        return id;
    }

    com_ptr<IKelvoTaskInfoEx> Task(ULONG id)
    {
        com_ptr<IKelvoTaskInfoEx> task;
        EXPECT_EQ(m_tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void()), S_OK);
        return task;
    }

    ULONG State(ULONG id)
    {
        // All bits are set to begin with, so if the task cannot be read, a check that TS_STARTED
        // is clear fails as well instead of passing by accident.
        ULONG state = 0xFFFFFFFF;
        if (com_ptr<IKelvoTaskInfoEx> t = Task(id))
        {
            EXPECT_EQ(t->GetState(&state), S_OK);
        }
        return state;
    }

    // Passes room for 64 ids and cuts the vector down to the reported count, so that a test can
    // compare the whole list: two matching tasks give a vector of two ids.
    std::vector<ULONG> Enum(ULONG flags, const GUID* component = nullptr)
    {
        ULONG count = 0;
        std::vector<ULONG> ids(64);
        EXPECT_EQ(m_tasks->EnumTasks(flags, component, static_cast<ULONG>(ids.size()), ids.data(), &count), S_OK);
        ids.resize(count);
        return ids;
    }

    // The window belongs to the server's process, but its handle can be used from here for queries
    // and messages.
    HWND Window()
    {
        HWND hwnd = nullptr;
        EXPECT_EQ(m_server->GetWindow(&hwnd), S_OK);
        return hwnd;
    }

};

TEST_F(ServerProcess, VersionAndWindow)
{
    Start();
    ULONG version = 0;
    EXPECT_EQ(m_server->GetVersion(0, &version), S_OK);
    EXPECT_EQ(version, 0x013E0000u);
    EXPECT_EQ(m_server->GetVersion(1, &version), E_NOTIMPL);
    HWND hwnd = Window();
    ASSERT_TRUE(::IsWindow(hwnd));
    wchar_t cls[64] = {};
    ::GetClassNameW(hwnd, cls, 64);
    EXPECT_STREQ(cls, L"Kelvo Server Class");
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    // A process id other than the test's own proves that activation did not produce an in-process
    // object.
    EXPECT_NE(pid, ::GetCurrentProcessId());
    // Across processes a query succeeds only if the interface can also be marshalled, which the
    // in-process test of the same query cannot show.
    com_ptr<IKelvoSystemTray> tray;
    EXPECT_EQ(m_server.query(IID_IKelvoSystemTray, tray), S_OK);
}

TEST_F(ServerProcess, ClientList)
{
    // The list lives in the prefix's HKLM; keep what was there.
    std::vector<BYTE> saved(4096);
    // Goes in as the buffer's capacity and comes back as the bytes read, which is the length
    // written back at the end.
    DWORD savedSize = static_cast<DWORD>(saved.size());
    const bool hadList = ::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"ClientList", RRF_RT_REG_MULTI_SZ,
                                        nullptr, saved.data(), &savedSize) == ERROR_SUCCESS;
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"ClientList");
    Start();

    // Reads the value raw, terminators included, so that the exact layout is compared. The size
    // comes back in bytes: the names a and b take 5 characters with their terminators, so 10 bytes
    // are divided by 2. A missing value gives an empty vector.
    auto stored = [] {
        std::vector<wchar_t> data(64);
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"ClientList", RRF_RT_REG_MULTI_SZ, nullptr,
                           data.data(), &size) != ERROR_SUCCESS)
            return std::vector<wchar_t>{};
        data.resize(size / sizeof(wchar_t));
        return data;
    };
    EXPECT_EQ(m_server->AddClient(0, L"a"), S_OK);
    EXPECT_EQ(m_server->AddClient(0, L"b"), S_OK);
    EXPECT_EQ(m_server->AddClient(0, L"a"), HRESULT_FROM_WIN32(ERROR_DUP_NAME));
    // The refused duplicate must have left the stored value as it was; the same is checked after
    // the failed removal below.
    EXPECT_EQ(stored(), (std::vector<wchar_t>{L'a', 0, L'b', 0, 0}));
    EXPECT_EQ(m_server->RemoveClient(0, L"c"), kNotFound);
    EXPECT_EQ(stored(), (std::vector<wchar_t>{L'a', 0, L'b', 0, 0}));
    EXPECT_EQ(m_server->RemoveClient(0, L"a"), S_OK);
    EXPECT_EQ(stored(), (std::vector<wchar_t>{L'b', 0, 0}));
    EXPECT_EQ(m_server->AddClient(0, nullptr), E_FAIL);

    // The checks above are non-fatal, so a mismatch still gets here and the previous list is put
    // back. If there was none, the value is removed again.
    if (hadList)
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"ClientList", REG_MULTI_SZ, saved.data(),
                          savedSize);
    else
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"ClientList");
}

TEST_F(ServerProcess, EveryTaskManagerMethodCrossesTheProcessBoundary)
{
    Start();
    const GUID component = {0x1A2B3C4D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The two tasks differ in start state and in component, so that each filter below that matches
    // anything picks out exactly one of them.
    const ULONG stopped = Create(TF_NOSAVE | TF_NOSTART, WM_APP + 1, 0, component);
    const ULONG started = Create(TF_NOSAVE, WM_APP + 2);
    ASSERT_NE(stopped, 0u);
    // The later creation must get the higher id; the unfiltered list below is expected in that
    // same order.
    ASSERT_GT(started, stopped);

    // EnumTasks: size negotiation, then the filters.
    ULONG count = 0;
    EXPECT_EQ(m_tasks->EnumTasks(0, nullptr, 0, nullptr, &count), E_INVALIDARG);
    ULONG one = 0;
    // With room for one id and two tasks present, the call fails but still reports the 2 that the
    // caller needs room for.
    EXPECT_EQ(m_tasks->EnumTasks(0, nullptr, 1, &one, &count), kTooSmall);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Enum(0), (std::vector<ULONG>{stopped, started}));
    EXPECT_EQ(Enum(EF_STOPPED), (std::vector<ULONG>{stopped}));
    EXPECT_EQ(Enum(EF_STARTED), (std::vector<ULONG>{started}));
    EXPECT_EQ(Enum(EF_COMPONENT, &component), (std::vector<ULONG>{stopped}));
    EXPECT_EQ(Enum(TF_NOSTART), (std::vector<ULONG>{stopped}));
    // Filters that match nothing are no error: Enum still expects S_OK, with an empty list.
    EXPECT_EQ(Enum(EF_SPOOL | EF_USB), std::vector<ULONG>{});

    // GetTaskInfo and the block read-back with size negotiation.
    com_ptr<IKelvoTaskInfo> info;
    ASSERT_EQ(m_tasks->GetTaskInfo(started, info.put()), S_OK);
    ULONG size = 0;
    // Unlike EnumTasks, a null buffer of size 0 is accepted here as a question for the size. The
    // answer is an error code, yet the size is filled in and serves for the second call.
    EXPECT_EQ(info->GetMonitor(0, nullptr, &size), kTooSmall);
    EXPECT_EQ(size, Kelvo::kMsgBlockSize);
    std::vector<BYTE> block(size);
    EXPECT_EQ(info->GetMonitor(size, block.data(), &size), S_OK);
    EXPECT_EQ(block, MessageMonitorBlock(WM_APP + 2));
    EXPECT_EQ(m_tasks->GetTaskInfo(9999999, info.put()), kNotFound);

    // GetTask with each interface.
    com_ptr<IUnknown> unknown;
    com_ptr<IKelvoTaskInfo> asInfo;
    com_ptr<IKelvoTaskInfoEx> asEx;
    com_ptr<IKelvoTaskAct> act;
    EXPECT_EQ(m_tasks->GetTask(started, IID_IUnknown, unknown.put_void()), S_OK);
    EXPECT_EQ(m_tasks->GetTask(started, IID_IKelvoTaskInfo, asInfo.put_void()), S_OK);
    EXPECT_EQ(m_tasks->GetTask(started, IID_IKelvoTaskInfoEx, asEx.put_void()), S_OK);
    EXPECT_EQ(m_tasks->GetTask(started, IID_IKelvoTaskAct, act.put_void()), S_OK);
    ULONG id = 0;
    EXPECT_EQ(asEx->GetTaskID(&id), S_OK);
    EXPECT_EQ(id, started);
    EXPECT_EQ(act->OnData(5), S_OK); // the do-nothing action runs in the server
    com_ptr<IKelvoServer> wrong;
    // A known task asked for an interface it lacks answers differently from an unknown id, which
    // gives kNotFound below.
    EXPECT_EQ(m_tasks->GetTask(started, IID_IKelvoServer, wrong.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(wrong);
    EXPECT_EQ(m_tasks->GetTask(9999999, IID_IKelvoTaskInfo, asInfo.put_void()), kNotFound);

    // Bad blocks come back as the manager's answers, and the two unfinished methods.
    const auto action = NoActionBlock();
    const BYTE shortMonitor[11] = {};
    ULONG bad = 0;
    EXPECT_EQ(m_tasks->CreateTask(TF_NOSAVE, sizeof shortMonitor, shortMonitor, static_cast<ULONG>(action.size()),
                                  action.data(), &bad),
              E_INVALIDARG);
    EXPECT_EQ(m_tasks->CreateTaskEx(0, nullptr, &bad), E_NOTIMPL);
    EXPECT_EQ(m_tasks->EnumTasksEx(0, 0, nullptr, 0, nullptr, &count), E_NOTIMPL);

    // DeleteTask.
    EXPECT_EQ(m_tasks->DeleteTask(stopped), S_OK);
    // The id is gone after the first deletion, so the second reports not found, and the other task
    // is untouched.
    EXPECT_EQ(m_tasks->DeleteTask(stopped), kNotFound);
    EXPECT_EQ(m_tasks->GetTaskInfo(stopped, info.put()), kNotFound);
    EXPECT_EQ(Enum(0), (std::vector<ULONG>{started}));
    EXPECT_EQ(m_tasks->DeleteTask(started), S_OK);
}

TEST_F(ServerProcess, MachineTaskManager)
{
    Start();
    // One pointer serves both refused calls, since neither may put anything into it.
    com_ptr<IUnknown> p;
    EXPECT_EQ(m_server->GetMachineTaskManager(0, IID_IKelvoTaskInfo, p.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(p);
    EXPECT_EQ(m_server->GetMachineTaskManager(1, IID_IKelvoTaskManager, p.put_void()), E_FAIL);
    EXPECT_FALSE(p);

    const ULONG id = Create(TF_NOSAVE | TF_NOSTART, WM_APP + 3);
    com_ptr<IKelvoTaskManager> machine;
    // Kept in a variable because one failure is acceptable: without the rights to load other
    // users' hives the test is skipped, while any other error fails it.
    const HRESULT hr = m_server->GetMachineTaskManager(0, IID_IKelvoTaskManager, machine.put_void());
    if (hr == E_ACCESSDENIED)
        GTEST_SKIP() << "this token may not load other users' hives";
    ASSERT_EQ(hr, S_OK);
    // The server user's tasks are seen through the machine view as well.
    ULONG ids[64] = {}, count = 0;
    ASSERT_EQ(machine->EnumTasks(0, nullptr, 64, ids, &count), S_OK);
    // The machine view may list tasks from elsewhere, so the test looks for its own id and does
    // not compare the whole list.
    EXPECT_NE(std::find(ids, ids + count, id), ids + count);
    EXPECT_EQ(m_tasks->DeleteTask(id), S_OK);
}

TEST_F(ServerProcess, SecondServerOfTheSessionExitsWithEFail)
{
    Start();
    // Started directly, since an activation through COM would be answered by the server already
    // running and no second process would try to start.
    const ProgramResult second = RunProgram(ServerExe(), L"");
    // Exit codes are unsigned, while E_FAIL is a negative HRESULT; the cast compares the same 32
    // bits.
    EXPECT_EQ(second.exitCode, static_cast<DWORD>(E_FAIL));
    ULONG version = 0;
    EXPECT_EQ(m_server->GetVersion(0, &version), S_OK); // the first one runs on
}

TEST_F(ServerProcess, IdleServerEndsAfterItsLastClient)
{
    // The last lock goes inside the final Release, so the moment it returns is no earlier than
    // that; the process's own exit time is compared with it on the same system clock.
    Start();
    // Both pointers keep the server in use, so the idle time begins with the second release.
    m_tasks.reset();
    m_server.reset();
    FILETIME released = {};
    ::GetSystemTimeAsFileTime(&released);
    ASSERT_TRUE(WaitForExit(m_process.get(), 60000)) << "no exit within 60 s of the last client";
    EXPECT_EQ(ExitCodeOf(m_process.get()), 0u);
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    ASSERT_TRUE(::GetProcessTimes(m_process.get(), &created, &exited, &kernel, &user));
    auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // Confirms that the exit time has been filled in before it is used in the subtraction.
    ASSERT_GE(ticks(exited), ticks(created));
    // File times count in units of 100 ns, so an exit 62,000,000 units after the release gives
    // 6200 ms. The difference is made signed before the division: an exit earlier than the release
    // shows as a negative figure and fails the check, where an unsigned one would look enormous
    // and pass.
    const long long afterRelease = static_cast<long long>(ticks(exited) - ticks(released)) / 10000; // ms
    // 5000 ms without locks, then the 1000 ms pause after the class object is revoked.
    EXPECT_GE(afterRelease, 5000) << "the server ended " << afterRelease << " ms after its last client";
}

TEST_F(ServerProcess, ShutdownEndsAServerThatHoldsTasks)
{
    Start();
    Create(TF_NOSAVE, WM_APP + 4);
    // The client still holds both interfaces and a task exists, so this exit comes from the
    // request and not from the server running idle.
    EXPECT_EQ(m_server->Shutdown(), S_OK);
    ASSERT_TRUE(WaitForExit(m_process.get()));
    EXPECT_EQ(ExitCodeOf(m_process.get()), 0u);
}

TEST_F(ServerProcess, EndOfSessionEndsTheServer)
{
    Start();
    Create(TF_NOSAVE, WM_APP + 5);
    // Posted and not sent, so the test does not wait for an answer from a window whose process is
    // about to end; the process handle shows the outcome.
    ASSERT_TRUE(::PostMessageW(Window(), WM_QUERYENDSESSION, 0, 0));
    ASSERT_TRUE(WaitForExit(m_process.get()));
    EXPECT_EQ(ExitCodeOf(m_process.get()), 0u);
}

TEST_F(ServerProcess, SuspendStopsEveryTaskAndResumeStartsAllButNoStart)
{
    Start();
    const ULONG running = Create(TF_NOSAVE, WM_APP + 6);
    const ULONG noStart = Create(TF_NOSAVE | TF_NOSTART, WM_APP + 7);
    // Three cases: a task that runs, one created not to start, and one that was started and then
    // stopped by its client. The last tells whether resume goes by the flag or by the state before
    // the suspend.
    const ULONG stoppedByClient = Create(TF_NOSAVE, WM_APP + 8);
    ASSERT_EQ(Task(stoppedByClient)->Stop(), S_OK);
    ASSERT_EQ(State(running) & TS_STARTED, static_cast<ULONG>(TS_STARTED));

    DWORD_PTR answer = 0;
    // A sent message returns once the window procedure has dealt with it, so the states can be
    // read straight away. The 30 s limit turns a server that hangs into a failure instead of
    // blocking the test.
    ASSERT_TRUE(::SendMessageTimeoutW(Window(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0, SMTO_BLOCK, 30000, &answer));
    for (ULONG id : {running, noStart, stoppedByClient})
        EXPECT_EQ(State(id) & TS_STARTED, 0u) << id;

    ASSERT_TRUE(
        ::SendMessageTimeoutW(Window(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, SMTO_BLOCK, 30000, &answer));
    EXPECT_EQ(State(running) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    // Resume goes by TF_NOSTART and not by what ran before: the task its client had stopped is
    // started too.
    EXPECT_EQ(State(stoppedByClient) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    EXPECT_EQ(State(noStart) & TS_STARTED, 0u);
}

TEST_F(ServerProcess, ConsoleTasksFollowTheConsoleSession)
{
    Start();
    // The second task lacks TF_CONSOLE and serves as the control: it must keep running through
    // each session change sent below.
    const ULONG console = Create(TF_NOSAVE | TF_CONSOLE, WM_APP + 11);
    const ULONG other = Create(TF_NOSAVE, WM_APP + 12);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(Window(), WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 0, SMTO_BLOCK, 30000,
                                      &answer));
    EXPECT_EQ(State(console) & TS_STARTED, 0u);
    EXPECT_EQ(State(other) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    // Other session changes leave the tasks alone.
    ASSERT_TRUE(::SendMessageTimeoutW(Window(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0, SMTO_BLOCK, 30000, &answer));
    // Still stopped from the disconnect, so locking the session did not start it again.
    EXPECT_EQ(State(console) & TS_STARTED, 0u);
    ASSERT_TRUE(::SendMessageTimeoutW(Window(), WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 0, SMTO_BLOCK, 30000,
                                      &answer));
    EXPECT_EQ(State(console) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    EXPECT_EQ(State(other) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
}

// While the console is disconnected a console task does not run, however it would be started
// (created, or every task started again after a resume); the connect starts it, but not one
// that is marked not to start.
TEST_F(ServerProcess, ConsoleTasksStayStoppedWhileTheConsoleIsAway)
{
    Start();
    const ULONG noStart = Create(TF_NOSAVE | TF_CONSOLE | TF_NOSTART, WM_APP + 13);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(Window(), WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 0, SMTO_BLOCK, 30000,
                                      &answer));
    const ULONG created = Create(TF_NOSAVE | TF_CONSOLE, WM_APP + 14);
    const ULONG other = Create(TF_NOSAVE, WM_APP + 15);
    EXPECT_EQ(State(created) & TS_STARTED, 0u) << "created while the console is away";
    EXPECT_EQ(State(other) & TS_STARTED, static_cast<ULONG>(TS_STARTED));

    ASSERT_TRUE(::SendMessageTimeoutW(Window(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0, SMTO_BLOCK, 30000, &answer));
    ASSERT_TRUE(
        ::SendMessageTimeoutW(Window(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, SMTO_BLOCK, 30000, &answer));
    EXPECT_EQ(State(created) & TS_STARTED, 0u) << "started by the resume while the console is away";
    EXPECT_EQ(State(other) & TS_STARTED, static_cast<ULONG>(TS_STARTED));

    ASSERT_TRUE(::SendMessageTimeoutW(Window(), WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 0, SMTO_BLOCK, 30000,
                                      &answer));
    EXPECT_EQ(State(created) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    EXPECT_EQ(State(noStart) & TS_STARTED, 0u) << "the connect started a task marked not to start";
}

TEST_F(ServerProcess, MessagesToTheWindowReachMessageMonitors)
{
    Start();
    // Comes to 0x8321, a value the monitor cannot show before it has taken the message up, as the
    // test sends no other.
    const UINT message = WM_APP + 0x321;
    const ULONG id = Create(TF_NOSAVE, message);
    com_ptr<IKelvoTaskInfoEx> task = Task(id);
    // The monitor thread takes the message up after the window has handed it on, and only
    // once it has entered the message table; the message is sent again until the monitor shows
    // it. Nothing in the other process can be waited on, so the bound is in time, and generous.
    ULONG last = 0;
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    // Sends and then reads on each pass, and ends on a match or at the deadline; the assertion
    // after the loop tells the two apart.
    while (last != message && ::GetTickCount64() < deadline)
    {
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(Window(), message, 0x10005, 0x60006, SMTO_BLOCK, 5000, &answer);
        ASSERT_EQ(task->GetMonitorProperty(4, &last), S_OK);
        if (last != message)
            ::Sleep(20); // pacing only: the loop ends on what the monitor shows
    }
    ASSERT_EQ(last, message) << "the monitor did not take the message up within 60 s";
    BYTE record[48] = {};
    ULONG size = 0;
    ASSERT_EQ(task->GetData(sizeof record, record, &size), S_OK);
    ASSERT_EQ(size, 48u);
    // The message number is expected at offset 8, the first parameter at 16 and the second at 24,
    // each read as 32 bits. The two parameters were sent with different values, so exchanged
    // fields would be noticed.
    EXPECT_EQ(Kelvo::ReadU32(record, 8), message);
    EXPECT_EQ(Kelvo::ReadU32(record, 16), 0x10005u);
    EXPECT_EQ(Kelvo::ReadU32(record, 24), 0x60006u);
}

TEST_F(ServerProcess, StoredTasksAreLoadedAndStartedAtStartUp)
{
    const auto monitor = MessageMonitorBlock(WM_APP + 9);
    const auto action = NoActionBlock();
    // Writes the three values of a task entry straight into the registry. This has to happen
    // before Start, because the test is about what the server picks up as it comes up.
    auto store = [&](const wchar_t* key, DWORD flags) {
        const std::wstring path = std::wstring(L"Software\\Ulmera\\Tasks\\") + key;
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"Flags", REG_DWORD, &flags, sizeof flags),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"Monitor", REG_BINARY, monitor.data(),
                                    static_cast<DWORD>(monitor.size())),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"Action", REG_BINARY, action.data(),
                                    static_cast<DWORD>(action.size())),
                  ERROR_SUCCESS);
    };
    // The key name is the task's id in eight hexadecimal digits: 00001A2B is looked up below as
    // 0x1A2B, which is 6699.
    store(L"00001A2B", 0);
    store(L"00001A2C", TF_NOSTART);
    Start();
    EXPECT_EQ(State(0x1A2B) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    EXPECT_EQ(State(0x1A2C) & TS_STARTED, 0u);
    ULONG flags = 0;
    EXPECT_EQ(Task(0x1A2C)->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, static_cast<ULONG>(TF_NOSTART));
    // TearDown leaves the store alone, so both entries are removed through the server.
    EXPECT_EQ(m_tasks->DeleteTask(0x1A2B), S_OK);
    EXPECT_EQ(m_tasks->DeleteTask(0x1A2C), S_OK);
}

TEST_F(ServerProcess, ATaskSavedInOneRunRunsInTheNext)
{
    Start();
    // Created without TF_NOSAVE, so the task is written to the store and can outlive this server
    // process.
    const ULONG id = Create(0, WM_APP + 10);
    EXPECT_EQ(m_server->Shutdown(), S_OK);
    // The first process must be gone before the next Start, or the activation might still reach it
    // and the test would prove nothing about loading.
    ASSERT_TRUE(WaitForExit(m_process.get()));
    m_tasks.reset();
    m_server.reset();

    Start();
    // The id from the first run must name the same task in the new process, and the task must be
    // running without a client having started it.
    EXPECT_EQ(State(id) & TS_STARTED, static_cast<ULONG>(TS_STARTED));
    EXPECT_EQ(m_tasks->DeleteTask(id), S_OK);
}

TEST_F(ServerProcess, RegistrationWordsOfTheProgram)
{
    // Machine registration is idempotent and points COM at this build.
    ASSERT_EQ(RunProgram(ServerExe(), L"/RegServer").exitCode, 0u);
    wchar_t local[MAX_PATH] = {};
    // The registry call takes the size in bytes, not characters, hence sizeof the whole array.
    DWORD size = sizeof local;
    // HKEY_CLASSES_ROOT merges the machine's and the user's classes, and the user's entry wins.
    // This is read before the per-user registration below creates such an entry.
    ASSERT_EQ(::RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID\\{24EE1E72-BE24-4943-8F91-DA637552CE5B}\\LocalServer32",
                             nullptr, RRF_RT_REG_SZ, nullptr, local, &size),
              ERROR_SUCCESS);
    wchar_t full[MAX_PATH] = {};
    ::GetFullPathNameW(ServerExe().c_str(), MAX_PATH, full, nullptr);
    EXPECT_EQ(::CompareStringOrdinal(local, -1, full, -1, TRUE), CSTR_EQUAL);

    // The per-user words leave the machine registration alone, so they can run here.
    const wchar_t* userClass = L"Software\\Classes\\CLSID\\{24EE1E72-BE24-4943-8F91-DA637552CE5B}\\LocalServer32";
    // The dash works like the slash as the prefix of a word.
    ASSERT_EQ(RunProgram(ServerExe(), L"-RegServerPerUser").exitCode, 0u);
    HKEY key = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, userClass, 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key)
        ::RegCloseKey(key);
    // Two contradictory words on one command line: the program still exits with 0, and the key
    // must be gone afterwards, so the second word has not put the registration back.
    ASSERT_EQ(RunProgram(ServerExe(), L"/UnregServerPerUser /RegServerPerUser").exitCode, 0u);
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, userClass, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    // Activation still works on the machine registration.
    Start();
}
} // namespace
