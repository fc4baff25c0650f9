// kelvoctl's printer side without an agent: object names, the words of a status monitor's
// last outcome in /Data, the printer report's judgement and exit codes, the senders that
// discovery takes, and the printer-errors preset's defaults.
#include "tools/MonitorOutcomeText.h"
#include "tools/ObjectNames.h"
#include "tools/PrinterDiscovery.h"
#include "tools/PrinterEventRelay.h"
#include "tools/PrinterReport.h"
#include "tools/TaskArguments.h"
#include "tools/TaskData.h"
#include "tools/TaskDescription.h"

#include "KelvoSrv.h"
#include "engine/Blocks.h"
#include "engine/MonitorProperties.h"
#include "actions/ExecActionBlock.h"
#include "monitors/SNMPAgentMonitorBlock.h"

#include <gtest/gtest.h>

namespace
{
using namespace KelvoCtl;

// An empty part is found in every text, so a table row that leaves its expected words empty would
// pass without testing anything.
bool Contains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// Covers the forms a user may type: a bare name, a name behind its module, any letter case, and
// plain numbers with or without a leading dot. A scalar such as sysName gets .0 when no instance
// is given. The largest arc accepted is 4294967295, the top of an unsigned 32-bit number.
TEST(ObjectNames, NamesAndNumbersResolve)
{
    const struct
    {
        const wchar_t* text;
        const char* objectId;
    } cases[] = {
        {L"sysDescr.0", "1.3.6.1.2.1.1.1.0"},
        {L"sysName", "1.3.6.1.2.1.1.5.0"}, // a scalar's instance may be left out
        {L"SNMPv2-MIB::sysName.0", "1.3.6.1.2.1.1.5.0"},
        {L"RFC1213-MIB::sysLocation.0", "1.3.6.1.2.1.1.6.0"},
        {L"HOST-RESOURCES-MIB::hrPrinterDetectedErrorState.1", "1.3.6.1.2.1.25.3.5.1.2.1"},
        {L"hrPrinterDetectedErrorState.1", "1.3.6.1.2.1.25.3.5.1.2.1"},
        {L"host-resources-mib::HRPRINTERSTATUS.1", "1.3.6.1.2.1.25.3.5.1.1.1"}, // as typed in a hurry
        {L"hrDeviceStatus.196608", "1.3.6.1.2.1.25.3.2.1.5.196608"},
        {L"Printer-MIB::prtMarkerSuppliesLevel.1.1", "1.3.6.1.2.1.43.11.1.1.9.1.1"},
        {L"prtMarkerSuppliesMaxCapacity.1.2", "1.3.6.1.2.1.43.11.1.1.8.1.2"},
        {L"prtInputCurrentLevel.1.1", "1.3.6.1.2.1.43.8.2.1.10.1.1"},
        {L"prtMarkerLifeCount.1.1", "1.3.6.1.2.1.43.10.2.1.4.1.1"},
        {L"prtGeneralPrinterName.1", "1.3.6.1.2.1.43.5.1.1.16.1"},
        {L"prtAlertDescription.1.3", "1.3.6.1.2.1.43.18.1.1.8.1.3"},
        {L".1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.5.0"},
        {L"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.5.0"},
        {L"1.3", "1.3"},
        {L"1.3.4294967295", "1.3.4294967295"},
    };
    // The checks in the loop are EXPECT, not ASSERT, so one failing name does not hide the rows
    // after it.
    for (const auto& c : cases)
    {
        const ObjectNameResult r = ResolveObjectName(c.text);
        EXPECT_TRUE(r.ok) << testing::PrintToString(std::wstring(c.text)) << " "
                          << testing::PrintToString(r.error);
        EXPECT_EQ(r.objectId, c.objectId) << testing::PrintToString(std::wstring(c.text));
    }
}

// The counterpart of the table above. A column needs its row because, unlike a scalar, it has no
// single instance that could be filled in: hrPrinterStatus alone is refused where sysName alone is
// taken.
TEST(ObjectNames, WhatIsNoObjectIsRefusedWithAReason)
{
    const struct
    {
        // Held as a std::wstring because the last row is built at run time; a pointer into that
        // temporary string would dangle once the table is made.
        std::wstring text;
        const wchar_t* reason; // a part of the message
    } cases[] = {
        {L"", L"needs a name"},
        {L"hrPrinterStatus", L"give the row's index"}, // a column without its row
        {L"Printer-MIB::sysDescr.0", L"not an object of the module"},
        {L"FOO-MIB::sysDescr.0", L"not a module"},
        {L"prtFoo.1", L"not an object name"},
        {L"iso.3", L"not an object name"},
        {L"sysDescr.0.x", L"index"},
        {L"sysDescr.", L"index"},
        {L"hrDeviceStatus.4294967296", L"index"},
        {L"..1.3", L"no object number"},
        {L"1", L"no object number"},
        {L"1..3", L"no object number"},
        {L"1.3.", L"no object number"},
        {L"1.3.4294967296", L"no object number"},
        {L"1.3" +
             [] {
                 // Each round adds two characters, so 127 rounds give 254, and with the leading
                 // "1.3" the text has 257 characters, just over the limit of 255. The arcs
                 // themselves are valid, so the length is the sole ground for refusal.
                 std::wstring arcs;
                 for (int i = 0; i < 127; ++i)
                     arcs += L".1";
                 return arcs;
             }(),
         L"longer than 255"},
    };
    for (const auto& c : cases)
    {
        const ObjectNameResult r = ResolveObjectName(c.text);
        EXPECT_FALSE(r.ok) << testing::PrintToString(c.text);
        // A refused name must leave no half-built number behind that a caller could use by
        // mistake.
        EXPECT_TRUE(r.objectId.empty());
        EXPECT_TRUE(Contains(r.error, c.reason))
            << testing::PrintToString(c.text) << " " << testing::PrintToString(r.error);
    }
}

// Goes the other way, from number to name, and then checks that the command line resolves names
// before they reach the monitor block. A number without a known name gives an empty text, not an
// error.
TEST(ObjectNames, NumbersGetTheirNamesBackAndTheSnmpMonitorTakesNames)
{
    EXPECT_EQ(ObjectNameOf("1.3.6.1.2.1.25.3.5.1.2.1"), L"hrPrinterDetectedErrorState.1");
    EXPECT_EQ(ObjectNameOf(".1.3.6.1.2.1.43.11.1.1.9.1.2"), L"prtMarkerSuppliesLevel.1.2");
    EXPECT_EQ(ObjectNameOf("1.3.6.1.2.1.1.5.0"), L"sysName.0");
    EXPECT_EQ(ObjectNameOf("1.3.6.1.2.1.1.5"), L""); // the object type itself, no instance
    EXPECT_EQ(ObjectNameOf("1.3.6.1.4.1.99.1"), L"");
    // Not a prefix match on a longer arc: ...1.1.1 is sysDescr, ...1.1.10 is nothing named.
    EXPECT_EQ(ObjectNameOf("1.3.6.1.2.1.1.10.0"), L"");

    const ParseResult r = ParseArguments({L"/Create", L"/Monitor", L"snmp", L"/Agent", L"192.0.2.7", L"/Oid",
                                          L"HOST-RESOURCES-MIB::hrPrinterDetectedErrorState.1", L"/Reference",
                                          L"0000", L"/Action", L"none"});
    // Must stop the test here: the block of a failed parse holds nothing that the layout check
    // below could judge.
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    const auto layout = ReadSnmpAgentLayout(r.request.monitor);
    // Both the layout and its object id may be absent, and the next line dereferences them, hence
    // ASSERT.
    ASSERT_TRUE(layout && layout->objectId);
    // The block carries the numeric form, although the argument was a module-qualified name.
    EXPECT_EQ(*layout->objectId, "1.3.6.1.2.1.25.3.5.1.2.1");
    // The same command with the row index left off. The error has to name the option, since
    // ResolveObjectName's own reason does not tell the user which argument was at fault.
    const ParseResult bad =
        ParseArguments({L"/Create", L"/Monitor", L"snmp", L"/Agent", L"192.0.2.7", L"/Oid",
                        L"hrPrinterDetectedErrorState", L"/Reference", L"0000", L"/Action", L"none"});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(Contains(bad.error, L"/Oid")) << testing::PrintToString(bad.error);
}

// Builds a reading as a server that reports outcomes would give it. What detail means depends on
// the outcome: the octet count for an answer or a wrong length, the type tag for another type, the
// status for an error answer, and 0 elsewhere. A lastAnswer of 0 stands for no value received so
// far.
MonitorOutcomeReading Reading(ULONG outcome, ULONG detail, ULONG count, ULONG since, ULONG lastAnswer)
{
    MonitorOutcomeReading r;
    // A default reading counts as unknown and yields the "does not tell" wording; without this
    // line the other fields would not be put into words.
    r.known = true;
    r.outcome = outcome;
    r.detail = detail;
    r.count = count;
    r.since = since;
    r.lastAnswer = lastAnswer;
    return r;
}

// Pins the exact sentences, including the singular forms: one poll gives "(1 poll)" and one octet
// "1 octet". The failing outcomes also end with a clause on the last value received, which "not
// polled yet" and a plain answer do without.
TEST(MonitorOutcomeWords, EveryOutcomeIsSaidInWords)
{
    constexpr ULONG kT = 1798800127; // 2027-01-01 00:02:07 UTC
    constexpr ULONG kEarlier = kT - 3600;
    // The expected times come from the same function the sentences are compared against, so the
    // test holds in whatever form that function writes them.
    const std::wstring t = OutcomeTimeText(kT);
    const std::wstring earlier = OutcomeTimeText(kEarlier);
    const struct
    {
        MonitorOutcomeReading reading;
        std::wstring words;
    } cases[] = {
        {MonitorOutcomeReading{}, L"outcome unknown (the server does not tell what the last poll saw)"},
        {Reading(Kelvo::kOutcomeNone, 0, 0, 0, 0), L"not polled yet"},
        {Reading(Kelvo::kOutcomeAnswered, 2, 5, kT, kT), L"answers 2 octets since " + t + L" (5 polls)"},
        {Reading(Kelvo::kOutcomeNoAnswer, 0, 3, kT, 0),
         L"no answer since " + t + L" (3 polls); no value received yet"},
        {Reading(Kelvo::kOutcomeNoAnswer, 0, 1, kT, kEarlier),
         L"no answer since " + t + L" (1 poll); last value received at " + earlier},
        {Reading(Kelvo::kOutcomeUnresolved, 0, 2, kT, 0),
         L"the agent's name or address does not resolve since " + t + L" (2 polls); no value received yet"},
        {Reading(Kelvo::kOutcomeOtherType, 0x02, 4, kT, 0),
         L"answers an INTEGER; this monitor judges octet strings since " + t +
             L" (4 polls); no value received yet"},
        {Reading(Kelvo::kOutcomeOtherType, 0x43, 1, kT, 0),
         L"answers a TimeTicks; this monitor judges octet strings since " + t +
             L" (1 poll); no value received yet"},
        {Reading(Kelvo::kOutcomeOtherLength, 1, 7, kT, 0),
         L"answers 1 octet; the task expects 2 since " + t + L" (7 polls); no value received yet"},
        {Reading(Kelvo::kOutcomeErrorStatus, 2, 1, kT, 0),
         L"answers with error status noSuchName (2) (no such object) since " + t +
             L" (1 poll); no value received yet"},
        {Reading(Kelvo::kOutcomeRequestFailed, 0, 9, kT, 0),
         L"the request could not be sent since " + t + L" (9 polls); no value received yet"},
    };
    // The 2 is the length the task expects. It shows up in the wrong-length row, where an answer
    // of 1 octet reads "the task expects 2".
    for (const auto& c : cases)
        EXPECT_EQ(OutcomeText(c.reading, 2), c.words);
}

// An SNMP agent task on a printer's error state, two octets.
std::vector<BYTE> PrinterTask()
{
    // Uses the preset's own defaults, so the block watches two octets, matching the 2 passed to
    // OutcomeText in the test below.
    const ParseResult r = ParseArguments(
        {L"/Create", L"/Preset", L"printer-errors", L"/Agent", L"192.0.2.7", L"/Action", L"none"});
    // EXPECT is needed here because ASSERT returns without a value and therefore does not compile
    // in a function that returns one.
    EXPECT_TRUE(r.ok) << testing::PrintToString(r.error);
    return r.request.monitor;
}

// Two zero octets would read as "no conditions", a healthy printer. When no answer has ever
// arrived, that would be a false all-clear, so the verdict must be withheld and "none received
// yet" shown instead.
TEST(MonitorOutcomeWords, DataGivesNoVerdictOnAValueNeverReceived)
{
    const std::vector<BYTE> monitor = PrinterTask();
    const std::vector<BYTE> zeros = {0x00, 0x00}; // what the buffer holds before any answer
    constexpr ULONG kT = 1798800127;
    const struct
    {
        const char* what;
        // Every row must set a reading, because the loop dereferences it without a check. The
        // "older server" row passes a default reading, not an empty optional.
        std::optional<MonitorOutcomeReading> reading;
        // True also for the older server: with an unknown outcome nothing says the buffer is
        // unfilled, so the value is judged as it stands.
        bool verdict; // a verdict and the conditions are shown
    } cases[] = {
        {"nothing listens", Reading(Kelvo::kOutcomeNoAnswer, 0, 3, kT, 0), false},
        {"name does not resolve", Reading(Kelvo::kOutcomeUnresolved, 0, 3, kT, 0), false},
        {"one octet where two are judged", Reading(Kelvo::kOutcomeOtherLength, 1, 3, kT, 0), false},
        {"an INTEGER", Reading(Kelvo::kOutcomeOtherType, 2, 3, kT, 0), false},
        {"not polled yet", Reading(Kelvo::kOutcomeNone, 0, 0, 0, 0), false},
        {"answered", Reading(Kelvo::kOutcomeAnswered, 2, 3, kT, kT), true},
        {"silent now, answered before", Reading(Kelvo::kOutcomeNoAnswer, 0, 3, kT, kT - 60), true},
        {"older server", MonitorOutcomeReading{}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The data is the same in every row, so any difference in the text comes from the reading
        // alone.
        const std::wstring d = DescribeData(monitor, zeros, L"", &*c.reading);
        EXPECT_TRUE(Contains(d, L"outcome       " + OutcomeText(*c.reading, 2))) << testing::PrintToString(d);
        EXPECT_EQ(Contains(d, L"verdict"), c.verdict) << testing::PrintToString(d);
        EXPECT_EQ(Contains(d, L"conditions"), c.verdict) << testing::PrintToString(d);
        // Exactly the opposite of the verdict: the text shows either a judged value or the note
        // that none came, not both and not neither.
        EXPECT_EQ(Contains(d, L"none received yet"), !c.verdict) << testing::PrintToString(d);
        // The value must be marked as old when the latest poll failed but an earlier one was
        // answered. Of the rows above this holds for "silent now, answered before" alone; the
        // older server is left out because its reading is not known.
        EXPECT_EQ(Contains(d, L"the last one that came"),
                  c.reading->known && c.reading->outcome != Kelvo::kOutcomeAnswered && c.verdict)
            << testing::PrintToString(d);
    }
}

// A healthy printer that each case changes in one respect. The toner stands at 500 of 1000, or
// 50%, well clear of the thresholds 20 and 10 used below, so a case's exit code comes from its own
// change and not from this baseline.
PrinterSnapshot Printer()
{
    PrinterSnapshot p;
    p.address = L"192.0.2.7";
    p.reached = true;
    p.isPrinter = true;
    p.name = L"Front desk";
    p.description = L"Office Laser";
    p.deviceStatus = 2;
    p.printerStatus = 3;
    p.errorState = std::vector<BYTE>{0x00, 0x00};
    p.lifeCount = 4321;
    PrinterSupply toner;
    toner.index = 1;
    toner.description = L"Black Toner";
    toner.supplyClass = 3;
    toner.maxCapacity = 1000;
    toner.level = 500;
    p.supplies.push_back(toner);
    PrinterTray tray;
    tray.index = 1;
    tray.name = L"Tray 1";
    tray.maxCapacity = 500;
    tray.level = 200;
    p.trays.push_back(tray);
    return p;
}

// Percentages are compared inclusively: with the warning at 20, 200 of 1000 warns while 210, or
// 21%, does not; with critical at 10, 100 of 1000 is critical while 110 still warns. Negative
// levels are special answers and not amounts, so they must not be taken for an empty cartridge. A
// level above its capacity is shown as 100%.
TEST(PrinterReportJudgement, LevelsConditionsAndStatusGiveTheCheckCodes)
{
    const struct
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; a change that
        // needed outside data would not fit this table.
        void (*change)(PrinterSnapshot&);
        int exitCode;
        const wchar_t* shown; // a part of the report
    } cases[] = {
        {"all well", [](PrinterSnapshot&) {}, kCheckOk, L"PRINTER OK - Front desk idle (3)"},
        {"toner above the warning", [](PrinterSnapshot& p) { p.supplies[0].level = 210; }, kCheckOk,
         L"21% (210 of 1000)"},
        {"toner at the warning", [](PrinterSnapshot& p) { p.supplies[0].level = 200; }, kCheckWarning,
         L"PRINTER WARNING - Black Toner 20%"},
        {"toner above critical", [](PrinterSnapshot& p) { p.supplies[0].level = 110; }, kCheckWarning,
         L"Black Toner 11%"},
        {"toner at critical", [](PrinterSnapshot& p) { p.supplies[0].level = 100; }, kCheckCritical,
         L"PRINTER CRITICAL - Black Toner 10%"},
        {"toner empty", [](PrinterSnapshot& p) { p.supplies[0].level = 0; }, kCheckCritical,
         L"0% (0 of 1000)"},
        {"some remaining", [](PrinterSnapshot& p) { p.supplies[0].level = -3; }, kCheckOk,
         L"Black Toner: some remaining"},
        {"level unknown", [](PrinterSnapshot& p) { p.supplies[0].level = -2; }, kCheckOk,
         L"Black Toner: unknown"},
        {"no restriction", [](PrinterSnapshot& p) { p.supplies[0].level = -1; }, kCheckOk,
         L"other (no restriction)"},
        {"capacity unknown", [](PrinterSnapshot& p) { p.supplies[0].maxCapacity = -2; }, kCheckOk,
         L"500 (capacity unknown)"},
        {"no level given", [](PrinterSnapshot& p) { p.supplies[0].level.reset(); }, kCheckOk,
         L"level not given"},
        {"level above capacity", [](PrinterSnapshot& p) { p.supplies[0].level = 1200; }, kCheckOk,
         L"100% (1200 of 1000)"},
        {"waste receptacle nearly full",
         [](PrinterSnapshot& p) {
             // A receptacle for waste is judged the other way round: 95 of 100 leaves 5% of room,
             // which is below the critical 10. The same figures on the toner would be a
             // comfortable 95% left.
             p.supplies[0].supplyClass = 4;
             p.supplies[0].maxCapacity = 100;
             p.supplies[0].level = 95;
         },
         kCheckCritical, L"95% full (95 of 100)"},
        {"waste receptacle at the start",
         [](PrinterSnapshot& p) {
             // Level 0 on a waste receptacle means it is empty and fine, while the same level on
             // the toner is critical in the row "toner empty".
             p.supplies[0].supplyClass = 4;
             p.supplies[0].level = 0;
         },
         kCheckOk, L"0% full"},
        {"low toner reported",
         [](PrinterSnapshot& p) {
             // Conditions are read from the highest bit of the first octet downwards: 0x80 is
             // lowPaper, 0x40 noPaper, 0x20 lowToner, 0x10 noToner.
             p.errorState = std::vector<BYTE>{0x20, 0x00};
         },
         kCheckWarning, L"PRINTER WARNING - lowToner"},
        {"jammed",
         [](PrinterSnapshot& p) {
             p.errorState = std::vector<BYTE>{0x04, 0x00};
         },
         kCheckCritical, L"PRINTER CRITICAL - jammed"},
        {"one octet of conditions", [](PrinterSnapshot& p) { p.errorState = std::vector<BYTE>{0x02}; },
         kCheckCritical, L"conditions      offline"},
        {"input tray missing",
         [](PrinterSnapshot& p) {
             // The second octet carries on from the first: 0x80 there is inputTrayMissing, while
             // in the first octet it would be lowPaper. Swapping the octets would change the
             // reported condition.
             p.errorState = std::vector<BYTE>{0x00, 0x80};
         },
         kCheckWarning, L"inputTrayMissing"},
        {"device down", [](PrinterSnapshot& p) { p.deviceStatus = 5; }, kCheckCritical, L"device down"},
        {"device warning", [](PrinterSnapshot& p) { p.deviceStatus = 3; }, kCheckWarning, L"warning (3)"},
        {"worst wins",
         [](PrinterSnapshot& p) {
             // Low toner alone gives a warning and 50 of 1000, or 5%, is critical. The exit code
             // takes the worse of the two, yet the summary still lists both reasons.
             p.errorState = std::vector<BYTE>{0x20, 0x00};
             p.supplies[0].level = 50;
         },
         kCheckCritical, L"lowToner, Black Toner 5%"},
        {"not a printer", [](PrinterSnapshot& p) { p.isPrinter = false; }, kCheckUnknown,
         L"shows no printer"},
        {"no answer",
         [](PrinterSnapshot& p) {
             // The other fields keep their healthy values, which shows that they do not count once
             // the printer was not reached.
             p.reached = false;
             p.failure = L"no answer from 192.0.2.7";
         },
         kCheckUnknown, L"PRINTER UNKNOWN - no answer from 192.0.2.7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row, so one row's change cannot leak into the next.
        PrinterSnapshot p = Printer();
        c.change(p);
        // The warning threshold comes first, then the critical one, both as percentages left.
        const PrinterReport r = JudgePrinter(p, 20, 10);
        EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(r.text);
        EXPECT_TRUE(Contains(r.text, c.shown)) << testing::PrintToString(r.text);
    }
    // The unchanged printer must also show its details in the report; the tray's 40% comes from
    // 200 of 500. The lines are searched one by one, so their order is not pinned.
    const PrinterReport ok = JudgePrinter(Printer(), 20, 10);
    for (const wchar_t* line :
         {L"tray 1          Tray 1: 40% (200 of 500)", L"page count      4321", L"printer status  idle (3)",
          L"device status   running (2)", L"conditions      none"})
        EXPECT_TRUE(Contains(ok.text, line)) << testing::PrintToString(ok.text);
    // The thresholds are the caller's.
    EXPECT_EQ(JudgePrinter(Printer(), 60, 50).exitCode, kCheckCritical);
    // The toner's 50% is under the warning at 60 but above critical at 40. The tray stands at
    // exactly 40%, which would be critical if trays were held to the supply thresholds, so this
    // also shows that they are not.
    EXPECT_EQ(JudgePrinter(Printer(), 60, 40).exitCode, kCheckWarning);
}

// A sender is taken when its address can belong to one host. Broadcast, multicast and unspecified
// addresses are refused, as is text that is no address. An address ending in .255 is refused
// although no network mask is known, and an IPv6 scope such as %3 does not stand in the way.
TEST(PrinterDiscoverySenders, OnlySingleHostsCount)
{
    const struct
    {
        const char* address;
        bool unicast;
    } cases[] = {
        {"10.9.3.11", true},  {"192.168.1.20", true},     {"fe80::16%3", true},
        {"fd00:9::1", true},  {"255.255.255.255", false}, {"10.9.3.255", false},
        {"224.0.0.1", false}, {"239.255.255.250", false}, {"0.0.0.0", false},
        {"ff02::1", false},   {"FF02::1%2", false},       {"::", false},
        {"", false},          {"10.9.3", false},          {"10.9.3.256", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrinterDiscovery::IsUnicastSender(c.address), c.unicast) << c.address;
}

TEST(PrinterErrorsPreset, ReportsEachChangeOnceAndLostContactByDefault)
{
    // Leaves out /Action on purpose: each call below supplies its own, together with the options
    // it wants to try.
    const auto make = [](std::vector<std::wstring> extra) {
        std::vector<std::wstring> args = {L"/Create", L"/Preset", L"printer-errors", L"/Agent", L"192.0.2.7"};
        args.insert(args.end(), extra.begin(), extra.end());
        return ParseArguments(args);
    };
    ParseResult r = make({L"/Action", L"none"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    auto layout = ReadSnmpAgentLayout(r.request.monitor);
    ASSERT_TRUE(layout);
    // Compared as a whole, so an option added to or dropped from the defaults fails here, whereas
    // the flags below are masked to the one bit of interest.
    EXPECT_EQ(layout->options,
              Kelvo::kSnmpOptionReportReturn | Kelvo::kSnmpOptionOncePerSet | Kelvo::kSnmpOptionReportAnswer);
    EXPECT_EQ(r.request.flags & TF_NOTIFYERROR, static_cast<ULONG>(TF_NOTIFYERROR));

    // What is given replaces the defaults.
    r = make({L"/Options", L"answer", L"/Flags", L"nosave", L"/Action", L"none"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    layout = ReadSnmpAgentLayout(r.request.monitor);
    ASSERT_TRUE(layout);
    // The given option stands alone: were it merged with the defaults, the two other bits would
    // still be set.
    EXPECT_EQ(layout->options, Kelvo::kSnmpOptionReportAnswer);
    EXPECT_EQ(r.request.flags & TF_NOTIFYERROR, 0u);

    // A display action would end the watch with its first balloon.
    r = make({L"/Action", L"display", L"/IconId", L"3", L"/Text", L"Printer"});
    // Refused when the task is created, with a message that points to the balloon option, so the
    // user does not end up with a watch that stops after one report.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(Contains(r.error, L"/Balloon")) << testing::PrintToString(r.error);
}

// The event word follows from comparing the watched bits before and now: new bits alone give
// "appeared", vanished bits alone "cleared", both "changed", none "unchanged". With before 0x04
// and now 0x14, the new bit is 0x10, so noToner has appeared while the conditions list noToner and
// jammed.
TEST(PrinterErrorsPreset, TheProgramHearsWhatAppearedAndWhatCleared)
{
    using Bytes = std::vector<BYTE>;
    // 0x7F takes in the first octet except its highest bit, lowPaper, and 0x00 drops the second
    // octet. So 0x84 0x80 comes down to 0x04 0x00, which equals the value before it and counts as
    // unchanged.
    const Bytes mask = {0x7F, 0x00}; // the preset's conditions
    const struct
    {
        const char* what;
        ULONG status;
        // Empty when no earlier value is remembered; what is set now then counts as having
        // appeared, just as after an all-zero value. A shorter remembered value is still compared,
        // so 0x04 followed by two zero octets reports the jam as cleared.
        std::optional<Bytes> before;
        Bytes now;
        const wchar_t* event;
        const wchar_t* appeared;
        const wchar_t* cleared;
        const wchar_t* conditions;
    } cases[] = {
        {"first jam", 0, std::nullopt, {0x04, 0x00}, L"appeared", L"jammed", L"none", L"jammed"},
        {"jam after nothing", 0, Bytes{0x00, 0x00}, {0x04, 0x00}, L"appeared", L"jammed", L"none", L"jammed"},
        {"toner too",
         0,
         Bytes{0x04, 0x00},
         {0x14, 0x00},
         L"appeared",
         L"noToner",
         L"none",
         L"noToner,jammed"},
        {"jam cleared", 0, Bytes{0x14, 0x00}, {0x10, 0x00}, L"cleared", L"none", L"jammed", L"noToner"},
        {"one for another",
         0,
         Bytes{0x10, 0x00},
         {0x40, 0x00},
         L"changed",
         L"noPaper",
         L"noToner",
         L"noPaper"},
        {"all clear", 0, Bytes{0x40, 0x00}, {0x00, 0x00}, L"cleared", L"none", L"noPaper", L"none"},
        // Low paper and the second octet are not watched: they neither appear nor clear.
        {"unwatched bits", 0, Bytes{0x04, 0x00}, {0x84, 0x80}, L"unchanged", L"none", L"none", L"jammed"},
        {"contact lost", 0x30306, Bytes{0x04, 0x00}, {0x04, 0x00}, L"lost", L"none", L"none", L"jammed"},
        {"contact regained",
         0x30000,
         Bytes{0x04, 0x00},
         {0x04, 0x00},
         L"regained",
         L"none",
         L"none",
         L"jammed"},
        {"a remembered value of another length",
         0,
         Bytes{0x04},
         {0x00, 0x00},
         L"cleared",
         L"none",
         L"jammed",
         L"none"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // In the rows with a status other than 0 the values before and now are equal, so the words
        // "lost" and "regained" can come from the status alone, with nothing appeared or cleared.
        const PrinterEventWords w = DescribePrinterEvent(c.status, c.before, c.now, mask);
        EXPECT_EQ(w.event, c.event);
        EXPECT_EQ(w.appeared, c.appeared);
        EXPECT_EQ(w.cleared, c.cleared);
        EXPECT_EQ(w.conditions, c.conditions);
    }
}

// Both actions are stored as an exec action that starts the running program again with
// /PrinterEvent, and the user's program or icon travels along as a parameter. The action name is
// taken in any letter case.
TEST(PrinterErrorsPreset, NotifyAndBalloonActionsStartKelvoctlWithTheTask)
{
    const auto make = [](std::vector<std::wstring> action) {
        std::vector<std::wstring> args = {L"/Create", L"/Preset", L"printer-errors", L"/Agent", L"192.0.2.7"};
        args.insert(args.end(), action.begin(), action.end());
        return ParseArguments(args);
    };
    // The action must name the program that parsed the arguments. In this test that is the test
    // program itself, so the expected path is asked from the system and not written out.
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const struct
    {
        std::vector<std::wstring> action;
        // The three %u stay unfilled in the block. They must keep the order task id, value,
        // status, since the numbers are put in by position.
        const wchar_t* parameters;
    } good[] = {
        {{L"/Action", L"notify", L"/File", L"C:\\tools\\notify.exe"},
         L"/PrinterEvent /Id %u /Value %u /Status %u /Run \"C:\\tools\\notify.exe\""},
        {{L"/Action", L"Notify", L"/File", L"notify.exe", L"/Params", L"--printer front"},
         L"/PrinterEvent /Id %u /Value %u /Status %u /Run \"notify.exe\" /Params \"--printer front\""},
        {{L"/Action", L"balloon", L"/IconId", L"7"}, L"/PrinterEvent /Id %u /Value %u /Status %u /IconId 7"},
    };
    for (const auto& c : good)
    {
        const ParseResult r = make(c.action);
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        // The header and the strings are read below from a bare pointer without a length, so a
        // block of another size must stop the test first.
        ASSERT_EQ(r.request.action.size(), Kelvo::kExecBlockSize);
        const auto h = Kelvo::ActionBlockHeader::Read(r.request.action.data());
        EXPECT_EQ(h.type, ACTION_EXEC);
        // Goes with the placeholders: a format without the task id would supply the numbers
        // shifted against the three %u.
        EXPECT_EQ(h.options, Kelvo::kExecFormatWithTaskId); // task id, value, status
        Kelvo::ExecActionStrings strings;
        ASSERT_TRUE(strings.Read(r.request.action.data()));
        EXPECT_EQ(strings.file, self);
        EXPECT_EQ(strings.parameters, c.parameters);
    }
    // The parameters are themselves a format text with quoted parts. A double quote in the file
    // name would end its quoted part early, and a % in /Params would be taken for a placeholder.
    // The 250-character name is within 263 on its own, but the 48 characters before it and the
    // closing quote bring the parameters to 299.
    const struct
    {
        std::vector<std::wstring> args;
        const wchar_t* reason;
    } bad[] = {
        {{L"/Action", L"notify"}, L"needs /File"},
        {{L"/Action", L"notify", L"/File", L"a\"b.exe"}, L"double quote"},
        {{L"/Action", L"notify", L"/File", L"a.exe", L"/Params", L"--x %d"},
         L"or a %"}, // would take a number
        {{L"/Action", L"notify", L"/File", L"a.exe", L"/IconId", L"3"},
         L"/Action balloon"},
        {{L"/Action", L"notify", L"/File", L"a.exe", L"/Format", L"values"}, L"/Format belongs to /Action exec"},
        {{L"/Action", L"notify", L"/File", std::wstring(250, L'x')}, L"longer than 263"},
        {{L"/Action", L"balloon"}, L"needs /IconId"},
        {{L"/Action", L"balloon", L"/IconId", L"x"}, L"needs /IconId"},
        {{L"/Action", L"balloon", L"/IconId", L"3", L"/File", L"a.exe"}, L"/Action notify"},
    };
    for (const auto& c : bad)
    {
        const ParseResult r = make(c.args);
        EXPECT_FALSE(r.ok) << testing::PrintToString(c.args);
        // The message should name the option to add, or the action the stray option belongs to:
        // /File with a balloon leads to /Action notify, and /IconId with notify to /Action
        // balloon.
        EXPECT_TRUE(Contains(r.error, c.reason)) << testing::PrintToString(r.error);
    }
    // Only the preset knows what the value means.
    const ParseResult plain = ParseArguments({L"/Create", L"/Monitor", L"message", L"/Message", L"0x8001",
                                              L"/Action", L"notify", L"/File", L"a.exe"});
    // The action and its /File are complete here, so the refusal comes from the monitor: a message
    // monitor has no printer conditions that /PrinterEvent could put into words.
    EXPECT_FALSE(plain.ok);
    EXPECT_TRUE(Contains(plain.error, L"belongs to /Preset printer-errors"))
        << testing::PrintToString(plain.error);
}
} // namespace
