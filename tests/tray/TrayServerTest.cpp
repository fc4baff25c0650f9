// The server's tray interface from another process: KelvoSrv.exe runs the tray on its main
// thread, this program is the client. Balloon notices are posted to the server's tray window
// (Wine sends none), and a callback object in a third process receives the click.
#include "RealServerTest.h"
#include "ServerTestClient.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "actions/NotifyRegistration.h"
#include "actions/Recording.h"
#include "engine/Blocks.h"
#include "tray/TrayTestSupport.h"

namespace
{
using Kelvo::com_ptr;
using namespace KelvoTest;

// GetTaskInfo answers with this once a task is deleted; ERROR_NOT_FOUND is 1168, so the HRESULT is
// 0x80070490.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// The server's tray window: the message-only window of the tray's class in its process.
HWND TrayWindowOf(DWORD processId)
{
    HWND candidate = nullptr;
    // Passing HWND_MESSAGE as parent is what makes message-only windows findable. Handing the last
    // match back in continues the search behind it, so a tray window owned by another process is
    // stepped over instead of ending the search.
    while ((candidate = ::FindWindowExW(HWND_MESSAGE, candidate, L"Kelvo Tray Window", nullptr)) != nullptr)
    {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(candidate, &owner);
        if (owner == processId)
            return candidate;
    }
    return nullptr;
}

class TrayServer : public RealServerTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealServerTest::SetUp());
        ASSERT_EQ(m_notify.Result(), S_OK);
        ASSERT_NO_FATAL_FAILURE(StartServer());
        ASSERT_EQ(m_server.query(IID_IKelvoSystemTray, m_tray), S_OK);
        m_process = ServerProcessOf(m_server.get());
        ASSERT_TRUE(m_process);
        m_window = TrayWindowOf(::GetProcessId(m_process.get()));
        ASSERT_NE(m_window, nullptr);
        m_menuPath = L"Software\\KelvoTrayServerTest\\" + std::to_wstring(::GetCurrentProcessId());
    }

    void TearDown() override
    {
        for (ULONG id : m_created)
            (void)m_tasks->DeleteTask(id);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_menuPath.c_str());
        m_tray.reset();
        RealServerTest::TearDown();
    }

    // A started, unsaved owner of the icon with one menu item.
    ULONG Owner(ULONG icon)
    {
        // The menu key has to hold its item before the task that refers to the key is created.
        unique_menu_item();
        const auto monitor = TrayBlock(0, icon, IconFile(), L"Kelvo", L"HKCU\\" + m_menuPath);
        const auto action = NoAction();
        ULONG id = 0;
        // An ASSERT can't be used in a function that returns a value. A failed creation is
        // recorded here and returns 0, which the callers check for.
        EXPECT_EQ(m_tasks->CreateTask(TF_NOSAVE, static_cast<ULONG>(monitor.size()), monitor.data(),
                                      static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        m_created.push_back(id);
        return id;
    }
    void unique_menu_item()
    {
        Kelvo::unique_hkey item;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (m_menuPath + L"\\1").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, item.put(), nullptr),
                  ERROR_SUCCESS);
        // REG_SZ data includes its terminator: six characters plus one, at two bytes each, make 14
        // bytes.
        const std::wstring text = L"Status";
        ::RegSetValueExW(item.get(), L"EN", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    // The ids of the tasks whose action names the component.
    std::vector<ULONG> TasksOf(const GUID& component)
    {
        // Room for 16 ids. Callers pass a component GUID built from this process's id and a number
        // of their own, so tasks of other tests or runs are not counted.
        ULONG ids[16] = {};
        ULONG count = 0;
        EXPECT_EQ(m_tasks->EnumTasks(EF_COMPONENT, &component, 16, ids, &count), S_OK);
        return std::vector<ULONG>(ids, ids + count);
    }
    // Only the not-found answer counts as gone; any other error, such as a lost server, gives
    // false and lets a wait run out.
    bool TaskGone(ULONG id)
    {
        com_ptr<IKelvoTaskInfo> info;
        return m_tasks->GetTaskInfo(id, info.put()) == kNotFound;
    }
    // Polls up to 600 times with 50 ms between, about 30 seconds. The condition is tested before
    // the first sleep, so one already met costs no time.
    bool Wait(const std::function<bool()>& pred)
    {
        for (int i = 0; i < 600; ++i)
        {
            if (pred())
                return true;
            ::Sleep(50);
        }
        return false;
    }
    // The icon travels in wParam and the notice in lParam. Posting returns before the server has
    // handled the message, so callers must wait for the effect.
    void Notice(ULONG icon, UINT notice) { ::PostMessageW(m_window, Kelvo::TrayManager::kCallbackMessage, icon, notice); }

    ScratchDir m_records;
    KelvoNotify::NotifyClass m_notify{KelvoNotify::Mode::Succeed, m_records.Path()};
    com_ptr<IKelvoSystemTray> m_tray;
    std::wstring m_menuPath;
    std::vector<ULONG> m_created;
};

TEST_F(TrayServer, ShowAndHideReachTheIconsOwner)
{
    constexpr ULONG kIcon = 310;
    EXPECT_EQ(m_tray->ShowIcon(kIcon), E_FAIL) << "no tray task uses the icon";
    EXPECT_EQ(m_tray->HideIcon(kIcon), E_FAIL);

    const ULONG owner = Owner(kIcon);
    ASSERT_NE(owner, 0u);
    // Creating the owner starts it, so the icon is there without a ShowIcon call.
    EXPECT_TRUE(IconShown(m_window, kIcon));
    // Hiding stops the owning task and showing starts it, which is why repeating either call
    // fails.
    EXPECT_EQ(m_tray->HideIcon(kIcon), S_OK);
    EXPECT_FALSE(IconShown(m_window, kIcon));
    EXPECT_EQ(m_tray->HideIcon(kIcon), E_FAIL) << "the owner is stopped already";
    EXPECT_EQ(m_tray->ShowIcon(kIcon), S_OK);
    EXPECT_TRUE(IconShown(m_window, kIcon));
    EXPECT_EQ(m_tray->ShowIcon(kIcon), E_FAIL) << "started already";
}

TEST_F(TrayServer, AClickedBalloonCallsTheClientWithItsValueAndItsTaskIsGone)
{
    constexpr ULONG kIcon = 311;
    ASSERT_NE(Owner(kIcon), 0u);
    const GUID component = {::GetCurrentProcessId(), 0x7a11, 0x0311, {1, 2, 3, 4, 5, 6, 7, 8}};
    const CLSID clsid = m_notify.Clsid();
    // The 77 is the client's own value and has to come back in the recording below.
    ASSERT_EQ(m_tray->SetBalloon(kIcon, 5000, NIIF_INFO, 77, &component, &clsid, L"Toner low", L"Printer"), S_OK);
    const auto ids = TasksOf(component);
    ASSERT_EQ(ids.size(), 1u);
    const ULONG id = ids[0];
    // Unsaved and stopped.
    com_ptr<IKelvoTaskInfoEx> task;
    ASSERT_EQ(m_tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void()), S_OK);
    ULONG flags = 0, state = 0;
    EXPECT_EQ(task->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, static_cast<ULONG>(TF_NOSAVE));
    EXPECT_EQ(task->GetState(&state), S_OK);
    EXPECT_EQ(state & TS_STARTED, 0u);
    task.reset();

    Notice(kIcon, Kelvo::TrayManager::kBalloonClick);
    const auto recordings = m_records.WaitForRecordings(1);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].Get(L"method"), L"NotifyData");
    EXPECT_EQ(recordings[0].Get(L"task"), std::to_wstring(id));
    EXPECT_EQ(recordings[0].Get(L"value"), L"77");
    // The callback can be recorded before the server has deleted the task, so the deletion is
    // waited for.
    EXPECT_TRUE(Wait([&] { return TaskGone(id); }));
    EXPECT_TRUE(IconShown(m_window, kIcon)) << "the icon keeps its menu";
}

