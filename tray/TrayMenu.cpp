// The tray icon's popup menu: built from registry menu definitions, carried out item by item.
//
// Layout of a menu definition (one key per contributing task):
//   <menu key>            "Language" (code of the item texts), "Position" ("Top" / "Bottom")
//     <item>              "State", "Type", "ItemID", "Action", "CLSID", "Operation", "File",
//                         "Parameters", "Directory", "MUI", and one text per language code
//       <sub-item> ...    an item with subkeys has a submenu (bounded depth, no key twice on a path)
// Items appear in the order in which the registry enumerates the subkeys.
#include "tray/TrayMenu.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "KelvoSrv.h"
#include "actions/InvokeAction.h"
#include "actions/ShellOpenTarget.h"
#include "common/UniqueResource.h"
#include "engine/Blocks.h"
#include "engine/Task.h"

namespace Kelvo
{
namespace
{
// Every string value is read as at most 520 bytes: 259 characters and the terminator.
constexpr size_t kTextUnits = 259;
constexpr size_t kLanguageUnits = 7;
constexpr size_t kPositionUnits = 31;
// A registry value longer than this is not read at all (it cannot be a menu text).
constexpr DWORD kLargestValueBytes = 64 * 1024;

constexpr ULONG kStateHidden = 0x80000000;
constexpr ULONG kOptionTop = 0x2;
constexpr ULONG kOptionBottom = 0x4;
constexpr ULONG kOptionLanguageTable = 0x8;
// Registry symbolic links can make a menu definition a loop or a tree that doubles at every
// level. The walk never enters a key that is already on its path, goes at most this many
// submenus deep (the platform's menus misbehave below 31) and opens at most this many keys
// for one icon's menu.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxKeys = 2048;
// Type flags whose item data would not be the record and text that the menu holds.
constexpr ULONG kTypesNotKept = MFT_BITMAP | MFT_OWNERDRAW | MFT_SEPARATOR;

// Cuts a text to at most `units` UTF-16 units without splitting a surrogate pair.
void CutAtCharacter(std::wstring& text, size_t units) noexcept
{
    if (text.size() <= units)
        return;
    size_t keep = units;
    if (keep > 0 && IS_HIGH_SURROGATE(text[keep - 1]))
        --keep;
    text.resize(keep);
}

// A string value (REG_SZ or REG_EXPAND_SZ), cut to `units`; empty when absent or of another type.
std::wstring ReadString(HKEY key, const wchar_t* name, size_t units) noexcept
{
    try
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            DWORD type = 0;
            DWORD bytes = 0;
            if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
                (type != REG_SZ && type != REG_EXPAND_SZ) || bytes > kLargestValueBytes)
                return {};
            // One unit more than the value, so that a value stored without its terminator ends.
            std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
            DWORD got = bytes;
            const LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &type,
                                                      reinterpret_cast<BYTE*>(text.data()), &got);
            if (status == ERROR_MORE_DATA)
                continue; // the value grew between the two calls
            if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
                return {};
            text.resize(got / sizeof(wchar_t));
            const size_t end = text.find(L'\0');
            if (end != std::wstring::npos)
                text.resize(end);
            CutAtCharacter(text, units);
            return text;
        }
    }
    catch (...)
    {
    }
    return {};
}

ULONG ReadU32(HKEY key, const wchar_t* name) noexcept
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof(value))
        return 0;
    return value;
}

