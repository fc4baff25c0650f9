#include "tray/TrayMenu.h"

namespace Kelvo
{
MenuLanguage MenuLanguage::Current() noexcept
{
    MenuLanguage language;
    language.uiLanguage = GetUserDefaultUILanguage();
    try {
        language.localeAbbreviation = L"ENU";
    } catch (...) {
    }
    return language;
}

void DestroyTrayMenu(TrayMenuState& state) noexcept
{
    if (state.menu)
        DestroyMenu(state.menu);
    state.menu = nullptr;
    state.exitId = 0;
}

bool BuildTrayMenu(std::vector<MenuSource>& sources, TrayMenuState& state, ULONG& nextItemId,
                   const MenuLanguage& language) noexcept
{
    DestroyTrayMenu(state);
    nextItemId = 1;
    return !sources.empty();
}

UINT DefaultMenuCommand(const TrayMenuState& state) noexcept
{
    return 0;
}

MenuCommandEffect ExecuteMenuCommand(const TrayMenuState& state, const std::vector<MenuSource>& sources,
                                     UINT itemId) noexcept
{
    return MenuCommandEffect::None;
}
} // namespace Kelvo
