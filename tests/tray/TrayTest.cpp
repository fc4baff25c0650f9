// The tray under Wine's real notification area: icons shared by an owner and contributors,
// menus built from the registry, balloons and their notices, the display action and its
// registry texts. Wine sends no balloon notices, so the tests post the platform's notice to
// the tray's window, as the notification area would.
#include <gtest/gtest.h>

#include <objbase.h>
#include <winternl.h>

#include <string>
#include <cwchar>
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <thread>

#include "actions/NotifyRegistration.h"
#include "actions/Recording.h"
#include "engine/Task.h"
#include "monitors/TaskMergeMonitor.h"
#include "tray/TrayTestSupport.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
// The default icon id of Owner and Contributor, so tasks made without an id share one icon. Tests
// that need separate icons add a small offset to it.
constexpr ULONG kIcon = 41;
// Message numbers that the message monitors of these tests watch.
constexpr UINT kFireMessage = 0xC0DE;

// Googletest builds a new fixture for each test, so each test gets its own rig, whose destructor
// stops and releases the tasks left over. Tasks are created without being started; a test starts
// them in the order it wants to examine.
class Tray : public ::testing::Test
{
  protected:
    // A fatal failure in SetUp keeps the test body from running, and the bodies use the manager
    // without checking it.
    void SetUp() override { ASSERT_TRUE(rig.manager); }

    // An owner is subtype 0 and brings the icon file and the tip. The empty action leaves only the
    // tray monitor at work. Returns 0 if the task could not be created.
    ULONG Owner(const std::wstring& menuKey, ULONG icon = kIcon)
    {
        return rig.Create(TrayBlock(0, icon, IconFile(), L"Kelvo owner", menuKey), NoAction());
    }
    // A contributor names the same icon id but brings no file and no tip, only menu items.
    ULONG Contributor(const std::wstring& menuKey, USHORT subtype = 1, ULONG icon = kIcon)
    {
        return rig.Create(TrayBlock(subtype, icon, L"", L"", menuKey), NoAction());
    }
    // The task is used without a null check, so the id must belong to a task that still exists.
    // After a deletion, ask Gone or look at the icon instead.
    bool Started(ULONG id) const { return (rig.Task(id)->State() & TS_STARTED) != 0; }
    bool Shown(ULONG icon = kIcon) const { return IconShown(rig.tray.Window(), icon); }

    TrayRig rig;
};

TEST_F(Tray, OwnerAndContributorShareOneIconAndOneMenu)
{
    const ULONG owner = Owner(rig.Menu(L"owner", {L"Open", L"Status"}));
    const ULONG contributor = Contributor(rig.Menu(L"contrib", {L"Print", L"Queue"}));
    ASSERT_NE(owner, 0u);
    ASSERT_NE(contributor, 0u);

    ASSERT_EQ(rig.Start(owner), S_OK);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(rig.MenuShape(kIcon), L"Open | Status");

    ASSERT_EQ(rig.Start(contributor), S_OK);
    EXPECT_TRUE(Shown());
    // The contributor shares the icon but does not count as one of its owners.
    EXPECT_EQ(rig.tray.OwnerCount(kIcon), 1u);
    // MenuShape writes a separator as "-": one stands between the items of the two tasks, none
    // between the items of one task.
    EXPECT_EQ(rig.MenuShape(kIcon), L"Open | Status | - | Print | Queue");

    // The contributor's items go with it; the owner's icon stays.
    ASSERT_EQ(rig.Stop(contributor), S_OK);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(rig.MenuShape(kIcon), L"Open | Status");

    ASSERT_EQ(rig.Stop(owner), S_OK);
    EXPECT_FALSE(Shown());
    EXPECT_FALSE(Started(owner));
}

TEST_F(Tray, AnOwnerWithoutMenuItemsDoesNotStart)
{
    // Three different reasons to fail: no menu key, a key that is not in the registry, and a good
    // menu without an icon file. Each has its own icon id, so an icon shown by mistake can be
    // traced to its task.
    const ULONG empty = Owner(L"");
    const ULONG missing = Owner(L"HKCU\\Software\\KelvoTrayTest\\NoSuchMenu", kIcon + 1);
    const ULONG noFile = rig.Create(TrayBlock(0, kIcon + 2, L"", L"", rig.Menu(L"m", {L"A"})), NoAction());
    for (ULONG id : {empty, missing, noFile})
    {
        ASSERT_NE(id, 0u);
        EXPECT_EQ(rig.Start(id), E_FAIL) << id;
        EXPECT_FALSE(Started(id));
    }
    EXPECT_FALSE(Shown(kIcon));
    EXPECT_FALSE(Shown(kIcon + 1));
    EXPECT_FALSE(Shown(kIcon + 2));
}

TEST_F(Tray, AContributorShowsItsOwnersIconAndStoppingItRemovesIt)
{
    const ULONG owner = Owner(L"");
    const ULONG contributor = Contributor(rig.Menu(L"contrib", {L"Print"}));
    // The owner alone has nothing to show, but it has an entry now.
    EXPECT_EQ(rig.Start(owner), E_FAIL);
    EXPECT_FALSE(Shown());

    // The contributor's item gives the shared menu something to show, so the owner whose own start
    // failed above is now started along with it.
    ASSERT_EQ(rig.Start(contributor), S_OK);
    EXPECT_TRUE(Shown()) << "subtype 1 starts the icon's owner";
    EXPECT_TRUE(Started(owner));
    // No separator here, because the owner adds no items in front of the contributor's.
    EXPECT_EQ(rig.MenuShape(kIcon), L"Print");

    ASSERT_EQ(rig.Stop(contributor), S_OK);
    EXPECT_FALSE(Shown()) << "the owner has no item of its own";
    EXPECT_FALSE(Started(owner));
}