// Environment variables expanded, the result cut to a path's 259 characters.
std::wstring ExpandPath(const std::wstring& path) noexcept
{
    if (path.empty())
        return {};
    try
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const DWORD needed = ::ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
            if (needed == 0 || needed > kLargestValueBytes)
                return {};
            std::wstring expanded(needed, L'\0');
            const DWORD written = ::ExpandEnvironmentStringsW(path.c_str(), expanded.data(), needed);
            if (written == 0)
                return {};
            if (written > needed)
                continue; // the environment changed between the two calls
            expanded.resize(written - 1);
            CutAtCharacter(expanded, kTextUnits);
            return expanded;
        }
    }
    catch (...)
    {
    }
    return {};
}

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) noexcept
{
    return ::CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

// "root\subkey" with root HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE (exactly so
// spelt); any other first part makes the whole path a subkey of HKEY_CURRENT_USER. What
// cannot be opened below HKEY_CURRENT_USER is looked for below HKEY_LOCAL_MACHINE.
bool OpenMenuKey(const std::wstring& path, unique_hkey& key) noexcept
{
    try
    {
        const size_t slash = path.find(L'\\');
        if (slash == std::wstring::npos)
            return false;
        const std::wstring root = path.substr(0, slash);
        HKEY hive = HKEY_CURRENT_USER;
        std::wstring subkey = path;
        if (root == L"HKCU" || root == L"HKEY_CURRENT_USER")
            subkey = path.substr(slash + 1);
        else if (root == L"HKLM" || root == L"HKEY_LOCAL_MACHINE")
        {
            hive = HKEY_LOCAL_MACHINE;
            subkey = path.substr(slash + 1);
        }
        // An empty subkey would make every key of the hive an item.
        if (subkey.empty())
            return false;
        if (::RegOpenKeyExW(hive, subkey.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS)
            return true;
        return hive == HKEY_CURRENT_USER &&
               ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }
    catch (...)
    {
        return false;
    }
}

// The two-letter code of the language table in the executable's string resources.
std::wstring LanguageTableCode(LANGID uiLanguage) noexcept
{
    const HMODULE exe = ::GetModuleHandleW(nullptr);
    const auto load = [exe](UINT id, std::wstring& code) noexcept {
        wchar_t text[kLanguageUnits + 1] = {};
        const int length = ::LoadStringW(exe, id, text, static_cast<int>(kLanguageUnits + 1));
        if (length <= 0)
            return false;
        try
        {
            code.assign(text, static_cast<size_t>(length));
        }
        catch (...)
        {
            return false;
        }
        return true;
    };
    std::wstring code;
    // These four share their primary language with another table entry.
    const bool fullIdFirst = uiLanguage == 0x0816 || uiLanguage == 0x0C0C || uiLanguage == 0x7C04 ||
                             uiLanguage == 0x7C1A;
    if (fullIdFirst && load(uiLanguage, code))
        return code;
    const UINT primary = PRIMARYLANGID(uiLanguage);
    if (primary != 0 && load(primary, code))
        return code;
    try
    {
        return L"EN";
    }
    catch (...)
    {
        return {};
    }
}

std::wstring SourceLanguageCode(HKEY menuKey, ULONG options, const MenuLanguage& language) noexcept
{
    std::wstring code = ReadString(menuKey, L"Language", kLanguageUnits);
    if (!code.empty())
        return code;
    if (options & kOptionLanguageTable)
        return LanguageTableCode(language.uiLanguage);
    try
    {
        return language.localeAbbreviation.empty() ? std::wstring(L"ENU") : language.localeAbbreviation;
    }
    catch (...)
    {
        return {};
    }
}

// "MUI" resolved by the platform, else the text of the language code, "EN", "ENU".
std::wstring ItemText(HKEY key, const std::wstring& code) noexcept
{
    try
    {
        std::wstring text((kTextUnits + 1), L'\0');
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            DWORD bytes = 0;
            const DWORD capacity = static_cast<DWORD>(text.size() * sizeof(wchar_t));
            const LSTATUS status = ::RegLoadMUIStringW(key, L"MUI", text.data(), capacity, &bytes, 0, nullptr);
            if (status == ERROR_MORE_DATA)
            {
                // Not every implementation reports the size it needs: grow at least twofold.
                const DWORD wanted = bytes > capacity ? bytes : capacity * 2;
                if (wanted > kLargestValueBytes)
                    break;
                text.assign(wanted / sizeof(wchar_t) + 1, L'\0');
                continue;
            }
            if (status != ERROR_SUCCESS)
                break;
            text.back() = L'\0';
            text.resize(text.find(L'\0'));
            if (text.empty())
                break;
            CutAtCharacter(text, kTextUnits);
            return text;
        }
        for (const wchar_t* name : {code.c_str(), L"EN", L"ENU"})
        {
            if (*name == L'\0')
                continue;
            DWORD type = 0;
            if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ))
                return ReadString(key, name, kTextUnits);
        }
    }
    catch (...)
    {
    }
    return {};
}