TEST_F(TrayServer, ClosedBalloonsAndClearBalloon)
{
    constexpr ULONG kIcon = 312;
    ASSERT_NE(Owner(kIcon), 0u);
    EXPECT_EQ(m_tray->ClearBalloon(kIcon), S_OK) << "no balloon: the platform takes the modification";
    EXPECT_EQ(m_tray->ClearBalloon(kIcon + 50), E_FAIL) << "an icon the notification area does not know";

    const GUID component = {::GetCurrentProcessId(), 0x7a11, 0x0312, {1, 2, 3, 4, 5, 6, 7, 8}};
    // GUID_NULL names no class to call. The two calls also cover both a null and an empty title.
    ASSERT_EQ(m_tray->SetBalloon(kIcon, 5000, 0, 1, &component, &GUID_NULL, L"first", nullptr), S_OK);
    ASSERT_EQ(m_tray->SetBalloon(kIcon, 5000, 0, 2, &component, &GUID_NULL, L"second", L""), S_OK);
    auto ids = TasksOf(component);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(m_tray->ClearBalloon(kIcon), S_OK);
    EXPECT_EQ(TasksOf(component).size(), 2u) << "hiding deletes nothing";

    // One notice ends one balloon: the timeout takes the first listed id and leaves the second,
    // which the hide notice then takes.
    Notice(kIcon, Kelvo::TrayManager::kBalloonTimeout);
    EXPECT_TRUE(Wait([&] { return TaskGone(ids[0]); }));
    EXPECT_FALSE(TaskGone(ids[1]));
    Notice(kIcon, Kelvo::TrayManager::kBalloonHide);
    EXPECT_TRUE(Wait([&] { return TaskGone(ids[1]); }));
    EXPECT_TRUE(m_records.Files(L"*.rec").empty()) << "only a click calls the client";
}

