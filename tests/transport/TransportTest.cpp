// The transports and the manager where no network is needed: the IPX address texts and the
// IPX transport on a system without IPX, the attempts of a wait, the transport list, the
// result texts, and the requests that end before anything is sent.
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/IPXAddress.h"
#include "snmp/OID.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/SnmpResult.h"
#include "snmp/Target.h"
#include "snmp/SnmpTestSupport.h"
#include "transport/AttemptWait.h"
#include "transport/CommIterator.h"
#include "transport/IPInterface.h"
#include "transport/IPXInterface.h"

using namespace Kelvo::Snmp;
using KelvoTest::TraceCapture;

namespace
{
// GoogleTest runs this set-up once before the first test and the tear-down once after the last, so
// all tests share one start of the socket library. If the start fails, the assertion is fatal and
// the tests are not run.
class SocketLibrary : public ::testing::Environment
{
  public:
    void SetUp() override { ASSERT_EQ(SNMPStartup(), 0); }
    void TearDown() override { SNMPCleanup(); }
};
// Initialising a namespace-scope variable registers the environment before RUN_ALL_TESTS can
// start. GoogleTest owns the object from then on and deletes it, so nothing here may.
const auto* const s_sockets = ::testing::AddGlobalTestEnvironment(new SocketLibrary);

std::string hex(const std::uint8_t* p, std::size_t n)
{
    return KelvoTest::toHex(p, n);
}

// Looks for the text anywhere inside a captured line and stops at the first hit, so a caller may
// pass just a fragment of the message.
bool traced(const TraceCapture& trace, const char* text)
{
    for (const std::string& l : trace.lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}
} // namespace

TEST(IpxAddressText, TextToNetworkAndNode)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* network;
        const char* node;
    };
    // The first 8 digits give the 4 network octets and the other 12 the 6 node octets, two digits
    // to an octet: "0000abcd0000000080c8" becomes 00 00 AB CD and 00 00 00 00 80 C8. Both letter
    // cases are accepted, and any length other than 20 is refused.
    const Case cases[] = {
        {"00000001000000000002", true, "00 00 00 01", "00 00 00 00 00 02"},
        {"0000abcd0000000080c8", true, "00 00 AB CD", "00 00 00 00 80 C8"},
        {"FFFFFFFF0123456789AB", true, "FF FF FF FF", "01 23 45 67 89 AB"},
        {"0000000100000000000", false, "", ""},   // 19 digits
        {"000000010000000000020", false, "", ""}, // 21 digits
        {"0000000G000000000002", false, "", ""},  // not a hex digit
        {"", false, "", ""},
        {nullptr, false, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        Net::IpxEndpoint e;
        // A recognisable value set before the parse, so that the last check of the loop can tell
        // whether the parser wrote to the field.
        e.socket = 0x1234;
        // For a refused text only the return value counts; what the endpoint then holds is not
        // checked.
        ASSERT_EQ(IPXInterface::addressFromText(c.text, e), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(hex(e.network, 4), c.network);
        EXPECT_EQ(hex(e.node, 6), c.node);
        EXPECT_EQ(e.socket, 0x1234); // the socket number is the caller's
    }
}

TEST(IpxAddressText, SenderToTwentyUpperCaseDigits)
{
    Net::IpxEndpoint e;
    const std::uint8_t network[4] = {0, 0, 0xAB, 0xCD};
    const std::uint8_t node[6] = {0, 0, 0, 0, 0x80, 0xC8};
    std::memcpy(e.network, network, 4);
    std::memcpy(e.node, node, 6);
    char text[IPXInterface::kAddressTextSize];
    // With the buffer full of 'x', the comparison can only succeed if addressToText writes the
    // terminating NUL itself, directly after the twentieth digit.
    std::memset(text, 'x', sizeof text);
    IPXInterface::addressToText(e, text);
    EXPECT_STREQ(text, "0000ABCD0000000080C8");
    // The text is a valid IPXAddress, and reads back to the same numbers.
    EXPECT_EQ(IPXAddress::isValidAddress(text, IPXAddress::kWholeAddress), 0);
    Net::IpxEndpoint back;
    ASSERT_TRUE(IPXInterface::addressFromText(text, back));
    EXPECT_EQ(hex(back.network, 4), hex(e.network, 4));
    EXPECT_EQ(hex(back.node, 6), hex(e.node, 6));
}

#if defined(_WIN32)
TEST(IpxAddressText, PlatformAddressLayout)
{
    // SOCKADDR_IPX: family 6, network, node, socket number in network byte order.
    Net::IpxEndpoint e;
    ASSERT_TRUE(IPXInterface::addressFromText("00000001000000000002", e));
    // The text carries no socket number and the parser leaves the field alone, so it has to be set
    // before the endpoint is converted.
    e.socket = IPXInterface::kSnmpSocket;
    Net::SockAddr a;
    ASSERT_TRUE(Net::makeIpxAddress(e, a));
    // 2 octets of family, 4 of network, 6 of node and 2 of socket number make 14.
    EXPECT_EQ(a.length, 14);
    EXPECT_EQ(hex(a.bytes, 14), "06 00 00 00 00 01 00 00 00 00 00 02 90 0F");
}
#endif

TEST(IpxTransport, WithoutIpxInitializeFailsAndNothingIsUsable)
{
    IPXInterface ipx;
    // The expectations below hold only where the protocol is absent, so a successful start skips
    // the test instead of failing it.
    const int rc = ipx.initialize();
    if (rc == 0)
        GTEST_SKIP() << "this system has an IPX protocol";
    EXPECT_EQ(rc, Result::IpxCreateSocketError);
    // The probe needs initialize first, and reports that it cannot send.
    EXPECT_EQ(ipx.statCheck(), 0);
    // Address, data and buffer are usable ones, so the code expected from the three calls comes
    // from the failed initialize and not from a bad argument.
    char buffer[16];
    std::uint32_t length = sizeof buffer;
    EXPECT_EQ(ipx.transmit("00000001000000000002", "x", 1), Result::IpxInitializationError);
    EXPECT_EQ(ipx.broadcast("x", 1), Result::IpxInitializationError);
    EXPECT_EQ(ipx.receive(buffer, &length, nullptr), Result::IpxInitializationError);
    // The protocol type and the broadcast status are fixed properties of the transport and can be
    // read although initialize failed.
    EXPECT_EQ(ipx.getProtocolType(), 3u);
    EXPECT_EQ(ipx.getBroadcastStatus(), EnumDetectionStatType::IPXBroadcast);
}

TEST(IpxTransport, ManagerSkipsTheTransportThatCannotStart)
{
    // A separate object finds out whether IPX can start, so the manager under test is not touched
    // by the probe.
    IPXInterface probe;
    if (probe.initialize() == 0)
        GTEST_SKIP() << "this system has an IPX protocol";
    // A target with an IPX address only: the IP transport has no address to send to and the
    // IPX transport cannot start, so nothing is sent and the exchange fails.
    TraceCapture trace;
    SNMPManager manager;
    ReqRespPDU pdu;
    ASSERT_EQ(pdu.addVarBind(VarBind(OID("1.3.6.1.2.1.1.5.0"))), 0);
    Target target;
    ASSERT_EQ(target.setIPXAddress(IPXAddress("00000001000000000002")), 0);
    EXPECT_EQ(manager.get(pdu, target), Result::GetError);
    // SNMP error statuses and indexes are not negative, so -1 in both shows that no agent's answer
    // was stored in the PDU.
    EXPECT_EQ(pdu.getErrorStatus(), -1);
    EXPECT_EQ(pdu.getErrorIndex(), -1);
    // Both texts must match the wording of the library's trace: a text that is never traced passes
    // this check whatever the manager did.
    EXPECT_FALSE(traced(trace, "Trying with"));
    EXPECT_FALSE(traced(trace, "sending on family"));
}

// A clock that moves only when a fake select says how long it waited.
struct FakeClock
{
    using duration = std::chrono::milliseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<FakeClock>;
    static constexpr bool is_steady = true;
    // One time for the whole program, kept from test to test. A test that depends on the time must
    // set it first, as the deadline test does.
    static inline time_point s_now{};
    static time_point now() noexcept { return s_now; }
};

TEST(AttemptWait, EveryWakeUpWithoutAReadySocketUsesAnAttempt)
{
    using Net::WaitStep;
    struct Case
    {
        const char* what;
        std::vector<WaitStep> steps; // what select gives, in order
        std::uint32_t attempts;
        WaitStep result;
        std::uint32_t used;
    };
    // In the first row two attempts use up two of the three steps and the third is never asked
    // for. In the row with three attempts the second step is Ready, so the wait ends with 2 used
    // and one left over.
    const Case cases[] = {
        {"exceptional conditions alone, again and again", {WaitStep::ExceptionOnly, WaitStep::ExceptionOnly,
                                                           WaitStep::ExceptionOnly}, 2, WaitStep::ExceptionOnly, 2},
        {"time-out, then an error: the last failure counts", {WaitStep::TimedOut, WaitStep::Error}, 2,
         WaitStep::Error, 2},
        {"ready on the second attempt", {WaitStep::ExceptionOnly, WaitStep::Ready}, 3, WaitStep::Ready, 2},
        {"ready at once", {WaitStep::Ready}, 1, WaitStep::Ready, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::size_t calls = 0;
        std::vector<long> waits;
        // Three seconds per attempt and no deadline, so each wait handed to the fake select must
        // be the full 3000 ms. The fake clock can stand still here.
        const AttemptOutcome o = runAttempts<FakeClock>(c.attempts, 3, std::nullopt, [&](long ms) {
            waits.push_back(ms);
            Net::WaitResult r;
            // Past the end of the list the last step is repeated, so extra calls stay within the
            // vector and show up in the count instead.
            r.step = c.steps[calls < c.steps.size() ? calls : c.steps.size() - 1];
            // A loop that does not count its attempts is ended here rather than left to spin.
            if (++calls > 20)
            {
                ADD_FAILURE() << "the wait goes on without counting its attempts";
                r.step = WaitStep::Ready;
            }
            return r;
        });
        EXPECT_EQ(o.last.step, c.result);
        EXPECT_EQ(o.attemptsUsed, c.used);
        // One select call per attempt used, the one that ends in Ready included.
        EXPECT_EQ(calls, c.used);
        for (long w : waits)
            EXPECT_EQ(w, 3000);
    }
}

TEST(AttemptWait, DeadlineCutsTheAttemptsShort)
{
    // The clock is shared by the tests, so it is put back to zero to make the result independent
    // of their order.
    FakeClock::s_now = FakeClock::time_point{};
    const auto deadline = FakeClock::now() + std::chrono::milliseconds(1500);
    std::vector<long> waits;
    const AttemptOutcome o = runAttempts<FakeClock>(5, 1, deadline, [&](long ms) {
        waits.push_back(ms);
        // The fake select moves the clock by the whole time it was asked to wait, which is how
        // runAttempts sees the deadline come nearer.
        FakeClock::s_now += std::chrono::milliseconds(ms);
        return Net::WaitResult{};
    });
    EXPECT_EQ(o.last.step, Net::WaitStep::TimedOut);
    // The first wait is a full second. Then 500 ms remain of the 1500, and the second wait is that
    // plus one, 501 ms. The clock stands at 1501, past the deadline, so the other three of the
    // five attempts are not made.
    EXPECT_EQ(waits, (std::vector<long>{1000, 501}));
}

TEST(CommIterator, IpFirstThenIpxAndCreatedOnce)
{
    CommIterator list;
    // Before createInterfaces the list is empty, and the walk answers null.
    EXPECT_EQ(list.getFirstInterface(), nullptr);
    list.createInterfaces();
    CommInterface* first = list.getFirstInterface();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getProtocolType(), 2u);
    EXPECT_EQ(first->getBroadcastStatus(), EnumDetectionStatType::IPBroadcast);
    EXPECT_EQ(first->getTimeout(), 3u);
    EXPECT_EQ(first->getRetryCount(), 1u);
    // The list itself keeps the position of the walk: getFirstInterface starts it again,
    // getNextInterface moves on and gives null after the last entry.
    CommInterface* second = list.getNextInterface();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getProtocolType(), 3u);
    EXPECT_EQ(list.getNextInterface(), nullptr);
    // A second call must keep the existing transports, which the comparison of the pointers shows.
    list.createInterfaces();
    EXPECT_EQ(list.getFirstInterface(), first);
    // After this the walk gives null again, and the test does not touch first and second any more.
    list.deleteInterfaces();
    EXPECT_EQ(list.getFirstInterface(), nullptr);
}