MenuActionKind ActionKindOf(const std::wstring& action) noexcept
{
    if (EqualsIgnoringCase(action, L"Run"))
        return MenuActionKind::Run;
    if (EqualsIgnoringCase(action, L"Execute"))
        return MenuActionKind::Execute;
    if (EqualsIgnoringCase(action, L"Exit"))
        return MenuActionKind::Exit;
    return MenuActionKind::FireTask;
}

GUID ClassIdOf(const std::wstring& text) noexcept
{
    GUID guid = GUID_NULL;
    // IIDFromString takes the registry form only and consults no registered names.
    if (text.empty() || FAILED(::IIDFromString(text.c_str(), &guid)))
        return GUID_NULL;
    return guid;
}

// ---- Menu helpers (positions are those of one menu level) ----

int ItemCount(HMENU menu) noexcept
{
    const int count = ::GetMenuItemCount(menu);
    return count > 0 ? count : 0;
}

bool ItemAt(HMENU menu, int position, MENUITEMINFOW& info) noexcept
{
    info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_DATA | MIIM_SUBMENU;
    return ::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info) != FALSE;
}

bool IsSeparatorAt(HMENU menu, int position) noexcept
{
    MENUITEMINFOW info;
    return ItemAt(menu, position, info) && (info.fType & MFT_SEPARATOR);
}

bool InsertSeparator(HMENU menu, int position, UINT id) noexcept
{
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID;
    info.fType = MFT_SEPARATOR;
    info.wID = id;
    return ::InsertMenuItemW(menu, static_cast<UINT>(position), TRUE, &info) != FALSE;
}

ULONG_PTR MenuData(HMENU menu) noexcept
{
    MENUINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIM_MENUDATA;
    return ::GetMenuInfo(menu, &info) ? info.dwMenuData : 0;
}

void SetMenuData(HMENU menu, ULONG_PTR data) noexcept
{
    MENUINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIM_MENUDATA;
    info.dwMenuData = data;
    (void)::SetMenuInfo(menu, &info);
}

// Frees the records of a menu and of its submenus; the menus themselves stay.
void FreeRecords(HMENU menu, int depth) noexcept
{
    const int count = ItemCount(menu);
    for (int position = 0; position < count; ++position)
    {
        MENUITEMINFOW info;
        if (!ItemAt(menu, position, info))
            continue;
        delete reinterpret_cast<MenuItemRecord*>(info.dwItemData);
        if (info.dwItemData)
        {
            MENUITEMINFOW clear = {};
            clear.cbSize = sizeof(clear);
            clear.fMask = MIIM_DATA;
            (void)::SetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &clear);
        }
        if (info.hSubMenu && depth < kMaxDepth + 1)
            FreeRecords(info.hSubMenu, depth + 1);
    }
}

void DestroyMenuTree(HMENU menu) noexcept
{
    if (!menu)
        return;
    FreeRecords(menu, 0);
    // Destroys the submenus with it.
    ::DestroyMenu(menu);
}

// The record of the item with this command id, in the menu or its submenus.
const MenuItemRecord* FindRecord(HMENU menu, UINT id, int depth) noexcept
{
    const int count = ItemCount(menu);
    for (int position = 0; position < count; ++position)
    {
        MENUITEMINFOW info;
        if (!ItemAt(menu, position, info))
            continue;
        if (info.wID == id && !(info.fType & MFT_SEPARATOR))
            return reinterpret_cast<const MenuItemRecord*>(info.dwItemData);
        if (info.hSubMenu && depth < kMaxDepth + 1)
            if (const MenuItemRecord* record = FindRecord(info.hSubMenu, id, depth + 1))
                return record;
    }
    return nullptr;
}

bool ContainsCommand(HMENU menu, UINT id, int depth) noexcept
{
    const int count = ItemCount(menu);
    for (int position = 0; position < count; ++position)
    {
        MENUITEMINFOW info;
        if (!ItemAt(menu, position, info))
            continue;
        if (info.wID == id || (info.hSubMenu && depth < kMaxDepth + 1 && ContainsCommand(info.hSubMenu, id, depth + 1)))
            return true;
    }
    return false;
}

// A menu never begins with a separator (the Exit item's may be first when nothing precedes it).
void DropLeadingSeparator(HMENU menu) noexcept
{
    if (ItemCount(menu) > 0 && IsSeparatorAt(menu, 0))
        (void)::DeleteMenu(menu, 0, MF_BYPOSITION);
}

