// TrayManager: the icons of the notification area that the tray monitors, display actions and
// the server's tray interface share, with their menus and balloons.
//
// One manager serves the process. It owns a message-only window on the thread that made it
// (the main thread); the notification area's callbacks, the menus, the balloon notices and
// the Windows 2000 balloon timers all arrive there, so every menu command and balloon
// callback runs on that thread.
//
// Threads:
//  - The icon table, the item counter, the Windows 2000 queue and the hand-over lists are
//    guarded by one lock. It is held only around changes of that data and the platform calls
//    that touch the notification area; never while a task is called (Start, Stop, GetMonitor,
//    OnData, DeleteTask), while a menu is open, or while anything waits for another thread.
//    No task reference is let go of under it: a last release ends a tray monitor, which
//    takes the lock itself.
//  - The menu loop serves calls (a client's CreateTask, Stop, Delete, HideIcon). The menu
//    the user has open is never changed or destroyed under them: a rebuild or a removal of
//    the icon makes a new menu or none, the open one goes when it closes, and the choice
//    made in it runs the item the user saw, for the sources (with their tasks held) that the
//    menu was opened with.
//  - A menu item that calls a client's object makes that call on a thread of its own.
//  - A balloon asked for on another thread (a display action on its monitor's worker) is
//    handed to the window's thread and shown there; the caller does not wait for it.
//  - Tasks that the tray deletes are deleted on the window's thread, through the host. A
//    deletion that arises inside an operation that a task manager may be running (a removed
//    icon's balloons, a balloon that the platform refused) is queued and carried out from the
//    window's message loop, so that nothing waits for the thread it runs on and no task
//    manager is entered again from inside itself.
//  - The window lives as long as the manager, so that a worker always has a thread to hand
//    its balloon to.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/UniqueResource.h"
#include "engine/MessageTableInterface.h"
#include "tray/TrayMenu.h"

namespace Kelvo
{
class CTask;

// What the tray needs from the task manager above it.
class ITrayTaskHost
{
  public:
    // IKelvoTaskManager::DeleteTask of the manager that holds the server's tasks; called on
    // the tray window's thread.
    virtual HRESULT DeleteTask(ULONG taskId) noexcept = 0;

  protected:
    ~ITrayTaskHost() = default;
};

// One icon of the notification area and what shares it.
struct TrayIconEntry
{
    TrayMenuState menu;
    std::vector<MenuSource> sources;           // one per contributing task, in the order added
    std::vector<CTask*> owners;                // subtype-0 tasks, in the order first started
    std::deque<com_ptr<CTask>> balloons;       // tasks of the balloons shown or waiting
};

class TrayManager final : private IServerMessageTarget
{
  public:
    // The notification area's callback message and the balloon notices it carries in lParam.
    static constexpr UINT kCallbackMessage = WM_USER + 1;
    static constexpr UINT kBalloonShow = WM_USER + 2;
    static constexpr UINT kBalloonHide = WM_USER + 3;
    static constexpr UINT kBalloonTimeout = WM_USER + 4;
    static constexpr UINT kBalloonClick = WM_USER + 5;
    static constexpr ULONG kTooltipChars = 127;
    static constexpr ULONG kBalloonTextChars = 255;
    static constexpr ULONG kBalloonTitleChars = 63;
    // Time-out range that the Windows 2000 emulation applies.
    static constexpr ULONG kWin2kMinTimeout = 10000;
    static constexpr ULONG kWin2kMaxTimeout = 60000;

    // Whether the platform reports Windows 5.0.
    [[nodiscard]] static bool PlatformIsWindows2000() noexcept;

    // Makes the window on the calling thread. With a message table the manager watches the
    // server window's "TaskbarCreated" and shows its icons again.
    TrayManager(ITrayTaskHost& host, IMessageTable* messages, bool windows2000) noexcept;
    TrayManager(ITrayTaskHost& host, IMessageTable* messages) noexcept
        : TrayManager(host, messages, PlatformIsWindows2000())
    {
    }
    ~TrayManager();
    TrayManager(const TrayManager&) = delete;
    TrayManager& operator=(const TrayManager&) = delete;

    // ---- Icons ----

    // Puts the icon into the notification area (the first owner's image and tooltip when it
    // is not started yet and its block names one). The image stays the caller's.
    [[nodiscard]] bool AddTrayIcon(ULONG iconId, HICON icon, const std::wstring& tooltip) noexcept;
    // Takes the icon out of the notification area: its menu goes, its balloons' tasks are
    // deleted, its owners stopped. False when the platform did not know the icon (the entry
    // is emptied all the same: a restarted notification area has lost it already).
    bool RemoveTrayIcon(ULONG iconId) noexcept;
    // Start / Stop on the icon's first owner: S_OK, E_FAIL when the icon has no entry or no
    // owner or the task refuses.
    [[nodiscard]] HRESULT StartFirstOwner(ULONG iconId) noexcept;
    [[nodiscard]] HRESULT StopFirstOwner(ULONG iconId) noexcept;
    // After the notification area was made again: every started first owner is stopped and
    // started, which adds its icon again.
    void ReshowIcons() noexcept;

    // ---- Balloons ----

    // Shows a balloon on the icon for task (or none); an empty text hides the icon's balloon.
    // On another thread than the window's the request is handed over and true returned.
    [[nodiscard]] bool ShowBalloon(ULONG iconId, ULONG timeoutMs, ULONG infoFlags, CTask* task,
                                   const std::wstring& text, const std::wstring& title) noexcept;

