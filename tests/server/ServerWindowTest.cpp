// The server window's own messages and the takeover step, in-process under the display.
#include "server/ServerTakeover.h"
#include "server/ServerWindow.h"
#include "server/ServerCreationTable.h"

#include "TestBlocks.h"
#include "engine/Action.h"
#include "engine/DeviceChangeSink.h"
#include "engine/Monitor.h"
#include "engine/Task.h"
#include "engine/TaskObjectFactory.h"
#include "support/FakeTokenChecks.h"
#include "server/MessageTable.h"
#include "support/RegistrySandbox.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using Kelvo::FakeTokenChecks;
using Kelvo::ServerWindow;

// Pumps this thread's messages until WM_QUIT or the time-out; true when WM_QUIT came.
bool QuitArrives(DWORD timeoutMs)
{
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    MSG msg;
    while (::GetTickCount64() < end)
    {
        // WM_QUIT is taken from the queue here, so one quit satisfies one call. Other messages are
        // dispatched, which lets posted messages reach the windows of this thread. The 20 ms bound
        // on the wait below makes the loop look at the clock again even when no input comes.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
                return true;
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return false;
}

class ServerWindowTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ServerWindow::RegisterWindowClass(::GetModuleHandleW(nullptr)));
        QuitArrives(0); // nothing left over from an earlier test
    }
    // Held by the fixture so that it outlives the windows and watchers that are local to a test
    // body.
    Kelvo::MessageTable m_messages;
};

TEST(TokenDecision, WhoRunsAboveTheShellUser)
{
    // The rows amount to fullAdmin || (adminMember && shellOther). Being an administrator or
    // having another account than the shell is not enough alone: rows three and four each set just
    // one of the two and expect false.
    const struct
    {
        bool fullAdmin, adminMember, shellOther, expected;
    } cases[] = {
        {true, false, false, true},   // elevated administrator token
        {false, true, true, true},    // administrator under another account than the shell
        {false, true, false, false},  // administrator who is the shell's user
        {false, false, true, false},  // ordinary user under another account
        {false, false, false, false},
    };
    for (const auto& c : cases)
    {
        FakeTokenChecks checks;
        checks.fullAdmin = c.fullAdmin;
        checks.adminMember = c.adminMember;
        checks.shellUserOther = c.shellOther;
        // On a mismatch the three inputs are printed as digits, so "011" names the second row.
        EXPECT_EQ(Kelvo::RunsAboveShellUser(checks), c.expected)
            << c.fullAdmin << c.adminMember << c.shellOther;
    }
}

TEST_F(ServerWindowTest, TitleFollowsElevation)
{
    for (bool elevated : {false, true})
    {
        FakeTokenChecks checks;
        checks.elevated = elevated;
        ServerWindow window(checks, m_messages);
        ASSERT_TRUE(window.Create(::GetModuleHandleW(nullptr)));
        wchar_t title[64] = {};
        ::GetWindowTextW(window.Handle(), title, 64);
        EXPECT_STREQ(title, elevated ? ServerWindow::kElevatedTitle : ServerWindow::kTitle);
        EXPECT_FALSE(::IsWindowVisible(window.Handle()));
        // The window must have no parent: EndRunningServers looks for servers with EnumWindows,
        // which does not list child windows.
        EXPECT_EQ(::GetParent(window.Handle()), nullptr);
    }
}

TEST_F(ServerWindowTest, EndOfSessionEndsTheLoop)
{
    FakeTokenChecks checks;
    ServerWindow window(checks, m_messages);
    ASSERT_TRUE(window.Create(::GetModuleHandleW(nullptr)));
    ::SendMessageW(window.Handle(), WM_QUERYENDSESSION, 0, 0);
    // SendMessageW to a window of the same thread has run the window procedure by the time it
    // returns, so the quit is already pending. The 5000 ms are only an upper bound.
    EXPECT_TRUE(QuitArrives(5000));
}

