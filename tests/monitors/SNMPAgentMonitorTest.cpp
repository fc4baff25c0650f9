// The SNMP agent monitor: both block layouts and the blocks it refuses, and, against net-snmp's
// snmpd inside the namespaces of run-netns.sh, the evaluation of the values the agent
// answers, lost and regained contact, an agent whose host name moves, and a new block taking
// effect while the monitor runs. Most tests drive the polling hooks from the test thread, so
// each poll is one synchronous get; one runs the monitor's own thread.
#include "monitors/SNMPAgentMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/MonitorProperties.h"
#include "engine/TaskObjectFactory.h"
#include "monitors/SnmpAgentTestSupport.h"
#include "server/ServerCreationTable.h"

using namespace Kelvo;
using namespace KelvoSnmpTest;

namespace
{
// Gives the task under test the real SNMP monitor together with a RecordingAction, so that a test
// can read back what the monitor fired. CTask asks it for both objects when MakeTask hands over
// the blocks.
class SnmpFactory final : public TaskObjectFactory
{
  public:
    HRESULT CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        // A block with another type gets no monitor at all, so the dynamic_cast in MakeTask cannot
        // meet a monitor of some other class made here.
        if (type != MONITOR_SNMPAGENT)
            return E_INVALIDARG;
        // The function is noexcept, so a std::bad_alloc leaving it would end the process. The
        // nothrow form turns a failed allocation into a null pointer, which the next line reports
        // as E_OUTOFMEMORY.
        monitor.reset(new (std::nothrow) CSNMPAgentMonitor(task));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    // The action type is ignored: whatever block the task is given, the action is the recorder.
    HRESULT CreateAction(USHORT, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        action.reset(new (std::nothrow) RecordingAction(task));
        return action ? S_OK : E_OUTOFMEMORY;
    }
};

// Drives one task through the polling hooks. The order is MakeTask, Open, then PollOnce as often
// as needed, and ClosePoll either by the test or by TearDown. A test that loops over rows calls
// MakeTask again for each row, which replaces the task and both borrowed pointers.
class SnmpAgentMonitorTest : public testing::Test
{
  protected:
    // Builds a fresh task around the block. The ASSERT macros return from this helper alone, so
    // after a failure the calling test runs on unless it checks HasFatalFailure itself.
    void MakeTask(const Bytes& block, ULONG flags = TF_NOSAVE, HRESULT expected = S_OK)
    {
        ASSERT_EQ(CTask::Create(m_task, m_factory), S_OK);
        m_task->SetId(7);
        ASSERT_EQ(m_task->SetFlags(flags), S_OK);
        ASSERT_EQ(m_task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), expected);
        const Bytes action = NoneActionBlock();
        ASSERT_EQ(m_task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
        // The task owns the monitor and the action; these are plain pointers into it. They have to
        // be fetched again for each new task, because those of the previous task no longer belong
        // to m_task.
        m_action = dynamic_cast<RecordingAction*>(m_task->Action());
        m_monitor = dynamic_cast<CSNMPAgentMonitor*>(m_task->Monitor());
        ASSERT_NE(m_action, nullptr);
        ASSERT_NE(m_monitor, nullptr);
    }
    // Asks twice: a call with no buffer must fail but deliver the size, and the second call fills
    // a buffer of exactly that size. EXPECT is used because the ASSERT macros need a function that
    // returns void.
    Bytes ReadBlock()
    {
        ULONG size = 0;
        EXPECT_EQ(m_task->GetMonitor(0, nullptr, &size), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        Bytes block(size);
        EXPECT_EQ(m_task->GetMonitor(size, block.data(), &size), S_OK);
        return block;
    }
    void Open()
    {
        const PollSchedule schedule = {7, 0, 0, 100};
        // A failure returns here, before m_open is set, so TearDown closes a poll only after it
        // was really opened.
        ASSERT_TRUE(m_monitor->OpenPoll(&schedule));
        m_open = true;
    }
    // One poll from this thread; the events it produced.
    std::string PollOnce(ULONG phase = kPollPhaseMiddle)
    {
        (void)m_monitor->Poll(phase);
        // The text is what the tests compare: "D1:07" for a fired value, "S30306" for a status,
        // and an empty string when the poll produced nothing. Taking the events also clears them,
        // so the next poll starts from an empty record.
        return Describe(m_action->Take());
    }
    // Takes the agent address 10.9.0.N away or brings it back; TearDown brings back what a
    // test left away, and the hosts file as the run made it.
    void Switch(int n, bool up)
    {
        // m_down mirrors which addresses are away. Bringing one back erases all its entries, so an
        // address that was taken away twice is still forgotten completely.
        SwitchAddress(n, up);
        if (up)
            m_down.erase(std::remove(m_down.begin(), m_down.end(), n), m_down.end());
        else
            m_down.push_back(n);
    }
    // Runs after a failed ASSERT as well, which is why the cleanup is here and not at the end of
    // the tests. The addresses and the hosts file are shared with the tests that follow, so a
    // leftover change would make those fail.
    void TearDown() override
    {
        if (m_task)
        {
            (void)m_task->Stop();
            // Tests that close the poll for good reset m_open themselves, so the poll is not
            // closed a second time here.
            if (m_open)
                (void)m_monitor->ClosePoll();
        }
        // Calls SwitchAddress directly, because Switch would erase from m_down while this loop
        // walks over it.
        for (int n : m_down)
            SwitchAddress(n, true);
        if (m_hostsChanged)
            WriteHosts("", "");
    }
    void MoveHost(const char* address)
    {
        // The file maps the single name that the tests of a moving agent use. The flag makes
        // TearDown rewrite the file even if the test stops early.
        WriteHosts("kelvo-printer", address);
        m_hostsChanged = true;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the task before the
    // factory it was created with goes away.
    SnmpFactory m_factory;
    com_ptr<CTask> m_task;
    // Borrowed from m_task and null until MakeTask has run.
    RecordingAction* m_action = nullptr;
    CSNMPAgentMonitor* m_monitor = nullptr;
    bool m_open = false;
    std::vector<int> m_down;
    bool m_hostsChanged = false;
};

// Stores a block in each layout with nearly every field set, then expects GetMonitor to return the
// identical bytes. Text fields are filled to their limits where possible, so a length that is off
// by one shows up as a refusal or a difference.
TEST_F(SnmpAgentMonitorTest, BothLayoutsRoundTrip)
{
    for (ULONG version : {kMonitorVersion, kMonitorVersionEx})
    {
        SCOPED_TRACE(version);
        SnmpBlockFields s;
        s.version = version;
        s.options = kSnmpOptionReportReturn | kSnmpOptionOncePerSet | kSnmpOptionEveryFailure;
        if (version == kMonitorVersionEx)
        {
            // Cycle mode belongs to the 0x10001 layout alone; the same option in a 0x10000 block
            // is refused, as RefusedBlocksChangeNothing shows.
            s.options |= kSnmpOptionCycle;
            s.pollsPerCycle = 3;
            s.cycleInterval = 60000;
            s.agent = std::string(200, 'a') + ".example"; // longer than the 0x10000 field
        }
        else
        {
            // The field runs from offset 16 up to the spare word at 56, which is 40 bytes, so 39
            // characters leave room for just the terminating zero.
            s.agent = std::string(39, 'b'); // the longest the field holds
        }
        s.pollInterval = 250;
        // The two spare words get distinct patterns in which no two bytes are equal, so a swapped
        // word, a wrong byte order or a dropped value would show in the comparison.
        s.spare1 = 0xA1A2A3A4;
        s.community = std::string(kSnmpCommunityMaxChars, 'c'); // the longest the target sends
        s.timeout = 45;
        s.retries = 2;
        s.spare2 = 0xB1B2B3B4;
        s.objectId = "1.3.6.1.2.1.25.3.5.1.2.1";
        s.length = 4;
        s.count = 4;
        s.reference = {0x10, 0x20, 0x30, 0x40};
        s.mask = {0xFF, 0x0F, 0xF0, 0x01};
        const Bytes block = SnmpBlock(s);
        MakeTask(block);
        // MakeTask may have returned early with null pointers; without this check the lines below
        // would use them.
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(ReadBlock(), block);
        EXPECT_EQ(m_monitor->Type(), MONITOR_SNMPAGENT);
        // Called without a buffer, just to learn the size. The result is ignored, since no data
        // can be delivered this way.
        ULONG size = 0;
        (void)m_task->GetData(0, nullptr, &size);
        EXPECT_EQ(size, 4u) << "the data buffer is sized to L";
    }
}

// With L = 4 and K = 2 the first two bytes of reference and mask are kept, and bytes 2 and 3 come
// back as zero although the block held 0x30, 0x40 and 0xFF, 0xFF there.
TEST_F(SnmpAgentMonitorTest, CountBelowLengthLeavesTheTailZero)
{
    SnmpBlockFields s;
    s.length = 4;
    s.count = 2;
    s.reference = {0x10, 0x20, 0x30, 0x40}; // the bytes behind K are not taken
    s.mask = {0xFF, 0xFF, 0xFF, 0xFF};
    MakeTask(SnmpBlock(s));
    const Bytes block = ReadBlock();
    const Bytes reference(block.begin() + kOffSnmpReference, block.begin() + kOffSnmpReference + 4);
    const Bytes mask(block.begin() + kOffSnmpMask, block.begin() + kOffSnmpMask + 4);
    EXPECT_EQ(reference, (Bytes{0x10, 0x20, 0, 0}));
    EXPECT_EQ(mask, (Bytes{0xFF, 0xFF, 0, 0}));
    // K sits in the high word and L in the low word: 2 and 4 make 0x00020004. Zeroing the tail
    // does not raise K to L.
    EXPECT_EQ(ReadU32(block.data(), kOffSnmpValueSizes), (2u << 16) | 4u) << "value sizes are written as given";
}

// Stores one good block, then offers bad ones to the same task. After each refusal the good block
// must read back unchanged, which proves that a block is checked as a whole before any of it is
// taken.
TEST_F(SnmpAgentMonitorTest, RefusedBlocksChangeNothing)
{
    struct Row
    {
        const char* name;
        SnmpBlockFields fields;
        size_t size; // 0: the layout's size
    };
    // Starts from the default fields and lets the row change what it is about, so that a refusal
    // can be traced to that change.
    const auto with = [](auto change) {
        SnmpBlockFields s;
        change(s);
        return s;
    };
    // The numbers sit just outside the limits. Reference and mask have 256 bytes each, so a length
    // of 257 is refused even with a count of 1, and a count of 257 even with the largest length. A
    // text that fills its field leaves no terminating zero.
    const Row rows[] = {
        {"short 0x10000 block", {}, kSnmpAgentBlockSize - 1},
        {"short 0x10001 block", with([](SnmpBlockFields& s) { s.version = kMonitorVersionEx; }),
         kSnmpAgentBlockSizeEx - 1},
        {"poll interval 99", with([](SnmpBlockFields& s) { s.pollInterval = 99; }), 0},
        {"must-be-zero word 1", with([](SnmpBlockFields& s) { s.mustBeZero = 1; }), 0},
        {"cycle mode with one poll per cycle", with([](SnmpBlockFields& s) {
             s.version = kMonitorVersionEx;
             s.options = kSnmpOptionCycle;
             s.pollsPerCycle = 1;
         }), 0},
        {"cycle mode in the layout without cycles", with([](SnmpBlockFields& s) { s.options = kSnmpOptionCycle; }), 0},
        {"value length 257", with([](SnmpBlockFields& s) { s.length = 257; s.count = 1; }), 0},
        {"count 257", with([](SnmpBlockFields& s) { s.length = 256; s.count = 257; }), 0},
        {"count above length", with([](SnmpBlockFields& s) { s.length = 2; s.count = 3; }), 0},
        {"agent without terminator", with([](SnmpBlockFields& s) { s.agent.assign(kSnmpAgentAddressChars, 'x'); }), 0},
        {"long agent without terminator", with([](SnmpBlockFields& s) {
             s.version = kMonitorVersionEx;
             s.agent.assign(kSnmpAgentAddressCharsEx, 'x');
         }), 0},
        {"community without terminator", with([](SnmpBlockFields& s) { s.community.assign(kSnmpCommunityChars, 'x'); }), 0},
        // The target sends at most 25 characters; a longer one must not go out as another.
        {"community of 26 characters", with([](SnmpBlockFields& s) { s.community.assign(26, 'x'); }), 0},
        {"community of 127 characters", with([](SnmpBlockFields& s) { s.community.assign(127, 'x'); }), 0},
        {"object id without terminator", with([](SnmpBlockFields& s) { s.objectId.assign(kSnmpObjectIdChars, '1'); }), 0},
    };
    SnmpBlockFields good;
    good.pollInterval = 500;
    good.length = 2;
    good.count = 2;
    good.reference = {1, 2};
    good.mask = {3, 4};
    const Bytes goodBlock = SnmpBlock(good);
    MakeTask(goodBlock);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Bytes block = SnmpBlock(row.fields);
        // The short rows still pass a complete buffer and merely state a smaller size, so it is
        // the stated size that gets them refused.
        const ULONG size = static_cast<ULONG>(row.size ? row.size : block.size());
        EXPECT_EQ(m_task->SetMonitor(size, block.data()), E_FAIL);
        EXPECT_EQ(ReadBlock(), goodBlock);
    }
    // Another type is refused too.
    Bytes other = goodBlock;
    // Asked of the monitor directly. Through the task, the refusal could come from the factory,
    // which rejects this type too.
    WriteU16(other.data(), kOffType, MONITOR_USB);
    EXPECT_FALSE(m_monitor->SetBlock(other.data(), static_cast<ULONG>(other.size())));
    EXPECT_EQ(ReadBlock(), goodBlock);
}

// Captured blocks of both layouts, written as the bytes at their offsets over a zeroed block,
// with the parameters they hold; Read takes them apart and Write gives the same bytes back.
struct HexPatch
{
    size_t offset;
    // Hex digits in pairs, with spaces allowed between pairs but not inside one.
    const char* hex;
};

// Every byte that no patch names stays zero, so the tables list just the fields that carry
// something. For example, {12, "64 00 00 00"} puts 0x64 at offset 12 and zeros at 13 to 15, the
// little-endian form of 100.
Bytes BlockOfPatches(ULONG size, std::initializer_list<HexPatch> patches)
{
    Bytes block(size, 0);
    for (const HexPatch& p : patches)
    {
        size_t at = p.offset;
        for (const char* h = p.hex; *h; ++h)
        {
            if (*h == ' ')
                continue;
            // Takes two digits as one byte; the extra step below and the one in the loop header
            // together move past the pair. The checked at() throws if a patch runs over the end of
            // the block, so a wrong offset in a table cannot write outside it.
            block.at(at++) = static_cast<BYTE>(std::stoul(std::string(h, 2), nullptr, 16));
            ++h;
        }
    }
    return block;
}

// Comparing text instead of byte vectors makes a failed comparison print both blocks as hex, from
// which the differing offset can be counted.
std::string HexOf(const Bytes& bytes)
{
    std::string text;
    char two[4];
    for (BYTE b : bytes)
    {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

// Ties the layouts to fixed bytes instead of to the SnmpBlock helper, so an error made both there
// and in the monitor cannot cancel out. Each block is read into parameters, written back from the
// expected parameters, and finally passed through a task.
TEST(SnmpAgentParams, GoldenBlocksOfBothLayouts)
{
    struct Golden
    {
        const char* what;
        ULONG version;
        Bytes block;
        SnmpAgentParams params;
    };
    std::vector<Golden> goldens;
    {
        // Numbers are little-endian: the first four bytes give 0x00010000, the type at offset 6 is
        // 3, and the options at offset 8 are 0x00080000.
        Golden g{"0x10000: a printer's error state, L 2, K 1", kMonitorVersion,
                 BlockOfPatches(kSnmpAgentBlockSize,
                                {{0, "00 00 01 00 00 00 03 00 00 00 08 00"}, // version, type 3, options 0x80000
                                 {12, "64 00 00 00"},                        // poll interval 100
                                 {16, "31 30 2E 39 2E 30 2E 31"},            // "10.9.0.1"
                                 {56, "A4 A3 A2 A1"},                        // spare word 1
                                 {60, "70 75 62 6C 69 63"},                  // "public"
                                 {196, "14 00 00 00 02 00 00 00 B4 B3 B2 B1"}, // 2 s, 2 retries, spare 2
                                 {208, "31 2E 33 2E 36 2E 31"},              // "1.3.6.1"
                                 {464, "02 00 01 00"},                       // L 2, K 1
                                 {468, "10"},
                                 {724, "FF"}}),
                 {}};
        // A reference into g, so the fields must be filled in before push_back copies g into the
        // list.
        SnmpAgentParams& p = g.params;
        p.pollInterval = 100;
        p.agent = "10.9.0.1";
        p.spare1 = 0xA1A2A3A4;
        p.community = "public";
        // The block counts in tenths of a second: 0x14 is 20, which is 2 s.
        p.timeout = 20;
        p.retries = 2;
        p.spare2 = 0xB1B2B3B4;
        p.objectId = "1.3.6.1";
        // K = 1 in the high word and L = 2 in the low word; in the block these are the bytes 02 00
        // 01 00.
        p.valueSizes = 0x10002;
        p.reference[0] = 0x10;
        p.mask[0] = 0xFF;
        goldens.push_back(g);
    }
    {
        // Here the cycle fields and the poll interval lie in front of the agent, at 44, 48 and 52,
        // and the agent field is 256 bytes long. What follows the agent sits 256 bytes further
        // than in the other layout: spare word 1 moves from 56 to 312, the value sizes from 464 to
        // 720.
        Golden g{"0x10001: cycles and a long agent name", kMonitorVersionEx,
                 BlockOfPatches(kSnmpAgentBlockSizeEx,
                                {{0, "01 00 01 00 00 00 03 00 00 00 04 00"}, // version 0x10001, cycle mode
                                 {44, "03 00 00 00 60 EA 00 00 FA 00 00 00"}, // 3 polls, 60000 ms, 250 ms
                                 {56, "70 72 69 6E 74 65 72 2E 6C 61 6E"},   // "printer.lan"
                                 {312, "01 00 00 00"},
                                 {316, "63"},                                // "c"
                                 {452, "0A 00 00 00 05 00 00 00 02 00 00 00"},
                                 {464, "31 2E 33"},                          // "1.3"
                                 {720, "04 00 04 00"},                       // L 4, K 4
                                 {724, "10 20 30 40"},
                                 {980, "FF 0F F0 01"}}),
                 {}};
        SnmpAgentParams& p = g.params;
        p.pollsPerCycle = 3;
        p.cycleInterval = 60000;
        p.pollInterval = 250;
        p.agent = "printer.lan";
        p.spare1 = 1;
        p.community = "c";
        p.timeout = 10;
        p.retries = 5;
        p.spare2 = 2;
        p.objectId = "1.3";
        p.valueSizes = 0x40004;
        // The temporary Bytes lives until the end of the full expression, so its iterator stays
        // valid while copy_n runs.
        std::copy_n(Bytes{0x10, 0x20, 0x30, 0x40}.begin(), 4, p.reference.begin());
        std::copy_n(Bytes{0xFF, 0x0F, 0xF0, 0x01}.begin(), 4, p.mask.begin());
        goldens.push_back(g);
    }
    for (const Golden& g : goldens)
    {
        SCOPED_TRACE(g.what);
        SnmpAgentParams read;
        ASSERT_TRUE(read.Read(g.block.data(), static_cast<ULONG>(g.block.size())));
        const SnmpAgentParams& e = g.params;
        EXPECT_EQ(read.pollsPerCycle, e.pollsPerCycle);
        EXPECT_EQ(read.cycleInterval, e.cycleInterval);
        EXPECT_EQ(read.pollInterval, e.pollInterval);
        EXPECT_EQ(read.agent, e.agent);
        EXPECT_EQ(read.spare1, e.spare1);
        EXPECT_EQ(read.community, e.community);
        EXPECT_EQ(read.mustBeZero, e.mustBeZero);
        EXPECT_EQ(read.timeout, e.timeout);
        EXPECT_EQ(read.retries, e.retries);
        EXPECT_EQ(read.spare2, e.spare2);
        EXPECT_EQ(read.objectId, e.objectId);
        EXPECT_EQ(read.valueSizes, e.valueSizes);
        EXPECT_EQ(read.reference, e.reference);
        EXPECT_EQ(read.mask, e.mask);

        // Written back into a block with the same header: the same bytes.
        Bytes written(g.block.size(), 0);
        // Type and options are not among the parameters compared above, so the header is taken
        // from the golden block before the whole block is compared.
        std::copy_n(g.block.begin(), kMonitorHeaderSize, written.begin());
        ASSERT_TRUE(e.Write(written.data(), static_cast<ULONG>(written.size()), g.version));
        EXPECT_EQ(HexOf(written), HexOf(g.block));
        // And through the monitor, which keeps what it was given.
        com_ptr<CTask> task;
        // Uses the server's own creation table instead of SnmpFactory, so the block also passes
        // the way from its type number to the monitor.
        ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
        ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(g.block.size()), g.block.data()), S_OK);
        Bytes back(g.block.size());
        ULONG size = static_cast<ULONG>(back.size());
        ASSERT_EQ(task->GetMonitor(size, back.data(), &size), S_OK);
        EXPECT_EQ(HexOf(back), HexOf(g.block));
    }
}

TEST(SnmpAgentParams, ReadRefusesWhatTheBlockCannotHoldAndChangesNothing)
{
    // Writes a valid version and type over the zeros, so that a row is not refused for its header
    // by accident. A version other than 0x10001, such as the unknown 0x10002, gets a buffer of the
    // smaller layout.
    const auto block = [](ULONG version, std::initializer_list<HexPatch> patches) {
        Bytes b = BlockOfPatches(version == kMonitorVersionEx ? kSnmpAgentBlockSizeEx : kSnmpAgentBlockSize,
                                 patches);
        WriteU32(b.data(), kOffVersion, version);
        WriteU16(b.data(), kOffType, MONITOR_SNMPAGENT);
        return b;
    };
    // Overwrites a whole text field with 'x', the last byte included, so that no terminating zero
    // is left inside the field.
    const auto filled = [&](ULONG version, size_t offset, size_t width) {
        Bytes b = block(version, {});
        std::fill_n(b.begin() + offset, width, BYTE{'x'});
        return b;
    };
    const struct
    {
        const char* what;
        Bytes bytes;
        size_t size; // 0: all of it
    } rows[] = {
        {"one byte short of the 0x10000 layout", block(kMonitorVersion, {}), kSnmpAgentBlockSize - 1},
        {"one byte short of the 0x10001 layout", block(kMonitorVersionEx, {}), kSnmpAgentBlockSizeEx - 1},
        {"the header alone", block(kMonitorVersion, {}), kMonitorHeaderSize},
        {"an unknown version", block(0x10002, {}), 0},
        {"agent filling its field", filled(kMonitorVersion, kOffSnmpAgent, kSnmpAgentAddressChars), 0},
        {"long agent filling its field", filled(kMonitorVersionEx, kOffSnmpAgentEx, kSnmpAgentAddressCharsEx), 0},
        {"community filling its field", filled(kMonitorVersion, kOffSnmpCommunity, kSnmpCommunityChars), 0},
        {"object id filling its field (0x10001)",
         filled(kMonitorVersionEx, kSnmpAgentLayoutShift + kOffSnmpObjectId, kSnmpObjectIdChars), 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        SnmpAgentParams params;
        // A marker: had Read begun to store fields before it refused the block, this text would be
        // gone.
        params.agent = "kept";
        EXPECT_FALSE(params.Read(row.bytes.data(), static_cast<ULONG>(row.size ? row.size : row.bytes.size())));
        EXPECT_EQ(params.agent, "kept");
    }
    SnmpAgentParams params;
    EXPECT_FALSE(params.Read(nullptr, kSnmpAgentBlockSize));
    // A text that does not fit its field is not written.
    params.agent.assign(kSnmpAgentAddressChars, 'a');
    Bytes out(kSnmpAgentBlockSize, 0);
    EXPECT_FALSE(params.Write(out.data(), static_cast<ULONG>(out.size()), kMonitorVersion));
    // The 40-character name that was too long for the first layout would fit the 256-byte field of
    // this one, so here it is the size of the buffer that is refused.
    EXPECT_FALSE(params.Write(out.data(), static_cast<ULONG>(out.size()), kMonitorVersionEx))
        << "a buffer shorter than the layout";
    // One character less, 39, leaves room for the terminating zero, and the same parameters and
    // buffer are now accepted.
    params.agent.resize(kSnmpAgentAddressChars - 1);
    EXPECT_TRUE(params.Write(out.data(), static_cast<ULONG>(out.size()), kMonitorVersion));
}

TEST(SnmpAgentMonitorCreation, TheCreationTableMakesTheSnmpAgentMonitor)
{
    com_ptr<CTask> task;
    ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
    const Bytes block = SnmpBlock({});
    ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), S_OK);
    EXPECT_NE(dynamic_cast<CSNMPAgentMonitor*>(task->Monitor()), nullptr);
}

// The block gives tenths of a second, the target takes whole seconds from 1 to 60 and at most 5
// retries. 25 tenths become 2 s; a value it refuses leaves the default in place, 3 s or 0 retries.
// No agent has to answer, as the target is inspected after Open without a poll.
TEST_F(SnmpAgentMonitorTest, TargetTakesTheTimeOutInSecondsAndRefusesWhatItCannotUse)
{
    const struct
    {
        ULONG tenths;
        ULONG retries;
        int timeout;
        int retryCount;
    } rows[] = {
        {5, 0, 3, 0},   // half a second is below the target's 1 s: its default stays
        {10, 5, 1, 5},  // 1 s, the most retries
        {25, 6, 2, 0},  // rounded down; 6 retries are refused
        {600, 1, 60, 1},
        {610, 0, 3, 0}, // 61 s is refused
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.tenths);
        SnmpBlockFields s;
        s.agent = "127.0.0.1";
        s.timeout = row.tenths;
        s.retries = row.retries;
        MakeTask(SnmpBlock(s));
        Open();
        EXPECT_EQ(m_monitor->TargetTimeout(), row.timeout);
        EXPECT_EQ(m_monitor->TargetRetryCount(), row.retryCount);
        EXPECT_EQ(m_monitor->TargetFirstAddress(), "127.0.0.1");
        (void)m_monitor->ClosePoll();
        // The next row replaces the monitor, and TearDown must not close this poll again.
        m_open = false;
    }
}

