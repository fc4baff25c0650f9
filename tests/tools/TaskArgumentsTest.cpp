// kelvoctl's command line and block descriptions, without a server.
#include "tools/TaskArguments.h"
#include "tools/TaskDescription.h"

#include "actions/ExecActionBlock.h"
#include "engine/Blocks.h"
#include "monitors/MsgMonitorBlock.h"
#include "monitors/SNMPAgentMonitor.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "monitors/USBMonitor.h"
#include "support/FakeDeviceAccess.h"
#include "monitors/soap/SOAPMonitor.h"
#include "monitors/soap/SoapMonitorBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace
{
using namespace KelvoCtl;
using Args = std::vector<std::wstring>;

// Takes the list by value so that a test can pass a braced list of wide literals. The list starts
// with the command itself, such as /Create, with no program name in front of it.
ParseResult Parse(Args args) { return ParseArguments(args); }

// Follows one command line into the bytes of both blocks and reads them back through the engine's
// own block types. The odd spellings are deliberate: /create, EXEC and -Component must be taken
// just like /Create, exec and /Component.
TEST(KelvoCtlArguments, MessageMonitorAndExecActionBecomeBlocks)
{
    const ParseResult r = Parse({L"/create", L"/Monitor", L"message", L"/Message", L"0x8123", L"/WParamLow", L"5",
                                 L"/LParamHigh", L"65535", L"/Action", L"EXEC", L"/File", L"notepad.exe", L"/Params",
                                 L"%u %u %u", L"/Dir", L"C:\\", L"/Format", L"taskid", L"/Flags", L"nosave,console",
                                 L"-Component", L"{01234567-89AB-CDEF-0123-456789ABCDEF}"});
    // An ASSERT, because the reads below use fixed offsets into the blocks and would run off an
    // empty vector if the command line had been refused.
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    EXPECT_EQ(r.request.command, Command::Create);
    EXPECT_EQ(r.request.flags, static_cast<ULONG>(TF_NOSAVE | TF_CONSOLE));

    const auto& m = r.request.monitor;
    // The size has to be settled before the header and the parameters are read: both readers get a
    // bare pointer here and cannot tell how long the block is.
    ASSERT_EQ(m.size(), Kelvo::kMsgBlockSize);
    const auto mh = Kelvo::MonitorBlockHeader::Read(m.data());
    EXPECT_EQ(mh.version, Kelvo::kMonitorVersion);
    EXPECT_EQ(mh.TypeWord(), Kelvo::kMsgMonitorTypeWord);
    // A filter value counts only with its option bit, so giving /WParamLow and /LParamHigh must
    // set exactly these two bits. The value 65535 is the largest a 16-bit half can hold; 65536 is
    // among the refused cases further down.
    EXPECT_EQ(mh.options, Kelvo::kMsgFilterWParamLow | Kelvo::kMsgFilterLParamHigh);
    Kelvo::MsgMonitorParams p;
    ASSERT_TRUE(p.Read(m.data()));
    EXPECT_EQ(p.message, 0x8123u);
    EXPECT_EQ(p.wParamLow, 5);
    EXPECT_EQ(p.lParamHigh, 0xFFFF);
    EXPECT_TRUE(p.name.empty());

    const auto& a = r.request.action;
    ASSERT_EQ(a.size(), Kelvo::kExecBlockSize);
    const auto ah = Kelvo::ActionBlockHeader::Read(a.data());
    EXPECT_EQ(ah.version, Kelvo::kActionVersion);
    EXPECT_EQ(ah.TypeWord(), Kelvo::kExecShellOpenTypeWord); // no verb: open through the shell
    EXPECT_EQ(ah.options, Kelvo::kExecFormatWithTaskId);
    // The first three groups of the text are integers, while the last two are plain bytes in
    // reading order: 0123 becomes 0x01, 0x23 and 456789ABCDEF becomes the six bytes after them.
    const GUID expected = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_TRUE(IsEqualGUID(ah.component, expected));
    Kelvo::ExecActionStrings s;
    ASSERT_TRUE(s.Read(a.data()));
    EXPECT_EQ(s.file, L"notepad.exe");
    EXPECT_EQ(s.parameters, L"%u %u %u");
    EXPECT_EQ(s.directory, L"C:\\");
    EXPECT_EQ(s.operation, L"");
}

TEST(KelvoCtlArguments, NamedMessageVerbAndNoneAction)
{
    // Text that is not a number is stored as the message's name and leaves the number at 0. An
    // action of none still yields a block, but one that is just the header.
    ParseResult r = Parse({L"/Create", L"/Monitor", L"message", L"/Message", L"KelvoPing", L"/Action", L"none"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    Kelvo::MsgMonitorParams p;
    ASSERT_TRUE(p.Read(r.request.monitor.data()));
    EXPECT_EQ(p.name, L"KelvoPing");
    EXPECT_EQ(p.message, 0u);
    ASSERT_EQ(r.request.action.size(), Kelvo::kActionHeaderSize);
    EXPECT_EQ(Kelvo::ActionBlockHeader::Read(r.request.action.data()).type, ACTION_NONE);

    // The same kind of exec action as in the test above, now with a verb. The verb changes the
    // subtype in the header, so what is launched and how both depend on whether /Verb was given.
    r = Parse({L"/Create", L"/Monitor", L"message", L"/Message", L"1", L"/Action", L"exec", L"/File", L"a.txt",
               L"/Verb", L"print"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    EXPECT_EQ(Kelvo::ActionBlockHeader::Read(r.request.action.data()).subtype, 1); // direct launch with the verb

    // The largest number is a number; a name that only begins with digits is a name.
    for (const auto& [text, number, name] : {std::tuple{L"4294967295", 0xFFFFFFFFu, L""},
                                             std::tuple{L"0xFFFFFFFF", 0xFFFFFFFFu, L""},
                                             std::tuple{L"12ab", 0u, L"12ab"}})
    {
        // 4294967295 is 0xFFFFFFFF, the last value that fits in 32 bits; one more is refused, not
        // turned into a name. Since p still holds KelvoPing when the loop starts, the empty name
        // expected in the first round also shows that Read overwrites what an earlier block left
        // there.
        r = Parse({L"/Create", L"/Monitor", L"message", L"/Message", text, L"/Action", L"none"});
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        ASSERT_TRUE(p.Read(r.request.monitor.data()));
        EXPECT_EQ(p.message, number);
        EXPECT_EQ(p.name, name);
    }

    // Raw blocks are taken as hex, two digits to a byte: 26 digits give 13 bytes, and the third
    // pair, 01, lands at index 2. The parser does not hold them to a block layout, as the two-byte
    // action shows, which is shorter than an action header.
    r = Parse({L"/Create", L"/MonitorBlock", L"00000100000007000000000001", L"/ActionBlock", L"0001"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    EXPECT_EQ(r.request.monitor.size(), 13u);
    EXPECT_EQ(r.request.monitor[2], 0x01);
    EXPECT_EQ(r.request.action, (std::vector<BYTE>{0x00, 0x01}));
}

TEST(KelvoCtlArguments, QueryFiltersAndIds)
{
    // The state, type, flag and component filters all end up in one word, so the expected value is
    // a plain OR of EF_ and TF_ bits. The component needs its GUID as well as its bit, which is
    // why hasComponent is checked separately.
    ParseResult r = Parse({L"/Query", L"/Stopped", L"/Type", L"usb", L"/HasFlags", L"nostart",
                           L"/Component", L"{01234567-89AB-CDEF-0123-456789ABCDEF}"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    EXPECT_EQ(r.request.enumFlags, static_cast<ULONG>(EF_STOPPED | EF_USB | TF_NOSTART | EF_COMPONENT));
    EXPECT_TRUE(r.request.hasComponent);

    // Hex 0x1A is 1 * 16 + 10 = 26. The word none is a real value that clears the flags to 0;
    // leaving /Flags out of /Change is refused in the test below, so the two cannot be confused.
    r = Parse({L"/Change", L"/Id", L"0x1A", L"/Flags", L"none"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.request.taskId, 26u);
    EXPECT_EQ(r.request.flags, 0u);
    EXPECT_TRUE(Parse({L"/?"}).ok);
}

TEST(KelvoCtlArguments, BadInputIsRefusedWithAReason)
{
    // Complete except for the action, so a case built on it is refused for what it appends or,
    // with nothing appended, for the missing action.
    const Args mon = {L"/Create", L"/Monitor", L"message", L"/Message", L"5"};
    auto with = [&](Args extra) {
        Args a = mon;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // Keep a new entry valid in all but one respect. The loop below checks that there is some
    // reason, not which one, so a second mistake in the same line would let the case pass even
    // after the rule it was written for is gone. Note the contrast between a bare 0x, which is
    // refused, and 12ab in the test above, which counts as a name.
    const Args cases[] = {
        {},
        {L"query"},                                           // not an option form
        {L"/Frobnicate"},                                     // unknown command
        {L"/Query", L"/Id", L"1"},                            // option of another command
        {L"/Query", L"/Started", L"/Stopped"},                // contradiction
        {L"/Query", L"/Type", L"message"},                    // no filter bit for this type
        {L"/Query", L"/Component", L"not-a-guid"},
        {L"/Show"},                                           // missing id
        {L"/Show", L"/Id"},                                   // missing value
        {L"/Show", L"/Id", L"0"},                             // ids start at 1
        {L"/Show", L"/Id", L"abc"},
        {L"/Show", L"/Id", L"4294967296"},                    // beyond 32 bits
        {L"/Show", L"/Id", L"1", L"/Id", L"2"},               // twice
        {L"/Change", L"/Id", L"1"},                           // no flags
        {L"/Change", L"/Id", L"1", L"/Flags", L"nosave,fast"}, // unknown flag
        {L"/Create", L"/Action", L"none"},                    // no monitor
        with({}),                                              // no action
        {L"/Create", L"/Monitor", L"usb", L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"message", L"/Action", L"none"}, // no message
        with({L"/Action", L"display"}),
        with({L"/Action", L"exec"}),                                      // nothing to launch
        with({L"/Action", L"none", L"/File", L"x.exe"}),                  // exec option on none
        with({L"/Action", L"exec", L"/File", L"x", L"/Format", L"fancy"}),
        with({L"/Action", L"none", L"/WParamLow", L"65536"}),             // beyond 16 bits
        with({L"/Action", L"exec", L"/File", std::wstring(264, L'x')}),   // longer than its field
        with({L"/Action", L"exec", L"/File", L"x", L"/Verb", std::wstring(64, L'v')}),
        {L"/Create", L"/Monitor", L"message", L"/Message", std::wstring(256, L'n'), L"/Action", L"none"},
        // Neither a message number nor a name: empty, or a number beyond 32 bits.
        {L"/Create", L"/Monitor", L"message", L"/Message", L"", L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"message", L"/Message", L"4294967296", L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"message", L"/Message", L"0x100000000", L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"message", L"/Message", L"0x", L"/Action", L"none"},
        with({L"/Action", L"none", L"/Component", L"{0123}"}),
        with({L"/ActionBlock", L"0g"}),                                   // not hex
        with({L"/ActionBlock", L"000"}),                                  // odd digit count
        with({L"/Action", L"none", L"/MonitorBlock", L"00"}),             // block and readable monitor
        {L"/Create", L"/MonitorBlock", L"00", L"/ActionBlock", L"00", L"/File", L"x"},
        with({L"/Action", L"none", L"/Flags"}),
    };
    // The checks are EXPECT so that one wrongly accepted line does not hide the ones after it, and
    // the printed arguments tell which entry failed. A refusal without a text counts as a failure
    // too, since the user would see nothing.
    for (const Args& a : cases)
    {
        const ParseResult r = Parse(a);
        EXPECT_FALSE(r.ok) << testing::PrintToString(a);
        EXPECT_FALSE(r.error.empty()) << testing::PrintToString(a);
    }
}

TEST(KelvoCtlArguments, SoapMonitorBecomesABlockTheMonitorTakes)
{
    // All the options that both layouts share. The monitor type is written SOAP here and soap
    // further down, and the summary must come out in lower case either way.
    const Args common = {L"/Create", L"/Monitor", L"SOAP", L"/Wsdl", L"http://127.0.0.1:8080/status?wsdl",
                         L"/Operation", L"GetStatus", L"/Service", L"StatusService", L"/Endpoint",
                         L"https://localhost:8443", L"/SoapParams", L"Id=\"7\"", L"/Expect", L"Status=\"Ready\"",
                         L"/Interval", L"250", L"/Action", L"none"};
    struct Case
    {
        Args extra;
        ULONG version;
        // Expected polls per cycle and cycle interval, as the parameters read them back; both are
        // 0 when the command line has no cycle options.
        ULONG polls;
        ULONG cycle;
    };
    // The cycle options alone decide the layout: without them the block has the plain version,
    // with 3 polls and 5000 ms it gets the Ex version and the size that goes with it.
    const Case cases[] = {
        {{}, Kelvo::kMonitorVersion, 0, 0},
        {{L"/PollsPerCycle", L"3", L"/CycleInterval", L"5000"}, Kelvo::kMonitorVersionEx, 3, 5000},
    };
    for (const Case& c : cases)
    {
        Args a = common;
        // The cycle options land after /Action none and still belong to the monitor, so the order
        // of options on the command line does not matter.
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        const ParseResult r = Parse(a);
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        const auto& m = r.request.monitor;
        ASSERT_EQ(m.size(), Kelvo::SoapBlockSizeFor(c.version));
        const auto h = Kelvo::MonitorBlockHeader::Read(m.data());
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.type, MONITOR_SOAP);
        Kelvo::SoapMonitorParams p;
        // This reader is given the block's length as well, because the layout, and with it the
        // size, depends on the version in the header.
        ASSERT_TRUE(p.Read(m.data(), static_cast<ULONG>(m.size())));
        EXPECT_EQ(p.pollInterval, 250u);
        EXPECT_EQ(p.pollsPerCycle, c.polls);
        EXPECT_EQ(p.cycleInterval, c.cycle);
        // The wide arguments are stored as narrow text in the block. That is why text with no ANSI
        // form has to be refused by the parser, as a case in the next test shows.
        EXPECT_EQ(p.texts[Kelvo::kSoapLocation], "http://127.0.0.1:8080/status?wsdl");
        EXPECT_EQ(p.texts[Kelvo::kSoapService], "StatusService");
        EXPECT_EQ(p.texts[Kelvo::kSoapEndpointOverride], "https://localhost:8443");
        EXPECT_EQ(p.texts[Kelvo::kSoapOperation], "GetStatus");
        EXPECT_EQ(p.texts[Kelvo::kSoapParameters], "Id=\"7\"");
        EXPECT_EQ(p.texts[Kelvo::kSoapExpected], "Status=\"Ready\"");
        // No option above supplies this text, so it must come back empty and not pick up a
        // neighbour's value.
        EXPECT_EQ(p.texts[Kelvo::kSoapAction], "");
        // The monitor itself takes the block.
        Kelvo::CSOAPMonitor monitor(nullptr);
        // Reading the block with the parameter type proves the layout; SetBlock proves that the
        // values also pass the monitor's own checks. A rule tightened in the monitor but not in
        // the parser shows up here.
        EXPECT_TRUE(monitor.SetBlock(m.data(), static_cast<ULONG>(m.size())));

        const std::wstring d = DescribeMonitor(m, L"  ");
        EXPECT_NE(d.find(L"soap (4), subtype 0"), std::wstring::npos) << d;
        EXPECT_NE(d.find(L"interval      250 ms"), std::wstring::npos) << d;
        // The describer puts quotes around the text and leaves the inner ones as they are, so
        // Status="Ready" shows with doubled quotes at its end.
        EXPECT_NE(d.find(L"expected      \"Status=\"Ready\"\""), std::wstring::npos) << d;
        // Compares two truths: the cycle line must be there for the Ex version and must be absent
        // for the plain one. The trailing blank in the search text belongs to the column layout of
        // the description.
        EXPECT_EQ(d.find(L"cycle ") != std::wstring::npos, c.version == Kelvo::kMonitorVersionEx) << d;
        EXPECT_EQ(MonitorSummary(m), L"soap GetStatus");
    }
    // Without /Interval a minute.
    const ParseResult r = Parse({L"/Create", L"/Monitor", L"soap", L"/Wsdl", L"C:\\s.wsdl", L"/Operation", L"Op",
                                 L"/Action", L"none"});
    // A description and an operation are enough for a SOAP monitor; service, endpoint, parameters
    // and expected values may all be left out.
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    Kelvo::SoapMonitorParams p;
    ASSERT_TRUE(p.Read(r.request.monitor.data(), static_cast<ULONG>(r.request.monitor.size())));
    EXPECT_EQ(p.pollInterval, 60000u);
}

TEST(KelvoCtlArguments, BadSoapInputIsRefusedWithAReason)
{
    // Lacks both the description and the operation, so the cases supply them and leave out or
    // spoil one thing at a time. The last two entries start from another monitor to show that SOAP
    // options do not mix with a message monitor or with a raw monitor block.
    const Args soap = {L"/Create", L"/Monitor", L"soap", L"/Action", L"none"};
    auto with = [&](Args extra) {
        Args a = soap;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // The case with two Chinese characters rests on the machine's ANSI code page having no form
    // for them. On a machine whose code page can hold them the reason for refusal would be gone.
    const Args cases[] = {
        with({L"/Operation", L"Op"}),                                          // no description
        with({L"/Wsdl", L"x.wsdl"}),                                           // no operation
        with({L"/Wsdl", L"x.wsdl", L"/Operation", std::wstring(64, L'o')}),    // fills its field
        with({L"/Wsdl", std::wstring(264, L'w'), L"/Operation", L"Op"}),
        with({L"/Wsdl", L"x.wsdl", L"/Operation", L"Op", L"/Interval", L"99"}), // below 100 ms
        with({L"/Wsdl", L"x.wsdl", L"/Operation", L"Op", L"/PollsPerCycle", L"many"}),
        with({L"/Wsdl", L"x.wsdl", L"/Operation", L"Op", L"/Message", L"5"}),   // option of message
        with({L"/Wsdl", L"x.wsdl", L"/Operation", L"\u4E2D\u6587"}),             // not ANSI text here
        {L"/Create", L"/Monitor", L"message", L"/Message", L"5", L"/Wsdl", L"x", L"/Action", L"none"},
        {L"/Create", L"/MonitorBlock", L"00", L"/Expect", L"a=\"1\"", L"/Action", L"none"},
    };
    for (const Args& a : cases)
    {
        const ParseResult r = Parse(a);
        EXPECT_FALSE(r.ok) << testing::PrintToString(a);
        EXPECT_FALSE(r.error.empty()) << testing::PrintToString(a);
    }
}

TEST(KelvoCtlArguments, FlagNamesBothWays)
{
    ULONG flags = 0;
    std::wstring error;
    // Comma, bar and plus all separate names, and case is ignored. The seven names fill the low
    // byte except for 0x10, so the sum is 0xFF - 0x10 = 0xEF.
    ASSERT_TRUE(ParseFlagList(L"NoSave|nostart+machine,console,notifystart,notifyend,notifyerror", flags, error));
    EXPECT_EQ(flags, 0xEFu);
    // The names come back in a fixed order, joined by commas whatever separators went in.
    EXPECT_EQ(FlagNames(flags), L"nosave,nostart,machine,console,notifystart,notifyend,notifyerror");
    EXPECT_EQ(FlagNames(0), L"none");
    // Bits without a name are gathered into one hex number at the end: 0x10 | 0x100 gives 0x110.
    // Dropping them would make a task look as if it had fewer flags than it has.
    EXPECT_EQ(FlagNames(TF_NOSAVE | 0x10 | 0x100), L"nosave,0x110"); // unnamed bits stay visible
    EXPECT_EQ(StateNames(TS_STARTED | TS_CREATED), L"started,created");
    // The trailing comma leaves an empty name behind it, and an empty name is an error, not
    // something to skip.
    EXPECT_FALSE(ParseFlagList(L"nosave,", flags, error));
}

TEST(KelvoCtlDescription, BlocksReadBack)
{
    // Goes the other way from the tests above, from blocks back to text. There is no /File here:
    // an exec action with parameters alone is accepted, while one with neither is refused as
    // having nothing to launch.
    const ParseResult r =
        Parse({L"/Create", L"/Monitor", L"message", L"/Message", L"Ping", L"/WParamHigh", L"0x10", L"/Action",
               L"exec", L"/Params", L"http://127.0.0.1/", L"/Verb", L"open"});
    ASSERT_TRUE(r.ok);
    const std::wstring m = DescribeMonitor(r.request.monitor, L"  ");
    EXPECT_NE(m.find(L"message (7), subtype 0"), std::wstring::npos) << m;
    EXPECT_NE(m.find(L"named \"Ping\""), std::wstring::npos) << m;
    EXPECT_NE(m.find(L"wParam high   must be 0x10"), std::wstring::npos) << m;
    // The unused half of wParam must not be printed at all. Showing it with its stored value would
    // read like a condition the monitor applies.
    EXPECT_EQ(m.find(L"wParam low"), std::wstring::npos) << m; // only the filters in use
    const std::wstring a = DescribeAction(r.request.action, L"  ");
    EXPECT_NE(a.find(L"exec (3), subtype 1"), std::wstring::npos) << a;
    EXPECT_NE(a.find(L"shell verb \"open\""), std::wstring::npos) << a;
    EXPECT_NE(a.find(L"\"http://127.0.0.1/\""), std::wstring::npos) << a;
    // The summary prints the number field, which stays 0 for a message given by name; the name
    // itself is in the full description.
    EXPECT_EQ(MonitorSummary(r.request.monitor), L"message 0x0");
    EXPECT_EQ(ActionSummary(r.request.action), L"exec");
    // Short and unknown blocks are described without reading past them.
    EXPECT_NE(DescribeMonitor({1, 2, 3}, L"").find(L"3 bytes"), std::wstring::npos);
    // Byte 6 is the low byte of the type, so 0xFF there makes type 255, which is none of the known
    // ones. Of the 40 bytes 28 are the action header, and the description reports the other 12 as
    // a count.
    std::vector<BYTE> custom(40, 0);
    custom[6] = 0xFF;
    EXPECT_NE(DescribeAction(custom, L"").find(L"custom (255)"), std::wstring::npos);
    EXPECT_NE(DescribeAction(custom, L"").find(L"12 bytes"), std::wstring::npos);
}
} // namespace

namespace
{
// A block that kelvoctl made, as the USB monitor takes it and writes it back.
std::vector<BYTE> UsbMonitorReadBack(const std::vector<BYTE>& block)
{
    // Declared before the monitor that is handed it, so that it is destroyed after the monitor and
    // outlives every use the monitor makes of it.
    Kelvo::FakeDeviceAccess devices;
    Kelvo::CUSBMonitor monitor(nullptr, devices);
    EXPECT_TRUE(monitor.SetBlock(block.data(), static_cast<ULONG>(block.size())));
    ULONG size = 0;
    // The first call passes no buffer and a size of 0. It must fail but leave the needed size
    // behind, which the second call then relies on for its buffer.
    EXPECT_FALSE(monitor.GetBlock(nullptr, &size));
    std::vector<BYTE> back(size);
    EXPECT_TRUE(monitor.GetBlock(back.data(), &size));
    return back;
}
} // namespace

TEST(KelvoCtlArguments, UsbMonitorOptionsBecomeABlockTheMonitorTakes)
{
    // Request, reference and mask are hex text, so 0102 is the two bytes 01 02 and not a number.
    // Giving /Port is what turns on the port filter, visible as the subtype in the header.
    const ParseResult r = Parse({L"/Create", L"/Monitor", L"usb", L"/Control", L"0x220038", L"/Request", L"0102",
                                 L"/Reference", L"0010", L"/Mask", L"00FF", L"/Poll", L"500", L"/DeviceId",
                                 L"MDL:Laser 9", L"/Port", L"USB001", L"/Options", L"devices,answer", L"/Action",
                                 L"none"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    const auto& m = r.request.monitor;
    ASSERT_EQ(m.size(), Kelvo::kUsbBlockSize);
    const auto h = Kelvo::MonitorBlockHeader::Read(m.data());
    EXPECT_EQ(h.version, Kelvo::kMonitorVersion);
    EXPECT_EQ(h.type, MONITOR_USB);
    EXPECT_EQ(h.subtype, Kelvo::kUsbSubtypePortFilter);
    EXPECT_EQ(h.options, Kelvo::kUsbOptionDeviceEvents | Kelvo::kStatusOptionReportAnswer);
    EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffUsbPollInterval), 500u);
    EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffUsbControlCode), 0x220038u);
    // Lengths count bytes, not digits: four digits of request and four of reference make 2 and 2.
    EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffUsbRequestLength), 2u);
    EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffUsbValueLength), 2u);
    // Checks the second byte because the first is 00 in both arrays and would look the same if
    // nothing had been written.
    EXPECT_EQ(m[Kelvo::kOffUsbReference + 1], 0x10);
    EXPECT_EQ(m[Kelvo::kOffUsbMask + 1], 0xFF);
    // GUID_NULL stands for the USB printers, which is what the monitor writes back.
    std::vector<BYTE> expected = m;
    // The class is the one field that may differ after the round trip. Replacing it in the
    // expected block and comparing the whole keeps the check strict for every other byte.
    Kelvo::WriteGuid(expected.data(), Kelvo::kOffUsbInterfaceClass, Kelvo::kUsbPrinterInterfaceClass);
    EXPECT_EQ(UsbMonitorReadBack(m), expected);

    // The description is made from the block as kelvoctl built it, still with the null class, and
    // must name the USB printers all the same.
    const std::wstring d = DescribeMonitor(m, L"  ");
    for (const wchar_t* part : {L"usb (2), subtype 1", L"watches       devices,answer", L"every 500 ms",
                                L"class         USB printers", L"contains \"MDL:Laser 9\"", L"port          \"USB001\"",
                                L"control       0x220038", L"request       01 02", L"reference     00 10",
                                L"mask          00 FF"})
        EXPECT_NE(d.find(part), std::wstring::npos) << testing::PrintToString(part) << "\n" << testing::PrintToString(d);

    // Cycles take the longer layout; a mask defaults to every bit.
    const ParseResult c = Parse({L"/Create", L"/Monitor", L"usb", L"/Control", L"1", L"/Reference", L"00",
                                 L"/Polls", L"3", L"/Cycle", L"60000", L"/Options", L"cycle,quiet,0x1000000",
                                 L"/Class", L"{01234567-89AB-CDEF-0123-456789ABCDEF}", L"/Action", L"none"});
    ASSERT_TRUE(c.ok) << testing::PrintToString(c.error);
    // Polls, cycle interval and the cycle option go together; any one left out is refused in the
    // next test. Together they choose the longer block.
    ASSERT_EQ(c.request.monitor.size(), Kelvo::kUsbBlockSizeEx);
    // Here the class was given explicitly, so the monitor has nothing to fill in and the block
    // must come back byte for byte.
    EXPECT_EQ(UsbMonitorReadBack(c.request.monitor), c.request.monitor);
    const std::wstring dc = DescribeMonitor(c.request.monitor, L"");
    EXPECT_EQ(MonitorSummary(m), L"usb 0x220038");
    EXPECT_EQ(MonitorSummary(c.request.monitor), L"usb 0x1");
    EXPECT_NE(dc.find(L"3 polls a cycle, 60000 ms between cycles"), std::wstring::npos) << testing::PrintToString(dc);
    // The reference is one byte and no mask was given, so the default mask is one byte of FF.
    EXPECT_NE(dc.find(L"mask          FF"), std::wstring::npos) << testing::PrintToString(dc);
    // An option may also be given as a number. It has no name to print, so it shows up in hex
    // after the named ones.
    EXPECT_NE(dc.find(L"cycle,quiet,0x1000000"), std::wstring::npos) << testing::PrintToString(dc);
    EXPECT_NE(dc.find(L"{01234567-89AB-CDEF-0123-456789ABCDEF}"), std::wstring::npos) << testing::PrintToString(dc);
    // The search covers the whole description, so a new line of text that happens to contain the
    // letters port would break this check even without a port filter.
    EXPECT_EQ(dc.find(L"port"), std::wstring::npos) << "no port filter, no port line";
}

TEST(KelvoCtlArguments, BadUsbMonitorOptionsAreRefused)
{
    const Args usb = {L"/Create", L"/Monitor", L"usb", L"/Action", L"none"};
    // The least a USB monitor needs: a control code and a reference. Passing false for base below
    // leaves this pair out, for the cases that test for its absence.
    const Args good = {L"/Control", L"1", L"/Reference", L"00"};
    auto with = [&](Args extra, bool base = true) {
        Args a = usb;
        if (base)
            a.insert(a.end(), good.begin(), good.end());
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // Proves that the base is accepted, so a refusal in the list below comes from what the case
    // changed and not from the base itself.
    ASSERT_TRUE(Parse(with({})).ok);
    // The lengths sit just past the limits: 2 * 257 hex digits are 257 bytes where 256 fit, and
    // 256 characters of device id leave no room for the terminator. One poll with the cycle option
    // is refused, although the polls, the interval and the option are all there.
    const Args cases[] = {
        with({L"/Reference", L"00"}, false),                      // no control code
        with({L"/Control", L"1"}, false),                         // no reference
        with({L"/Mask", L"00FF"}),                                // mask longer than the reference
        with({L"/Poll", L"99"}),                                  // below 100 ms
        with({L"/Polls", L"3"}),                                  // polls without cycle
        with({L"/Options", L"cycle"}),                            // cycle mode without polls
        with({L"/Polls", L"1", L"/Cycle", L"100", L"/Options", L"cycle"}),
        with({L"/Options", L"loud"}),                             // unknown option
        with({L"/Request", std::wstring(2 * 257, L'0')}),         // beyond the request array
        with({L"/DeviceId", std::wstring(256, L'x')}),            // no room for the terminator
        with({L"/Class", L"printers"}),
        with({L"/Message", L"5"}),                                // a message monitor's option
        {L"/Create", L"/Monitor", L"message", L"/Message", L"5", L"/Control", L"1", L"/Action", L"none"},
        with({L"/MonitorBlock", L"00"}),
    };
    for (const Args& a : cases)
    {
        const ParseResult r = Parse(a);
        EXPECT_FALSE(r.ok) << testing::PrintToString(a);
        EXPECT_FALSE(r.error.empty()) << testing::PrintToString(a);
    }
    // A block whose texts or lengths the monitor refuses is described as such, not read past.
    std::vector<BYTE> block = Parse(with({})).request.monitor;
    // Fills the whole field with x, two bytes to a character, so that no terminating zero is left
    // in it.
    for (size_t i = 0; i < Kelvo::kUsbTextUnits; ++i)
        Kelvo::WriteU16(block.data(), Kelvo::kOffUsbDeviceId + 2 * i, L'x');
    // The second fault in the same block. Both must be reported, so the describer may not stop at
    // the first one, and it must not use 300 as a count of bytes to print.
    Kelvo::WriteU32(block.data(), Kelvo::kOffUsbValueLength, 300);
    const std::wstring d = DescribeMonitor(block, L"");
    EXPECT_NE(d.find(L"not terminated"), std::wstring::npos) << testing::PrintToString(d);
    EXPECT_NE(d.find(L"beyond 256 bytes"), std::wstring::npos) << testing::PrintToString(d);
}

namespace
{
std::string AnsiAt(const std::vector<BYTE>& block, size_t offset)
{
    // Reads up to the first zero byte and has no bound of its own. Use it on blocks the parser has
    // just built, whose texts are terminated, and not on ones a test has damaged.
    return std::string(reinterpret_cast<const char*>(block.data() + offset));
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// A block that kelvoctl made, as the SNMP agent monitor takes it and writes it back.
std::vector<BYTE> SnmpMonitorReadBack(const std::vector<BYTE>& block)
{
    // Same two-step GetBlock as for the USB monitor. A block the monitor refuses is reported as a
    // failure here; use SnmpMonitorTakes where refusal is a valid answer.
    Kelvo::CSNMPAgentMonitor monitor(nullptr);
    EXPECT_TRUE(monitor.SetBlock(block.data(), static_cast<ULONG>(block.size())));
    ULONG size = 0;
    EXPECT_FALSE(monitor.GetBlock(nullptr, &size));
    std::vector<BYTE> back(size);
    EXPECT_TRUE(monitor.GetBlock(back.data(), &size));
    return back;
}

bool SnmpMonitorTakes(const std::vector<BYTE>& block)
{
    // A new monitor for each call, so that the answer depends on this block alone and not on one
    // set before it. It returns the answer without an expectation, because some tests want a
    // refusal.
    Kelvo::CSNMPAgentMonitor monitor(nullptr);
    return monitor.SetBlock(block.data(), static_cast<ULONG>(block.size()));
}
} // namespace

TEST(KelvoCtlArguments, SnmpAgentOptionsBecomeBlocksOfBothLayouts)
{
    // Shared by the three cases. A case may name one of these options again, such as /Options, and
    // its value then replaces the one here.
    const Args common = {L"/Create", L"/Monitor", L"snmp", L"/Oid", L"1.3.6.1.4.1.99.5.0", L"/Reference", L"10000000",
                         L"/Mask", L"FF000000", L"/Community", L"private", L"/Timeout", L"7", L"/Retries", L"4",
                         L"/Options", L"normal,quiet", L"/Action", L"none"};
    struct Case
    {
        const char* what;
        Args extra;
        ULONG version;
        // Expected polls and cycle interval are compared only for the longer layout; the zeros in
        // the first case are not checked.
        ULONG polls;
        ULONG cycle;
        // Expected poll interval in milliseconds, 5000 for the cases that do not give /Poll.
        ULONG poll;
        std::string agent;
        ULONG options;
    };
    // Sixty characters: more than the agent field of the short layout takes, yet fine for the
    // longer one.
    const std::string longName(60, 'h');
    // There are two ways into the longer layout. The second case asks for cycles; the third does
    // not, but its agent name does not fit otherwise, and it is then stored as one poll a cycle
    // with an interval of 0, without the cycle option.
    const Case cases[] = {
        {"short layout", {L"/Agent", L"192.0.2.7", L"/Poll", L"250"}, Kelvo::kMonitorVersion, 0, 0, 250, "192.0.2.7",
         Kelvo::kSnmpOptionReportReturn | Kelvo::kSnmpOptionOncePerSet},
        {"cycles take the longer layout",
         {L"/Agent", L"printer.example", L"/Polls", L"3", L"/Cycle", L"60000", L"/Options", L"cycle,answer"},
         Kelvo::kMonitorVersionEx, 3, 60000, 5000, "printer.example",
         Kelvo::kSnmpOptionCycle | Kelvo::kSnmpOptionReportAnswer},
        {"a name too long for the short field takes the longer layout, one poll a cycle",
         {L"/Agent", std::wstring(longName.begin(), longName.end())}, Kelvo::kMonitorVersionEx, 1, 0, 5000, longName,
         Kelvo::kSnmpOptionReportReturn | Kelvo::kSnmpOptionOncePerSet},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Args a = common;
        for (size_t i = 0; i + 1 < c.extra.size(); i += 2)
        {
            // an option given in the case replaces the common one
            const auto it = std::find(a.begin(), a.end(), c.extra[i]);
            // Replacing is needed because the parser refuses an option given twice, so simply
            // appending a second /Options would fail for the wrong reason. The value is the
            // element right after the name.
            if (it != a.end())
                *(it + 1) = c.extra[i + 1];
            else
                a.insert(a.end(), {c.extra[i], c.extra[i + 1]});
        }
        const ParseResult r = Parse(a);
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        const auto& m = r.request.monitor;
        const bool ex = c.version == Kelvo::kMonitorVersionEx;
        ASSERT_EQ(m.size(), ex ? Kelvo::kSnmpAgentBlockSizeEx : Kelvo::kSnmpAgentBlockSize);
        const auto h = Kelvo::MonitorBlockHeader::Read(m.data());
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.type, MONITOR_SNMPAGENT);
        EXPECT_EQ(h.subtype, 0);
        EXPECT_EQ(h.options, c.options);
        // From the community on, the longer layout has the same fields moved by one fixed
        // distance, so the checks below share the short offsets. Poll interval and agent do not
        // follow that rule and have offsets of their own.
        const size_t shift = ex ? Kelvo::kSnmpAgentLayoutShift : 0;
        if (ex)
        {
            EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffSnmpPollsPerCycleEx), c.polls);
            EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffSnmpCycleIntervalEx), c.cycle);
            // The gap between the header and the first field of the longer layout must be zero; a
            // value left there would mean the parser wrote something at its short-layout place.
            for (size_t i = Kelvo::kMonitorHeaderSize; i < Kelvo::kOffSnmpPollsPerCycleEx; ++i)
                EXPECT_EQ(m[i], 0) << "reserved byte " << i;
        }
        EXPECT_EQ(Kelvo::ReadU32(m.data(), ex ? Kelvo::kOffSnmpPollIntervalEx : Kelvo::kOffSnmpPollInterval), c.poll);
        EXPECT_EQ(AnsiAt(m, ex ? Kelvo::kOffSnmpAgentEx : Kelvo::kOffSnmpAgent), c.agent);
        EXPECT_EQ(AnsiAt(m, shift + Kelvo::kOffSnmpCommunity), "private");
        EXPECT_EQ(Kelvo::ReadU32(m.data(), shift + Kelvo::kOffSnmpMustBeZero), 0u);
        // The command line takes seconds but the block holds tenths, so 7 becomes 70.
        EXPECT_EQ(Kelvo::ReadU32(m.data(), shift + Kelvo::kOffSnmpTimeout), 70u) << "tenths of a second";
        EXPECT_EQ(Kelvo::ReadU32(m.data(), shift + Kelvo::kOffSnmpRetries), 4u);
        EXPECT_EQ(AnsiAt(m, shift + Kelvo::kOffSnmpObjectId), "1.3.6.1.4.1.99.5.0");
        // Two counts share this word: L, the length of the value, in the low half and K, the bytes
        // taken for the comparison, in the high half. For 4 bytes that is (4 << 16) | 4 = 0x40004.
        EXPECT_EQ(Kelvo::ReadU32(m.data(), shift + Kelvo::kOffSnmpValueSizes), 0x40004u) << "L = K = 4";
        // Compares five bytes for a four-byte value, so that the first byte after the value is
        // seen to be zero as well.
        EXPECT_EQ(std::vector<BYTE>(m.begin() + shift + Kelvo::kOffSnmpReference,
                                    m.begin() + shift + Kelvo::kOffSnmpReference + 5),
                  (std::vector<BYTE>{0x10, 0, 0, 0, 0}));
        EXPECT_EQ(std::vector<BYTE>(m.begin() + shift + Kelvo::kOffSnmpMask, m.begin() + shift + Kelvo::kOffSnmpMask + 5),
                  (std::vector<BYTE>{0xFF, 0, 0, 0, 0}));

        const std::wstring d = DescribeMonitor(m, L"  ");
        for (const wchar_t* part : {L"snmpagent (3), subtype 0", L"community     \"private\"",
                                    L"object id     1.3.6.1.4.1.99.5.0", L"time-out      7 s", L"retries       4",
                                    L"value         4 bytes", L"reference     10 00 00 00", L"mask          FF 00 00 00"})
            EXPECT_TRUE(Contains(d, part)) << testing::PrintToString(part) << "\n" << testing::PrintToString(d);
        EXPECT_FALSE(Contains(d, L"refuses")) << testing::PrintToString(d);
        EXPECT_FALSE(Contains(d, L"conditions")) << "not a printer's error state";
        // The third case counts too: its block has the longer layout, so the line appears even
        // though no cycles were asked for.
        EXPECT_EQ(Contains(d, L"polls a cycle"), ex) << testing::PrintToString(d);
        EXPECT_EQ(MonitorSummary(m), L"snmpagent " + std::wstring(c.agent.begin(), c.agent.end()));
        // Unlike the USB round trip there is no field the monitor fills in, so the block is
        // compared with itself as it was sent.
        EXPECT_EQ(SnmpMonitorReadBack(m), m) << "the monitor takes the block and writes it back unchanged";
    }
    // Defaults: community public, 3 s, one retry, a poll every 5 s, every bit of the value.
    const ParseResult r = Parse({L"/Create", L"/Monitor", L"SNMPAgent", L"/Agent", L"::1", L"/Oid", L"1.3.6.1.2.1.1.5.0",
                                 L"/Reference", L"00", L"/Action", L"none"});
    // SNMPAgent is accepted as another name for snmp, and an IPv6 address passes as the agent. It
    // fits the short layout, so the short offsets apply below.
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    const auto& m = r.request.monitor;
    EXPECT_EQ(AnsiAt(m, Kelvo::kOffSnmpCommunity), "public");
    // 3 seconds in tenths, the same conversion as above.
    EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffSnmpTimeout), 30u);
    EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffSnmpRetries), 1u);
    EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffSnmpPollInterval), 5000u);
    EXPECT_EQ(m[Kelvo::kOffSnmpMask], 0xFF);
}