// A menu with its records, destroyed with them unless released into an item.
class OwnedMenu
{
  public:
    OwnedMenu() noexcept = default;
    ~OwnedMenu() { DestroyMenuTree(m_menu); }
    OwnedMenu(const OwnedMenu&) = delete;
    OwnedMenu& operator=(const OwnedMenu&) = delete;
    [[nodiscard]] bool Create() noexcept
    {
        m_menu = ::CreatePopupMenu();
        return m_menu != nullptr;
    }
    [[nodiscard]] HMENU get() const noexcept { return m_menu; }
    HMENU release() noexcept { return std::exchange(m_menu, nullptr); }

  private:
    HMENU m_menu = nullptr;
};

// ---- Building ----

struct Builder
{
    TrayMenuState& state;
    ULONG& nextId;
    const MenuLanguage& language;
    std::wstring code;        // the language code of the source being built
    bool exitAtTop = false;   // the Exit item is the last item of the icon's menu
    std::vector<std::wstring> path; // the registry's names of the keys being walked, outermost first
    size_t keysOpened = 0;
};

// The registry's own name of an open key; the same key reached through a symbolic link has
// the same name. Empty when the platform does not tell.
std::wstring NativeKeyName(HKEY key) noexcept
{
    using QueryKey = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    constexpr int kKeyNameInformation = 3;
    if (!query)
        return {};
    try
    {
        std::vector<BYTE> buffer(1024);
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            ULONG needed = 0;
            const LONG status =
                query(key, kKeyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
            if (status == 0)
            {
                ULONG length = 0;
                std::memcpy(&length, buffer.data(), sizeof length);
                if (length > buffer.size() - sizeof(ULONG))
                    return {};
                return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(ULONG)),
                                    length / sizeof(wchar_t));
            }
            if (needed <= buffer.size() || needed > 64 * 1024)
                return {};
            buffer.resize(needed);
        }
    }
    catch (...)
    {
    }
    return {};
}