// The evaluation of the values the agent answers. Each step writes the agent's value, polls
// with the phase given and expects the events.
TEST_F(SnmpAgentMonitorTest, ValuesTheAgentAnswersFireAsTheSetsSay)
{
    KELVO_REQUIRE_NETNS_DIR();
    struct Step
    {
        Bytes value;
        // In the cycle row 1 opens a cycle, 0 is a poll inside it and 2 closes it; the rows
        // without cycles use 0 throughout.
        ULONG phase;
        // "D", the number of values and then their bytes: "D2:0305" stands for the two one-byte
        // values 03 and 05.
        const char* events;
    };
    struct Row
    {
        const char* name;
        SnmpBlockFields fields;
        std::vector<Step> steps;
    };
    // The shared starting point judges four bytes but masks all except the first, which must be
    // 0x10. A row changes this where it needs to.
    const auto with = [](auto change) {
        SnmpBlockFields s;
        s.length = 4;
        s.count = 4;
        s.reference = {0x10, 0, 0, 0};
        s.mask = {0xFF, 0, 0, 0};
        change(s);
        return s;
    };
    // Differs from the reference in three bytes, all of them under a zero mask, so it counts as
    // normal. A comparison that forgot the mask would fire on it.
    const Bytes normal{0x10, 0xFF, 0xFF, 0xFF};
    const Bytes abnormal{0x11, 0, 0, 0};
    const Bytes other{0x12, 0, 0, 0};
    const Bytes reference{0x10, 0, 0, 0};
    // Set B holds the values already reported. With 0x80000 a value in it stays silent, so 11, 11,
    // 12, 12 fires twice. A normal answer empties the set, which is why 11, 10, 11 fires for both
    // 11s; with 0x10000 the normal value that empties it is reported as well.
    const Row rows[] = {
        {"masked bits decide, zero bytes included", with([](SnmpBlockFields&) {}),
         {{normal, 0, ""}, {abnormal, 0, "D1:11000000"}, {abnormal, 0, "D1:11000000"}}},
        {"0x80000: the same abnormal value fires once, another fires again",
         with([](SnmpBlockFields& s) { s.options = kSnmpOptionOncePerSet; }),
         {{abnormal, 0, "D1:11000000"}, {abnormal, 0, ""}, {other, 0, "D1:12000000"}, {other, 0, ""}}},
        {"0x10000: the return to normal fires once",
         with([](SnmpBlockFields& s) { s.options = kSnmpOptionReportReturn; }),
         {{abnormal, 0, "D1:11000000"}, {reference, 0, "D1:10000000"}, {reference, 0, ""}}},
        {"without 0x10000 the return is silent and empties set B",
         with([](SnmpBlockFields& s) { s.options = kSnmpOptionOncePerSet; }),
         {{abnormal, 0, "D1:11000000"}, {reference, 0, ""}, {abnormal, 0, "D1:11000000"}}},
        {"cycle mode fires at the last poll with the distinct values in order", with([](SnmpBlockFields& s) {
             // The cycle collects 05, 03 and 05 and fires once at its last poll. The repeated 05
             // counts once and the values come out sorted, hence "D2:0305". The second cycle sees
             // nothing but the normal 00 and stays silent.
             s.version = kMonitorVersionEx;
             s.options = kSnmpOptionCycle;
             s.pollsPerCycle = 3;
             s.cycleInterval = 1000;
             s.length = 1;
             s.count = 1;
             s.reference = {0};
             s.mask = {0xFF};
         }),
         {{{0x05}, 1, ""}, {{0x03}, 0, ""}, {{0x05}, 2, "D2:0305"}, {{0x00}, 1, ""}, {{0x00}, 2, ""}}},
        {"K below L: the tail never counts as different", with([](SnmpBlockFields& s) {
             // The reference and mask bytes behind K = 2 are dropped, so FF EE in the tail is
             // normal despite the 0x30, 0x40 given here. The second step fires because byte 1 is
             // 0x21 instead of 0x20.
             s.count = 2;
             s.reference = {0x10, 0x20, 0x30, 0x40};
             s.mask = {0xFF, 0xFF, 0xFF, 0xFF};
         }),
         {{{0x10, 0x20, 0xFF, 0xEE}, 0, ""}, {{0x10, 0x21, 0, 0}, 0, "D1:10210000"}}},
        {"a value that starts with 00 is read whole", with([](SnmpBlockFields& s) {
             // The value is binary. Handling it as a zero-terminated string would end it at the
             // first byte, and the 0x11 behind it would be missed.
             s.length = 2;
             s.count = 2;
             s.reference = {0, 0};
             s.mask = {0xFF, 0xFF};
         }),
         {{{0x00, 0x00}, 0, ""}, {{0x00, 0x11}, 0, "D1:0011"}}},
        {"a value of another length is ignored", with([](SnmpBlockFields&) {}),
         {{{0x11, 0}, 0, ""}, {{0x11, 0, 0, 0, 0}, 0, ""}, {abnormal, 0, "D1:11000000"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A new task for each row starts with an empty set of reported values, so no row depends
        // on the one before it.
        MakeTask(SnmpBlock(row.fields));
        Open();
        for (size_t i = 0; i < row.steps.size(); ++i)
        {
            SCOPED_TRACE(i);
            WriteValue(1, row.steps[i].value);
            EXPECT_EQ(PollOnce(row.steps[i].phase), row.steps[i].events);
        }
        (void)m_monitor->ClosePoll();
        m_open = false;
    }
}

TEST_F(SnmpAgentMonitorTest, AnswersOfAnotherTypeCountOnlyForLengthZero)
{
    KELVO_REQUIRE_NETNS_DIR();
    WriteTyped(2, "integer", "17");
    SnmpBlockFields s;
    s.objectId = ValueOid(2);
    s.length = 1;
    s.options = kSnmpOptionReportAnswer;
    MakeTask(SnmpBlock(s), TF_NOSAVE | TF_NOTIFYERROR);
    Open();
    // An INTEGER has no octets for L = 1: nothing is judged, and the task hears that the agent
    // answers something it cannot judge.
    EXPECT_EQ(PollOnce(), "S30400");
    // L = 0 takes it: the agent answers, nothing is ever abnormal.
    s.length = 0;
    s.count = 0;
    const Bytes block = SnmpBlock(s);
    // The block is replaced while the poll stays open; the next poll already works with the new
    // length.
    ASSERT_EQ(m_task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), S_OK);
    EXPECT_EQ(PollOnce(), "S30000");
    s.objectId = ValueOid(99); // no such object: error status 2
    const Bytes missing = SnmpBlock(s);
    ASSERT_EQ(m_task->SetMonitor(static_cast<ULONG>(missing.size()), missing.data()), S_OK);
    EXPECT_EQ(PollOnce(), "S30302");
    ASSERT_EQ(m_task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), S_OK);
    EXPECT_EQ(PollOnce(), "S30000");
    // With 0x20000 an answer is reported when it follows a failure, not at each poll, so a second
    // good answer is silent.
    EXPECT_EQ(PollOnce(), "");
}

// What each poll saw, as the read-only properties 5 to 9 give it, beside the status the task
// hears with TF_NOTIFYERROR. An answer of another length or type is never judged (no data, no
// event) but is reported once, as a failure of the series, and named by the outcome.
TEST_F(SnmpAgentMonitorTest, EveryOutcomeIsKeptAndAnUnusableAnswerIsReported)
{
    KELVO_REQUIRE_NETNS_DIR();
    const auto property = [&](ULONG index) {
        // A value no property is expected to hold, so a call that returned S_OK without storing
        // anything would fail the comparison.
        ULONG value = 0xDEADBEEF;
        EXPECT_EQ(m_task->GetMonitorProperty(index, &value), S_OK) << index;
        return value;
    };
    SnmpBlockFields s;
    s.agent = "10.9.0.4";
    s.length = 2;
    s.count = 2;
    s.reference = {0, 0};
    s.mask = {0xFF, 0xFF};
    s.options = kSnmpOptionReportAnswer;
    MakeTask(SnmpBlock(s), TF_NOSAVE | TF_NOTIFYERROR);
    EXPECT_EQ(property(kMonitorPropOutcome), kOutcomeNone);
    EXPECT_EQ(property(kMonitorPropOutcomeSince), 0u);
    EXPECT_EQ(property(kMonitorPropLastAnswerTime), 0u);
    ULONG unused = 0;
    EXPECT_EQ(m_task->SetMonitorProperty(kMonitorPropOutcome, kOutcomeAnswered), E_FAIL) << "read-only";
    // One past the last index: the property range ends there.
    EXPECT_EQ(m_task->GetMonitorProperty(kMonitorPropLastFired + 1, &unused), E_FAIL);
    Open();

    struct Step
    {
        const char* name;
        const char* type; // snmpd type of value 1; null: the agent's address is down
        const char* value;
        const char* events;
        ULONG outcome;
        ULONG detail;
        ULONG count;
        Bytes data; // the data buffer after the poll
    };
    // The count runs while outcome and detail stay the same: a second single octet makes it 2,
    // three octets start again at 1 because the detail changes. The task hears S30400 for the
    // first failure alone; the other length, the other type and the silence belong to the same
    // series. The next usable answer ends it with S30000.
    const Step steps[] = {
        {"two octets", "octet", "00 00", "", kOutcomeAnswered, 2, 1, {0, 0}},
        {"the same again", "octet", "00 00", "", kOutcomeAnswered, 2, 2, {0, 0}},
        {"one octet", "octet", "01", "S30400", kOutcomeOtherLength, 1, 1, {0, 0}},
        {"one octet again", "octet", "01", "", kOutcomeOtherLength, 1, 2, {0, 0}},
        {"three octets", "octet", "01 02 03", "", kOutcomeOtherLength, 3, 1, {0, 0}},
        {"an INTEGER", "integer", "5", "", kOutcomeOtherType, 2, 1, {0, 0}},
        {"silent", nullptr, nullptr, "", kOutcomeNoAnswer, 0, 1, {0, 0}},
        {"back with an abnormal value", "octet", "00 01", "S30000 D1", kOutcomeAnswered, 2, 1, {0, 1}},
    };
    ULONG lastSince = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        if (step.type)
        {
            if (std::find(m_down.begin(), m_down.end(), 4) != m_down.end())
                Switch(4, true);
            WriteTyped(1, step.type, step.value);
        }
        else
        {
            Switch(4, false);
        }
        (void)m_monitor->Poll(kPollPhaseMiddle);
        // Formats kind and value without the bytes that PollOnce would add; the bytes are checked
        // through GetData below.
        std::string events;
        for (const RecordingAction::Event& e : m_action->Take())
        {
            // The longest entry is a space, the kind, eight hex digits and the terminating zero,
            // 11 characters in all.
            char one[16];
            std::snprintf(one, sizeof(one), "%s%c%lX", events.empty() ? "" : " ", e.kind, e.value);
            events += one;
        }
        EXPECT_EQ(events, step.events);
        EXPECT_EQ(property(kMonitorPropOutcome), step.outcome);
        EXPECT_EQ(property(kMonitorPropOutcomeDetail), step.detail);
        EXPECT_EQ(property(kMonitorPropOutcomeCount), step.count);
        const ULONG since = property(kMonitorPropOutcomeSince);
        // A later step may keep the start time of its outcome or set a newer one, but the time
        // must not go backwards.
        EXPECT_GE(since, lastSince);
        EXPECT_GT(since, 1700000000u) << "seconds since 1970";
        lastSince = since;
        // Deliberately larger than the two-byte value: GetData has to set the real size, to which
        // the buffer is then cut.
        ULONG size = 8;
        Bytes data(size);
        ASSERT_EQ(m_task->GetData(size, data.data(), &size), S_OK);
        data.resize(size);
        EXPECT_EQ(data, step.data) << "only a value of the task's length is taken";
    }
    // The last step was answered, so the time of the last answer cannot lie before the start of
    // that outcome.
    EXPECT_GE(property(kMonitorPropLastAnswerTime), lastSince);
}