    // ---- What the tray monitor does ----

    // Enters task as an owner of the icon (creating its entry).
    void AddOwner(ULONG iconId, CTask* task) noexcept;
    // Adds or updates task's menu source; nothing when the icon has no entry.
    void AddMenuSource(ULONG iconId, CTask* task, const std::wstring& menuKey, ULONG options) noexcept;
    // Rebuilds the icon's menu; false when it has no entry or no source.
    bool BuildMenu(ULONG iconId) noexcept;
    // Whether the icon's menu holds an item.
    [[nodiscard]] bool MenuHasItems(ULONG iconId) const noexcept;
    // The icon's first owner, with a reference; null when none.
    [[nodiscard]] com_ptr<CTask> FirstOwner(ULONG iconId) const noexcept;
    // A task's monitor goes: its source and its place among the owners. When the entry is
    // left without both it is erased. When owners remain and `terminating`, the first of them
    // is returned for the caller to start (it takes the icon over).
    [[nodiscard]] com_ptr<CTask> RemoveTask(ULONG iconId, CTask* task, bool terminating) noexcept;

    // ---- Inspection ----

    [[nodiscard]] HWND Window() const noexcept { return m_window.get(); }
    [[nodiscard]] bool Windows2000() const noexcept { return m_windows2000; }
    [[nodiscard]] bool HasEntry(ULONG iconId) const noexcept;
    [[nodiscard]] size_t OwnerCount(ULONG iconId) const noexcept;
    [[nodiscard]] size_t BalloonCount(ULONG iconId) const noexcept;
    [[nodiscard]] size_t Win2kPending() const noexcept;
    // The clamped time-out and the tooltip window's rectangle of the Windows 2000 queue's
    // front record; false when the queue is empty.
    [[nodiscard]] bool Win2kFront(ULONG& iconId, ULONG& timeoutMs) const noexcept;
    // The icon's menu handle (owned by the manager), null when none.
    [[nodiscard]] HMENU MenuHandle(ULONG iconId) const noexcept;

  private:
    struct BalloonRequest
    {
        ULONG iconId = 0;
        ULONG timeoutMs = 0;
        ULONG infoFlags = 0;
        com_ptr<CTask> task;
        std::wstring text;
        std::wstring title;
    };
    struct Win2kBalloon
    {
        ULONG iconId = 0;
        DWORD endTick = 0;
        ULONG timeoutMs = 0;
        RECT rect = {};
    };
    static constexpr UINT kRunHandOvers = WM_APP + 1;
    static constexpr UINT kReshowIcons = WM_APP + 2;
    static constexpr UINT kReleaseTask = WM_APP + 3;
    // The one timer that drives the Windows 2000 queue while it holds a balloon.
    static constexpr UINT_PTR kWin2kTimer = 1;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    void OnIconNotice(ULONG iconId, UINT event) noexcept;
    void OnBalloonEnded(ULONG iconId, bool clicked) noexcept;
    void ShowMenu(ULONG iconId) noexcept;
    void RunMenuCommand(ULONG iconId, UINT itemId) noexcept;
    void OnWin2kTimer(UINT_PTR timerId) noexcept;
    void RunHandOvers() noexcept;
    void QueueDeletion(ULONG taskId) noexcept;
    [[nodiscard]] bool ShowBalloonHere(ULONG iconId, ULONG timeoutMs, ULONG infoFlags, CTask* task,
                                       const std::wstring& text, const std::wstring& title) noexcept;
    // Removes the icon when nothing keeps it: no menu item and no Windows 2000 balloon.
    void RemoveIfIdle(ULONG iconId) noexcept;
    // Destroys an icon's menu, or leaves it to the open menu's loop when the user has it open.
    void DropMenuLocked(TrayMenuState& state) noexcept;
    // Takes the icon's records out of the Windows 2000 queue; the next one's time starts.
    void DropWin2kLocked(ULONG iconId) noexcept;
    [[nodiscard]] bool IdleLocked(ULONG iconId) const noexcept;
    [[nodiscard]] bool OnWindowThread() const noexcept;
    [[nodiscard]] ULONG RecordSize() const noexcept;
    // IServerMessageTarget: "TaskbarCreated" reached the server window.
    void OnServerMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept override;

    // While a menu is open the queued hand-overs and the re-showing wait for it to close
    // (window thread only).
    bool m_menuOpen = false;
    bool m_handOversWaiting = false;
    bool m_reshowWaiting = false;
    // The mouse button whose press ended the last emulated balloon, until it is released.
    int m_win2kHeldButton = 0;
    DWORD m_win2kHeldSince = 0;

    ITrayTaskHost& m_host;
    IMessageTable* const m_messages;
    const bool m_windows2000;
    UINT m_taskbarCreated = 0;
    DWORD m_windowThread = 0;
    unique_hwnd m_window;

    mutable std::mutex m_lock; // guards everything below
    std::map<ULONG, TrayIconEntry> m_icons;
    ULONG m_nextItemId = 1;
    MenuLanguage m_language;
    std::deque<Win2kBalloon> m_win2k;
    std::vector<BalloonRequest> m_requests;
    std::vector<ULONG> m_deletions;
    HMENU m_openMenu = nullptr;    // the menu the user has open, if any
    bool m_openMenuDropped = false; // it was replaced or removed meanwhile
};

// Cuts text to at most maxChars UTF-16 units without splitting a surrogate pair.
[[nodiscard]] std::wstring CutAtCharacter(const std::wstring& text, size_t maxChars);
} // namespace Kelvo