TEST_F(Tray, AContributorOfAnotherSubtypeDoesNotStartTheOwner)
{
    const ULONG owner = Owner(L"");
    // Apart from subtype 2 the setup is that of the previous test, so the different result comes
    // from the subtype alone.
    const ULONG contributor = Contributor(rig.Menu(L"contrib", {L"Print"}), 2);
    EXPECT_EQ(rig.Start(owner), E_FAIL);
    // The contributor's own start succeeds even though no icon appears.
    ASSERT_EQ(rig.Start(contributor), S_OK);
    EXPECT_FALSE(Shown());
    EXPECT_FALSE(Started(owner));
}

TEST_F(Tray, TaskbarCreatedShowsEveryStartedOwnersIconAgain)
{
    const ULONG first = Owner(rig.Menu(L"a", {L"A"}));
    const ULONG second = Owner(rig.Menu(L"b", {L"B"}), kIcon + 1);
    // This one is shown once and then stopped, which tells an owner that was merely known to the
    // tray from one that is still started.
    const ULONG stopped = Owner(rig.Menu(L"c", {L"C"}), kIcon + 2);
    ASSERT_EQ(rig.Start(first), S_OK);
    ASSERT_EQ(rig.Start(second), S_OK);
    ASSERT_EQ(rig.Start(stopped), S_OK);
    ASSERT_EQ(rig.Stop(stopped), S_OK);

    // The notification area went away with its icons and came back.
    ASSERT_TRUE(DropIcon(rig.tray.Window(), kIcon));
    // The icons are removed without telling the tasks, which stay started. That is the state in
    // which a restarted taskbar finds them.
    ASSERT_TRUE(DropIcon(rig.tray.Window(), kIcon + 1));
    ASSERT_FALSE(Shown(kIcon));
    // RegisterWindowMessageW gives the same number for the same string throughout a session, so
    // the test can look the number up for itself.
    rig.messages.Deliver(::RegisterWindowMessageW(L"TaskbarCreated"));

    EXPECT_TRUE(PumpUntil([&] { return Shown(kIcon) && Shown(kIcon + 1); }));
    EXPECT_EQ(rig.MenuShape(kIcon), L"A");
    EXPECT_EQ(rig.MenuShape(kIcon + 1), L"B");
    EXPECT_TRUE(Started(first));
    EXPECT_FALSE(Shown(kIcon + 2)) << "a stopped owner stays hidden";
}

// Both owners use the same icon id. Their menus join in the order of their starts, "A | - | B",
// and deleting the first must leave the icon, the second task and "B" untouched.
TEST_F(Tray, DeletingTheFirstOwnerHandsTheIconToTheNext)
{
    const ULONG first = Owner(rig.Menu(L"a", {L"A"}));
    const ULONG second = Owner(rig.Menu(L"b", {L"B"}));
    ASSERT_EQ(rig.Start(first), S_OK);
    ASSERT_EQ(rig.Start(second), S_OK);
    EXPECT_EQ(rig.MenuShape(kIcon), L"A | - | B");

    // The task is deleted while started, without a Stop before it.
    ASSERT_EQ(rig.manager->DeleteTask(first), S_OK);
    EXPECT_TRUE(Shown());
    EXPECT_TRUE(Started(second));
    EXPECT_EQ(rig.tray.OwnerCount(kIcon), 1u);
    EXPECT_EQ(rig.MenuShape(kIcon), L"B");

    ASSERT_EQ(rig.manager->DeleteTask(second), S_OK);
    EXPECT_FALSE(Shown());
    // The icon's entry goes with the last task that used it, not just the icon on the screen.
    EXPECT_FALSE(rig.tray.HasEntry(kIcon));
}

TEST_F(Tray, DoubleClickRunsTheDefaultItemAndExitClosesTheIcon)
{
    const std::wstring key = rig.Menu(L"exit", {L"Quit"});
    {
        unique_hkey item;
        // The first five characters, "HKCU\", are dropped because the root is passed as a handle.
        // "00" is the subkey that Menu gives the first item.
        ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (key.substr(5) + L"\\00").c_str(), 0, KEY_SET_VALUE, item.put()),
                  ERROR_SUCCESS);
        // The size written with this string counts the terminating null, as REG_SZ data should: 5
        // characters, 10 bytes for "Exit".
        const std::wstring exit = L"Exit";
        ::RegSetValueExW(item.get(), L"Action", 0, REG_SZ, reinterpret_cast<const BYTE*>(exit.c_str()),
                         static_cast<DWORD>((exit.size() + 1) * sizeof(wchar_t)));
        // The default state marks the item that a double click carries out; without it the click
        // would have no item to choose.
        const DWORD state = MFS_DEFAULT;
        ::RegSetValueExW(item.get(), L"State", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof state);
    }
    const ULONG owner = Owner(key);
    ASSERT_EQ(rig.Start(owner), S_OK);
    ASSERT_TRUE(Shown());

    // The notice is only posted, so the icon is still there at this point and goes while the wait
    // below handles messages.
    rig.PostNotice(kIcon, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(PumpUntil([&] { return !Shown(); }));
    EXPECT_FALSE(Started(owner));
}

