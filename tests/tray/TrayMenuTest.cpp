// The tray menu: menu definitions in the real registry of the prefix (keys of their own per
// test below HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE), the built menu read back through the
// platform's menu functions, and every command kind carried out against real receivers: the
// task's action (a recording test action), a client's object in another process (the notify
// server) and a started program (the recorder).
#include "tray/TrayMenu.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <cwchar>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "KelvoSrv.h"
#include "actions/NotifyRegistration.h"
#include "actions/Recording.h"
#include "common/UniqueResource.h"
#include "engine/TestObjects.h"
#include "engine/Task.h"
#include "support/LocalServerRegistration.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
// Bits for the options argument of AddSource. They are separate bits so that a test can combine
// them: kBottom | kLanguageTable is 0xC. PositionsAdjustTheSourceOptions also compares them with
// what a build leaves in a source, so the values must agree with the bits the menu builder uses.
constexpr ULONG kTop = 0x2;
constexpr ULONG kBottom = 0x4;
constexpr ULONG kLanguageTable = 0x8;
// The test program's own string resource for "MUI" texts (TrayMenuTest.rc).
constexpr int kMuiStringId = 1000;
// Must stay equal to the string resource with id kMuiStringId, because MuiTextComesFirst compares
// the shown item text with it.
constexpr const wchar_t* kMuiText = L"Text from the resources";
// The length of 300 lies above the 259 characters an item text may have, so that the cut becomes
// visible.
constexpr int kLongMuiStringId = 1001; // 300 times "m"

// A menu definition's key and its subkeys, written into the registry.
class RegKey
{
  public:
    // Opens the key when it exists already and creates it, parents included, when it does not.
    // That is why a test may call UserMenu(L"m") twice and add to the same definition. A failure
    // is reported with EXPECT because an ASSERT cannot return from a constructor.
    RegKey(HKEY root, const std::wstring& path)
    {
        EXPECT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, m_key.put(), nullptr),
                  ERROR_SUCCESS);
    }
    // The child is created relative to this key's open handle. The returned object owns a handle
    // of its own, and closing that handle leaves the key and its values in the registry.
    RegKey Sub(const std::wstring& name) const { return RegKey(m_key.get(), name); }
    // Returns the object itself so that values can be chained on a new item. On a temporary, as in
    // m.Item(...).Str(...), the reference is valid up to the end of the statement; to keep the
    // key, store the RegKey that Item returns, by value.
    const RegKey& Str(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) const
    {
        // The size counts bytes and includes the terminating null: L"EN" is stored as (2 + 1) * 2
        // = 6 bytes.
        EXPECT_EQ(::RegSetValueExW(m_key.get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        return *this;
    }
    // Chains like Str. Writing a DWORD under a name that the menu expects as text, or the reverse,
    // is how ItemValuesReachTheRecord makes values of the wrong type.
    const RegKey& U32(const wchar_t* name, DWORD value) const
    {
        EXPECT_EQ(::RegSetValueExW(m_key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof(value)),
                  ERROR_SUCCESS);
        return *this;
    }
    // An item with its English text.
    RegKey Item(const std::wstring& name, const std::wstring& text) const
    {
        // Just the EN value is written. With English() the builder asks for ENU first and reaches
        // this text by its fallback, so an ENU value added later to the item would replace it on
        // screen.
        RegKey item = Sub(name);
        item.Str(L"EN", text);
        return item;
    }
    RegKey Separator(const std::wstring& name) const
    {
        // A separator is an ordinary subkey whose Type says so. It gets no text, and its key name
        // places it among its siblings as with other items.
        RegKey item = Sub(name);
        item.U32(L"Type", MFT_SEPARATOR);
        return item;
    }

  private:
    unique_hkey m_key;
};

// One item of a built menu as the platform reports it.
struct ReadItem
{
    // The menu id, numbered anew by each build. It is not the ItemID value of the definition,
    // which is found in the record.
    UINT id = 0;
    UINT type = 0;
    UINT state = 0;
    std::wstring text;
    // The pointer the builder stored as the item's data, not a copy. Read it while the menu it
    // came from is still the current one, so before the next Build.
    const MenuItemRecord* record = nullptr;
    std::vector<ReadItem> submenu;
};

// Walks the menu by position and calls itself for submenus. GetMenuItemCount gives -1 for an
// invalid menu, in which case the loop does not run and the result is empty.
std::vector<ReadItem> ReadMenu(HMENU menu)
{
    std::vector<ReadItem> items;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i)
    {
        // Larger than the longest text in these tests (300 characters), so a text that comes back
        // with 259 was cut by the builder and not by this read.
        wchar_t text[400] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_DATA | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        // Set again for each item because GetMenuItemInfoW overwrites cch with the length of the
        // text it returned.
        info.cch = 400;
        // TRUE selects the item by position. Ids are among the things under test, so they must not
        // be used to find the items.
        EXPECT_TRUE(::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
        ReadItem item;
        item.id = info.wID;
        item.type = info.fType;
        item.state = info.fState;
        // Separators get an empty text whatever the platform left in the buffer, so FindText
        // cannot match one by a real text.
        item.text = (info.fType & MFT_SEPARATOR) ? L"" : text;
        item.record = reinterpret_cast<const MenuItemRecord*>(info.dwItemData);
        if (info.hSubMenu)
            item.submenu = ReadMenu(info.hSubMenu);
        items.push_back(std::move(item));
    }
    return items;
}

// "A | - | B[x | y]": texts, "-" for separators, submenus in brackets.
std::wstring Shape(const std::vector<ReadItem>& items)
{
    // Builds the string from left to right and calls itself for submenus. An item "a" with the
    // children "x", separator and "y", followed by "b", gives "a[x | - | y] | b". A submenu
    // without items looks the same as a plain item, since brackets appear just for a non-empty
    // one.
    std::wstring shape;
    for (const ReadItem& item : items)
    {
        if (!shape.empty())
            shape += L" | ";
        shape += (item.type & MFT_SEPARATOR) ? L"-" : item.text;
        if (!item.submenu.empty())
            shape += L"[" + Shape(item.submenu) + L"]";
    }
    return shape;
}

// Appends parents before their children, in menu order. The pointers refer into the vectors passed
// in, so those must stay alive and unchanged while the result is used.
void Collect(const std::vector<ReadItem>& items, std::vector<const ReadItem*>& out)
{
    for (const ReadItem& item : items)
    {
        out.push_back(&item);
        Collect(item.submenu, out);
    }
}

// Gives the first match in the order of Collect, or null when no item has the text. Callers that
// dereference the result directly should assert the menu's shape first. The pointer refers into
// items, so it outlives the local list but not the menu that was read.
const ReadItem* FindText(const std::vector<ReadItem>& items, const std::wstring& text)
{
    std::vector<const ReadItem*> all;
    Collect(items, all);
    for (const ReadItem* item : all)
        if (item->text == text)
            return item;
    return nullptr;
}

// Makes wide text printable in a failure message. Characters outside ASCII become '?', so the
// result is not fit for comparisons.
std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s)
        out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// The default language of Build. With no kLanguageTable option the abbreviation decides: ENU is
