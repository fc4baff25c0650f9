// The Windows 2000 balloon emulation, run for real: this program asks the prefix to report
// Windows 2000 for it alone and to give it a Wine desktop of its own (whose taskbar is the
// "Shell_TrayWnd" that the emulation's tooltip search needs), and starts itself again under
// those settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/UniqueResource.h"
#include "engine/Task.h"
#include "tray/TrayTestSupport.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
constexpr ULONG kIcon = 51;
constexpr wchar_t kRelaunched[] = L"KELVO_WIN2K_RELAUNCHED";
constexpr wchar_t kDesktop[] = L"KelvoWin2k";

bool SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    unique_hkey key;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    return ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Runs this program again with the per-program settings in place; its exit code.
int RelaunchAsWindows2000()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const std::wstring app = L"Software\\Wine\\AppDefaults\\" + name;
    if (!SetString(HKEY_CURRENT_USER, app, L"Version", L"win2k") ||
        !SetString(HKEY_CURRENT_USER, app + L"\\Explorer", L"Desktop", kDesktop) ||
        !SetString(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", kDesktop, L"1024x768"))
    {
        std::fprintf(stderr, "could not write the program's Wine settings\n");
        return 1;
    }
    ::SetEnvironmentVariableW(kRelaunched, L"1");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring commandLine = ::GetCommandLineW();
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    {
        std::fprintf(stderr, "could not start this program again\n");
        return 1;
    }
    unique_handle process(pi.hProcess);
    unique_handle thread(pi.hThread);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

// The notification area's tooltip window, which the emulation looks for: a tooltip that the
// taskbar owns. Wine's desktop makes it once the icon is shown, which can take a moment
// while that desktop's taskbar is still starting.
bool TrayTooltipPresent()
{
    wchar_t name[64];
    HWND candidate = nullptr;
    while ((candidate = ::FindWindowExW(nullptr, candidate, L"tooltips_class32", nullptr)) != nullptr)
    {
        for (HWND up : {::GetParent(candidate), ::GetWindow(candidate, GW_OWNER)})
            if (up && ::GetClassNameW(up, name, 64) && ::lstrcmpiW(name, L"Shell_TrayWnd") == 0)
                return true;
    }
    return false;
}

class Win2kTray : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.manager);
        ASSERT_TRUE(rig.tray.Windows2000()) << "the manager finds the platform's version itself";
        m_owner = rig.Create(TrayBlock(0, kIcon, IconFile(), L"Kelvo 2000", rig.Menu(L"m", {L"Open"})), NoAction());
        ASSERT_EQ(rig.Start(m_owner), S_OK);
        ASSERT_TRUE(PumpUntil(TrayTooltipPresent, 30000)) << "the desktop's taskbar has no tooltip window";
    }
    ULONG Balloon(ULONG timeoutMs)
    {
        const ULONG id =
            rig.Create(MessageBlock(0xC0DF), DisplayBlock(kIcon, L"Job done", L"Kelvo", GUID_NULL, 0, timeoutMs));
        EXPECT_NE(id, 0u);
        EXPECT_EQ(rig.Task(id)->OnData(0), S_OK);
        return id;
    }

    TrayRig rig{true};
    ULONG m_owner = 0;
};

TEST_F(Win2kTray, TimeOutsAreClampedToTheRangeOfWindows2000)
{
    const struct
    {
        ULONG asked;
        ULONG applied;
    } cases[] = {{5000, 10000}, {120000, 60000}, {30000, 30000}, {0, 10000}};
    for (const auto& c : cases)
    {
        const ULONG id = Balloon(c.asked);
        ULONG icon = 0;
        ULONG timeout = 0;
        ASSERT_TRUE(rig.tray.Win2kFront(icon, timeout)) << "the taskbar's tooltip window was not found";
        EXPECT_EQ(icon, kIcon);
        EXPECT_EQ(timeout, c.applied) << c.asked;
        // An empty text ends the emulated balloon at the next tick, as a time-out.
        EXPECT_TRUE(rig.tray.ShowBalloon(kIcon, 0, 0, nullptr, L"", L""));
        EXPECT_TRUE(PumpUntil([&] { return !rig.Task(id); })) << c.asked;
        EXPECT_EQ(rig.tray.Win2kPending(), 0u);
    }
}