// A balloon that is not shown leaves no task behind, and the result says it was not shown.
TEST_F(TrayServer, ABalloonThatIsNotShownMakesNoTask)
{
    constexpr ULONG kIcon = 314;
    const GUID component = {::GetCurrentProcessId(), 0x7a11, 0x0314, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(m_tray->SetBalloon(kIcon, 5000, 0, 1, &component, &GUID_NULL, L"nobody", L""), E_FAIL)
        << "no tray task shows the icon, so nothing could ever click the balloon";
    EXPECT_TRUE(TasksOf(component).empty());

    ASSERT_NE(Owner(kIcon), 0u);
    // An empty text hides the icon's balloon, as ClearBalloon does: nothing to click.
    EXPECT_EQ(m_tray->SetBalloon(kIcon, 5000, 0, 2, &component, &GUID_NULL, L"", L"title"), S_OK);
    EXPECT_TRUE(TasksOf(component).empty());
    EXPECT_EQ(m_tray->SetBalloon(kIcon + 50, 5000, 0, 3, &component, &GUID_NULL, L"", L""), E_FAIL)
        << "an icon the notification area does not know";
    EXPECT_TRUE(TasksOf(component).empty());
}

// kelvoctl makes the tray task and the balloon with readable options.
TEST_F(TrayServer, KelvoctlCreatesAnIconAndShowsABalloon)
{
    constexpr ULONG kIcon = 313;
    unique_menu_item();
    const std::wstring ctl = ProgramDir() + L"kelvoctl.exe";
    ProgramResult r = RunProgram(ctl, L"/Create /Monitor systray /IconId 313 /IconFile \"" + IconFile() +
                                          L"\" /Tooltip Kelvo /MenuKey HKCU\\" + m_menuPath +
                                          L" /Action none /Flags nosave");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    const size_t at = r.output.find("Created task ");
    ASSERT_NE(at, std::string::npos) << r.output;
    const ULONG id = std::stoul(r.output.substr(at + 13));
    m_created.push_back(id);
    EXPECT_TRUE(IconShown(m_window, kIcon));

    r = RunProgram(ctl, L"/Show /Id " + std::to_wstring(id));
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("owner"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("313"), std::string::npos) << r.output;

    const GUID component = {::GetCurrentProcessId(), 0x7a11, 0x0313, {1, 2, 3, 4, 5, 6, 7, 8}};
    wchar_t text[40] = {};
    ::StringFromGUID2(component, text, 40);
    r = RunProgram(ctl, L"/Balloon /IconId 313 /Text \"Paper jam\" /Title Printer /Data 5 /Component " +
                            std::wstring(text));
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    const auto ids = TasksOf(component);
    ASSERT_EQ(ids.size(), 1u);
    Notice(kIcon, Kelvo::TrayManager::kBalloonTimeout);
    EXPECT_TRUE(Wait([&] { return TaskGone(ids[0]); }));

    // An empty text hides the balloon and leaves no task.
    r = RunProgram(ctl, L"/Balloon /IconId 313 /Text \"\" /Component " + std::wstring(text));
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_TRUE(TasksOf(component).empty()) << "the hidden balloon left a task";

    r = RunProgram(ctl, L"/Balloon /IconId 9999 /Text \"\"");
    EXPECT_EQ(r.exitCode, 2u) << "hiding a balloon of an icon that is not there: " << r.output;
}

TEST_F(TrayServer, SlotsWithoutFunction)
{
    // The calls cross the process boundary, so each slot must also be carried by the marshalling
    // for its E_NOTIMPL to arrive.
    EXPECT_EQ(m_tray->Reserved1(), E_NOTIMPL);
    EXPECT_EQ(m_tray->Reserved2(), E_NOTIMPL);
    EXPECT_EQ(m_tray->Reserved3(), E_NOTIMPL);
    EXPECT_EQ(m_tray->Reserved4(), E_NOTIMPL);
    EXPECT_EQ(m_tray->Reserved5(), E_NOTIMPL);
}
} // namespace