// looked up first, then EN, which is the value that RegKey::Item writes.
MenuLanguage English()
{
    return MenuLanguage{0x0409, L"ENU"};
}

// A started task whose action records the values it is given.
struct RecordingTask
{
    // The factory keeps working with the address of this object's log, so a RecordingTask must
    // stay where it was constructed. The tests hold it as a fixture member and pass it by
    // reference.
    explicit RecordingTask(ULONG id) : factory(&log)
    {
        task = MakeTask(&factory);
        task->SetId(id);
        const auto action = ActionBlock(1);
        EXPECT_EQ(task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
        // The state is set by hand instead of starting the task. Without it a source contributes
        // no items, as NoSourcesBuildsNothingAndEachBuildStartsTheIdsAgain shows by removing it
        // again.
        task->AddState(TS_STARTED);
    }
    std::vector<ULONG> Values()
    {
        // The values are copied out inside the callback, in the order of the calls. The returned
        // vector is a snapshot: a command executed later needs a new call of Values.
        return log.With([](TestLog& l) {
            std::vector<ULONG> values;
            for (const auto& call : l.data)
                values.push_back(call.value);
            return values;
        });
    }
    // The declaration order matters. The log is constructed before the factory that is given its
    // address, and the task, which was made with the factory, is released before both.
    TestLog log;
    TestFactory factory;
    com_ptr<CTask> task;
};

// Each test has menu keys of its own under both hives, removed afterwards, and up to three tasks.
class TrayMenu : public ::testing::Test
{
  protected:
    TrayMenu()
    {
        // The counter is shared by the fixtures of one process, and the process id separates test
        // processes that run at the same time. The second fixture of process 1234 uses
        // Software\KelvoTrayMenuTest_1234_2.
        static LONG s_counter = 0;
        // No common parent: a test process deleting an emptied parent would race another one
        // creating its key below it.
        m_base = L"Software\\KelvoTrayMenuTest_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                 std::to_wstring(::InterlockedIncrement(&s_counter));
    }
    ~TrayMenu() override
    {
        // Runs while the sources and tasks still exist, since members are destroyed after this
        // body. The results of the two deletions below are ignored because many tests create no
        // key under one of the hives.
        DestroyTrayMenu(m_state);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_base.c_str());
    }

    // The path of a menu below the test's key, without its root.
    std::wstring Path(const std::wstring& name) const { return m_base + L"\\" + name; }
    // UserMenu and MachineMenu put the same relative path below different hives. This lets a test
    // place a definition in one hive and ask for it through the other.
    RegKey UserMenu(const std::wstring& name) const { return RegKey(HKEY_CURRENT_USER, Path(name)); }
    RegKey MachineMenu(const std::wstring& name) const { return RegKey(HKEY_LOCAL_MACHINE, Path(name)); }

    // The order of the calls is the order the builder starts from before Top and Bottom move
    // anything. The menu key is passed on unchanged, so a caller adds the root, such as HKCU,
    // itself.
    void AddSource(RecordingTask& task, const std::wstring& menuKey, ULONG options = 0)
    {
        MenuSource source;
        source.options = options;
        source.menuKey = menuKey;
        source.task = task.task.get();
        m_sources.push_back(source);
    }

    // Builds over the previous state and reads the result back. The builder returns true as soon
    // as there is a source, even if that source yields no item; the menu then exists and is empty.
    // A test without sources therefore has to call BuildTrayMenu itself.
    std::vector<ReadItem> Build(const MenuLanguage& language = English())
    {
        // The builder also writes into m_sources: it fills in the first and last item id and
        // adjusts the options by the key's Position. A source kept for a second build carries the
        // adjusted options along.
        EXPECT_TRUE(BuildTrayMenu(m_sources, m_state, m_nextId, language));
        EXPECT_NE(m_state.menu, nullptr);
        return m_state.menu ? ReadMenu(m_state.menu) : std::vector<ReadItem>{};
    }

    // Takes a menu id as ReadMenu reports it. The builder's id ranges in m_sources tell which
    // source, and so which task, the id belongs to.
    MenuCommandEffect Execute(UINT id) { return ExecuteMenuCommand(m_state, m_sources, id); }

    std::wstring m_base;
    RecordingTask m_a{0x101};
    RecordingTask m_b{0x102};
    RecordingTask m_c{0x103};
    std::vector<MenuSource> m_sources;
    TrayMenuState m_state;
    // An arbitrary start that is not 1, so that a build which went on counting from the old value
    // instead of starting again would be noticed.
    ULONG m_nextId = 77;
};