bool OnPath(const Builder& b, const std::wstring& name) noexcept
{
    return !name.empty() && std::any_of(b.path.begin(), b.path.end(), [&](const std::wstring& p) {
               return ::CompareStringOrdinal(p.c_str(), static_cast<int>(p.size()), name.c_str(),
                                             static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
           });
}

void BuildLevel(Builder& b, HKEY parent, HMENU menu, int& position, bool top, int depth) noexcept;

bool HasSubkeys(HKEY key) noexcept
{
    DWORD subkeys = 0;
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys > 0;
}

// One item from its subkey (with its subtree), at `position` of `menu`.
void BuildItem(Builder& b, HKEY key, HMENU menu, int& position, bool top, int depth) noexcept
{
    ULONG state = ReadU32(key, L"State");
    if (state & kStateHidden)
        return;

    OwnedMenu submenu;
    if (depth < kMaxDepth && HasSubkeys(key) && submenu.Create())
    {
        bool entered = false;
        try
        {
            b.path.push_back(NativeKeyName(key));
            entered = true;
        }
        catch (...)
        {
        }
        if (entered)
        {
            int subPosition = 0;
            BuildLevel(b, key, submenu.get(), subPosition, false, depth + 1);
            b.path.pop_back();
        }
        DropLeadingSeparator(submenu.get());
    }
    // An Exit item inside a subtree that is not kept leaves the icon without one.
    const auto forgetExitInside = [&] {
        if (submenu.get() && b.state.exitId != 0 && ContainsCommand(submenu.get(), b.state.exitId, 0))
            b.state.exitId = 0;
    };

    ULONG type = ReadU32(key, L"Type");
    if (type & MFT_SEPARATOR)
    {
        forgetExitInside();
        if (position > 0 && !IsSeparatorAt(menu, position - 1) && InsertSeparator(menu, position, b.nextId))
        {
            ++b.nextId;
            ++position;
        }
        return;
    }

    try
    {
        const MenuActionKind kind = ActionKindOf(ReadString(key, L"Action", kTextUnits));
        if (kind == MenuActionKind::Exit && b.state.exitId != 0)
        {
            forgetExitInside();
            return;
        }
        auto record = std::make_unique<MenuItemRecord>();
        record->itemId = ReadU32(key, L"ItemID");
        record->action = kind;
        record->classId = ClassIdOf(ReadString(key, L"CLSID", kTextUnits));
        record->operation = ReadString(key, L"Operation", kTextUnits);
        record->file = ExpandPath(ReadString(key, L"File", kTextUnits));
        record->parameters = ReadString(key, L"Parameters", kTextUnits);
        record->directory = ExpandPath(ReadString(key, L"Directory", kTextUnits));

        // The Exit item's separator takes the id just below it.
        const UINT id = kind == MenuActionKind::Exit ? b.nextId + 1 : b.nextId;
        // The first default item of a menu is its default command; later ones are plain items.
        const bool becomesDefault = (state & MFS_DEFAULT) && MenuData(menu) == 0;
        if (!becomesDefault)
            state &= ~static_cast<ULONG>(MFS_DEFAULT);
        const WORD primary = PRIMARYLANGID(b.language.uiLanguage);
        if (primary == LANG_ARABIC || primary == LANG_HEBREW)
            type |= MFT_RIGHTORDER;
        record->type = type;
        record->state = state;

        std::wstring text = ItemText(key, b.code);
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_DATA | MIIM_STRING;
        info.fType = type & ~kTypesNotKept;
        info.fState = state;
        info.wID = id;
        info.dwItemData = reinterpret_cast<ULONG_PTR>(record.get());
        info.dwTypeData = text.data();
        info.cch = static_cast<UINT>(text.size());
        if (submenu.get())
        {
            info.fMask |= MIIM_SUBMENU;
            info.hSubMenu = submenu.get();
        }
        if (kind == MenuActionKind::Exit)
        {
            const int end = ItemCount(menu);
            if (!::InsertMenuItemW(menu, static_cast<UINT>(end), TRUE, &info))
                return;
            record.release();
            submenu.release();
            if (becomesDefault)
                SetMenuData(menu, id);
            (void)InsertSeparator(menu, end, id - 1);
            b.nextId += 2;
            b.state.exitId = id;
            b.exitAtTop = top;
            return;
        }
        if (!::InsertMenuItemW(menu, static_cast<UINT>(position), TRUE, &info))
            return;
        record.release();
        submenu.release();
        if (becomesDefault)
            SetMenuData(menu, id);
        ++b.nextId;
        ++position;
    }
    catch (...)
    {
    }
}

// The items of parent's subkeys, depth first, into `menu` from `position` on.
void BuildLevel(Builder& b, HKEY parent, HMENU menu, int& position, bool top, int depth) noexcept
{
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS status = ::RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return;
        if (status != ERROR_SUCCESS)
        {
            if (status == ERROR_MORE_DATA)
                continue;
            return;
        }
        if (b.keysOpened >= kMaxKeys)
            return;
        unique_hkey child;
        if (::RegOpenKeyExW(parent, name, 0, KEY_READ, child.put()) != ERROR_SUCCESS)
            continue;
        ++b.keysOpened;
        // A key that leads back to one being walked would repeat it without end.
        if (OnPath(b, NativeKeyName(child.get())))
            continue;
        BuildItem(b, child.get(), menu, position, top, depth);
    }
}

// Whether a top-level item belongs to the source's own items (not a separator, not the Exit pair).
bool IsSourceItem(const MENUITEMINFOW& info, const MenuSource& source, const TrayMenuState& state) noexcept
{
    if (source.firstItemId == 0 || info.wID < source.firstItemId || info.wID > source.lastItemId ||
        (info.fType & MFT_SEPARATOR))
        return false;
    return state.exitId == 0 || info.wID != state.exitId;
}

// Position of the source's first (or last) item in the icon's menu, -1 when it has none there.
int SourcePosition(const TrayMenuState& state, const MenuSource& source, bool last) noexcept
{
    const int count = ItemCount(state.menu);
    int found = -1;
    for (int position = 0; position < count; ++position)
    {
        MENUITEMINFOW info;
        if (!ItemAt(state.menu, position, info) || !IsSourceItem(info, source, state))
            continue;
        found = position;
        if (!last)
            break;
    }
    return found;
}