TEST_F(Win2kTray, AShortBalloonLastsTenSecondsAndTheNextFollows)
{
    const DWORD start = ::GetTickCount();
    const ULONG first = Balloon(1000);
    const ULONG second = Balloon(1000);
    EXPECT_EQ(rig.tray.Win2kPending(), 2u);
    ASSERT_TRUE(PumpUntil([&] { return !rig.Task(first); }, 60000));
    const DWORD firstEnded = ::GetTickCount() - start;
    EXPECT_GE(firstEnded, 9900u) << "1000 ms is raised to 10000 ms";
    EXPECT_TRUE(rig.Task(second)) << "the second one's time starts when the first ends";
    ASSERT_TRUE(PumpUntil([&] { return !rig.Task(second); }, 60000));
    EXPECT_GE(::GetTickCount() - start, firstEnded + 9900u);
    EXPECT_TRUE(IconShown(rig.tray.Window(), kIcon)) << "the icon keeps its menu";
}
// Removing another icon takes only that icon's balloons out of the queue: this icon's
// balloon stays queued and still ends on its own time.
TEST_F(Win2kTray, RemovingAnotherIconLeavesThisIconsBalloonsQueued)
{
    constexpr ULONG kOther = kIcon + 1;
    const ULONG other =
        rig.Create(TrayBlock(0, kOther, IconFile(), L"Kelvo other", rig.Menu(L"o", {L"Other"})), NoAction());
    ASSERT_EQ(rig.Start(other), S_OK);
    const ULONG id = Balloon(1000);
    ASSERT_EQ(rig.tray.Win2kPending(), 1u);

    ASSERT_EQ(rig.Stop(other), S_OK);
    EXPECT_FALSE(IconShown(rig.tray.Window(), kOther));
    EXPECT_EQ(rig.tray.Win2kPending(), 1u) << "the other icon's removal emptied the whole queue";
    EXPECT_TRUE(PumpUntil([&] { return !rig.Task(id); }, 60000)) << "the balloon never timed out";
    EXPECT_EQ(rig.tray.Win2kPending(), 0u);
}
// A press on the balloon ends it as a click; the press is not taken for a click on the next
// balloon, but waiting for its release does not hold up the tray's thread.
TEST_F(Win2kTray, APressOnTheBalloonIsAClickAndItsReleaseIsNotWaitedFor)
{
    HWND tooltip = nullptr;
    RECT rect{};
    {
        wchar_t name[64];
        HWND candidate = nullptr;
        while (!tooltip && (candidate = ::FindWindowExW(nullptr, candidate, L"tooltips_class32", nullptr)) != nullptr)
            for (HWND up : {::GetParent(candidate), ::GetWindow(candidate, GW_OWNER)})
                if (up && ::GetClassNameW(up, name, 64) && ::lstrcmpiW(name, L"Shell_TrayWnd") == 0)
                    tooltip = candidate;
    }
    ASSERT_NE(tooltip, nullptr);
    // Wine's taskbar keeps the tooltip window without an area until it shows a tip: give it
    // one where the balloon would be.
    ASSERT_TRUE(::SetWindowPos(tooltip, nullptr, 200, 200, 240, 60, SWP_NOZORDER | SWP_NOACTIVATE));
    const ULONG id = Balloon(60000);
    ASSERT_TRUE(::GetWindowRect(tooltip, &rect));
    ASSERT_FALSE(::IsRectEmpty(&rect)) << "the tooltip window has no area to press in";
    ASSERT_TRUE(::SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));

    INPUT press{};
    press.type = INPUT_MOUSE;
    press.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    ASSERT_EQ(::SendInput(1, &press, sizeof press), 1u);
    ASSERT_TRUE(PumpUntil([] { return (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }, 5000))
        << "the platform did not take the pressed button";

    // The longest time the thread spent away from this loop while the button stays down.
    DWORD last = ::GetTickCount();
    DWORD longest = 0;
    const bool ended = PumpUntil(
        [&] {
            const DWORD now = ::GetTickCount();
            longest = std::max(longest, now - last);
            last = now;
            return !rig.Task(id) && now - last < 1000;
        },
        40000);
    const DWORD endedAt = ::GetTickCount();
    PumpUntil([&] { return ::GetTickCount() - endedAt > 1000; }, 3000);
    longest = std::max(longest, ::GetTickCount() - last);

    INPUT release = press;
    release.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &release, sizeof release);
    EXPECT_TRUE(ended) << "the press did not end the balloon";
    EXPECT_LT(longest, 5000u) << "the tray's thread waited for the button's release";
}
} // namespace

int main(int argc, char** argv)
{
    if (!TrayManager::PlatformIsWindows2000())
    {
        if (::GetEnvironmentVariableW(kRelaunched, nullptr, 0) != 0)
        {
            std::fprintf(stderr, "the prefix did not report Windows 2000 to this program\n");
            return 1;
        }
        return RelaunchAsWindows2000();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