// Puts a one-item definition into one hive, asks for it through a root and compares the outcome:
// "Found" when the definition was reached, an empty menu when it was not.
TEST_F(TrayMenu, MenuKeyRootsAndTheCurrentUserFallback)
{
    struct Case
    {
        const wchar_t* root; // the path's first part, or null for a bare subkey
        HKEY hive;           // where the definition lives
        bool found;
    } cases[] = {
        {L"HKCU", HKEY_CURRENT_USER, true},
        {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER, true},
        {L"HKLM", HKEY_LOCAL_MACHINE, true},
        {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, true},
        {nullptr, HKEY_CURRENT_USER, true},
        // What the current user does not have is looked for on the machine ...
        {L"HKCU", HKEY_LOCAL_MACHINE, true},
        {L"HKEY_CURRENT_USER", HKEY_LOCAL_MACHINE, true},
        {nullptr, HKEY_LOCAL_MACHINE, true},
        // ... but never the other way round.
        {L"HKLM", HKEY_CURRENT_USER, false},
        {L"HKEY_LOCAL_MACHINE", HKEY_CURRENT_USER, false},
        // Roots are spelt exactly: "hkcu" is the first key of a path below HKEY_CURRENT_USER.
        {L"hkcu", HKEY_CURRENT_USER, false},
        {L"Hklm", HKEY_LOCAL_MACHINE, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // A name of its own for each case keeps the cases apart. With a shared name, the HKLM case
        // whose definition lives under HKEY_CURRENT_USER would find the machine key written by an
        // earlier case and wrongly succeed.
        const std::wstring name = L"roots" + std::to_wstring(n++);
        RegKey(c.hive, Path(name)).Item(L"1", L"Found");
        const std::wstring path = c.root ? std::wstring(c.root) + L"\\" + Path(name) : Path(name);
        m_sources.clear();
        AddSource(m_a, path);
        const auto items = Build();
        // A definition that is not found is no error for the builder: Build still expects success
        // and a menu, just one without items.
        EXPECT_EQ(Shape(items), c.found ? L"Found" : L"") << Narrow(path);
    }

    // Paths that name no menu: no backslash, or a root with nothing below it.
    for (const wchar_t* path : {L"NoBackslash", L"HKCU\\", L"HKLM\\", L""})
    {
        m_sources.clear();
        AddSource(m_a, path);
        EXPECT_EQ(Shape(Build()), L"") << Narrow(path);
    }
}

// Ids begin at 1 in each build and m_nextId ends one past the last one given out. Two items use 1
// and 2, leave m_nextId at 3 and give the source the inclusive range 1 to 2.
TEST_F(TrayMenu, NoSourcesBuildsNothingAndEachBuildStartsTheIdsAgain)
{
    EXPECT_FALSE(BuildTrayMenu(m_sources, m_state, m_nextId, English()));
    EXPECT_EQ(m_state.menu, nullptr);

    UserMenu(L"m").Item(L"1", L"One");
    UserMenu(L"m").Item(L"2", L"Two");
    AddSource(m_a, L"HKCU\\" + Path(L"m"));
    for (int round = 0; round < 2; ++round)
    {
        const auto items = Build();
        ASSERT_EQ(Shape(items), L"One | Two");
        EXPECT_EQ(items[0].id, 1u);
        EXPECT_EQ(items[1].id, 2u);
        EXPECT_EQ(m_nextId, 3u);
        EXPECT_EQ(m_sources[0].firstItemId, 1u);
        EXPECT_EQ(m_sources[0].lastItemId, 2u);
    }

    // A stopped task contributes nothing, and its old ids lead nowhere.
    m_a.task->RemoveState(TS_STARTED);
    // The source is still in the list, so the build succeeds, but its item range must not keep the
    // ids of the round before. Otherwise the command below would still reach the stopped task.
    EXPECT_EQ(Shape(Build()), L"");
    EXPECT_EQ(Execute(1), MenuCommandEffect::None);
    EXPECT_TRUE(m_a.Values().empty());
}

// Each source has two items named after its letter, so the shape shows the order of the sources as
// well as the single separator between neighbours. Position and options are two ways to the same
// placement, and the key is applied on top of the options.
TEST_F(TrayMenu, SourcesAreOrderedByTopAndBottomWithOneSeparatorBetween)
{
    struct Case
    {
        const wchar_t* name;
        ULONG options[3];
        const wchar_t* position[3]; // the "Position" value of each menu key
        // How many entries of the two arrays are used. In the rows with 2 the third entry is just
        // filler.
        size_t sources;
        const wchar_t* shape;
    } cases[] = {
        {L"in order", {0, 0, 0}, {nullptr, nullptr, nullptr}, 2, L"A1 | A2 | - | B1 | B2"},
        {L"second Top by its key", {0, 0, 0}, {nullptr, L"Top", nullptr}, 2, L"B1 | B2 | - | A1 | A2"},
        {L"second Top by its options", {0, kTop, 0}, {nullptr, nullptr, nullptr}, 2, L"B1 | B2 | - | A1 | A2"},
        {L"first Bottom by its key", {0, 0, 0}, {L"bottom", nullptr, nullptr}, 2, L"B1 | B2 | - | A1 | A2"},
        {L"first Bottom by its options", {kBottom, 0, 0}, {nullptr, nullptr, nullptr}, 2, L"B1 | B2 | - | A1 | A2"},
        // Top wins over Bottom in the options, and a "Bottom" key clears Top.
        {L"Top and Bottom options", {kTop | kBottom, 0, 0}, {nullptr, nullptr, nullptr}, 2, L"A1 | A2 | - | B1 | B2"},
        {L"Bottom key over Top options", {kTop, 0, 0}, {L"BOTTOM", nullptr, nullptr}, 2, L"B1 | B2 | - | A1 | A2"},
        {L"other Position text", {0, 0, 0}, {nullptr, L"Middle", nullptr}, 2, L"A1 | A2 | - | B1 | B2"},
        // Top sources keep their own order ahead of the others.
        {L"two Top", {0, kTop, kTop}, {nullptr, nullptr, nullptr}, 3, L"B1 | B2 | - | C1 | C2 | - | A1 | A2"},
        // Later sources go above the nearest Bottom one.
        {L"Bottom first", {kBottom, 0, 0}, {nullptr, nullptr, nullptr}, 3, L"B1 | B2 | - | C1 | C2 | - | A1 | A2"},
        {L"Bottom second", {0, kBottom, 0}, {nullptr, nullptr, nullptr}, 3, L"A1 | A2 | - | C1 | C2 | - | B1 | B2"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        m_sources.clear();
        RecordingTask* tasks[] = {&m_a, &m_b, &m_c};
        const wchar_t* letters[] = {L"A", L"B", L"C"};
        for (size_t s = 0; s < c.sources; ++s)
        {
            const std::wstring name = L"order" + std::to_wstring(n) + letters[s];
            RegKey key = UserMenu(name);
            key.Item(L"1", letters[s] + std::wstring(L"1"));
            key.Item(L"2", letters[s] + std::wstring(L"2"));
            // A null entry writes no Position value, which is a different case from a value with
            // unknown text such as "Middle".
            if (c.position[s])
                key.Str(L"Position", c.position[s]);
            AddSource(*tasks[s], L"HKCU\\" + Path(name), c.options[s]);
        }
        ++n;
        const auto items = Build();
        EXPECT_EQ(Shape(items), c.shape) << Narrow(c.name);

        // Each source's ids enclose exactly its own items.
        for (const ReadItem& item : items)
        {
            if (item.type & MFT_SEPARATOR)
                continue;
            // The first letter of the text leads back to the source: "B2" gives 'B' - 'A' = 1. The
            // index refers to m_sources, which keeps the order of the AddSource calls even when
            // the menu shows B first.
            const size_t owner = static_cast<size_t>(item.text[0] - L'A');
            EXPECT_GE(item.id, m_sources[owner].firstItemId) << Narrow(c.name);
            EXPECT_LE(item.id, m_sources[owner].lastItemId) << Narrow(c.name);
        }
    }
}

// Checks the options that the build writes back. Source a starts with 0x4 | 0x8 = 0xC and its Top
// key adds 0x2, giving 0xE; source b starts with 0x2 and its Bottom key turns that into 0x4. The
// language bit is untouched by the placement.
TEST_F(TrayMenu, PositionsAdjustTheSourceOptions)
{
    UserMenu(L"a").Item(L"1", L"A1");
    UserMenu(L"a").Str(L"Position", L"Top");
    UserMenu(L"b").Item(L"1", L"B1");
    UserMenu(L"b").Str(L"Position", L"Bottom");
    AddSource(m_a, L"HKCU\\" + Path(L"a"), kBottom | kLanguageTable);
    AddSource(m_b, L"HKCU\\" + Path(L"b"), kTop);
    (void)Build();
    // A "Top" key adds Top (Bottom then no longer counts); Top options lose Bottom before a
    // "Bottom" key replaces Top by Bottom.
    EXPECT_EQ(m_sources[0].options, kTop | kBottom | kLanguageTable);
    EXPECT_EQ(m_sources[1].options, kBottom);
}

// Three sources offer an Exit item, and a single one is kept: the one of the first source, moved
// behind even the Bottom source. The definition b is used twice, once with kBottom, so its B2
// shows up twice while both copies of Exit B disappear. The action name is matched without regard
// to case.
TEST_F(TrayMenu, OneExitItemLastBehindASeparator)
{
    RegKey a = UserMenu(L"a");
    a.Item(L"1", L"A1");
    a.Item(L"2", L"Exit A").Str(L"Action", L"Exit");
    a.Item(L"3", L"A3");
    RegKey b = UserMenu(L"b");
    b.Item(L"1", L"Exit B").Str(L"Action", L"eXiT");
    b.Item(L"2", L"B2");
    AddSource(m_a, L"HKCU\\" + Path(L"a"));
    AddSource(m_b, L"HKCU\\" + Path(L"b"), kBottom);
    AddSource(m_c, L"HKCU\\" + Path(L"b"));

    const auto items = Build();
    ASSERT_EQ(Shape(items), L"A1 | A3 | - | B2 | - | B2 | - | Exit A");
    const ReadItem& exit = items.back();
    EXPECT_EQ(m_state.exitId, exit.id);
    // The separator in front of Exit has the id just below it.
    EXPECT_EQ(items[items.size() - 2].id, exit.id - 1);
    ASSERT_NE(exit.record, nullptr);
    EXPECT_EQ(exit.record->action, MenuActionKind::Exit);
    // Choosing Exit is reported to the caller as an effect and not carried out here; the other
    // command kinds in these tests return None.
    EXPECT_EQ(Execute(exit.id), MenuCommandEffect::StopFirstOwner);

    // Without Exit items the icon has none.
    m_sources.erase(m_sources.begin());
    // After the first and the last source are gone, the one for m_b remains. Deleting the subkey
    // "1" below then removes its Exit item, so no definition offers one any more.
    m_sources.pop_back();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (Path(L"b") + L"\\1").c_str());
    EXPECT_EQ(Shape(Build()), L"B2");
    // The exit id of the previous build must be reset, or an id from the old menu would still be
    // taken for Exit.
    EXPECT_EQ(m_state.exitId, 0u);
}

TEST_F(TrayMenu, ExitAloneAndExitInASubmenu)
{
    UserMenu(L"alone").Item(L"1", L"Quit").Str(L"Action", L"Exit");
    AddSource(m_a, L"HKCU\\" + Path(L"alone"));
    auto items = Build();
    ASSERT_EQ(Shape(items), L"Quit") << "a menu does not begin with a separator";
    EXPECT_EQ(m_state.exitId, items[0].id);

    // An Exit item in a submenu goes to the end of that submenu; a later source still comes
    // behind the icon's last item.
    RegKey sub = UserMenu(L"sub").Item(L"1", L"More");
    // The Exit item comes first in its submenu here, so its place at the end and the separator
    // before it must come from the builder.
    sub.Item(L"1", L"Quit").Str(L"Action", L"Exit");
    sub.Item(L"2", L"Inner");
    UserMenu(L"other").Item(L"1", L"Other");
    m_sources.clear();
    AddSource(m_a, L"HKCU\\" + Path(L"sub"));
    AddSource(m_b, L"HKCU\\" + Path(L"other"));
    items = Build();
    ASSERT_EQ(Shape(items), L"More[Inner | - | Quit] | - | Other");
    // The id is remembered for a nested Exit item as well; index 2 is the place behind "Inner" and
    // the separator.
    EXPECT_EQ(m_state.exitId, items[0].submenu[2].id);
}

TEST_F(TrayMenu, HiddenItemsAndSubmenusToAnyDepth)
{
    RegKey m = UserMenu(L"m");
    m.Item(L"1", L"First");
    RegKey hidden = m.Item(L"2", L"Hidden");
    // The top bit of State hides an item together with its whole submenu, so neither the child nor
    // the grandchild may appear.
    hidden.U32(L"State", 0x80000000);
    hidden.Item(L"1", L"Hidden child").Item(L"1", L"Hidden grandchild");
    RegKey deep = m.Item(L"3", L"Deep");
    RegKey level2 = deep.Item(L"1", L"Level 2");
    level2.Item(L"1", L"Level 3").Item(L"1", L"Level 4");
    // The low bits are set besides the top one. The item must still be hidden, which requires a
    // test of the bit and not a comparison of the whole value.
    level2.Item(L"2", L"Also hidden").U32(L"State", 0x80000003);
    deep.Item(L"2", L"Beside");
    m.Item(L"4", L"Last");
    AddSource(m_a, L"HKCU\\" + Path(L"m"));

    const auto items = Build();
    EXPECT_EQ(Shape(items), L"First | Deep[Level 2[Level 3[Level 4]] | Beside] | Last");
    // Every item has a record of its own and an id of its own.
    std::vector<const ReadItem*> all;
    Collect(items, all);
    std::vector<UINT> ids;
    for (const ReadItem* item : all)
    {
        EXPECT_NE(item->record, nullptr) << Narrow(item->text);
        ids.push_back(item->id);
    }
    std::sort(ids.begin(), ids.end());
    // In the sorted list equal ids would be neighbours, so finding no equal pair proves that the
    // ids differ.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.back(), m_nextId - 1);
}

// The registry's own name of an open key (\REGISTRY\USER\...), which a symbolic link names.
std::wstring NativeKeyName(HKEY key)
{
    using QueryKey = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    std::vector<BYTE> buffer(4096);
    ULONG size = 0;
    if (!query || query(key, 3 /* KeyNameInformation */, buffer.data(), static_cast<ULONG>(buffer.size()), &size) != 0)
        return {};
    ULONG length = 0;
    std::memcpy(&length, buffer.data(), sizeof length);
    return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(ULONG)), length / sizeof(wchar_t));
}

