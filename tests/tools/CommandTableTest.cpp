// kelvoctl's command table: the help printed from it, the wording of its rules, the output
// formats, and /Change keeping what it is not told to change.
#include "tools/OptionTable.h"
#include "tools/RecordWriter.h"
#include "tools/TaskArguments.h"
#include "tools/TaskDescription.h"
#include "tools/TaskOutcome.h"
#include "FormatReaders.h"

#include "KelvoSrv.h"
#include "actions/ExecActionBlock.h"
#include "engine/Blocks.h"
#include "engine/MonitorProperties.h"
#include "monitors/MsgMonitorBlock.h"

#include <gtest/gtest.h>

namespace
{
using namespace KelvoCtl;
using Args = std::vector<std::wstring>;

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// The help wraps its lines: words compared across line ends.
std::wstring Flowed(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
    {
        const wchar_t d = (c == L'\n') ? L' ' : c;
        if (!(d == L' ' && !out.empty() && out.back() == L' '))
            out += d;
    }
    return out;
}

TEST(KelvoCtlHelp, EveryCommandsHelpNamesItsOptionsAndUnits)
{
    const std::wstring usage = UsageText();
    for (const CommandRow& c : Commands())
    {
        if (c.hidden)
            continue;
        EXPECT_TRUE(Contains(usage, L"/" + std::wstring(c.name))) << testing::PrintToString(std::wstring(c.name));
        const std::wstring slash = L"/" + std::wstring(c.name);
        // Every way of asking gives this command's help.
        for (const Args& ask : {Args{slash, L"/?"}, Args{slash, L"-h"}, Args{slash, L"--help"}, Args{L"help", slash},
                                Args{L"/?", c.name}})
        {
            const ParseResult r = ParseArguments(ask);
            ASSERT_TRUE(r.ok) << testing::PrintToString(ask) << testing::PrintToString(r.error);
            EXPECT_EQ(r.request.command, Command::Help);
            EXPECT_EQ(r.request.helpFor, &c) << testing::PrintToString(ask);
        }
        const std::wstring help = Flowed(CommandHelpText(c));
        for (size_t start = 0, end; (end = CommandHelpText(c).find(L'\n', start)) != std::wstring::npos; start = end + 1)
            EXPECT_LE(end - start, 100u) << c.name << ": lines of at most 100 columns";
        std::vector<std::span<const OptionRow>> rows{c.options};
        if (c.command == Command::Create)
        {
            for (const KindRow& k : MonitorKinds())
            {
                EXPECT_TRUE(Contains(help, L"/Monitor " + std::wstring(k.name))) << k.name;
                rows.push_back(k.options);
            }
            for (const KindRow& k : ActionKinds())
            {
                EXPECT_TRUE(Contains(help, L"/Action " + std::wstring(k.name))) << k.name;
                rows.push_back(k.options);
            }
            rows.push_back(PrinterErrorsPreset().options);
        }
        for (const auto& row : rows)
            for (const OptionRow& o : row)
            {
                EXPECT_TRUE(Contains(help, L"/" + std::wstring(o.name) + L" ")) << c.name << " " << o.name;
                EXPECT_NE(*o.meaning, L'\0') << o.name;
                if (o.kind == ValueKind::Number)
                {
                    EXPECT_TRUE(Contains(help, NumberRule(o).substr(std::wstring(o.name).size() + 8)))
                        << c.name << " /" << o.name << ": its range and unit";
                }
            }
    }
    // The units of the numbers whose unit matters.
    const std::wstring create = Flowed(CommandHelpText(*FindCommand(L"create")));
    for (const wchar_t* unit : {L"milliseconds from 100 to 4294967295", L"seconds from 1 to 60", L"octets from 1 to 2"})
        EXPECT_TRUE(Contains(create, unit)) << testing::PrintToString(std::wstring(unit));
    EXPECT_TRUE(Contains(Flowed(CommandHelpText(*FindCommand(L"trace"))), L"seconds from 1 to 86400"));
}

// Each rule is said once, the same way whatever broke it; misspellings get a suggestion and
// the misspelt word is what the message names.
TEST(KelvoCtlHelp, BadInputIsExplainedOneWayPerRule)
{
    const Args snmp = {L"/Create", L"/Monitor", L"snmpagent", L"/Agent", L"h", L"/Oid", L"1.3.6.1", L"/Reference",
                       L"00", L"/Action", L"none"};
    auto with = [](Args a, const Args& extra) {
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const struct
    {
        Args args;
        const wchar_t* says;
    } cases[] = {
        {with(snmp, {L"/Poll", L"0"}), L"/Poll takes milliseconds from 100 to 4294967295, not \"0\""},
        {with(snmp, {L"/Poll", L"10s"}), L"/Poll takes milliseconds from 100 to 4294967295, not \"10s\""},
        {with(snmp, {L"/Timeout", L"0"}), L"/Timeout takes seconds from 1 to 60, not \"0\""},
        {with(snmp, {L"/Timeout", L"61"}), L"/Timeout takes seconds from 1 to 60, not \"61\""},
        {with(snmp, {L"/Retries", L"6"}), L"/Retries takes a number from 0 to 5, not \"6\""},
        {{L"/Show", L"/Id", L"0"}, L"/Id takes a number from 1 to 4294967295, not \"0\""},
        {{L"/Delete", L"/Id", L"4,x"}, L"/Id takes a number from 1 to 4294967295, not \"x\""},
        {{L"/Create", L"/Monitor", L"message", L"/Message", L"1", L"/WParamLow", L"65536", L"/Action", L"none"},
         L"/WParamLow takes a number from 0 to 65535"},
        {{L"/Create", L"/Monitor", L"systray", L"/IconId", L"x1", L"/IconFile", L"a.ico", L"/Action", L"none"},
         L"/IconId takes a number from 0 to 4294967295, not \"x1\""},
        {{L"/Quer"}, L"unknown command \"/Quer\" (did you mean /Query?)"},
        {{L"/Creat", L"/Monitor", L"message"}, L"(did you mean /Create?)"},
        {{L"/Create", L"/Monitor", L"snmpp", L"/Agent", L"h", L"/Action", L"none"},
         L"unknown monitor kind \"snmpp\" (did you mean snmpagent?)"},
        {{L"/Create", L"/Monitor", L"mesage", L"/Message", L"1", L"/Action", L"none"}, L"(did you mean message?)"},
        {{L"/Create", L"/Monitor", L"message", L"/Message", L"1", L"/Action", L"exex"},
         L"unknown action kind \"exex\" (did you mean exec?)"},
        {{L"/Query", L"/Type", L"snmpp"}, L"(did you mean snmpagent?)"},
        {{L"/Query", L"/Typ", L"usb"}, L"(did you mean /Type?)"},
        {with(snmp, {L"/Flags", L"nostrat"}), L"(did you mean nostart?)"},
        {{L"/Create", L"/Monitor", L"usb", L"/Agent", L"h", L"/Action", L"none"},
         L"/Agent belongs to /Monitor snmpagent or /Preset printer-errors"},
        {{L"/Query", L"/NH", L"/FO", L"LIST"}, L"/NH goes with /FO TABLE or CSV"},
        {{L"/Query", L"/FO", L"XML"}, L"/FO takes TABLE, LIST, CSV or JSON, not \"XML\""},
        {{L"/Delete", L"/Id", L"1", L"/All"}, L"/Id and /All exclude each other"},
        {{L"/Delete"}, L"/Delete needs /Id"},
        {{L"/Change", L"/Id", L"1"}, L"/Change needs /Flags or a setting"},
        {{L"/Change", L"/Id", L"1", L"/Flags", L"+nostart,console"}, L"+ or - in front"},
        {{L"/Change", L"/Id", L"1", L"/Flags", L"+nostart,-nostart"}, L"adds and removes the same flag"},
    };
    for (const auto& c : cases)
    {
        const ParseResult r = ParseArguments(c.args);
        EXPECT_FALSE(r.ok) << testing::PrintToString(c.args);
        EXPECT_TRUE(Contains(r.error, c.says)) << testing::PrintToString(r.error) << "\nshould say "
                                               << testing::PrintToString(std::wstring(c.says));
    }

    // Hex where the help says hex, with or without 0x; one name per kind, aliases taken.
    ParseResult r = ParseArguments(with({L"/Create", L"/Monitor", L"snmp", L"/Agent", L"h", L"/Oid", L"1.3.6.1",
                                         L"/Reference", L"0x0000", L"/Mask", L"0X00FF"},
                                        {L"/Action", L"none"}));
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    const auto layout = ReadSnmpAgentLayout(r.request.monitor);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->reference, (std::vector<BYTE>{0, 0}));
    EXPECT_EQ(layout->mask, (std::vector<BYTE>{0x00, 0xFF}));
    EXPECT_EQ(std::wstring(MonitorTypeName(MONITOR_SNMPAGENT)), L"snmpagent");
    EXPECT_EQ(MonitorSummary(r.request.monitor), L"snmpagent h");
    const ParseResult byAlias = ParseArguments({L"/Query", L"/Type", L"snmp"});
    const ParseResult byName = ParseArguments({L"/Query", L"/Type", L"SnmpAgent"});
    ASSERT_TRUE(byAlias.ok && byName.ok);
    EXPECT_EQ(byAlias.request.enumFlags, static_cast<ULONG>(EF_SNMPAGENT));
    EXPECT_EQ(byName.request.enumFlags, byAlias.request.enumFlags);
}

// /Change rebuilds a block from what it holds and the settings named; nothing else moves.
TEST(KelvoCtlChange, NamedSettingsChangeAndTheRestIsKept)
{
    const std::wstring component = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    ParseResult created = ParseArguments(
        {L"/Create", L"/Monitor", L"snmpagent", L"/Agent", L"printer.lan", L"/Community", L"private", L"/Oid",
         L"1.3.6.1.2.1.25.3.5.1.2.1", L"/Reference", L"0000", L"/Mask", L"FF7F", L"/Poll", L"700", L"/Polls", L"3",
         L"/Cycle", L"9000", L"/Timeout", L"7", L"/Retries", L"2", L"/Options", L"quiet,answer", L"/Action", L"exec",
         L"/File", L"notify.exe", L"/Params", L"%u %u %u", L"/Dir", L"C:\\work", L"/Verb", L"open", L"/Format",
         L"taskid", L"/Component", component});
    ASSERT_TRUE(created.ok) << testing::PrintToString(created.error);
    const std::vector<BYTE> monitor = created.request.monitor;
    const std::vector<BYTE> action = created.request.action;

    auto change = [&](Args settings, std::vector<BYTE>& m, bool& mc, std::vector<BYTE>& a, bool& ac) {
        Args args = {L"/Change", L"/Id", L"5"};
        args.insert(args.end(), settings.begin(), settings.end());
        const ParseResult r = ParseArguments(args);
        EXPECT_TRUE(r.ok) << testing::PrintToString(r.error);
        m = monitor;
        a = action;
        std::wstring error;
        const bool ok = ChangeBlocks(r.request, m, mc, a, ac, error);
        EXPECT_TRUE(ok) << testing::PrintToString(error);
        return ok;
    };

    std::vector<BYTE> m, a;
    bool mc = false, ac = false;
    ASSERT_TRUE(change({L"/Poll", L"2000", L"/Community", L"public"}, m, mc, a, ac));
    EXPECT_TRUE(mc);
    EXPECT_FALSE(ac);
    EXPECT_EQ(a, action);
    const auto before = ReadSnmpAgentLayout(monitor);
    const auto after = ReadSnmpAgentLayout(m);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->pollInterval, 2000u);
    EXPECT_EQ(*after->community, "public");
    EXPECT_EQ(after->ex, before->ex);
    EXPECT_EQ(after->options, before->options);
    EXPECT_EQ(after->pollsPerCycle, 3u);
    EXPECT_EQ(after->cycleInterval, 9000u);
    EXPECT_EQ(after->agent, before->agent);
    EXPECT_EQ(after->objectId, before->objectId);
    EXPECT_EQ(after->timeoutTenths, 70u);
    EXPECT_EQ(after->retries, 2u);
    EXPECT_EQ(after->reference, before->reference);
    EXPECT_EQ(after->mask, before->mask);
    // Changing a setting to what it was gives back the same bytes: nothing is lost on the way.
    ASSERT_TRUE(change({L"/Poll", L"700"}, m, mc, a, ac));
    EXPECT_EQ(m, monitor);