// A right click opens the icon's menu at the pointer; the item chosen in it is carried out.
TEST_F(Tray, RightClickOpensTheMenuAndRunsTheChosenItem)
{
    const std::wstring key = rig.Menu(L"menu", {L"Status", L"Quit"});
    {
        unique_hkey item;
        // "01" is the second item, Quit. Status gets no action, so only the choice of Quit can
        // close the icon.
        ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (key.substr(5) + L"\\01").c_str(), 0, KEY_SET_VALUE, item.put()),
                  ERROR_SUCCESS);
        const std::wstring exit = L"Exit";
        ::RegSetValueExW(item.get(), L"Action", 0, REG_SZ, reinterpret_cast<const BYTE*>(exit.c_str()),
                         static_cast<DWORD>((exit.size() + 1) * sizeof(wchar_t)));
    }
    const ULONG owner = Owner(key);
    ASSERT_EQ(rig.Start(owner), S_OK);
    // The Exit item is expected behind a separator, although both items come from one task. The
    // keys sent below rely on this order.
    ASSERT_EQ(rig.MenuShape(kIcon), L"Status | - | Quit");

    // The user, on another thread: waits for this process's menu and picks the last item.
    std::atomic<bool> picked{false};
    // An open popup menu runs its own message loop on the thread that opened it, so the test's
    // main thread cannot send the keys itself.
    std::thread user([&] {
        // At most 400 rounds of 25 ms, about ten seconds. The thread then ends even if no menu
        // ever opened, so the join below cannot hang.
        for (int i = 0; i < 400 && !picked; ++i)
        {
            HWND menu = nullptr;
            // "#32768" is the system's window class for menus. Other processes may have menus open
            // too, so the search goes on from the last window found until one is visible and
            // belongs to this process; if none does, the handle ends up null.
            while ((menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr)
            {
                DWORD process = 0;
                ::GetWindowThreadProcessId(menu, &process);
                if (process == ::GetCurrentProcessId() && ::IsWindowVisible(menu))
                    break;
            }
            if (menu)
            {
                // The first Down selects Status, the second skips the separator and selects Quit,
                // and Return chooses it. The pauses give the menu time to handle each key.
                for (UINT key : {VK_DOWN, VK_DOWN, VK_RETURN})
                {
                    ::PostMessageW(menu, WM_KEYDOWN, key, 0);
                    ::PostMessageW(menu, WM_KEYUP, key, 0);
                    ::Sleep(100);
                }
                picked = true;
            }
            ::Sleep(25);
        }
    });
    rig.PostNotice(kIcon, WM_RBUTTONUP);
    // Both conditions are needed: the icon must be gone, and it must have been the picked item
    // that took it away.
    const bool closed = PumpUntil([&] { return picked && !Shown(); });
    // The join comes before the checks and nothing returns earlier, because destroying a thread
    // object that is still joinable ends the whole program.
    user.join();
    EXPECT_TRUE(picked) << "no menu opened";
    EXPECT_TRUE(closed) << "the chosen Exit item did not close the icon";
    EXPECT_FALSE(Started(owner));
}