// An agent that cannot be reached by its name is named so, whatever the name is.
TEST_F(SnmpAgentMonitorTest, AnAgentNameThatDoesNotResolveIsNamedSo)
{
    KELVO_REQUIRE_NETNS_DIR();
    // The second looks like an address, but 300 does not fit into one octet, so it is no valid
    // address and cannot be resolved as a name either.
    for (const char* agent : {"kelvo-no-such-printer", "10.9.5.300"})
    {
        SCOPED_TRACE(agent);
        SnmpBlockFields s;
        s.agent = agent;
        MakeTask(SnmpBlock(s), TF_NOSAVE | TF_NOTIFYERROR);
        Open();
        (void)m_monitor->Poll(kPollPhaseMiddle);
        ULONG outcome = 0;
        EXPECT_EQ(m_task->GetMonitorProperty(kMonitorPropOutcome, &outcome), S_OK);
        EXPECT_EQ(outcome, kOutcomeUnresolved);
        (void)m_monitor->ClosePoll();
        m_open = false;
    }
}

TEST_F(SnmpAgentMonitorTest, LostAndRegainedContactAreReported)
{
    KELVO_REQUIRE_NETNS_DIR();
    // A normal value, so that no fired value mixes with the status events this test compares.
    WriteValue(1, {0x00});
    struct Row
    {
        const char* name;
        ULONG flags;
        ULONG options;
        // Polls: up, down, down, up, up.
        const char* events[5];
    };
    // The rows differ in flags and options while the agent behaves the same way in all of them. In
    // the last row the missing TF_NOTIFYERROR also silences the report of the returning answer,
    // although 0x20000 is set.
    const Row rows[] = {
        {"first failure of a series, no report of the answer", TF_NOSAVE | TF_NOTIFYERROR, 0,
         {"", "S30306", "", "", ""}},
        {"0x20000 reports the answer again", TF_NOSAVE | TF_NOTIFYERROR, kSnmpOptionReportAnswer,
         {"", "S30306", "", "S30000", ""}},
        {"0x100000 reports every failure", TF_NOSAVE | TF_NOTIFYERROR, kSnmpOptionReportAnswer | kSnmpOptionEveryFailure,
         {"", "S30306", "S30306", "S30000", ""}},
        {"0x100000 needs TF_NOTIFYERROR", TF_NOSAVE, kSnmpOptionReportAnswer | kSnmpOptionEveryFailure,
         {"", "", "", "", ""}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SnmpBlockFields s;
        s.agent = "10.9.0.4";
        s.options = row.options;
        MakeTask(SnmpBlock(s), row.flags);
        Open();
        EXPECT_EQ(PollOnce(), row.events[0]);
        Switch(4, false);
        EXPECT_EQ(PollOnce(), row.events[1]);
        EXPECT_EQ(PollOnce(), row.events[2]);
        Switch(4, true);
        EXPECT_EQ(PollOnce(), row.events[3]);
        EXPECT_EQ(PollOnce(), row.events[4]);
        (void)m_monitor->ClosePoll();
        m_open = false;
    }
}

TEST_F(SnmpAgentMonitorTest, WithoutAnAnswerNothingFiresAndTheSetsStay)
{
    KELVO_REQUIRE_NETNS_DIR();
    SnmpBlockFields s;
    s.agent = "10.9.0.4";
    s.options = kSnmpOptionReportReturn;
    MakeTask(SnmpBlock(s));
    Open();
    WriteValue(1, {0x07});
    EXPECT_EQ(PollOnce(), "D1:07");
    Switch(4, false);
    EXPECT_EQ(PollOnce(), "");
    // The return to normal is reported just when set B holds something. Had the silent poll
    // emptied the set, the 00 below would bring no event.
    EXPECT_EQ(m_monitor->ReportedCount(), 1u);
    Switch(4, true);
    WriteValue(1, {0x00});
    EXPECT_EQ(PollOnce(), "D1:00") << "set B outlived the silence";
}

TEST_F(SnmpAgentMonitorTest, ReportedSetOutlivesARestartOfThePoll)
{
    KELVO_REQUIRE_NETNS_DIR();
    SnmpBlockFields s;
    s.options = kSnmpOptionOncePerSet;
    MakeTask(SnmpBlock(s));
    WriteValue(1, {0x09});
    Open();
    EXPECT_EQ(PollOnce(), "D1:09");
    ASSERT_TRUE(m_monitor->ClosePoll());
    Open();
    EXPECT_EQ(PollOnce(), "") << "the value reported before the restart stays reported";
    // A new value must still fire; without this step the silence above could also come from a
    // monitor that had stopped judging.
    WriteValue(1, {0x0A});
    EXPECT_EQ(PollOnce(), "D1:0A");
}

TEST_F(SnmpAgentMonitorTest, NamedAgentThatMovesIsReaddressedWithoutReport)
{
    KELVO_REQUIRE_NETNS_DIR();
    WriteValue(1, {0x00});
    // Must come before Open, which already looks the name up: the target has the address before
    // the first poll.
    MoveHost("10.9.0.3");
    SnmpBlockFields s;
    s.agent = "kelvo-printer";
    // Every failure and every regained contact would be reported, so the empty result after the
    // move proves that the monitor did not count it as a loss.
    s.options = kSnmpOptionReportAnswer | kSnmpOptionEveryFailure;
    MakeTask(SnmpBlock(s), TF_NOSAVE | TF_NOTIFYERROR);
    Open();
    EXPECT_EQ(m_monitor->TargetFirstAddress(), "10.9.0.3");
    EXPECT_EQ(PollOnce(), "");

    // The printer moved: the old address is silent, the name leads to the new one.
    MoveHost("10.9.0.2");
    Switch(3, false);
    EXPECT_EQ(PollOnce(), "") << "re-addressed, not lost";
    EXPECT_EQ(m_monitor->TargetFirstAddress(), "10.9.0.2");
    WriteValue(1, {0x01});
    EXPECT_EQ(PollOnce(), "D1:01") << "the next poll asks the new address";

    // Silent where the name still leads: the agent is lost.
    Switch(2, false);
    EXPECT_EQ(PollOnce(), "S30306");
    EXPECT_EQ(PollOnce(), "S30306");
    EXPECT_EQ(m_monitor->TargetFirstAddress(), "10.9.0.2");
    Switch(2, true);
    // Bringing the address back is enough, because the target still points to it; the agent's
    // value is unchanged since the last write.
    EXPECT_EQ(PollOnce(), "S30000 D1:01") << "contact first, then the value that is still abnormal";
}

// A name that leads to another silent address at every look-up (a rotating pool whose
// printers are all gone): once the name leads back to an address that was silent already, no
// address of the name answers, and the loss is reported.
TEST_F(SnmpAgentMonitorTest, NamedAgentRotatingOverSilentAddressesIsReportedLost)
{
    KELVO_REQUIRE_NETNS_DIR();
    WriteValue(1, {0x00});
    MoveHost("10.9.0.3");
    SnmpBlockFields s;
    s.agent = "kelvo-printer";
    s.options = kSnmpOptionReportAnswer;
    MakeTask(SnmpBlock(s), TF_NOSAVE | TF_NOTIFYERROR);
    Open();
    EXPECT_EQ(PollOnce(), "");
    Switch(3, false);
    Switch(2, false);
    // Each look-up after a silent poll finds the other address.
    std::string events;
    const char* rotation[] = {"10.9.0.2", "10.9.0.3", "10.9.0.2", "10.9.0.3"};
    for (const char* next : rotation)
    {
        // The hosts file is changed before the poll, because the look-up happens inside the poll,
        // after the old address stayed silent.
        MoveHost(next);
        const std::string polled = PollOnce();
        // Joins the non-empty results with a space, so that a second report in a later round would
        // show up in the comparison below.
        events += (events.empty() || polled.empty() ? "" : " ") + polled;
        EXPECT_EQ(m_monitor->TargetFirstAddress(), next);
    }
    EXPECT_EQ(events, "S30306") << "the loss is reported once, when the name came back to a silent address";
    Switch(3, true);
    MoveHost("10.9.0.3");
    EXPECT_EQ(PollOnce(), "S30000");
}

TEST_F(SnmpAgentMonitorTest, NewBlockAppliesAtTheNextPoll)
{
    KELVO_REQUIRE_NETNS_DIR();
    WriteValue(1, {0x00});
    WriteValue(3, {0x00, 0x01});
    SnmpBlockFields s;
    MakeTask(SnmpBlock(s));
    Open();
    EXPECT_EQ(PollOnce(), "");
    // Agent, object, length and mask all change at once while the poll is open. Had one of them
    // been kept from the old block, the event or the address checked below would differ.
    s.agent = "10.9.0.2";
    s.objectId = ValueOid(3);
    s.length = 2;
    s.count = 2;
    s.reference = {0, 0};
    // Byte 0 is masked out, so the value 00 01 fires because of its second byte.
    s.mask = {0, 0xFF};
    const Bytes block = SnmpBlock(s);
    ASSERT_EQ(m_task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), S_OK);
    EXPECT_EQ(PollOnce(), "D1:0001");
    EXPECT_EQ(m_monitor->TargetFirstAddress(), "10.9.0.2");
}

