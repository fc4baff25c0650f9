// The popup menu of a tray icon: built from the registry menus of the tasks that share the
// icon, localised by the language table in the executable's string resources, and carried
// out item by item (fire the task, start a program, call a client's object, close the icon).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Kelvo
{
class CTask;

// One task's contribution to an icon's menu, in the order the sources were added.
struct MenuSource {
    ULONG firstItemId = 0;
    ULONG lastItemId = 0;
    ULONG options = 0;      // the tray monitor's header options; BuildTrayMenu adjusts Top/Bottom
    std::wstring menuKey;
    CTask* task = nullptr;  // not owned; the tray monitor removes its source before its task goes
};

// What a menu item does when it is chosen.
enum class MenuActionKind : ULONG { FireTask = 0, Run = 1, Execute = 2, Exit = 3 };

// Attached (MIIM_DATA) to every menu item that is not a separator; owned by the menu.
struct MenuItemRecord {
    ULONG itemId = 0;   // the item's own number, handed to the task or the client's object
    ULONG type = 0;
    ULONG state = 0;    // without MFS_DEFAULT when its menu had a default item already
    MenuActionKind action = MenuActionKind::FireTask;
    GUID classId = {};
    std::wstring operation;
    std::wstring file;
    std::wstring parameters;
    std::wstring directory;
};

// The part of an icon entry that belongs to its menu.
struct TrayMenuState {
    HMENU menu = nullptr;   // owns its item records and submenus
    ULONG exitId = 0;       // the Exit item's id, 0 when the menu has none
};

// What the menu texts depend on: the Win32 values by default, set by tests.
struct MenuLanguage {
    LANGID uiLanguage = 0;          // user-interface language
    std::wstring localeAbbreviation; // three-letter abbreviation of the user default locale, or "ENU"
    [[nodiscard]] static MenuLanguage Current() noexcept;
};

// Frees the menu with every item record and submenu; leaves state empty.
void DestroyTrayMenu(TrayMenuState& state) noexcept;

// Rebuilds the menu from the sources of started tasks (TS_STARTED), resetting nextItemId to 1 and
// updating each source's first and last ids. False when sources is empty.
// Also false when no menu can be created. A source's ids are 0 when it put nothing into the menu;
// they cover its items, not the separator that divides them from a source behind them.
[[nodiscard]] bool BuildTrayMenu(std::vector<MenuSource>& sources, TrayMenuState& state,
                                 ULONG& nextItemId, const MenuLanguage& language) noexcept;

// The menu's default command, 0 when it has none (a double-click runs it).
[[nodiscard]] UINT DefaultMenuCommand(const TrayMenuState& state) noexcept;

// What a chosen item asks of the icon beyond what ExecuteMenuCommand does itself.
enum class MenuCommandEffect { None, StopFirstOwner };

// Carries out the chosen item: Run, Execute, firing the source's task with the item id, or the
// temporary invoke action for a class id. Exit is returned as StopFirstOwner for the manager to do.
// The client's object of a class-id item is called on a thread of its own, so that a client
// that keeps the call waiting holds up nothing else; the task's reference is then posted back
// to releaseWindow as releaseMessage (lParam: the CTask*, to be released there), or released
// on that thread when no window is given.
[[nodiscard]] MenuCommandEffect ExecuteMenuCommand(const TrayMenuState& state,
                                                   const std::vector<MenuSource>& sources, UINT itemId,
                                                   HWND releaseWindow = nullptr, UINT releaseMessage = 0) noexcept;
} // namespace Kelvo