// A menu item that calls a client's object: while that object keeps the call waiting, the
// tray's thread goes on, and another icon's menu opens and closes.
TEST_F(Tray, AClientObjectThatDoesNotReturnHoldsUpNoOtherIconsMenu)
{
    unique_couninitialize com(COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(SUCCEEDED(com.hr()));
    ScratchDir records;
    KelvoNotify::NotifyClass hang(KelvoNotify::Mode::Hang, records.Path());
    ASSERT_EQ(hang.Result(), S_OK);
    const std::wstring key = rig.Menu(L"call", {L"Call"});
    {
        unique_hkey item;
        ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (key.substr(5) + L"\\00").c_str(), 0, KEY_SET_VALUE, item.put()),
                  ERROR_SUCCESS);
        wchar_t clsid[40] = {};
        ::StringFromGUID2(hang.Clsid(), clsid, 40);
        ::RegSetValueExW(item.get(), L"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                         static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
        const DWORD state = MFS_DEFAULT;
        ::RegSetValueExW(item.get(), L"State", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof state);
    }
    ASSERT_EQ(rig.Start(Owner(key)), S_OK);
    ASSERT_EQ(rig.Start(Owner(rig.Menu(L"other", {L"Open"}), kIcon + 1)), S_OK);

    // The longest time the thread spent away from this loop.
    DWORD last = ::GetTickCount();
    DWORD longest = 0;
    const auto tick = [&] {
        const DWORD now = ::GetTickCount();
        longest = std::max(longest, now - last);
        last = now;
    };
    rig.PostNotice(kIcon, WM_LBUTTONDBLCLK); // runs the default item
    ASSERT_TRUE(PumpUntil(
        [&] {
            tick();
            return !records.Files(L"*.rec").empty();
        },
        30000))
        << "the client's object was not called";
    const DWORD calledAt = ::GetTickCount();

    std::atomic<bool> seen{false};
    std::thread user([&] {
        for (int i = 0; i < 400 && !seen; ++i)
        {
            HWND menu = nullptr;
            while ((menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr)
            {
                DWORD process = 0;
                ::GetWindowThreadProcessId(menu, &process);
                if (process == ::GetCurrentProcessId() && ::IsWindowVisible(menu))
                    break;
            }
            if (menu)
            {
                ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
                ::PostMessageW(menu, WM_KEYUP, VK_ESCAPE, 0);
                seen = true;
            }
            ::Sleep(25);
        }
    });
    rig.PostNotice(kIcon + 1, WM_RBUTTONUP);
    PumpUntil(
        [&] {
            tick();
            return seen.load();
        },
        15000);
    user.join();
    // A little longer, to see the thread go on after the menu closed.
    PumpUntil(
        [&] {
            tick();
            return false;
        },
        500);
    EXPECT_TRUE(seen) << "the other icon's menu did not open";
    EXPECT_LT(::GetTickCount() - calledAt, KelvoNotify::kHangMs) << "the checks came after the call ended";
    EXPECT_LT(longest, 5000u) << "the tray's thread waited for the client's object";
}

// A merge task that lists a tray task does not take it in: the tray task's icon and its last
// release stay with the tray's thread, and deleting it ends it at once.
TEST_F(Tray, AMergeTaskLeavesTrayTasksAlone)
{
    const ULONG owner = Owner(rig.Menu(L"m", {L"Open"}));
    ASSERT_EQ(rig.Start(owner), S_OK);
    rig.EnterForMerge(owner);
    std::vector<BYTE> merge(kTaskMergeBlockSize, 0);
    WriteU32(merge.data(), kOffVersion, kMonitorVersion);
    WriteU16(merge.data(), kOffType, MONITOR_TASKMERGE);
    WriteU32(merge.data(), 12, kTaskMergeMinPollInterval);
    WriteU32(merge.data(), 16, 1);
    WriteU32(merge.data(), 20, owner);
    const ULONG merger = rig.Create(merge, NoAction());
    ASSERT_NE(merger, 0u);
    (void)rig.Start(merger);

    // Whether anything has taken the tray monitor's polling session: a merge that took the
    // task in has (the probe lets go at once when it finds the session free).
    CMonitor* const monitor = rig.Task(owner)->Monitor();
    int probe = 0;
    const bool taken = PumpUntil(
        [&] {
            if (!monitor->ClaimPolling(&probe, nullptr))
                return true;
            monitor->ReleasePolling(&probe);
            return false;
        },
        2000);
    EXPECT_FALSE(taken) << "the merge took the tray task in";

    ASSERT_EQ(rig.manager->DeleteTask(owner), S_OK);
    rig.LeaveForMerge(owner);
    EXPECT_FALSE(rig.tray.HasEntry(kIcon)) << "something else still holds the deleted tray task";
    EXPECT_FALSE(Shown());
    EXPECT_EQ(rig.Stop(merger), S_OK);
}

TEST_F(Tray, BlocksRoundTripAndBadOnesAreRefused)
{
    // The numbers differ from zero and from one another, so a field lost or swapped between
    // writing and reading would show.
    const auto tray = TrayBlock(0, 9, IconFile(), L"tip", L"HKCU\\Software\\x", 0x2 | 0x8, 4);
    const auto display = DisplayBlock(9, L"text", L"title", GUID{1, 2, 3, {4}}, 0x1, 7000);
    const ULONG id = rig.Create(tray, display);
    ASSERT_NE(id, 0u);
    com_ptr<CTask> task = rig.Task(id);
    std::vector<BYTE> out(2000);
    ULONG size = 0;
    // A buffer one byte too small is refused, but the needed size is still reported, so a caller
    // can allocate and ask again.
    EXPECT_EQ(task->GetMonitor(kTrayBlockSize - 1, out.data(), &size), KELVO_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, kTrayBlockSize);
    ASSERT_EQ(task->GetMonitor(static_cast<ULONG>(out.size()), out.data(), &size), S_OK);
    // The buffer is larger than the block, so only the bytes reported as written are compared.
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + size), tray);
    EXPECT_EQ(task->GetAction(kDisplayBlockSize - 1, out.data(), &size), KELVO_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, kDisplayBlockSize);
    ASSERT_EQ(task->GetAction(static_cast<ULONG>(out.size()), out.data(), &size), S_OK);
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + size), display) << "spare fields included";
    GUID classId{};
    // The class id set in the display block can also be read by itself, as a property of the task.
    EXPECT_EQ(task->GetGuid(GUID_ACTION_CLSID, &classId), S_OK);
    EXPECT_TRUE(::IsEqualGUID(classId, (GUID{1, 2, 3, {4}})));

    struct Bad
    {
        const char* why;
        std::vector<BYTE> block;
        bool monitor;
    };
    auto shortTray = tray;
    shortTray.pop_back();
    auto shortDisplay = display;
    shortDisplay.pop_back();
    // Each row differs from an accepted block in one respect. The options 0x2 and 0x8 were taken
    // above, so the refusal of 0x1 is about that bit.
    const Bad bad[] = {
        {"tray block one byte short", shortTray, true},
        {"tray option 0x1", TrayBlock(0, 9, IconFile(), L"", L"", 0x1), true},
        {"display block one byte short", shortDisplay, false},
        {"display subtype 1", DisplayBlock(9, L"t", L"", GUID_NULL, 0, 0, 1), false},
    };
    for (const Bad& b : bad)
    {
        const HRESULT hr = b.monitor ? task->SetMonitor(static_cast<ULONG>(b.block.size()), b.block.data())
                                     : task->SetAction(static_cast<ULONG>(b.block.size()), b.block.data());
        EXPECT_EQ(hr, E_FAIL) << b.why;
    }
}

// Shutdown stops and releases every task: no owner takes over an icon that is going away.
TEST_F(Tray, AtShutdownNoOwnerTakesTheIconOverAndNoIconStays)
{
    const ULONG first = Owner(rig.Menu(L"a", {L"A"}));
    const ULONG second = Owner(rig.Menu(L"b", {L"B"}));
    ASSERT_EQ(rig.Start(first), S_OK);
    ASSERT_EQ(rig.Start(second), S_OK);
    ASSERT_TRUE(Shown());

    rig.manager->StopTasks();
    rig.manager->ReleaseTasks();
    EXPECT_FALSE(Shown()) << "the second owner put the icon back";
    EXPECT_FALSE(rig.tray.HasEntry(kIcon));
}