    ASSERT_TRUE(change({L"/Params", L"%u"}, m, mc, a, ac));
    EXPECT_FALSE(mc);
    EXPECT_TRUE(ac);
    EXPECT_EQ(m, monitor);
    Kelvo::ExecActionStrings s;
    ASSERT_TRUE(s.Read(a.data()));
    EXPECT_EQ(s.parameters, L"%u");
    EXPECT_EQ(s.file, L"notify.exe");
    EXPECT_EQ(s.directory, L"C:\\work");
    EXPECT_EQ(s.operation, L"open");
    const auto header = Kelvo::ActionBlockHeader::Read(a.data());
    const auto original = Kelvo::ActionBlockHeader::Read(action.data());
    EXPECT_EQ(header.options, original.options);
    EXPECT_EQ(header.subtype, original.subtype);
    EXPECT_TRUE(IsEqualGUID(header.component, original.component));

    // A message monitor keeps its name and the filters not named.
    created = ParseArguments({L"/Create", L"/Monitor", L"message", L"/Message", L"Kelvo.Ping", L"/WParamLow", L"7",
                              L"/Action", L"none"});
    ASSERT_TRUE(created.ok);
    const ParseResult r = ParseArguments({L"/Change", L"/Id", L"5", L"/LParamHigh", L"9"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    m = created.request.monitor;
    a = created.request.action;
    std::wstring error;
    ASSERT_TRUE(ChangeBlocks(r.request, m, mc, a, ac, error)) << testing::PrintToString(error);
    Kelvo::MsgMonitorParams p;
    ASSERT_TRUE(p.Read(m.data()));
    EXPECT_EQ(p.name, L"Kelvo.Ping");
    EXPECT_EQ(p.wParamLow, 7);
    EXPECT_EQ(p.lParamHigh, 9);
    EXPECT_EQ(Kelvo::MonitorBlockHeader::Read(m.data()).options,
              Kelvo::kMsgFilterWParamLow | Kelvo::kMsgFilterLParamHigh);

    // Settings of another kind, or out of their range, change nothing.
    for (const Args& bad : {Args{L"/Agent", L"h"}, Args{L"/File", L"x.exe"}, Args{L"/WParamLow", L"70000"}})
    {
        Args args = {L"/Change", L"/Id", L"5"};
        args.insert(args.end(), bad.begin(), bad.end());
        const ParseResult br = ParseArguments(args);
        ASSERT_TRUE(br.ok) << testing::PrintToString(br.error);
        std::vector<BYTE> bm = created.request.monitor, ba = created.request.action;
        error.clear();
        EXPECT_FALSE(ChangeBlocks(br.request, bm, mc, ba, ac, error)) << testing::PrintToString(bad);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(bm, created.request.monitor);
        EXPECT_EQ(ba, created.request.action);
    }
}

// For every kind kelvoctl reads back: a setting changed and changed back gives the very bytes
// /Create made, so nothing that was not named is lost or moved on the way.
TEST(KelvoCtlChange, EveryReadableKindSurvivesAChangeAndBack)
{
    const std::wstring clsid = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    const struct
    {
        Args create;
        Args there;
        Args back;
    } cases[] = {
        {{L"/Monitor", L"usb", L"/Control", L"0x220038", L"/Reference", L"18", L"/Mask", L"38", L"/Request", L"0102",
          L"/Poll", L"2000", L"/Polls", L"2", L"/Cycle", L"500", L"/DeviceId", L"MFG:Acme", L"/Port", L"USB002",
          L"/Options", L"answer,devices", L"/Action", L"none"},
         {L"/Poll", L"300"},
         {L"/Poll", L"2000"}},
        {{L"/Monitor", L"soap", L"/Wsdl", L"http://h/s?wsdl", L"/Operation", L"Get", L"/Expect", L"S=\"1\"",
          L"/Interval", L"5000", L"/PollsPerCycle", L"3", L"/CycleInterval", L"100", L"/Action", L"none"},
         {L"/Operation", L"Put"},
         {L"/Operation", L"Get"}},
        {{L"/Monitor", L"custom", L"/Clsid", clsid, L"/Data", L"0102A0", L"/Action", L"none"},
         {L"/Data", L"FF"},
         {L"/Data", L"0102A0"}},
        {{L"/Monitor", L"message", L"/Message", L"7", L"/Action", L"display", L"/IconId", L"4", L"/Text", L"t",
          L"/Title", L"x", L"/Timeout", L"3000", L"/InfoFlags", L"warning", L"/Clsid", clsid},
         {L"/Text", L"other", L"/IconId", L"5"},
         {L"/Text", L"t", L"/IconId", L"4"}},
        {{L"/Monitor", L"custom", L"/Clsid", clsid, L"/Action", L"custom", L"/ActionClsid", clsid, L"/ActionData",
          L"0A0B"},
         {L"/ActionData", L"0C"},
         {L"/ActionData", L"0A0B"}},
    };
    for (const auto& c : cases)
    {
        Args args = {L"/Create"};
        args.insert(args.end(), c.create.begin(), c.create.end());
        const ParseResult created = ParseArguments(args);
        ASSERT_TRUE(created.ok) << testing::PrintToString(created.error);
        std::vector<BYTE> m = created.request.monitor, a = created.request.action;
        for (const Args* step : {&c.there, &c.back})
        {
            Args change = {L"/Change", L"/Id", L"1"};
            change.insert(change.end(), step->begin(), step->end());
            const ParseResult r = ParseArguments(change);
            ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
            bool mc = false, ac = false;
            std::wstring error;
            ASSERT_TRUE(ChangeBlocks(r.request, m, mc, a, ac, error))
                << testing::PrintToString(*step) << testing::PrintToString(error);
            EXPECT_TRUE(mc || ac);
            if (step == &c.there)
            {
                EXPECT_TRUE(m != created.request.monitor || a != created.request.action)
                    << testing::PrintToString(*step);
            }
        }
        EXPECT_EQ(m, created.request.monitor) << testing::PrintToString(c.create);
        EXPECT_EQ(a, created.request.action) << testing::PrintToString(c.create);
    }
}

TEST(KelvoCtlChange, FlagsAddAndRemoveKeepingTheOthers)
{
    const struct
    {
        const wchar_t* flags;
        ULONG current;
        ULONG expected;
    } cases[] = {
        {L"+nostart", TF_NOTIFYERROR, TF_NOTIFYERROR | TF_NOSTART},
        {L"-notifyerror,+console", TF_NOTIFYERROR | TF_NOSTART, TF_NOSTART | TF_CONSOLE},
        {L"-nosave", TF_NOSTART, TF_NOSTART},
        {L"nostart", TF_NOTIFYERROR, TF_NOSTART}, // a plain list replaces them
        {L"none", TF_NOTIFYERROR | TF_NOSTART, 0},
    };
    for (const auto& c : cases)
    {
        const ParseResult r = ParseArguments({L"/Change", L"/Id", L"3", L"/Flags", c.flags});
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        EXPECT_EQ(ChangedFlags(r.request, c.current), c.expected) << testing::PrintToString(std::wstring(c.flags));
    }
}

TEST(KelvoCtlFormats, RecordsReadBackFromEveryFormat)
{
    const std::vector<RecordWriter::Record> records = {
        {{L"ID", L"1"}, {L"Monitor", L"snmpagent officeprinter.lan"}, {L"Action", L"exec"}},
        {{L"ID", L"22"}, {L"Monitor", L"message \"a, b\""}, {L"Action", L"line 1\nline 2\t\\ \u00E9\u4E2D"}},
        {{L"ID", L"333"}, {L"Monitor", L""}, {L"Action", std::wstring(1, L'\x01')}},
    };
    RecordWriter writer;
    for (const auto& r : records)
        writer.Add(r);

    const auto csv = KelvoTest::ReadCsv(writer.Write(OutputFormat::Csv, true));
    ASSERT_EQ(csv.size(), records.size() + 1);
    EXPECT_EQ(csv[0], (std::vector<std::wstring>{L"ID", L"Monitor", L"Action"}));
    for (size_t n = 0; n < records.size(); ++n)
        for (size_t f = 0; f < 3; ++f)
            EXPECT_EQ(csv[n + 1].at(f), records[n][f].second) << n << " " << f;
    EXPECT_EQ(KelvoTest::ReadCsv(writer.Write(OutputFormat::Csv, false)).size(), records.size()) << "/NH";

    const std::wstring json = writer.Write(OutputFormat::Json, true);
    std::vector<RecordWriter::Record> parsed;
    ASSERT_NO_THROW(parsed = (KelvoTest::Json{json}).Array()) << testing::PrintToString(json);
    EXPECT_EQ(parsed, records);
    RecordWriter one;
    one.Add(records[1]);
    const std::wstring object = one.Write(OutputFormat::Json, true, true);
    KelvoTest::Json reader{object};
    EXPECT_EQ(reader.Object(), records[1]);

    // TABLE: each column starts where its header starts and is as wide as its widest value.
    RecordWriter table;
    table.Add(records[0]);
    table.Add({{L"ID", L"4294967295"}, {L"Monitor", L"usb"}, {L"Action", L"none"}});
    const std::wstring text = table.Write(OutputFormat::Table, true);
    std::vector<std::wstring> lines;
    for (size_t pos = 0, end; (end = text.find(L'\n', pos)) != std::wstring::npos; pos = end + 1)
        lines.push_back(text.substr(pos, end - pos));
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(text);
    const size_t monitorAt = lines[0].find(L"Monitor"), actionAt = lines[0].find(L"Action");
    EXPECT_EQ(monitorAt, std::wstring(L"4294967295  ").size());
    EXPECT_EQ(actionAt, monitorAt + std::wstring(L"snmpagent officeprinter.lan  ").size());
    EXPECT_EQ(lines[2].substr(monitorAt, actionAt - monitorAt), L"snmpagent officeprinter.lan  ");
    EXPECT_EQ(lines[3].substr(0, monitorAt), L"4294967295  ");
    EXPECT_EQ(lines[3].substr(actionAt), L"none");
    EXPECT_EQ(table.Write(OutputFormat::Table, false).find(L"Monitor"), std::wstring::npos) << "/NH";

    const std::wstring list = table.Write(OutputFormat::List, true);
    EXPECT_TRUE(Contains(list, L"Monitor: snmpagent officeprinter.lan\n")) << testing::PrintToString(list);
    EXPECT_TRUE(Contains(list, L"\n\nID:      4294967295\n")) << testing::PrintToString(list);
}

// /V: the outcome a status monitor keeps, read by index; a monitor that keeps none adds nothing.
TEST(KelvoCtlFormats, LastOutcomeOfAStatusMonitor)
{
    // 2027-01-01 00:00:00 UTC and ten seconds later.
    constexpr ULONG kSince = 1798761600, kAnswer = kSince + 10;
    std::vector<ULONG> asked;
    const RecordWriter::Record fields = TaskOutcomeFields([&](ULONG index, ULONG* value) {
        asked.push_back(index);
        switch (index)
        {
        case Kelvo::kMonitorPropOutcome:
            *value = Kelvo::kOutcomeNoAnswer;
            return S_OK;
        case Kelvo::kMonitorPropOutcomeSince:
            *value = kSince;
            return S_OK;
        case Kelvo::kMonitorPropOutcomeDetail:
            *value = 0;
            return S_OK;
        case Kelvo::kMonitorPropOutcomeCount:
            *value = 3;
            return S_OK;
        case Kelvo::kMonitorPropLastAnswerTime:
            *value = kAnswer;
            return S_OK;
        default:
            return E_FAIL;
        }
    });
    EXPECT_EQ(asked, (std::vector<ULONG>{5, 6, 7, 8, 9}));
    const RecordWriter::Record expected = {{L"Outcome", L"2"},
                                           {L"Outcome since", ServerTimeText(kSince)},
                                           {L"Outcome detail", L"0"},
                                           {L"Outcome polls", L"3"},
                                           {L"Last answer", ServerTimeText(kAnswer)}};
    EXPECT_EQ(fields, expected);
    // The local time of that instant, whatever the zone: the seconds are those of UTC.
    EXPECT_EQ(ServerTimeText(kSince).size(), 19u);
    EXPECT_EQ(ServerTimeText(kAnswer).substr(17), L"10");
    EXPECT_EQ(ServerTimeText(0), L"never");

    const RecordWriter::Record none = TaskOutcomeFields([](ULONG index, ULONG* value) {
        *value = 1;
        return index == Kelvo::kMonitorPropLastAnswerTime ? E_FAIL : S_OK;
    });
    EXPECT_TRUE(none.empty());
}
} // namespace