// A subkey that is a symbolic link to `target`; removed (the link itself, not its target) by
// RemoveLink.
bool MakeLink(HKEY parent, const wchar_t* name, const std::wstring& target)
{
    unique_hkey link;
    if (::RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                          KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, link.put(), nullptr) != ERROR_SUCCESS)
        return false;
    return ::RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                            static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void RemoveLink(HKEY parent, const wchar_t* name)
{
    using DeleteKey = LONG(NTAPI*)(HANDLE);
    const auto del = reinterpret_cast<DeleteKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    unique_hkey link;
    if (del && ::RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK, DELETE, link.put()) == ERROR_SUCCESS)
        (void)del(link.get());
}

// A menu key with two subkeys that link back to itself: followed blindly, every level
// doubles the items. The menu is built in bounded time and size, from what is not a loop.
TEST_F(TrayMenu, KeysThatLinkBackIntoTheirOwnPathAreNotFollowed)
{
    RegKey m = UserMenu(L"loop");
    m.Item(L"1", L"Open");
    unique_hkey menuKey;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, Path(L"loop").c_str(), 0, KEY_ALL_ACCESS, menuKey.put()),
              ERROR_SUCCESS);
    const std::wstring target = NativeKeyName(menuKey.get());
    ASSERT_FALSE(target.empty());
    ASSERT_TRUE(MakeLink(menuKey.get(), L"2", target));
    ASSERT_TRUE(MakeLink(menuKey.get(), L"3", target));
    {
        unique_hkey through;
        ASSERT_EQ(::RegOpenKeyExW(menuKey.get(), L"2\\2\\1", 0, KEY_READ, through.put()), ERROR_SUCCESS)
            << "the platform does not follow registry links";
    }
    AddSource(m_a, L"HKCU\\" + Path(L"loop"));

    // On a thread of its own, so that an endless walk fails the test instead of hanging it.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(done, nullptr);
    bool built = false;
    std::thread builder([&] {
        built = BuildTrayMenu(m_sources, m_state, m_nextId, English());
        ::SetEvent(done);
    });
    if (::WaitForSingleObject(done, 20000) != WAIT_OBJECT_0)
    {
        ADD_FAILURE() << "the menu was not built within 20 s";
        std::fflush(stdout);
        RemoveLink(menuKey.get(), L"2");
        RemoveLink(menuKey.get(), L"3");
        ::ExitProcess(1); // the builder cannot be joined
    }
    builder.join();
    ::CloseHandle(done);
    RemoveLink(menuKey.get(), L"2");
    RemoveLink(menuKey.get(), L"3");
    ASSERT_TRUE(built);
    // The links lead to the menu key itself, which is on the path: they are passed over.
    EXPECT_EQ(Shape(ReadMenu(m_state.menu)), L"Open");
}