TEST_F(SnmpAgentMonitorTest, RunningMonitorPollsAndFiresOnItsThread)
{
    KELVO_REQUIRE_NETNS_DIR();
    // Normal at the start, so nothing fires until the test writes the abnormal value below.
    WriteValue(5, {0x00, 0x00});
    SnmpBlockFields s;
    s.agent = "10.9.0.2";
    s.objectId = ValueOid(5);
    s.length = 2;
    s.count = 2;
    s.reference = {0, 0};
    s.mask = {0xFF, 0xFF};
    // The thread may poll several times before Stop takes effect. Without this option each of
    // those polls would fire again and the count of one event would depend on timing.
    s.options = kSnmpOptionOncePerSet;
    MakeTask(SnmpBlock(s));
    ASSERT_EQ(m_task->Start(), S_OK);
    WriteValue(5, {0x00, 0x08});
    ASSERT_TRUE(m_action->WaitForEvents(1));
    // The events are taken after the task was stopped, so a repeated event would be part of the
    // count.
    ASSERT_EQ(m_task->Stop(), S_OK);
    const std::vector<RecordingAction::Event> events = m_action->Take();
    ASSERT_EQ(events.size(), 1u) << Describe(events);
    EXPECT_EQ(Describe(events), "D1:0008");
    // Proves that the event came from the monitor's own thread; in the tests that call Poll
    // themselves it would be this one.
    EXPECT_NE(events[0].thread, ::GetCurrentThreadId());
}
} // namespace