// A change that arrives while the icon's menu is open (the menu's loop serves calls) waits for
// the menu: the open menu stays, and the item the user picks in it is the one carried out.
TEST_F(Tray, AMenuChangedWhileOpenStaysAndRunsTheItemTheUserSaw)
{
    const std::wstring key = rig.Menu(L"quit", {L"Quit"});
    {
        unique_hkey item;
        ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (key.substr(5) + L"\\00").c_str(), 0, KEY_SET_VALUE, item.put()),
                  ERROR_SUCCESS);
        const std::wstring exit = L"Exit";
        ::RegSetValueExW(item.get(), L"Action", 0, REG_SZ, reinterpret_cast<const BYTE*>(exit.c_str()),
                         static_cast<DWORD>((exit.size() + 1) * sizeof(wchar_t)));
    }
    const ULONG owner = Owner(key);
    ASSERT_EQ(rig.Start(owner), S_OK);
    ASSERT_EQ(rig.MenuShape(kIcon), L"Quit");
    // Puts its items on top, which moves every command number of the icon's menu.
    static ULONG s_contributor = 0;
    static TrayRig* s_rig = nullptr;
    static std::atomic<int> s_phase{0};
    s_contributor = rig.Create(TrayBlock(2, kIcon, L"", L"", rig.Menu(L"top", {L"New", L"Other"}), kTrayOptionTop),
                               NoAction());
    ASSERT_NE(s_contributor, 0u);
    s_rig = &rig;
    s_phase = 0;

    // The change comes from inside the menu's loop, as a client's call would.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (s_phase == 1)
        {
            (void)s_rig->Start(s_contributor);
            s_phase = 2;
        }
    });
    ASSERT_NE(timer, 0u);

    std::atomic<bool> stayed{false};
    std::atomic<bool> picked{false};
    std::thread user([&] {
        const auto openMenu = [] {
            HWND menu = nullptr;
            while ((menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr)
            {
                DWORD process = 0;
                ::GetWindowThreadProcessId(menu, &process);
                if (process == ::GetCurrentProcessId() && ::IsWindowVisible(menu))
                    return menu;
            }
            return static_cast<HWND>(nullptr);
        };
        HWND menu = nullptr;
        for (int i = 0; i < 400 && !(menu = openMenu()); ++i)
            ::Sleep(25);
        if (!menu)
            return;
        s_phase = 1;
        for (int i = 0; i < 400 && s_phase != 2; ++i)
            ::Sleep(25);
        ::Sleep(300);
        stayed = s_phase == 2 && openMenu() == menu;
        for (UINT k : {VK_DOWN, VK_RETURN})
        {
            ::PostMessageW(menu, WM_KEYDOWN, k, 0);
            ::PostMessageW(menu, WM_KEYUP, k, 0);
            ::Sleep(100);
        }
        picked = true;
    });
    rig.PostNotice(kIcon, WM_RBUTTONUP);
    const bool closed = PumpUntil([&] { return picked && !Shown(); }, 20000);
    user.join();
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(s_phase.load(), 2) << "the change did not come while the menu was open";
    EXPECT_TRUE(stayed) << "the open menu went away under the user";
    EXPECT_TRUE(closed) << "the Quit item that the user saw was not carried out";
    EXPECT_FALSE(Started(owner));
    s_rig = nullptr;
}

// ---- Balloons ----

class Balloons : public Tray
{
  protected:
    // The started owner gives kIcon a menu, so the icon is there before a balloon comes and stays
    // after the last one goes.
    void SetUp() override
    {
        Tray::SetUp();
        m_owner = Owner(rig.Menu(L"owner", {L"Open"}));
        ASSERT_EQ(rig.Start(m_owner), S_OK);
    }
    // A balloon task as the server's tray interface makes one: never started, shown from the
    // main thread through its task.
    ULONG Balloon(const std::wstring& text, const GUID& classId = GUID_NULL)
    {
        // The display action is run by calling OnData directly, on the calling thread. EXPECT is
        // used because the fatal ASSERT macros cannot stand in a function that returns a value.
        const ULONG id = rig.Create(MessageBlock(kFireMessage), DisplayBlock(kIcon, text, L"Kelvo", classId));
        EXPECT_NE(id, 0u);
        EXPECT_EQ(rig.Task(id)->OnData(0), S_OK);
        return id;
    }
    // Task gives an empty pointer for an id that the manager no longer knows.
    bool Gone(ULONG id) const { return !rig.Task(id); }

    ULONG m_owner = 0;
};

TEST_F(Balloons, ClosedOrTimedOutBalloonsDeleteTheirTasksInQueueOrder)
{
    for (UINT notice : {TrayManager::kBalloonHide, TrayManager::kBalloonTimeout})
    {
        const ULONG first = Balloon(L"first");
        const ULONG second = Balloon(L"second");
        EXPECT_EQ(rig.tray.BalloonCount(kIcon), 2u);

        // A notice names only the icon, not the balloon, so the tray must take it to mean the
        // front of that icon's queue. With "first" and "second" queued, one notice may remove only
        // "first".
        rig.PostNotice(kIcon, notice);
        EXPECT_TRUE(PumpUntil([&] { return Gone(first); })) << notice;
        EXPECT_FALSE(Gone(second)) << "the queue's front goes first";
        EXPECT_EQ(rig.tray.BalloonCount(kIcon), 1u);

        rig.PostNotice(kIcon, TrayManager::kBalloonShow); // changes nothing
        rig.PostNotice(kIcon, notice);
        EXPECT_TRUE(PumpUntil([&] { return Gone(second); })) << notice;
        EXPECT_EQ(rig.tray.BalloonCount(kIcon), 0u);
        EXPECT_TRUE(Shown()) << "the icon has its menu";
    }
}

TEST_F(Balloons, AnEmptyTextHidesTheBalloonAndDeletesNothing)
{
    const ULONG shown = Balloon(L"shown");
    // The call succeeds, yet the count stays at 1: an empty text is not queued, and the balloon
    // before it keeps its place.
    EXPECT_TRUE(rig.tray.ShowBalloon(kIcon, 0, 0, nullptr, L"", L""));
    EXPECT_EQ(rig.tray.BalloonCount(kIcon), 1u);
    // The condition is never true, so this handles messages for the full 200 ms and gives a wrong
    // deletion time to happen.
    PumpUntil([] { return false; }, 200);
    EXPECT_FALSE(Gone(shown));
}