// Turns a short pattern into registry keys and compares the menu built from them. Separators at
// either end of a menu or submenu vanish, and several in a row become one.
TEST_F(TrayMenu, SeparatorsNeverLeadDoubleOrTrail)
{
    struct Case
    {
        const wchar_t* name;
        const wchar_t* items; // one letter each: '-' a separator, '[' ... ']' a submenu of the previous item
        const wchar_t* shape;
    } cases[] = {
        {L"leading", L"-ab", L"a | b"},
        {L"two in a row", L"a--b", L"a | - | b"},
        {L"trailing", L"ab-", L"a | b"},
        {L"only separators", L"--", L""},
        {L"submenu starts with one", L"a[-x-y]b", L"a[x | - | y] | b"},
        {L"submenu with two in a row", L"a[x--y]", L"a[x | - | y]"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        const std::wstring name = L"sep" + std::to_wstring(n++);
        RegKey top = UserMenu(name);
        // The open submenus, innermost last; new items go below the last entry, or below top when
        // it is empty. The second vector keeps the items made so far, so that '[' can take the
        // newest one as its parent.
        std::vector<RegKey> stack;
        std::vector<RegKey> last;
        int index = 0;
        for (const wchar_t* p = c.items; *p; ++p)
        {
            // Looked up again for each character, because a push or pop on the stack changes the
            // parent and may move the stored keys.
            const RegKey& parent = stack.empty() ? top : stack.back();
            wchar_t key[8];
            // The index also counts the brackets, so key numbers may have gaps. Zero padding keeps
            // names in the order of creation: "010" sorts behind "009", while "10" would sort
            // before "9".
            std::swprintf(key, 8, L"%03d", index++);
            // The key is moved out of the list, so a '[' in a pattern must directly follow its
            // item's letter.
            if (*p == L'[')
                stack.push_back(std::move(last.back()));
            else if (*p == L']')
                stack.pop_back();
            else if (*p == L'-')
                parent.Separator(key);
            else
                last.push_back(parent.Item(key, std::wstring(1, *p)));
        }
        m_sources.clear();
        AddSource(m_a, L"HKCU\\" + Path(name));
        EXPECT_EQ(Shape(Build()), c.shape) << Narrow(c.name);
    }

    // A source's trailing separator does not double the one before the next source.
    RegKey a = UserMenu(L"trail-a");
    a.Item(L"1", L"a");
    a.Separator(L"2");
    UserMenu(L"trail-b").Item(L"1", L"b");
    m_sources.clear();
    AddSource(m_a, L"HKCU\\" + Path(L"trail-a"));
    AddSource(m_b, L"HKCU\\" + Path(L"trail-b"));
    const auto items = Build();
    ASSERT_EQ(Shape(items), L"a | - | b");
    // "b" is the last item, so the next free id has to follow its own directly.
    EXPECT_EQ(items[2].id, m_nextId - 1) << "the removed separator's id was handed back";
}

// Two items ask to be the default and the first one wins. A menu has one default item, so the
// other loses the bit both in the menu and in its record, while the checked bit of the winner
// stays.
TEST_F(TrayMenu, TheFirstDefaultItemIsTheDefaultCommand)
{
    RegKey m = UserMenu(L"m");
    m.Item(L"1", L"Plain");
    m.Item(L"2", L"First default").U32(L"State", MFS_DEFAULT | MFS_CHECKED).U32(L"ItemID", 21);
    m.Item(L"3", L"Second default").U32(L"State", MFS_DEFAULT).U32(L"ItemID", 22);
    AddSource(m_a, L"HKCU\\" + Path(L"m"));
    // An id of 0 stands for no command. Execute accepts it and does nothing, so a caller may pass
    // the result on without a check.
    EXPECT_EQ(DefaultMenuCommand(m_state), 0u) << "no menu yet";

    const auto items = Build();
    ASSERT_EQ(Shape(items), L"Plain | First default | Second default");
    EXPECT_EQ(DefaultMenuCommand(m_state), items[1].id);
    // FALSE asks the platform for the id instead of the position, to match the value the builder
    // keeps.
    EXPECT_EQ(::GetMenuDefaultItem(m_state.menu, FALSE, 0), static_cast<UINT>(items[1].id));
    EXPECT_TRUE(items[1].state & MFS_DEFAULT);
    EXPECT_TRUE(items[1].state & MFS_CHECKED);
    EXPECT_FALSE(items[2].state & MFS_DEFAULT);
    ASSERT_NE(items[2].record, nullptr);
    EXPECT_EQ(items[2].record->state, 0u);

    // What a double-click runs.
    EXPECT_EQ(Execute(DefaultMenuCommand(m_state)), MenuCommandEffect::None);
    // The action receives the ItemID value 21, not the menu id, which is 2 for the second item of
    // the menu.
    EXPECT_EQ(m_a.Values(), std::vector<ULONG>{21});

    // A menu without a default item has no default command.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (Path(L"m") + L"\\2").c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (Path(L"m") + L"\\3").c_str());
    (void)Build();
    EXPECT_EQ(DefaultMenuCommand(m_state), 0u);
}

// With the table option the full language id is looked up first, then its primary part, then EN is
// taken. For example 0x0C0C is 3084 and has the entry FC, while 0x0807 has none of its own and its
// primary id 7 gives GR. Without the option the locale abbreviation is the value name. A Language
// value in the menu key goes before both.
TEST_F(TrayMenu, TextsByLanguage)
{
    // Every item carries texts under these names; what is shown is the one chosen.
    const wchar_t* names[] = {L"FC", L"GR", L"PT", L"BP", L"SR", L"DEU", L"XYZ", L"EN", L"ENU"};
    struct Case
    {
        const wchar_t* name;
        ULONG options;
        LANGID ui;
        const wchar_t* abbreviation;
        const wchar_t* language; // the menu key's "Language", or null
        // One value name, or several joined by '|', to leave out of the item.
        const wchar_t* missing;  // a value the item does not have, or null
        const wchar_t* shown;
    } cases[] = {
        {L"table: French (Canada) by its full id", kLanguageTable, 0x0C0C, L"FRC", nullptr, nullptr, L"FC"},
        {L"table: German by its primary id", kLanguageTable, 0x0407, L"DEU", nullptr, nullptr, L"GR"},
        {L"table: Swiss German by its primary id", kLanguageTable, 0x0807, L"DES", nullptr, nullptr, L"GR"},
        {L"table: Portuguese (Portugal) by its full id", kLanguageTable, 0x0816, L"PTG", nullptr, nullptr, L"PT"},
        {L"table: Portuguese (Brazil) by its primary id", kLanguageTable, 0x0416, L"PTB", nullptr, nullptr, L"BP"},
        {L"table: Serbian (Latin) by its full id", kLanguageTable, 0x7C1A, L"SRL", nullptr, nullptr, L"SR"},
        {L"table: no entry gives EN", kLanguageTable, 0x0436, L"AFK", nullptr, nullptr, L"EN"},
        {L"table: neutral gives EN", kLanguageTable, 0x0000, L"", nullptr, nullptr, L"EN"},
        {L"locale abbreviation", 0, 0x0407, L"DEU", nullptr, nullptr, L"DEU"},
        {L"no abbreviation gives ENU", 0, 0x0407, L"", nullptr, nullptr, L"ENU"},
        {L"the key's Language first", kLanguageTable, 0x0407, L"DEU", L"XYZ", nullptr, L"XYZ"},
        {L"missing code falls back to EN", 0, 0x0407, L"DEU", nullptr, L"DEU", L"EN"},
        {L"missing code and EN fall back to ENU", 0, 0x0407, L"DEU", L"XYZ", L"XYZ|EN", L"ENU"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        const std::wstring name = L"lang" + std::to_wstring(n++);
        RegKey key = UserMenu(name);
        if (c.language)
            key.Str(L"Language", c.language);
        RegKey item = key.Sub(L"1");
        for (const wchar_t* value : names)
        {
            // The bars at both ends make the search compare whole names. In "|XYZ|EN|" the name EN
            // is found as "|EN|", but ENU is not, so the ENU text is still written. Without a
            // missing name the string is empty and nothing is left out.
            const std::wstring missing = c.missing ? std::wstring(L"|") + c.missing + L"|" : L"";
            if (missing.find(std::wstring(L"|") + value + L"|") == std::wstring::npos)
                item.Str(value, value);
        }
        m_sources.clear();
        AddSource(m_a, L"HKCU\\" + Path(name), c.options);
        EXPECT_EQ(Shape(Build(MenuLanguage{c.ui, c.abbreviation})), c.shown) << Narrow(c.name);
    }

    // No text at all leaves the item empty.
    UserMenu(L"none").Sub(L"1").Str(L"Other", L"x");
    // The item has a value, but not one under a name that is looked up. It must stay in the menu
    // with an empty text rather than be dropped.
    m_sources.clear();
    AddSource(m_a, L"HKCU\\" + Path(L"none"));
    const auto items = Build();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, L"");
}

TEST_F(TrayMenu, MuiTextComesFirst)
{
    wchar_t exe[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    // The form of an indirect string: '@', the path of the module, then a comma and the negative
    // resource id, so this one ends in ",-1000". The test program's own file serves as the module.
    const std::wstring reference = L"@" + std::wstring(exe) + L",-" + std::to_wstring(kMuiStringId);
    RegKey m = UserMenu(L"m");
    // Has a MUI reference, an ENU and an EN text at once, to show that the reference goes before
    // both languages.
    m.Item(L"1", L"English").Str(L"MUI", reference).Str(L"ENU", L"Locale");
    // A reference that resolves to nothing leaves the language texts.
    m.Item(L"2", L"English 2").Str(L"MUI", L"@" + std::wstring(exe) + L",-4321");
    // A resource text longer than an item's text is cut.
    m.Item(L"3", L"English 3").Str(L"MUI", L"@" + std::wstring(exe) + L",-" + std::to_wstring(kLongMuiStringId));
    AddSource(m_a, L"HKCU\\" + Path(L"m"));
    EXPECT_EQ(Shape(Build()), std::wstring(kMuiText) + L" | English 2 | " + std::wstring(259, L'm'));
}

// The decision depends on the primary language, the low ten bits of the id: 0x0401 and 0x0C01 both
// have 1, Arabic, and 0x040D has 0x0D, Hebrew. The flag is added to the item's own type and the
// items keep their positions, so the shape is the same in each round.
TEST_F(TrayMenu, RightToLeftLanguagesOrderItemsFromTheRight)
{
    RegKey m = UserMenu(L"m");
    m.Item(L"1", L"One").U32(L"Type", MFT_RADIOCHECK);
    m.Separator(L"2");
    m.Item(L"3", L"Two");
    AddSource(m_a, L"HKCU\\" + Path(L"m"));
    for (LANGID ui : {LANGID(0x0401), LANGID(0x0C01), LANGID(0x040D), LANGID(0x0409), LANGID(0x0407)})
    {
        const bool rightToLeft = PRIMARYLANGID(ui) == LANG_ARABIC || PRIMARYLANGID(ui) == LANG_HEBREW;
        // The abbreviation stays ENU in each round, so the texts do not change and the type flag
        // is what differs.
        const auto items = Build(MenuLanguage{ui, L"ENU"});
        ASSERT_EQ(Shape(items), L"One | - | Two");
        EXPECT_EQ((items[0].type & MFT_RIGHTORDER) != 0, rightToLeft) << std::hex << ui;
        EXPECT_EQ((items[2].type & MFT_RIGHTORDER) != 0, rightToLeft) << std::hex << ui;
        EXPECT_TRUE(items[0].type & MFT_RADIOCHECK);
    }
}

// Follows the registry values of six items into their records. File and Directory have environment
// variables expanded whether stored as REG_SZ or REG_EXPAND_SZ, Parameters do not, and action
// names are matched without regard to case.
TEST_F(TrayMenu, ItemValuesReachTheRecord)
{
    ASSERT_TRUE(::SetEnvironmentVariableW(L"KELVO_TRAY_DIR", L"C:\\kelvo\\dir"));
    const std::wstring longName(300, L'n');
    ASSERT_TRUE(::SetEnvironmentVariableW(L"KELVO_TRAY_LONG", longName.c_str()));
    RegKey m = UserMenu(L"m");
    m.Item(L"1", L"Run")
        .Str(L"Action", L"run")
        .Str(L"File", L"%KELVO_TRAY_DIR%\\tool.exe", REG_EXPAND_SZ)
        .Str(L"Parameters", L"-x %KELVO_TRAY_DIR%")
        .Str(L"Directory", L"%KELVO_TRAY_DIR%")
        .U32(L"ItemID", 5);
    m.Item(L"2", L"Execute").Str(L"Action", L"EXECUTE").Str(L"Operation", L"print").Str(L"File", L"doc.txt");
    m.Item(L"3", L"Call")
        .Str(L"CLSID", L"{8a2b5c7e-1f3d-4e6a-9b0c-2d4e6f8a0b1c}")
        .U32(L"ItemID", 9)
        .U32(L"State", MFS_DISABLED);
    // Neither value can be used. The item falls back to firing its task, with a null class id,
    // instead of being left out.
    m.Item(L"4", L"Bad class").Str(L"CLSID", L"not a class id").Str(L"Action", L"Something");
    m.Item(L"5", L"Long").Str(L"File", L"C:\\%KELVO_TRAY_LONG%").Str(L"Directory", L"%KELVO_TRAY_LONG%");
    // ItemID is written as text and File as a number, each the opposite of what is expected.
    m.Item(L"6", L"Wrong types").Str(L"ItemID", L"7").U32(L"File", 3);
    AddSource(m_a, L"HKCU\\" + Path(L"m"));
    // Expansion happens during the build, so the variables can be removed right after it. The
    // records must hold the finished paths by then.
    const auto items = Build();
    ::SetEnvironmentVariableW(L"KELVO_TRAY_DIR", nullptr);
    ::SetEnvironmentVariableW(L"KELVO_TRAY_LONG", nullptr);
    ASSERT_EQ(items.size(), 6u);
    for (const auto& item : items)
        ASSERT_NE(item.record, nullptr) << Narrow(item.text);

    const MenuItemRecord& run = *items[0].record;
    EXPECT_EQ(run.action, MenuActionKind::Run);
    EXPECT_EQ(run.itemId, 5u);
    EXPECT_EQ(run.file, L"C:\\kelvo\\dir\\tool.exe");
    EXPECT_EQ(run.parameters, L"-x %KELVO_TRAY_DIR%") << "parameters are passed as they are";
    EXPECT_EQ(run.directory, L"C:\\kelvo\\dir");

    const MenuItemRecord& execute = *items[1].record;
    EXPECT_EQ(execute.action, MenuActionKind::Execute);
    EXPECT_EQ(execute.operation, L"print");
    EXPECT_EQ(execute.file, L"doc.txt");

    const MenuItemRecord& call = *items[2].record;
    EXPECT_EQ(call.action, MenuActionKind::FireTask);
    EXPECT_EQ(call.itemId, 9u);
    const GUID expected = {0x8a2b5c7e, 0x1f3d, 0x4e6a, {0x9b, 0x0c, 0x2d, 0x4e, 0x6f, 0x8a, 0x0b, 0x1c}};
    EXPECT_TRUE(::IsEqualGUID(call.classId, expected));
    EXPECT_EQ(call.state, static_cast<ULONG>(MFS_DISABLED));
    EXPECT_TRUE(items[2].state & MFS_DISABLED);

    EXPECT_EQ(items[3].record->action, MenuActionKind::FireTask);
    EXPECT_TRUE(::IsEqualGUID(items[3].record->classId, GUID_NULL));

    // Expanded paths are cut to 259 characters.
    EXPECT_EQ(items[4].record->file, (L"C:\\" + longName).substr(0, 259));
    // The limit applies to the expanded text, not to the stored one: "%KELVO_TRAY_LONG%" is short,
    // yet its 300 characters come back as 259. For File the three characters of "C:\" count too,
    // which leaves room for 256 times 'n'.
    EXPECT_EQ(items[4].record->directory, longName.substr(0, 259));

    // Values of another type than the field's are absent.
    EXPECT_EQ(items[5].record->itemId, 0u);
    EXPECT_EQ(items[5].record->file, L"");
}

TEST_F(TrayMenu, LongTextsAreCutAtACharacterBoundary)
{
    const std::wstring plain(300, L'x');
    // U+1F600 as a surrogate pair that would straddle the 259th unit.
    std::wstring pair(258, L'y');
    // The pair takes the units 259 and 260. A plain cut after 259 would leave half a character, so
    // the text has to end at 258.
    pair += L"\xD83D\xDE00";
    pair += L"zz";
    RegKey m = UserMenu(L"m");
    m.Item(L"1", plain);
    m.Item(L"2", pair);
    // Str replaces the EN text "exact" that Item wrote. At 259 units the text just fits and must
    // come back whole.
    m.Item(L"3", L"exact").Str(L"EN", std::wstring(259, L'e'));
    AddSource(m_a, L"HKCU\\" + Path(L"m"));
    const auto items = Build();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, plain.substr(0, 259));
    EXPECT_EQ(items[1].text, std::wstring(258, L'y'));
    EXPECT_EQ(items[2].text, std::wstring(259, L'e'));
}

// Checks that an id leads to the task of the source that supplied the item, although kTop puts the
// second source first in the menu. The task's action receives the ItemID: 7 for "Seven", 70 for
// the nested item, and 0 where the definition has none.
TEST_F(TrayMenu, PlainItemsFireTheirOwnSourcesTask)
{
    RegKey a = UserMenu(L"a");
    a.Item(L"1", L"Seven").U32(L"ItemID", 7);
    a.Item(L"2", L"No id");
    a.Separator(L"3");
    a.Item(L"4", L"Sub").Item(L"1", L"Nested").U32(L"ItemID", 70);
    UserMenu(L"b").Item(L"1", L"Eight").U32(L"ItemID", 8);
    AddSource(m_a, L"HKCU\\" + Path(L"a"));
    AddSource(m_b, L"HKCU\\" + Path(L"b"), kTop);
    const auto items = Build();
    ASSERT_EQ(Shape(items), L"Eight | - | Seven | No id | - | Sub[Nested]");

    EXPECT_EQ(Execute(FindText(items, L"Seven")->id), MenuCommandEffect::None);
    EXPECT_EQ(Execute(FindText(items, L"No id")->id), MenuCommandEffect::None);
    EXPECT_EQ(Execute(FindText(items, L"Nested")->id), MenuCommandEffect::None);
    EXPECT_EQ(Execute(FindText(items, L"Eight")->id), MenuCommandEffect::None);
    // The log keeps the order of execution, so this also shows that each command fired once.
    EXPECT_EQ(m_a.Values(), (std::vector<ULONG>{7, 0, 70}));
    EXPECT_EQ(m_b.Values(), std::vector<ULONG>{8});

    // Dismissed menus, separators and unknown ids do nothing.
    for (UINT id : std::vector<UINT>{0u, items[1].id, items[4].id, static_cast<UINT>(m_nextId), 0xFFFFu})
        EXPECT_EQ(Execute(id), MenuCommandEffect::None) << id;
    EXPECT_EQ(m_a.Values().size(), 3u);
    EXPECT_EQ(m_b.Values().size(), 1u);
}

// Run and Execute start the recorder; each run writes the file named by its parameters.
TEST_F(TrayMenu, RunAndExecuteStartPrograms)
{
    ScratchDir out;
    ASSERT_TRUE(::SetEnvironmentVariableW(L"KELVO_TRAY_OUT", out.Path().c_str()));
    RegKey m = UserMenu(L"m");
    // The output path is quoted so that it stays one argument even with spaces in it, and "second"
    // becomes the next argument. Directory uses a variable that is removed after the build, before
    // the program starts.
    m.Item(L"1", L"Run")
        .Str(L"Action", L"Run")
        .Str(L"File", RecorderPath())
        .Str(L"Parameters", L"\"" + out.File(L"run.rec") + L"\" second")
        .Str(L"Directory", L"%KELVO_TRAY_OUT%");
    m.Item(L"2", L"Execute")
        .Str(L"Action", L"Execute")
        .Str(L"Operation", L"open")
        .Str(L"File", RecorderPath())
        .Str(L"Parameters", L"\"" + out.File(L"execute.rec") + L"\"");
    AddSource(m_a, L"HKCU\\" + Path(L"m"));
    const auto items = Build();
    ::SetEnvironmentVariableW(L"KELVO_TRAY_OUT", nullptr);
    ASSERT_EQ(Shape(items), L"Run | Execute");

    EXPECT_EQ(Execute(items[0].id), MenuCommandEffect::None);
    // The started program runs on its own and Execute does not return its result, so the test
    // waits for the recording it writes.
    const auto run = WaitForRecording(out.File(L"run.rec"));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->Get(L"arg1"), out.File(L"run.rec"));
    EXPECT_EQ(run->Get(L"arg2"), L"second");
    // Windows paths are the same regardless of case, and the program may report its directory in
    // another spelling, hence the comparison that ignores case.
    EXPECT_EQ(::CompareStringOrdinal(run->Get(L"cwd").c_str(), -1, out.Path().c_str(), -1, TRUE), CSTR_EQUAL)
        << Narrow(run->Get(L"cwd"));

    EXPECT_EQ(Execute(items[1].id), MenuCommandEffect::None);
    const auto execute = WaitForRecording(out.File(L"execute.rec"));
    ASSERT_TRUE(execute.has_value());
    EXPECT_EQ(execute->Get(L"arg1"), out.File(L"execute.rec"));
    // The program's own path counts as the first argument and the quoted file as the second.
    EXPECT_EQ(execute->Get(L"argc"), L"2");

    EXPECT_TRUE(m_a.Values().empty()) << "launches do not fire the task";
}

