// kelvoctl's tray options: the tray monitor's and display action's blocks, /Balloon, and what
// it refuses before the server is reached.
#include "tools/TaskArguments.h"
#include "tools/TaskDescription.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include "engine/Blocks.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "tray/DisplayAction.h"
#include "tray/SysTrayMonitor.h"

namespace
{
using namespace KelvoCtl;
using Args = std::vector<std::wstring>;

TEST(KelvoCtlTray, TrayMonitorAndDisplayActionBecomeBlocks)
{
    // One command line fills both blocks. /IconId is given once and must reach the monitor and the
    // display action alike, while /Clsid goes to the action, as a systray monitor takes none.
    const ParseResult r = ParseArguments(
        {L"/Create", L"/Monitor", L"systray", L"/IconId", L"0x21", L"/IconFile", L"C:\\windows\\notepad.exe",
         L"/IconIndex", L"2", L"/Tooltip", L"Printer", L"/MenuKey", L"HKCU\\Software\\Menu", L"/Role", L"Starter",
         L"/TrayOptions", L"top,codes", L"/Action", L"display", L"/Text", L"HKCU\\Software\\Texts\\Body", L"/Title",
         L"HKCU\\Software\\Texts\\Title", L"/Texts", L"registry", L"/Timeout", L"15000", L"/InfoFlags", L"warning",
         L"/Clsid", L"{01234567-89AB-CDEF-0123-456789ABCDEF}", L"/Flags", L"nosave"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    const auto& m = r.request.monitor;
    // The size is asserted before anything is read, because the reads below go through a bare
    // pointer at fixed offsets.
    ASSERT_EQ(m.size(), Kelvo::kTrayBlockSize);
    const auto mh = Kelvo::MonitorBlockHeader::Read(m.data());
    // The role is kept in the type word and not in the options; "Starter" is accepted with its
    // capital.
    EXPECT_EQ(mh.TypeWord(), Kelvo::kTrayStarterTypeWord);
    // Compared for equality, so a stray bit fails too: /Flags nosave must not turn up here, nor in
    // the action's options below.
    EXPECT_EQ(mh.options, Kelvo::kTrayOptionTop | Kelvo::kTrayOptionLanguageCodes);
    Kelvo::TrayMonitorParams p;
    ASSERT_TRUE(p.Read(m.data()));
    EXPECT_EQ(p.iconId, 0x21u);
    EXPECT_EQ(p.iconIndex, 2u);
    EXPECT_EQ(p.iconFile, L"C:\\windows\\notepad.exe");
    EXPECT_EQ(p.tooltip, L"Printer");
    EXPECT_EQ(p.menuKey, L"HKCU\\Software\\Menu");

    const auto& a = r.request.action;
    ASSERT_EQ(a.size(), Kelvo::kDisplayBlockSize);
    const auto ah = Kelvo::ActionBlockHeader::Read(a.data());
    EXPECT_EQ(ah.TypeWord(), Kelvo::kDisplayTypeWord);
    EXPECT_EQ(ah.options, Kelvo::kDisplayOptionRegistry);
    // The first three groups of the text are numbers, the last two are eight single bytes in the
    // order written. A swapped byte order in the block would fail the comparison.
    const GUID clsid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_TRUE(IsEqualGUID(Kelvo::ReadGuid(a.data(), Kelvo::kOffDisplayClassId), clsid));
    Kelvo::DisplayParams d;
    ASSERT_TRUE(d.Read(a.data()));
    EXPECT_EQ(d.iconId, 0x21u);
    // The display action keeps the milliseconds as typed, unlike the SNMP agent's timeout, which
    // is stored scaled.
    EXPECT_EQ(d.timeoutMs, 15000u);
    EXPECT_EQ(d.infoFlags, static_cast<ULONG>(NIIF_WARNING));
    // With /Texts registry the block holds the references themselves; parsing does not replace
    // them with the registry's values.
    EXPECT_EQ(d.text, L"HKCU\\Software\\Texts\\Body");
    EXPECT_EQ(d.title, L"HKCU\\Software\\Texts\\Title");

    // Both descriptions are joined before the search, so this shows that each part appears, not in
    // which of the two.
    const std::wstring shown = DescribeMonitor(m, L"  ") + DescribeAction(a, L"  ");
    for (const wchar_t* part : {L"starter", L"top,codes", L"\"Printer\"", L"registry references", L"15000 ms"})
        EXPECT_NE(shown.find(part), std::wstring::npos) << testing::PrintToString(part);
}

TEST(KelvoCtlTray, BalloonCommand)
{
    // /InfoFlags takes a number here, where the test above gives it a name. /Timeout and /Clsid
    // are left out on purpose: the checks below expect their defaults, 10000 ms and the null GUID.
    const ParseResult r = ParseArguments({L"/Balloon", L"/IconId", L"7", L"/Text", L"Toner low", L"/Title",
                                          L"Printer", L"/Data", L"99", L"/InfoFlags", L"0x4",
                                          L"/Component", L"{01234567-89AB-CDEF-0123-456789ABCDEF}"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    EXPECT_EQ(r.request.command, Command::Balloon);
    const BalloonRequest& b = r.request.balloon;
    EXPECT_EQ(b.iconId, 7u);
    EXPECT_EQ(b.text, L"Toner low");
    EXPECT_EQ(b.title, L"Printer");
    EXPECT_EQ(b.data, 99u);
    EXPECT_EQ(b.infoFlags, 4u);
    EXPECT_EQ(b.timeoutMs, 10000u);
    EXPECT_EQ(b.component.Data1, 0x01234567u);
    EXPECT_TRUE(IsEqualGUID(b.clsid, GUID_NULL));

    // An empty /Text counts as given and is kept empty. Leaving the option out is a different
    // case, refused in the next test.
    const ParseResult hide = ParseArguments({L"/Balloon", L"/IconId", L"7", L"/Text", L""});
    ASSERT_TRUE(hide.ok) << testing::PrintToString(hide.error);
    EXPECT_TRUE(hide.request.balloon.text.empty());
}

TEST(KelvoCtlTray, BadTrayInputIsRefused)
{
    const std::wstring longText(300, L'x');
    const struct
    {
        Args args;
        const wchar_t* says;
    } cases[] = {
        {{L"/Create", L"/Monitor", L"systray", L"/IconFile", L"a.ico", L"/Action", L"none"}, L"/IconId"},
        {{L"/Create", L"/Monitor", L"systray", L"/IconId", L"1", L"/Action", L"none"}, L"/IconFile"},
        {{L"/Create", L"/Monitor", L"systray", L"/IconId", L"1", L"/Role", L"boss", L"/Action", L"none"}, L"/Role"},
        {{L"/Create", L"/Monitor", L"systray", L"/IconId", L"1", L"/IconFile", L"a.ico", L"/TrayOptions", L"left",
          L"/Action", L"none"},
         L"left"},
        {{L"/Create", L"/Monitor", L"systray", L"/IconId", L"x1", L"/IconFile", L"a.ico", L"/Action", L"none"},
         L"/IconId"},
        {{L"/Create", L"/Monitor", L"message", L"/Message", L"5", L"/Tooltip", L"t", L"/Action", L"none"},
         L"systray"},
        {{L"/Create", L"/Monitor", L"message", L"/Message", L"5", L"/Action", L"display", L"/IconId", L"1"}, L"/Text"},
        {{L"/Create", L"/Monitor", L"message", L"/Message", L"5", L"/Action", L"none", L"/Title", L"t"}, L"display"},
        {{L"/Create", L"/Monitor", L"message", L"/Message", L"5", L"/Action", L"display", L"/IconId", L"1", L"/Text",
          longText},
         L"at most 263"},
        {{L"/Create", L"/Monitor", L"message", L"/Message", L"5", L"/Action", L"display", L"/IconId", L"1", L"/Text",
          L"t", L"/Texts", L"both"},
         L"/Texts"},
        {{L"/Balloon", L"/Text", L"t"}, L"/IconId"},
        {{L"/Balloon", L"/IconId", L"1"}, L"/Text"},
        {{L"/Balloon", L"/IconId", L"1", L"/Text", L"t", L"/InfoFlags", L"loud"}, L"/InfoFlags"},
        {{L"/Balloon", L"/IconId", L"1", L"/Text", L"t", L"/Clsid", L"nope"}, L"GUID"},
        {{L"/Balloon", L"/IconId", L"1", L"/Text", L"t", L"/File", L"x"}, L"not an option"},
    };
    for (const auto& c : cases)
    {
        const ParseResult r = ParseArguments(c.args);
        EXPECT_FALSE(r.ok) << testing::PrintToString(c.says);
        EXPECT_NE(r.error.find(c.says), std::wstring::npos)
            << testing::PrintToString(r.error) << " should name " << testing::PrintToString(c.says);
    }
}
} // namespace

namespace
{
// /Timeout is the SNMP agent's with most actions and the balloon's with a display action.
TEST(KelvoCtlTray, TimeoutBelongsToTheDisplayActionOrTheAgent)
{
    // Has no /Action yet, so that each case can add its own; the same goes for the joined lists
    // below.
    const Args agent = {L"/Create", L"/Monitor", L"snmp", L"/Agent", L"192.0.2.1", L"/Oid", L"1.3.6.1.2.1.1.5.0",
                        L"/Reference", L"00"};
    const Args display = {L"/Action", L"display", L"/IconId", L"1", L"/Text", L"t", L"/Timeout", L"15000"};
    // Takes the first list by value and extends the copy, so the shared lists stay unchanged for
    // the next case.
    auto join = [](Args a, const Args& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    ParseResult r = ParseArguments(join(agent, {L"/Timeout", L"2", L"/Action", L"none"}));
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    // The option's 2 is stored as 20, ten times the number typed. The parse is asserted first
    // because this reads at a fixed offset in the block.
    EXPECT_EQ(Kelvo::ReadU32(r.request.monitor.data(), Kelvo::kOffSnmpTimeout), 20u);

    // A message monitor has no agent, so /Timeout can only be the balloon's here.
    r = ParseArguments(join({L"/Create", L"/Monitor", L"message", L"/Message", L"5"}, display));
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);

    // Both lines have an agent and a display action, so the one /Timeout could belong to either
    // and must be refused. The second gets its agent through a preset, without /Monitor snmp,
    // which shows that the rule covers presets as well.
    for (const Args& both : {join(agent, display),
                             join({L"/Create", L"/Preset", L"printer-errors", L"/Agent", L"h"}, display)})
    {
        r = ParseArguments(both);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(L"/Timeout"), std::wstring::npos) << testing::PrintToString(r.error);
    }
}
} // namespace

namespace
{
// /Clsid is the component's with a custom monitor or action and the balloon's callback with a
// display action; both at once is refused rather than guessed.
TEST(KelvoCtlTray, ClsidBelongsToTheComponentOrTheDisplayAction)
{
    const std::wstring clsid = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    const Args custom = {L"/Create", L"/Monitor", L"custom", L"/Clsid", clsid};
    const Args message = {L"/Create", L"/Monitor", L"message", L"/Message", L"5"};
    const Args display = {L"/Action", L"display", L"/IconId", L"1", L"/Text", L"t", L"/Clsid", clsid};
    auto join = [](Args a, const Args& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // Only one side can own the GUID in this case and the next: first the custom monitor, then the
    // display action.
    ParseResult r = ParseArguments(join(custom, {L"/Action", L"none"}));
    EXPECT_TRUE(r.ok) << testing::PrintToString(r.error);
    r = ParseArguments(join(message, display));
    EXPECT_TRUE(r.ok) << testing::PrintToString(r.error);
    // Neither a message monitor nor the action none takes a GUID, so an option without an owner is
    // an error and is not ignored.
    r = ParseArguments(join(message, {L"/Action", L"none", L"/Clsid", clsid}));
    EXPECT_FALSE(r.ok);
    // The GUID is given just once, by the display list, but the custom monitor could claim it too.
    // The error must name /Clsid so that the user sees which option is ambiguous.
    r = ParseArguments(join({L"/Create", L"/Monitor", L"custom"}, display));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(L"/Clsid"), std::wstring::npos) << testing::PrintToString(r.error);
}
} // namespace