TEST_F(Balloons, ABalloonOnAnIconWithoutMenuGoesWithItsIcon)
{
    // No task uses this id, so the tray has no menu for it and nothing but the balloon keeps the
    // icon in place.
    constexpr ULONG kBare = kIcon + 7;
    EXPECT_TRUE(rig.tray.ShowBalloon(kBare, 1000, 0, nullptr, L"bare", L""));
    EXPECT_TRUE(Shown(kBare)) << "the balloon brought its own icon";
    rig.PostNotice(kBare, TrayManager::kBalloonTimeout);
    EXPECT_TRUE(PumpUntil([&] { return !Shown(kBare); }));
}

TEST_F(Balloons, ClickCallsTheClientWithTheMonitorsLastDataThenDeletesTheTask)
{
    // Declared before the notify class and so destroyed after it: COM stays initialized on this
    // thread for as long as the class exists.
    unique_couninitialize com(COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(SUCCEEDED(com.hr()));
    ScratchDir records;
    KelvoNotify::NotifyClass notify(KelvoNotify::Mode::Succeed, records.Path());
    ASSERT_EQ(notify.Result(), S_OK);

    // A message monitor fires the display action on its own thread.
    const ULONG id =
        rig.Create(MessageBlock(kFireMessage), DisplayBlock(kIcon, L"Job printed", L"Kelvo", notify.Clsid()));
    // Unlike the tasks from Balloon, this one is started, because here the monitor has to receive
    // the message and run the action.
    ASSERT_EQ(rig.Start(id), S_OK);
    rig.messages.Deliver(kFireMessage, 1, 2);
    ASSERT_TRUE(PumpUntil([&] { return rig.tray.BalloonCount(kIcon) == 1; }));

    rig.PostNotice(kIcon, TrayManager::kBalloonClick);
    ASSERT_TRUE(PumpUntil([&] { return Gone(id); }));
    const auto recordings = records.WaitForRecordings(1);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].Get(L"method"), L"NotifyData");
    EXPECT_EQ(recordings[0].Get(L"task"), std::to_wstring(id));
    // The value is recorded as decimal text: 0xC0DE gives "49374". It is the message number, not
    // the parameters 1 and 2 sent with it.
    EXPECT_EQ(recordings[0].Get(L"value"), std::to_wstring(kFireMessage)) << "the monitor's last data value";
    // During the call the task's data was the clicked balloon's message record.
    std::vector<BYTE> record(48, 0);
    // A 64-bit MSG takes 48 bytes and has its message number at offset 8, behind the window
    // handle. All its other bytes are expected to be zero.
    WriteU32(record.data(), 8, TrayManager::kBalloonClick);
    EXPECT_EQ(recordings[0].Get(L"readData"), KelvoNotify::HexBytes(record));

    // One shot: the next message finds no task.
    rig.messages.Deliver(kFireMessage);
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(rig.tray.BalloonCount(kIcon), 0u);
    EXPECT_TRUE(Shown());
}

TEST_F(Balloons, ARefusedBalloonDeletesItsTaskOnTheMainThreadWithoutWaitingForItsOwn)
{
    const ULONG id = rig.Create(MessageBlock(kFireMessage), DisplayBlock(kIcon, L"lost", L""));
    ASSERT_EQ(rig.Start(id), S_OK);
    // The notification area lost the icon: the balloon's modification is refused.
    ASSERT_TRUE(DropIcon(rig.tray.Window(), kIcon));

    rig.messages.Deliver(kFireMessage);
    ASSERT_TRUE(PumpUntil([&] { return Gone(id); }));
    // Checked first, since the loop below would pass on an empty list without having tested
    // anything.
    ASSERT_FALSE(rig.host.deletingThreads.empty());
    for (DWORD thread : rig.host.deletingThreads)
        EXPECT_EQ(thread, ::GetCurrentThreadId());
    EXPECT_EQ(rig.tray.BalloonCount(kIcon), 0u);
}

// A task that shows a balloon on another icon than its own tray icon is deleted; the balloon's
// queue keeps the last reference, and removing that icon lets it go. Its tray monitor then
// leaves the tray, which must not find the tray's lock held by the very call that released it.
TEST_F(Balloons, TheLastReleaseOfABalloonsTaskDoesNotMeetTheTraysLock)
{
    constexpr ULONG kOther = kIcon + 3;
    const ULONG id = rig.Create(TrayBlock(0, kOther, IconFile(), L"other", rig.Menu(L"other", {L"Other"})),
                                DisplayBlock(kIcon, L"from the other icon", L"Kelvo"));
    ASSERT_NE(id, 0u);
    ASSERT_EQ(rig.Start(id), S_OK);
    ASSERT_EQ(rig.Task(id)->OnData(0), S_OK);
    ASSERT_EQ(rig.tray.BalloonCount(kIcon), 1u);
    ASSERT_EQ(rig.manager->DeleteTask(id), S_OK);
    ASSERT_FALSE(rig.Task(id));

    // On a thread of its own, so that a deadlock fails the test instead of hanging it.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(done, nullptr);
    std::thread remover([&] {
        (void)rig.Stop(m_owner); // removes the icon with its balloon queue
        ::SetEvent(done);
    });
    const bool returned = PumpUntil([&] { return ::WaitForSingleObject(done, 0) == WAIT_OBJECT_0; }, 10000);
    if (!returned)
    {
        ADD_FAILURE() << "removing the icon did not return in 10 s";
        std::fflush(stdout);
        ::ExitProcess(1); // the remover cannot be joined
    }
    remover.join();
    ::CloseHandle(done);
    EXPECT_FALSE(Shown(kIcon));
    EXPECT_FALSE(rig.tray.HasEntry(kOther));
}