void BuildSource(Builder& b, std::vector<MenuSource>& sources, size_t index) noexcept
{
    MenuSource& source = sources[index];
    unique_hkey key;
    if (!OpenMenuKey(source.menuKey, key))
        return;

    b.code = SourceLanguageCode(key.get(), source.options, b.language);
    if (source.options & kOptionTop)
        source.options &= ~kOptionBottom;
    const std::wstring placement = ReadString(key.get(), L"Position", kPositionUnits);
    if (EqualsIgnoringCase(placement, L"Top"))
        source.options |= kOptionTop;
    else if (EqualsIgnoringCase(placement, L"Bottom"))
        source.options = (source.options & ~kOptionTop) | kOptionBottom;

    HMENU menu = b.state.menu;
    const int count = ItemCount(menu);
    int position = count - (b.exitAtTop ? 2 : 0);
    if (position < 0)
        position = 0;
    if (count > 0 && sources.size() >= 2)
    {
        const bool isTop = (source.options & kOptionTop) != 0;
        if (isTop)
            position = 0;
        // Earlier sources that put nothing into the menu (stopped, empty) are passed over.
        for (size_t earlier = index; earlier-- > 0;)
        {
            const MenuSource& other = sources[earlier];
            if (isTop && (other.options & kOptionTop))
            {
                const int last = SourcePosition(b.state, other, true);
                if (last < 0)
                    continue;
                position = last + 1;
                break;
            }
            if (!isTop && (other.options & kOptionBottom) && !(other.options & kOptionTop))
            {
                const int first = SourcePosition(b.state, other, false);
                if (first < 0)
                    continue;
                position = first;
                break;
            }
        }
    }

    const ULONG firstId = b.nextId;
    // A separator divides these items from those of another source before them ...
    bool leading = false;
    if (position > 0 && !IsSeparatorAt(menu, position - 1) && InsertSeparator(menu, position, b.nextId))
    {
        ++b.nextId;
        ++position;
        leading = true;
    }
    int end = position;
    try
    {
        b.path.assign(1, NativeKeyName(key.get()));
    }
    catch (...)
    {
        return;
    }
    BuildLevel(b, key.get(), menu, end, true, 0);
    b.path.clear();
    key.reset();

    if (end > position && IsSeparatorAt(menu, end - 1))
    {
        MENUITEMINFOW info;
        const UINT id = ItemAt(menu, end - 1, info) ? info.wID : 0;
        if (::DeleteMenu(menu, static_cast<UINT>(end - 1), MF_BYPOSITION))
        {
            --end;
            if (id != 0 && id + 1 == b.nextId)
                --b.nextId;
        }
    }
    if (end == position)
    {
        if (leading && ::DeleteMenu(menu, static_cast<UINT>(position - 1), MF_BYPOSITION) && firstId + 1 == b.nextId)
            --b.nextId;
    }
    if (b.nextId != firstId)
    {
        source.firstItemId = firstId;
        source.lastItemId = b.nextId - 1;
    }
    // ... and one from those of another source behind them.
    if (end > position && end < ItemCount(menu) && !IsSeparatorAt(menu, end) && InsertSeparator(menu, end, b.nextId))
        ++b.nextId;
}
} // namespace

MenuLanguage MenuLanguage::Current() noexcept
{
    MenuLanguage language;
    language.uiLanguage = ::GetUserDefaultUILanguage();
    wchar_t abbreviation[16] = {};
    const int length = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, abbreviation,
                                        static_cast<int>(std::size(abbreviation)));
    try
    {
        language.localeAbbreviation = length > 1 ? std::wstring(abbreviation) : std::wstring(L"ENU");
    }
    catch (...)
    {
    }
    return language;
}

void DestroyTrayMenu(TrayMenuState& state) noexcept
{
    DestroyMenuTree(state.menu);
    state.menu = nullptr;
    state.exitId = 0;
}

bool BuildTrayMenu(std::vector<MenuSource>& sources, TrayMenuState& state, ULONG& nextItemId,
                   const MenuLanguage& language) noexcept
{
    if (sources.empty())
        return false;
    DestroyTrayMenu(state);
    nextItemId = 1;
    // Ids of an earlier build must not lead a command to a source that is not in this one.
    for (MenuSource& source : sources)
    {
        source.firstItemId = 0;
        source.lastItemId = 0;
    }
    state.menu = ::CreatePopupMenu();
    if (!state.menu)
        return false;

    Builder builder{state, nextItemId, language, {}, false, {}, 0};
    for (size_t index = 0; index < sources.size(); ++index)
    {
        CTask* const task = sources[index].task;
        if (task && (task->State() & TS_STARTED))
            BuildSource(builder, sources, index);
    }
    DropLeadingSeparator(state.menu);
    return true;
}