TEST_F(ServerWindowTest, EveryMessageReachesTheTableAfterTheWindowsOwnHandling)
{
    // A started task of the global task manager shows whether the window's own handling of
    // the suspend (stopping every task) ran before the table saw the message.
    KelvoTest::RegistrySandbox sandbox;
    ASSERT_EQ(Kelvo::GlobalTaskManager::Create(&Kelvo::ServerCreationTable()), S_OK);
    // Declared after the sandbox and before the task pointer and the window, so it runs after
    // those two are gone and while the sandbox still exists. It also runs when an ASSERT leaves
    // the test early. The manager reference ends with the if block, before the global Release.
    auto release = Kelvo::make_scope_exit([] {
        if (Kelvo::com_ptr<Kelvo::CTaskManager> manager = Kelvo::GlobalTaskManager::Get())
        {
            manager->StopTasks();
            manager->ReleaseTasks();
        }
        Kelvo::GlobalTaskManager::Release();
    });
    // WM_APP + 10 differs from the WM_APP + 9 sent below, so the task's own monitor and the
    // watcher do not share a message.
    const auto monitor = KelvoTest::MessageMonitorBlock(WM_APP + 10);
    const auto action = KelvoTest::NoActionBlock();
    ULONG id = 0;
    ASSERT_EQ(Kelvo::GlobalTaskManager::Get()->CreateTask(TF_NOSAVE, static_cast<ULONG>(monitor.size()),
                                                            monitor.data(), static_cast<ULONG>(action.size()),
                                                            action.data(), &id),
              S_OK);
    const Kelvo::com_ptr<Kelvo::CTask> task = Kelvo::GlobalTaskManager::Get()->Find(id);
    ASSERT_TRUE(task);
    // Without this check the test could pass for the wrong reason: a task that never started would
    // look stopped when the suspend arrives.
    ASSERT_EQ(task->State() & TS_STARTED, static_cast<ULONG>(TS_STARTED));

    struct Watcher final : Kelvo::IServerMessageTarget
    {
        void OnServerMessage(UINT m, WPARAM w, LPARAM) noexcept override
        {
            message = m;
            wParam = w;
            // The state is read inside the callback because only that shows the order. Read after
            // SendMessageW returned, the task would be stopped in either order.
            if (task)
                taskState = task->State();
        }
        UINT message = 0;
        WPARAM wParam = 0;
        // Not owning; the com_ptr in the test body keeps the task alive. It stays null for
        // appWatcher, which records just the message.
        Kelvo::CTask* task = nullptr;
        // All bits set includes TS_STARTED, so the check for a stopped task fails if the callback
        // never ran.
        ULONG taskState = 0xFFFFFFFF;
    } powerWatcher, appWatcher;
    powerWatcher.task = task.get();
    FakeTokenChecks checks;
    ServerWindow window(checks, m_messages);
    ASSERT_TRUE(window.Create(::GetModuleHandleW(nullptr)));
    ASSERT_TRUE(m_messages.RegisterMessageTask(WM_POWERBROADCAST, &powerWatcher));
    ASSERT_TRUE(m_messages.RegisterMessageTask(WM_APP + 9, &appWatcher));
    ::SendMessageW(window.Handle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_EQ(powerWatcher.message, static_cast<UINT>(WM_POWERBROADCAST));
    EXPECT_EQ(powerWatcher.wParam, static_cast<WPARAM>(PBT_APMSUSPEND));
    EXPECT_EQ(powerWatcher.taskState & TS_STARTED, 0u) << "the table saw the suspend before the tasks stopped";
    EXPECT_EQ(::SendMessageW(window.Handle(), WM_APP + 9, 77, 0), 0); // the default procedure's answer
    EXPECT_EQ(appWatcher.wParam, 77u);
    // The watchers are locals and the table belongs to the fixture, so they must be taken out
    // before they go out of scope.
    m_messages.UnregisterMessageTask(WM_POWERBROADCAST, &powerWatcher);
    m_messages.UnregisterMessageTask(WM_APP + 9, &appWatcher);
}

// A type-2 monitor that counts the device records it is handed.
class DeviceRecordCounter final : public Kelvo::CMonitor, public Kelvo::IDeviceChangeSink
{
  public:
    using CMonitor::CMonitor;
    bool Run() noexcept override { return !WaitForStop(INFINITE); }
    // Counts without touching the record. The test reads the count straight after SendMessageW, so
    // the hand-over has to be complete by then.
    void OnDeviceChange(WPARAM, const DEV_BROADCAST_DEVICEINTERFACE_W*) noexcept override { ++records; }
    int records = 0;
};

// Ignores the type number, so the MONITOR_USB block below produces the counter instead of a real
// monitor. The methods are noexcept, hence the nothrow allocation that turns a failure into
// E_OUTOFMEMORY.
class DeviceRecordFactory final : public Kelvo::TaskObjectFactory
{
  public:
    HRESULT CreateMonitor(USHORT, Kelvo::CTask* task, std::unique_ptr<Kelvo::CMonitor>& monitor) const noexcept override
    {
        monitor.reset(new (std::nothrow) DeviceRecordCounter(task));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateAction(USHORT, Kelvo::CTask* task, std::unique_ptr<Kelvo::CAction>& action) const noexcept override
    {
        action.reset(new (std::nothrow) Kelvo::CAction(task));
        return action ? S_OK : E_OUTOFMEMORY;
    }
};

TEST_F(ServerWindowTest, DeviceRecordsReachTheTasksOnlyWhenWhole)
{
    // The record is the sender's: its size word must cover the fixed fields and a terminated
    // path before anything reads further, and only device interface records go on.
    KelvoTest::RegistrySandbox sandbox;
    // Static, so it is still there when the scope exit below stops and releases the tasks made
    // through it.
    static const DeviceRecordFactory s_factory;
    ASSERT_EQ(Kelvo::GlobalTaskManager::Create(&s_factory), S_OK);
    auto release = Kelvo::make_scope_exit([] {
        if (Kelvo::com_ptr<Kelvo::CTaskManager> manager = Kelvo::GlobalTaskManager::Get())
        {
            manager->StopTasks();
            manager->ReleaseTasks();
        }
        Kelvo::GlobalTaskManager::Release();
    });
    // The block is a bare header without any monitor data behind it, which is enough because the
    // factory never looks at the data.
    std::vector<BYTE> monitor(Kelvo::kMonitorHeaderSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = Kelvo::kMonitorVersion;
    header.type = MONITOR_USB;
    header.Write(monitor.data());
    const auto action = KelvoTest::NoActionBlock();
    ULONG id = 0;
    ASSERT_EQ(Kelvo::GlobalTaskManager::Get()->CreateTask(TF_NOSAVE | TF_NOSTART, static_cast<ULONG>(monitor.size()),
                                                            monitor.data(), static_cast<ULONG>(action.size()),
                                                            action.data(), &id),
              S_OK);
    const Kelvo::com_ptr<Kelvo::CTask> task = Kelvo::GlobalTaskManager::Get()->Find(id);
    ASSERT_TRUE(task);
    // Gets back the object the factory made, to read its count. The task owns it, and the com_ptr
    // above holds the task.
    auto* counter = dynamic_cast<DeviceRecordCounter*>(task->Monitor());
    ASSERT_NE(counter, nullptr);

    FakeTokenChecks checks;
    ServerWindow window(checks, m_messages);
    ASSERT_TRUE(window.Create(::GetModuleHandleW(nullptr)));

    // The fixed fields take 28 bytes: three DWORDs and a 16-byte GUID. A whole record here is 28 +
    // 4 * 2 = 36 bytes, three characters and the terminator. The rows with too small a size use 8,
    // less than the 12-byte common header, and 24, which cuts into the GUID.
    constexpr size_t kName = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const struct
    {
        const char* name;
        WPARAM event;
        DWORD size;
        DWORD type;
        // True in the undersized rows as well, so that the size alone is the reason to refuse
        // them.
        bool terminated;
        int delivered;
    } rows[] = {
        {"whole arrival", DBT_DEVICEARRIVAL, DWORD(kName + 4 * sizeof(wchar_t)), DBT_DEVTYP_DEVICEINTERFACE, true, 1},
        {"whole removal", DBT_DEVICEREMOVECOMPLETE, DWORD(kName + 4 * sizeof(wchar_t)), DBT_DEVTYP_DEVICEINTERFACE,
         true, 1},
        {"other event", DBT_DEVICEQUERYREMOVE, DWORD(kName + 4 * sizeof(wchar_t)), DBT_DEVTYP_DEVICEINTERFACE, true, 0},
        {"size below the header", DBT_DEVICEARRIVAL, 8, DBT_DEVTYP_DEVICEINTERFACE, true, 0},
        {"size below the fixed fields", DBT_DEVICEARRIVAL, DWORD(kName - 4), DBT_DEVTYP_DEVICEINTERFACE, true, 0},
        {"path not terminated inside the size", DBT_DEVICEARRIVAL, DWORD(kName + 2 * sizeof(wchar_t)),
         DBT_DEVTYP_DEVICEINTERFACE, false, 0},
        {"volume record", DBT_DEVICEARRIVAL, DWORD(kName + 4 * sizeof(wchar_t)), DBT_DEVTYP_VOLUME, true, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::vector<wchar_t> storage(128, L'z'); // no terminator behind the record either
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
        // Clears exactly the 28 fixed bytes. Using sizeof, which is 32 with padding, would also
        // zero the first two path characters and so terminate the path in the row that needs it
        // open.
        std::memset(record, 0, kName);
        record->dbcc_size = row.size;
        record->dbcc_devicetype = row.type;
        if (row.terminated)
            record->dbcc_name[3] = L'\0';
        // Reset for each row, so a record delivered twice shows up as 2 and fails as well.
        counter->records = 0;
        ::SendMessageW(window.Handle(), WM_DEVICECHANGE, row.event, reinterpret_cast<LPARAM>(record));
        EXPECT_EQ(counter->records, row.delivered);
    }
    // An arrival can come without a record; the null pointer must be neither read nor passed on.
    counter->records = 0;
    ::SendMessageW(window.Handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    EXPECT_EQ(counter->records, 0);
}

TEST_F(ServerWindowTest, SwitchRequestIsHonouredOnlyAboveTheShellUser)
{
    {
        FakeTokenChecks ordinary;
        ServerWindow window(ordinary, m_messages);
        ASSERT_TRUE(window.Create(::GetModuleHandleW(nullptr)));
        ::SendMessageW(window.Handle(), window.SwitchToUacModeMessage(), 0, 0);
        EXPECT_FALSE(window.RelaunchRequested());
        // Proving that no quit comes takes the full 200 ms, so the bound is kept short.
        EXPECT_FALSE(QuitArrives(200));
    }
    {
        FakeTokenChecks elevated;
        elevated.elevated = elevated.fullAdmin = true;
        ServerWindow window(elevated, m_messages);
        ASSERT_TRUE(window.Create(::GetModuleHandleW(nullptr)));
        ::SendMessageW(window.Handle(), window.SwitchToUacModeMessage(), 0, 0);
        // The request flag is set along with the quit, so code that runs after the message loop
        // can still read it.
        EXPECT_TRUE(window.RelaunchRequested());
        EXPECT_TRUE(QuitArrives(5000));
    }
}

TEST_F(ServerWindowTest, TakeoverAsksOnlyAnOrdinaryServerToEnd)
{
    FakeTokenChecks ordinaryChecks;
    ServerWindow ordinary(ordinaryChecks, m_messages);
    ASSERT_TRUE(ordinary.Create(::GetModuleHandleW(nullptr)));

    FakeTokenChecks plain; // this process is not above the shell user: nothing happens
    // False although an ordinary server window exists, so the caller's own token is what decides
    // here.
    EXPECT_FALSE(Kelvo::TakeOverOrdinaryServer(plain, 100));
    EXPECT_FALSE(QuitArrives(200));

    FakeTokenChecks elevated;
    elevated.fullAdmin = true;
    // The ordinary server's process is this one and does not end: the wait runs out.
    EXPECT_TRUE(Kelvo::TakeOverOrdinaryServer(elevated, 100));
    // The true result above therefore means that an ordinary server was found and asked, not that
    // it ended within the 100 ms.
    EXPECT_TRUE(QuitArrives(5000)); // its window got WM_QUERYENDSESSION

    // Removed so that the last search can meet only the elevated window; otherwise this one would
    // be found again.
    ordinary.Destroy();
    FakeTokenChecks elevatedWindowChecks;
    elevatedWindowChecks.elevated = true;
    ServerWindow elevatedWindow(elevatedWindowChecks, m_messages);
    ASSERT_TRUE(elevatedWindow.Create(::GetModuleHandleW(nullptr)));
    // The same caller got true above, so the false comes from the search and not from its token.
    EXPECT_FALSE(Kelvo::TakeOverOrdinaryServer(elevated, 100)); // an elevated server is not found
}
} // namespace