// The notification area restarted: the icon and its balloon were lost with it, so removing
// the icon fails on the platform's side. Its dead balloons must not stay ahead of new ones.
TEST_F(Balloons, AfterTheNotificationAreaRestartsAClickReachesTheNewBalloon)
{
    const ULONG old = Balloon(L"before the restart");
    ASSERT_TRUE(DropIcon(rig.tray.Window(), kIcon));
    rig.messages.Deliver(::RegisterWindowMessageW(L"TaskbarCreated"));
    ASSERT_TRUE(PumpUntil([&] { return Shown(); }));
    EXPECT_TRUE(PumpUntil([&] { return Gone(old); })) << "the lost balloon's task stayed";

    const ULONG fresh = Balloon(L"after the restart");
    EXPECT_EQ(rig.tray.BalloonCount(kIcon), 1u);
    rig.PostNotice(kIcon, TrayManager::kBalloonClick);
    EXPECT_TRUE(PumpUntil([&] { return Gone(fresh); })) << "the click went to another balloon";
}

TEST_F(Balloons, LongTextsAreCutAtACharacterBoundary)
{
    struct Case
    {
        std::wstring text;
        size_t max;
        size_t expected;
    };
    // Cutting this text at 255 units would keep the first half of the pair, at index 254, and lose
    // the second. The cut must step back to 254 units.
    std::wstring pairAtEdge(254, L'x');
    pairAtEdge += L"\xD83D\xDE00"; // a pair at units 254 and 255
    pairAtEdge += L"tail";
    // The limits are those of the platform's balloon fields, 256 characters for the text and 64
    // for the title, less one each for the terminating null.
    const Case cases[] = {
        {std::wstring(300, L'a'), 255, 255},
        {std::wstring(255, L'a'), 255, 255},
        {pairAtEdge, 255, 254},
        {std::wstring(70, L't'), 63, 63},
        {L"", 63, 0},
    };
    for (const Case& c : cases)
    {
        const std::wstring cut = CutAtCharacter(c.text, c.max);
        EXPECT_EQ(cut.size(), c.expected);
        // A cut text must be an unchanged beginning of the original, not just have the right
        // length.
        EXPECT_EQ(cut, c.text.substr(0, c.expected));
    }
    // The platform takes the longest texts the display action's fields can hold.
    const ULONG id = Balloon(std::wstring(263, L'L'));
    EXPECT_FALSE(Gone(id));
    EXPECT_TRUE(rig.tray.ShowBalloon(kIcon, 0, 0, nullptr, std::wstring(400, L'x'), std::wstring(400, L'y')));
}

// ---- Registry texts of the display action ----

TEST(DisplayText, RegistryReferences)
{
    RegistrySandbox sandbox;
    // A failed ASSERT in here leaves only this lambda, not the test; the lookups below would then
    // fail as well.
    auto set = [](HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(HKEY_CURRENT_USER, L"Software\\KelvoText\\OnlyEnu", L"ENU", L"english");
    set(HKEY_CURRENT_USER, L"Software\\KelvoText\\Both", L"ENU", L"english");
    set(HKEY_CURRENT_USER, L"Software\\KelvoText\\Both", L"DEU", L"deutsch");
    set(HKEY_LOCAL_MACHINE, L"Software\\KelvoText\\Machine", L"ENU", L"machine");
    // The MUI value has the form "@file,-1001", which names string resource 1001 in the test
    // program itself. The ENU value beside it shows that MUI is preferred.
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    set(HKEY_CURRENT_USER, L"Software\\KelvoText\\Mui", L"MUI", std::wstring(L"@") + exe + L",-1001");
    set(HKEY_CURRENT_USER, L"Software\\KelvoText\\Mui", L"ENU", L"not this");

    struct Case
    {
        const wchar_t* reference;
        const wchar_t* locale;
        bool ok;
        const wchar_t* text;
    };
    // A missing language falls back to ENU: OnlyEnu asked for FRA gives "english", while Both
    // asked for DEU gives "deutsch". A reference that cannot be resolved returns false.
    const Case cases[] = {
        {L"HKCU\\Software\\KelvoText\\OnlyEnu", L"FRA", true, L"english"},
        {L"HKEY_CURRENT_USER\\Software\\KelvoText\\Both", L"DEU", true, L"deutsch"},
        {L"HKCU\\Software\\KelvoText\\Both", L"ENU", true, L"english"},
        {L"HKLM\\Software\\KelvoText\\Machine", L"DEU", true, L"machine"},
        {L"HKEY_LOCAL_MACHINE\\Software\\KelvoText\\Machine", L"ENU", true, L"machine"},
        {L"HKCU\\Software\\KelvoText\\Mui", L"ENU", true, L"Balloon text from the resources"},
        {L"hkcu\\Software\\KelvoText\\OnlyEnu", L"ENU", false, L""}, // roots are case-sensitive
        {L"HKCR\\Software\\KelvoText\\OnlyEnu", L"ENU", false, L""},
        {L"Software\\KelvoText\\OnlyEnu", L"ENU", false, L""}, // no root named
        {L"Just a text", L"ENU", false, L""},
        {L"HKCU\\Software\\KelvoText\\Missing", L"ENU", false, L""},
        {L"HKLM\\Software\\KelvoText\\OnlyEnu", L"ENU", false, L""}, // HKLM is not HKCU
    };
    for (const Case& c : cases)
    {
        // Starts with old content, so that the failing cases prove the text is cleared and not
        // left as it was.
        std::wstring text = L"stale";
        EXPECT_EQ(CDisplayAction::ResolveRegistryText(c.reference, text, c.locale), c.ok);
        EXPECT_EQ(text, c.text);
    }
    // The abbreviation serves as the name of a registry value, like the three-letter ENU and DEU
    // above.
    EXPECT_EQ(CDisplayAction::LocaleAbbreviation().size(), 3u);
}

// Option 0x1 with a text that is not a reference gives an empty text, which hides the icon's
// balloon instead of showing one: nothing is queued and the task stays.
TEST_F(Balloons, AnUnresolvableReferenceHidesInsteadOfShowing)
{
    const ULONG shown = Balloon(L"visible");
    const ULONG id = rig.Create(MessageBlock(kFireMessage),
                                DisplayBlock(kIcon, L"not a reference", L"", GUID_NULL, kDisplayOptionRegistry));
    // An unresolved reference is not an error for the caller: the action still reports success.
    ASSERT_EQ(rig.Task(id)->OnData(0), S_OK);
    // The one balloon counted is the visible one from before.
    EXPECT_EQ(rig.tray.BalloonCount(kIcon), 1u);
    EXPECT_FALSE(Gone(id));
    EXPECT_FALSE(Gone(shown));
}
} // namespace