UINT DefaultMenuCommand(const TrayMenuState& state) noexcept
{
    return state.menu ? static_cast<UINT>(MenuData(state.menu)) : 0;
}

namespace
{
// Calls to clients' objects that have not come back yet; beyond the bound a choice calls no
// further object until one returns.
constexpr LONG kMostClientCalls = 8;
std::atomic<LONG> s_clientCalls{0};

// The temporary invoke action of a class-id item, on a thread of its own: the client's object
// may keep the call waiting for as long as it likes without holding up the menu's thread.
// The task's reference goes back to releaseWindow (the tray's thread) when there is one.
void CallClientObject(com_ptr<CTask> task, const GUID& classId, ULONG value, HWND releaseWindow,
                      UINT releaseMessage) noexcept
{
    if (s_clientCalls.fetch_add(1) >= kMostClientCalls)
    {
        s_clientCalls.fetch_sub(1);
        return;
    }
    try
    {
        std::thread([task = std::move(task), classId, value, releaseWindow, releaseMessage]() mutable noexcept {
            {
                BYTE block[kInvokeBlockSize] = {};
                WriteU32(block, kOffVersion, kActionVersion);
                WriteU32(block, kOffTypeWord, kInvokeTypeWord);
                WriteU32(block, kOffOptions, 0);
                WriteGuid(block, kOffComponent, GUID_NULL);
                WriteGuid(block, kOffInvokeClassId, classId);
                CInvokeAct invoke(task.get());
                if (invoke.SetBlock(block, sizeof(block)))
                    (void)invoke.OnData(value);
            }
            s_clientCalls.fetch_sub(1);
            // Its last release may end a tray monitor: that belongs on the tray's thread.
            CTask* const raw = task.get();
            if (releaseWindow && ::PostMessageW(releaseWindow, releaseMessage, 0, reinterpret_cast<LPARAM>(raw)))
                (void)task.release();
        }).detach();
    }
    catch (...)
    {
        s_clientCalls.fetch_sub(1);
    }
}
} // namespace

MenuCommandEffect ExecuteMenuCommand(const TrayMenuState& state, const std::vector<MenuSource>& sources,
                                     UINT itemId, HWND releaseWindow, UINT releaseMessage) noexcept
{
    if (itemId == 0 || !state.menu)
        return MenuCommandEffect::None;
    const MenuItemRecord* record = FindRecord(state.menu, itemId, 0);
    if (!record)
        return MenuCommandEffect::None;

    switch (record->action)
    {
    case MenuActionKind::Run:
        ShellOpenTarget(record->file.c_str(), record->parameters.c_str(), record->directory.c_str());
        return MenuCommandEffect::None;
    case MenuActionKind::Execute:
        (void)ShellLaunch(record->operation.c_str(), record->file.c_str(), record->parameters.c_str(),
                          record->directory.c_str());
        return MenuCommandEffect::None;
    case MenuActionKind::Exit:
        return MenuCommandEffect::StopFirstOwner;
    case MenuActionKind::FireTask:
        break;
    }

    CTask* task = nullptr;
    for (const MenuSource& source : sources)
    {
        if (source.firstItemId != 0 && itemId >= source.firstItemId && itemId <= source.lastItemId)
        {
            task = source.task;
            break;
        }
    }
    // The task may be stopped or deleted by what the call starts (a client's callback can
    // do either), which also rebuilds this menu: the task is held for the call, and nothing
    // of the record is used once the call has begun.
    if (!task || !task->TryAddRef())
        return MenuCommandEffect::None;
    const com_ptr<CTask> hold = com_ptr<CTask>::attach(task);
    const ULONG value = record->itemId;
    if (::IsEqualGUID(record->classId, GUID_NULL))
    {
        (void)task->OnData(value);
        return MenuCommandEffect::None;
    }
    // A client's object is called as an invoke action of this task would call it.
    CallClientObject(hold, record->classId, value, releaseWindow, releaseMessage);
    return MenuCommandEffect::None;
}
} // namespace Kelvo