// An item with a class id calls the client's object with the task's id and the item's id.
TEST_F(TrayMenu, ClassIdItemsCallTheClientsObject)
{
    // Declared first, so COM is initialized before the class is registered and is left after the
    // registration has been destroyed.
    unique_couninitialize com(COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(SUCCEEDED(com.hr()));
    ScratchDir records;
    KelvoNotify::NotifyClass notify(KelvoNotify::Mode::Succeed, records.Path());
    ASSERT_EQ(notify.Result(), S_OK);

    RegKey a = UserMenu(L"a");
    a.Item(L"1", L"Call").Str(L"CLSID", GuidText(notify.Clsid())).U32(L"ItemID", 42);
    // Both items name the same class, so the task id is what tells the two calls apart.
    UserMenu(L"b").Item(L"1", L"Call B").Str(L"CLSID", GuidText(notify.Clsid())).U32(L"ItemID", 43);
    AddSource(m_a, L"HKCU\\" + Path(L"a"));
    AddSource(m_b, L"HKCU\\" + Path(L"b"));
    const auto items = Build();
    ASSERT_EQ(Shape(items), L"Call | - | Call B");

    EXPECT_EQ(Execute(items[0].id), MenuCommandEffect::None);
    EXPECT_EQ(Execute(items[2].id), MenuCommandEffect::None);
    const auto recordings = records.WaitForRecordings(2);
    ASSERT_EQ(recordings.size(), 2u);
    std::vector<std::wstring> seen;
    for (const Recording& r : recordings)
    {
        EXPECT_EQ(r.Get(L"method"), L"NotifyData");
        EXPECT_EQ(r.Get(L"readTaskId"), r.Get(L"task")) << "the object was handed the task itself";
        seen.push_back(r.Get(L"task") + L":" + r.Get(L"value"));
    }
    // The two recordings may be collected in either order, so they are sorted before the
    // comparison. The ids appear in decimal: 0x101 and 42 give "257:42".
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::wstring>{std::to_wstring(0x101) + L":42", std::to_wstring(0x102) + L":43"}));
    // The task's own action was not run.
    EXPECT_TRUE(m_a.Values().empty());
    EXPECT_TRUE(m_b.Values().empty());
}