// The preset stands in for /Monitor, /Oid, /Reference and /Mask. The user gives the agent and, if
// needed, the device number and the length of the value.
TEST(KelvoCtlArguments, PrinterErrorsPresetWatchesTheErrorStateOfTheDevice)
{
    struct Case
    {
        Args extra;
        std::string objectId;
        // Its size is also the expected length of the value, for both halves of the size word.
        std::vector<BYTE> mask;
    };
    // Device 1 and two bytes are the defaults; the device number becomes the last arc of the
    // object id. The mask 0x7F leaves out the top bit of the first byte, which is low paper, and
    // the second byte is not looked at.
    const Case cases[] = {
        {{}, "1.3.6.1.2.1.25.3.5.1.2.1", {0x7F, 0x00}},
        {{L"/Device", L"3", L"/Length", L"1"}, "1.3.6.1.2.1.25.3.5.1.2.3", {0x7F}},
    };
    for (const Case& c : cases)
    {
        Args a = {L"/Create", L"/Preset", L"Printer-Errors", L"/Agent", L"192.0.2.9", L"/Flags", L"notifyerror",
                  L"/Options", L"answer", L"/Action", L"none"};
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        const ParseResult r = Parse(a);
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        const auto& m = r.request.monitor;
        ASSERT_EQ(m.size(), Kelvo::kSnmpAgentBlockSize);
        EXPECT_EQ(Kelvo::MonitorBlockHeader::Read(m.data()).type, MONITOR_SNMPAGENT);
        EXPECT_EQ(Kelvo::MonitorBlockHeader::Read(m.data()).options, Kelvo::kSnmpOptionReportAnswer);
        EXPECT_EQ(r.request.flags, static_cast<ULONG>(TF_NOTIFYERROR));
        EXPECT_EQ(AnsiAt(m, Kelvo::kOffSnmpObjectId), c.objectId);
        const ULONG length = static_cast<ULONG>(c.mask.size());
        // Two bytes give 0x20002 and one byte gives 0x10001.
        EXPECT_EQ(Kelvo::ReadU32(m.data(), Kelvo::kOffSnmpValueSizes), (length << 16) | length);
        for (size_t i = 0; i < length; ++i)
        {
            // The reference is all zeros, so the comparison is against a printer that reports none
            // of the masked conditions.
            EXPECT_EQ(m[Kelvo::kOffSnmpReference + i], 0) << i;
            EXPECT_EQ(m[Kelvo::kOffSnmpMask + i], c.mask[i]) << i;
        }
        const std::wstring d = DescribeMonitor(m, L"  ");
        // The describer gets the bytes and no word of the preset, so it has to recognise the
        // printer error state from what the block contains.
        EXPECT_TRUE(Contains(d, L"(printer error state of device ")) << testing::PrintToString(d);
        // Seven names for the seven bits of 0x7F. The list is the same for both lengths, since the
        // second mask byte is zero.
        EXPECT_TRUE(Contains(d, L"conditions    noPaper,lowToner,noToner,doorOpen,jammed,offline,serviceRequested"))
            << testing::PrintToString(d);
        EXPECT_EQ(SnmpMonitorReadBack(m), m);
    }
}