TEST(SNMPManager, ResultTextsByAbsoluteValueWithinTheTable)
{
    struct Case
    {
        int code;
        const char* text;
    };
    // The sign of a code is ignored, so -53 and 53 give the same text. The last entry is 124.
    // INT_MIN needs care because its absolute value does not fit in an int. The tab after the text
    // of -88 belongs to the text and is compared too.
    const Case cases[] = {
        {0, "SNMP : SUCCESS"},
        {-53, "SNMP : GET ERROR"},
        {53, "SNMP : GET ERROR"},
        {-60, "IPX : CREATE SOCKET ERROR"},
        {-88, "DLC : INITIALIZATION ERROR\t"},
        {-124, "SNMP : DLC_RX_STATUSCHANGE_ERROR"},
        {124, "SNMP : DLC_RX_STATUSCHANGE_ERROR"},
        {125, ""},
        {-125, ""},
        {INT_MIN, ""},
        {INT_MAX, ""},
    };
    for (const Case& c : cases)
    {
        const char* text = SNMPManager::errorToString(c.code);
        // Codes outside the table must also give a text and not a null pointer, so a caller can
        // print the result unchecked.
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST(SNMPManager, RequestsThatEndBeforeAnythingIsSent)
{
    TraceCapture trace;
    SNMPManager manager;
    // No binding: the PDU's own code.
    ReqRespPDU empty;
    // The target has a valid address, so the refusal can only come from the PDU without bindings.
    Target somewhere;
    ASSERT_EQ(somewhere.setIPAddress(IPAddress("127.0.0.1")), 0);
    EXPECT_EQ(manager.get(empty, somewhere), Result::InvalidPdu);
    // A target without any address.
    ReqRespPDU pdu;
    // Now the PDU is in order and the target is not, so InvalidTarget must come from the missing
    // address, for each of the three request kinds.
    ASSERT_EQ(pdu.addVarBind(VarBind(OID("1.3.6.1.2.1.1.5.0"))), 0);
    Target nowhere;
    EXPECT_EQ(manager.get(pdu, nowhere), Result::InvalidTarget);
    EXPECT_EQ(manager.getNext(pdu, nowhere), Result::InvalidTarget);
    EXPECT_EQ(manager.set(pdu, nowhere), Result::InvalidTarget);
    // The checks of PDU and target come before the transports are started, so not even the IP
    // transport's initialize may be traced.
    EXPECT_FALSE(traced(trace, "IPInterface::initialize() ->"));
    // Shows that the capture works; otherwise the missing line above would prove nothing.
    EXPECT_TRUE(traced(trace, "SNMPManager Constructor Called\n"));
}

TEST(SocketLayer, SenderAddressesCompareByFamilyOctetsAndScope)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    };
    // The addresses are compared as numbers and not as text, so the short and the long spelling of
    // fe80::b1%3 are the same host. A text that is not a numeric address matches nothing, not even
    // itself.
    const Case cases[] = {
        {"10.9.0.3", "10.9.0.3", true},
        {"10.9.0.3", "10.9.0.4", false},
        {"fe80::b1%3", "FE80:0:0:0:0:0:0:B1%3", true},
        {"fe80::b1%3", "fe80::b1%4", false}, // the same address on another link
        {"fe80::b1", "fe80::b1%3", false},
        {"10.9.0.3", "::ffff:10.9.0.3", false}, // another family
        {"fe80::b1%eth0", "fe80::b1%eth0", false}, // scopes are numbers here
        {"agent", "agent", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Net::sameHost(c.a, c.b), c.same) << c.a << " / " << c.b;
    // A null text is answered with false.
    EXPECT_FALSE(Net::sameHost(nullptr, "10.9.0.3"));
}

TEST(SocketLayer, LinkLocalTextCarriesTheScopeNumber)
{
    // getnameinfo on Linux writes the interface's name (fe80::1%lo); the library's texts
    // always carry the number, as the link-local table and the sender check read it.
    const Net::Resolution r = Net::resolveDatagram("fe80::1%1", nullptr, true);
    ASSERT_EQ(r.rc, 0);
    // Must end the test when the list is empty, since front() on an empty vector is undefined.
    ASSERT_FALSE(r.results.empty());
    EXPECT_EQ(Net::scopeId(r.results.front().address), 1u);
    char text[128];
    // Turns the resolved address back into text, so the scope number goes through both directions:
    // read from %1 and written as %1.
    ASSERT_EQ(Net::numericHost(r.results.front().address, text, sizeof text), 0);
    EXPECT_STREQ(text, "fe80::1%1");
}