// ---- GUI resources ----

namespace
{
struct GuiCount
{
    DWORD gdi = 0;
    DWORD user = 0;
    bool gdiFromTable = false; // counted in the process's GDI handle table
};

// The GDI objects of this process as its GDI handle table holds them: the table that the
// process environment block names (64-bit layout: 24-byte entries, 65536 of them), whose
// used entries are the process's objects, stock objects included.
DWORD GdiTableEntriesInUse()
{
    struct Entry
    {
        UINT64 object;
        ULONG owner;
        USHORT unique;
        UCHAR type;
        UCHAR flags;
        UINT64 user;
    };
    // The table is walked by entry size, so a different layout would misread everything after the
    // first entry.
    static_assert(sizeof(Entry) == 24);
    const BYTE* peb = reinterpret_cast<const BYTE*>(::NtCurrentTeb()->ProcessEnvironmentBlock);
    // The offset holds for the 64-bit process environment block only. The field contains a pointer
    // to the table, hence the double indirection.
    const Entry* table = *reinterpret_cast<const Entry* const*>(peb + 0xF8);
    if (!table)
        return 0;
    // Each comparison adds 0 or 1. An entry counts as used if either its object or its type is
    // set.
    DWORD used = 0;
    for (int i = 0; i < 0x10000; ++i)
        used += table[i].object != 0 || table[i].type != 0;
    return used;
}

GuiCount GuiResources()
{
    GuiCount count{::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS),
                   ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS)};
    // Only the GDI count has a substitute. A USER count of 0 stays 0, and the test below deals
    // with that case.
    if (count.gdi == 0)
    {
        // The platform does not count them (Wine's GetGuiResources answers 0): its table does.
        count.gdi = GdiTableEntriesInUse();
        count.gdiFromTable = true;
    }
    return count;
}

// The tray windows of this process.
int TrayWindows()
{
    int count = 0;
    HWND candidate = nullptr;
    // Message-only windows are found only when HWND_MESSAGE is given as the parent. The search
    // covers every process, so the owner of each window is compared before it is counted.
    while ((candidate = ::FindWindowExW(HWND_MESSAGE, candidate, L"Kelvo Tray Window", nullptr)) != nullptr)
    {
        DWORD process = 0;
        ::GetWindowThreadProcessId(candidate, &process);
        count += process == ::GetCurrentProcessId();
    }
    return count;
}

TEST_F(Balloons, AThousandBalloonsAndAHundredIconsLeaveNoObjectBehind)
{
    // One round of each first, so that what the platform makes once per process is there.
    const ULONG warm = Balloon(L"warm");
    rig.PostNotice(kIcon, TrayManager::kBalloonTimeout);
    ASSERT_TRUE(PumpUntil([&] { return Gone(warm); }));
    const GuiCount before = GuiResources();

    for (int i = 0; i < 1000; ++i)
    {
        const ULONG id = Balloon(L"Balloon " + std::to_wstring(i));
        rig.PostNotice(kIcon, i % 2 ? TrayManager::kBalloonTimeout : TrayManager::kBalloonHide);
        ASSERT_TRUE(PumpUntil([&] { return Gone(id); })) << i;
    }
    std::vector<HMENU> menus;
    for (ULONG i = 0; i < 100; ++i)
    {
        const ULONG icon = 500 + i;
        const ULONG id =
            rig.Create(TrayBlock(0, icon, IconFile(), L"Icon " + std::to_wstring(i), rig.Menu(L"m", {L"Open"})),
                       NoAction());
        ASSERT_EQ(rig.Start(id), S_OK) << i;
        ASSERT_TRUE(Shown(icon));
        menus.push_back(rig.tray.MenuHandle(icon));
        ASSERT_EQ(rig.manager->DeleteTask(id), S_OK);
        ASSERT_FALSE(Shown(icon));
    }
    PumpUntil([] { return false; }, 200);

    // What this platform lets the test see for itself: every menu is gone, the tray has its
    // one window, the queue is empty.
    for (HMENU menu : menus)
        EXPECT_FALSE(::IsMenu(menu));
    EXPECT_EQ(TrayWindows(), 1);
    EXPECT_EQ(rig.tray.BalloonCount(kIcon), 0u);

    const GuiCount after = GuiResources();
    std::printf("GUI objects before: GDI %lu, USER %lu; after: GDI %lu, USER %lu (GDI %s)\n", before.gdi,
                before.user, after.gdi, after.user,
                after.gdiFromTable ? "from the process's GDI handle table" : "from GetGuiResources");
    ASSERT_GT(before.gdi, 0u) << "no way to count the GDI objects";
    EXPECT_EQ(after.gdi, before.gdi);
    if (before.user == 0 && TrayWindows() > 0)
    {
        // What cannot be measured here is said, and the test passes on what was measured.
        std::printf("USER objects not measured: GetGuiResources answers 0 for a process that owns windows, so "
                    "the platform does not count them; checked instead: every menu destroyed, one tray window, "
                    "an empty balloon queue and the GDI objects\n");
        RecordProperty("userObjects", "not counted by the platform");
        return;
    }
    EXPECT_EQ(after.user, before.user);
}
} // namespace