TEST(TrayMenuLanguages, TheServerCarriesTheLanguageTable)
{
    // Loaded as data, so the server's code is not run and just its resources can be read.
    unique_hmodule server(::LoadLibraryExW(WindowsPathOf(KELVO_SERVER_EXE).c_str(), nullptr,
                                           LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(server);
    std::vector<std::pair<UINT, std::wstring>> table;
    // The resource ids are language ids, so the whole range is searched instead of a list: full
    // ids reach up to 31770 (0x7C1A) in the samples below. LoadStringW returns 0 for an id without
    // text.
    for (UINT id = 1; id < 0x8000; ++id)
    {
        wchar_t text[8] = {};
        if (::LoadStringW(server.get(), id, text, 8) > 0)
            table.emplace_back(id, text);
    }
    // The exact number catches an entry that was added or lost but is not among the samples. A
    // change of the table has to be repeated here.
    ASSERT_EQ(table.size(), 51u);
    const std::vector<std::pair<UINT, std::wstring>> samples = {
        {1, L"AB"}, {7, L"GR"}, {9, L"EN"}, {13, L"HB"}, {80, L"MO"}, {2070, L"PT"}, {3084, L"FC"}, {31748, L"CT"}, {31770, L"SR"}};
    for (const auto& sample : samples)
        EXPECT_NE(std::find(table.begin(), table.end(), sample), table.end()) << sample.first;
    // The codes serve as registry value names for the item texts, and the buffer of 8 leaves room
    // for a longer code to show up as wrong.
    for (const auto& [id, code] : table)
        EXPECT_EQ(code.size(), 2u) << id;
}

// The menu follows the user's locale and user-interface language. Wine takes them from the
// Unix locale of the process: ctest runs this test a second time under a German locale, with
// KELVO_EXPECT_MENU_LANGUAGE naming what the menu must then use ("DEU 0407").
TEST(TrayMenuLanguages, CurrentLanguageIsThePlatforms)
{
    const MenuLanguage language = MenuLanguage::Current();
    wchar_t expected[32] = {};
    if (::GetEnvironmentVariableW(L"KELVO_EXPECT_MENU_LANGUAGE", expected, 32) != 0)
    {
        wchar_t abbreviation[8] = {};
        unsigned int langId = 0;
        ASSERT_EQ(std::swscanf(expected, L"%3ls %x", abbreviation, &langId), 2) << "malformed expectation";
        EXPECT_EQ(language.localeAbbreviation, abbreviation);
        EXPECT_EQ(language.uiLanguage, static_cast<LANGID>(langId));
        return;
    }
    // Whatever this process runs under: the abbreviation of the user's locale as its name
    // gives it.
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    ASSERT_GT(::LCIDToLocaleName(::GetUserDefaultLCID(), name, LOCALE_NAME_MAX_LENGTH, 0), 0);
    wchar_t abbreviation[16] = {};
    ASSERT_GT(::GetLocaleInfoEx(name, LOCALE_SABBREVLANGNAME, abbreviation, 16), 0);
    EXPECT_EQ(language.localeAbbreviation, abbreviation);
    EXPECT_EQ(language.localeAbbreviation.size(), 3u);
}
} // namespace