TEST(KelvoCtlArguments, BadSnmpInputIsRefusedWithAReason)
{
    const Args snmp = {L"/Create", L"/Monitor", L"snmp", L"/Action", L"none"};
    const Args good = {L"/Agent", L"192.0.2.1", L"/Oid", L"1.3.6.1.2.1.1.5.0", L"/Reference", L"00"};
    auto with = [&](Args extra, bool base = true) {
        Args a = snmp;
        if (base)
            a.insert(a.end(), good.begin(), good.end());
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // The preset with just an agent and an action, which is already complete. Cases built on it
    // add an option that the preset fixes itself or a length it cannot use.
    const Args preset = {L"/Create", L"/Preset", L"printer-errors", L"/Agent", L"192.0.2.1", L"/Action", L"none"};
    auto presetWith = [&](Args extra) {
        Args a = preset;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    ASSERT_TRUE(Parse(with({})).ok);
    ASSERT_TRUE(Parse(presetWith({})).ok);
    // The community limit from its good side: 25 characters pass, 26 are refused in the list below
    // although the field would hold them.
    ASSERT_TRUE(Parse(with({L"/Community", std::wstring(25, L'c')})).ok);
    const Args cases[] = {
        with({L"/Oid", L"1.3", L"/Reference", L"00"}, false),            // no agent
        with({L"/Agent", std::wstring(256, L'a'), L"/Oid", L"1.3", L"/Reference", L"00"}, false), // no terminator room
        with({L"/Agent", L"h", L"/Reference", L"00"}, false),            // no object id
        with({L"/Agent", L"h", L"/Oid", L"1.3"}, false),                 // no reference
        with({L"/Community", std::wstring(128, L'c')}),
        with({L"/Community", std::wstring(26, L'c')}), // longer than the target sends
        with({L"/Agent", L"\u4E2D\u6587", L"/Oid", L"1.3", L"/Reference", L"00"}, false), // not ANSI text here
        // Object ids that are not dotted decimal of two arcs or more, or too long for the field.
        with({L"/Agent", L"h", L"/Reference", L"00", L"/Oid", L"1"}, false),
        with({L"/Agent", L"h", L"/Reference", L"00", L"/Oid", L"1..3"}, false),
        with({L"/Agent", L"h", L"/Reference", L"00", L"/Oid", L"1.3."}, false),
        with({L"/Agent", L"h", L"/Reference", L"00", L"/Oid", L"iso.3"}, false),
        with({L"/Agent", L"h", L"/Reference", L"00", L"/Oid", L"1.3.4294967296"}, false),
        [&] {
            // Starts with 3 characters and adds 2 in each of 127 rounds: 3 + 254 = 257. The arcs
            // themselves are all valid, so the length is the one thing left to refuse.
            std::wstring oid = L"1.3";
            for (int i = 0; i < 127; ++i)
                oid += L".1"; // 257 characters: no room for the terminator
            return with({L"/Agent", L"h", L"/Reference", L"00", L"/Oid", oid}, false);
        }(),
        with({L"/Agent", L"h", L"/Oid", L"1.3", L"/Reference", std::wstring(2 * 257, L'0')}, false), // above 256
        with({L"/Mask", L"0000"}),                                        // mask longer than the reference
        with({L"/Poll", L"99"}),
        with({L"/Timeout", L"0"}),
        with({L"/Timeout", L"61"}),
        with({L"/Retries", L"6"}),
        with({L"/Options", L"devices"}),                                  // a usb monitor's option
        with({L"/Options", L"cycle"}),
        with({L"/Polls", L"2"}),
        with({L"/Control", L"1"}),                                        // a usb monitor's option
        with({L"/Device", L"2"}),                                         // the preset's option
        {L"/Create", L"/Monitor", L"usb", L"/Control", L"1", L"/Reference", L"00", L"/Agent", L"h", L"/Action",
         L"none"},
        {L"/Create", L"/MonitorBlock", L"00", L"/Agent", L"h", L"/Action", L"none"},
        {L"/Create", L"/MonitorBlock", L"00", L"/Preset", L"printer-errors", L"/Action", L"none"},
        presetWith({L"/Oid", L"1.3.6"}),                                  // the preset fixes the value
        presetWith({L"/Reference", L"00"}),
        presetWith({L"/Monitor", L"snmp"}),
        presetWith({L"/Length", L"3"}),
        presetWith({L"/Length", L"0"}),
        presetWith({L"/Wsdl", L"x"}),
        {L"/Create", L"/Preset", L"toner", L"/Agent", L"h", L"/Action", L"none"},
        {L"/Create", L"/Preset", L"printer-errors", L"/Action", L"none"}, // no agent
        {L"/Trace", L"/Seconds", L"0"},
        {L"/Trace", L"/Id", L"1"},
        {L"/Data"},
    };
    for (const Args& a : cases)
    {
        const ParseResult r = Parse(a);
        EXPECT_FALSE(r.ok) << testing::PrintToString(a);
        EXPECT_FALSE(r.error.empty()) << testing::PrintToString(a);
    }
    // The accepted counterparts of the last three refused lines: a trace runs with a number of
    // seconds above 0 and takes no task id, while reading data needs one.
    ParseResult r = Parse({L"/Trace", L"/Seconds", L"5"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.request.command, Command::Trace);
    EXPECT_EQ(r.request.seconds, 5u);
    r = Parse({L"/Data", L"/Id", L"7"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.request.command, Command::Data);
    EXPECT_EQ(r.request.taskId, 7u);
}

// Damages a good block in one place at a time and checks that the description and the monitor
// agree. When the monitor gains a new reason to refuse a block, the describer needs it too, and a
// case belongs here.
TEST(KelvoCtlDescription, SnmpBlocksTheMonitorRefusesAreMarked)
{
    // A two-byte reference, so K and L both start at 2 and there is room to move either of them
    // without touching the other fields.
    const ParseResult r = Parse({L"/Create", L"/Monitor", L"snmp", L"/Agent", L"192.0.2.1", L"/Oid", L"1.3.6.1",
                                 L"/Reference", L"0102", L"/Action", L"none"});
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
    const std::vector<BYTE> good = r.request.monitor;
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas below may not capture anything; what a case
        // needs has to be a constant.
        void (*change)(std::vector<BYTE>&);
        const wchar_t* expected;
    };
    // In 0x30002 the high half asks for 3 bytes of a value that has 2. In 0x101 the length is 257,
    // one too many, and K is 0. The 26 characters of community still end in a zero, because the
    // rest of that field was empty, so its length is the fault and not a missing terminator.
    const Case cases[] = {
        {"K above L", [](std::vector<BYTE>& b) { Kelvo::WriteU32(b.data(), Kelvo::kOffSnmpValueSizes, 0x30002); },
         L"value 2, taken 3"},
        {"L above 256", [](std::vector<BYTE>& b) { Kelvo::WriteU32(b.data(), Kelvo::kOffSnmpValueSizes, 0x101); },
         L"value 257, taken 0"},
        {"agent without terminator",
         [](std::vector<BYTE>& b) {
             std::fill_n(b.begin() + Kelvo::kOffSnmpAgent, Kelvo::kSnmpAgentAddressChars, BYTE{'a'});
         },
         L"agent         not terminated"},
        {"must-be-zero word", [](std::vector<BYTE>& b) { Kelvo::WriteU32(b.data(), Kelvo::kOffSnmpMustBeZero, 1); },
         L"0x1 where 0 belongs"},
        {"poll below 100 ms", [](std::vector<BYTE>& b) { Kelvo::WriteU32(b.data(), Kelvo::kOffSnmpPollInterval, 99); },
         L"below 100 ms"},
        {"cycle mode in the short layout",
         [](std::vector<BYTE>& b) { Kelvo::WriteU32(b.data(), Kelvo::kOffOptions, Kelvo::kSnmpOptionCycle); },
         L"cycle mode needs 2 polls"},
        {"community of 26 characters",
         [](std::vector<BYTE>& b) { std::fill_n(b.begin() + Kelvo::kOffSnmpCommunity, 26, BYTE{'c'}); },
         L"longer than 25 characters"},
    };
    for (const Case& c : cases)
    {
        // A new copy for each case, so that faults do not add up and each message has a single
        // cause.
        std::vector<BYTE> block = good;
        c.change(block);
        const std::wstring d = DescribeMonitor(block, L"");
        EXPECT_TRUE(Contains(d, c.expected)) << c.what << "\n" << testing::PrintToString(d);
        EXPECT_TRUE(Contains(d, L"(the monitor refuses this block)")) << c.what << "\n" << testing::PrintToString(d);
        // Without this the mark could drift into a claim the monitor does not share.
        EXPECT_FALSE(SnmpMonitorTakes(block)) << c.what << ": marked as refused, and the monitor does refuse it";
    }
    EXPECT_TRUE(SnmpMonitorTakes(good));
    // K below L: the monitor compares the first K bytes and zeros after them.
    std::vector<BYTE> shortCount = good;
    // K = 1 and L = 2, the reverse of the fault above, and a valid block. The reference bytes in
    // the block are still 01 02, but the second is not compared, so both it and its mask byte are
    // shown as 00.
    Kelvo::WriteU32(shortCount.data(), Kelvo::kOffSnmpValueSizes, 0x10002);
    const std::wstring d = DescribeMonitor(shortCount, L"");
    EXPECT_TRUE(Contains(d, L"2 bytes, the first 1 compared")) << testing::PrintToString(d);
    EXPECT_TRUE(Contains(d, L"reference     01 00")) << testing::PrintToString(d);
    EXPECT_TRUE(Contains(d, L"mask          FF 00")) << testing::PrintToString(d);
    EXPECT_TRUE(SnmpMonitorTakes(shortCount));
    // A block too short for its layout is not read past.
    std::vector<BYTE> cut(good.begin(), good.begin() + 500);
    // Cut at 500 bytes, of which 12 are the monitor header, leaving the 488 that the description
    // reports instead of fields.
    EXPECT_TRUE(Contains(DescribeMonitor(cut, L""), L"488 bytes")) << testing::PrintToString(DescribeMonitor(cut, L""));
}
