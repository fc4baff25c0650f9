// The transports and the manager on a real network stack: inside namespaces of the test's own
// (run-netns.sh), with scripted agents on local addresses and net-snmp's snmpd as the real
// agent. Every test skips itself outside those namespaces.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "snmp/IPAddress.h"
#include "snmp/IPv6Address.h"
#include "snmp/Integer.h"
#include "snmp/Null.h"
#include "snmp/OID.h"
#include "snmp/OctetString.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/SnmpResult.h"
#include "snmp/Target.h"
#include "snmp/SnmpTestSupport.h"
#include "transport/IPInterface.h"
#include "transport/IPXInterface.h"
#include "transport/NetTestSupport.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace Kelvo::Snmp;
using namespace KelvoNetTest;
using KelvoTest::TraceCapture;

namespace
{
// GoogleTest runs SetUp once before the first test and TearDown once after the last, so the tests
// share one SNMPStartup and none pairs the calls itself. A fatal failure in SetUp keeps the tests
// from running.
class SocketLibrary : public ::testing::Environment
{
  public:
    void SetUp() override { ASSERT_EQ(SNMPStartup(), 0); }
    void TearDown() override { SNMPCleanup(); }
};
// Registered during static initialization, which is before RUN_ALL_TESTS looks for environments.
// GoogleTest owns the object and deletes it, so nothing here may.
const auto* const s_sockets = ::testing::AddGlobalTestEnvironment(new SocketLibrary);

using Clock = std::chrono::steady_clock;

// Builds the scoped text form: "fe80::b1" with scope 3 gives "fe80::b1%3". The scope depends on
// the side that uses the address: an agent binds fe80::b1 with kv1's index, a target reaches it
// with kv0's.
std::string linkLocal(const char* address, unsigned scope)
{
    return std::string(address) + "%" + std::to_string(scope);
}

// The binding carries a name and no value; the answer supplies the value. The checks here and in
// targetAt are EXPECT because ASSERT returns without a value, which a function returning an object
// cannot do.
ReqRespPDU requestFor(const char* name)
{
    ReqRespPDU pdu;
    EXPECT_EQ(pdu.addVarBind(VarBind(OID(name))), 0);
    return pdu;
}

// With the defaults a request gets one attempt of 2 s. Retries count on top of the first attempt,
// so retries 1 and timeout 1 wait 2 x 1 s.
Target targetAt(const char* ipv4, int retries = 0, int timeout = 2)
{
    Target t;
    EXPECT_EQ(t.setIPAddress(IPAddress(ipv4)), 0);
    EXPECT_EQ(t.setRetryCount(retries), 0);
    EXPECT_EQ(t.setTimeout(timeout), 0);
    return t;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l;
    return all;
}

// A missing value or a null text becomes "", so a comparison fails with a readable message where a
// null pointer would crash the test.
std::string textOf(const ReqRespPDU& pdu, int index = 0)
{
    const SNMPDataType* v = pdu.getVarBind(static_cast<std::uint32_t>(index)).getValue();
    return v && v->toString() ? v->toString() : "";
}
} // namespace

// ---- the IP transport's sockets

TEST(NetnsTransport, SocketsForIPv4AndLinkLocalAddressesOnly)
{
    // Has to stand in the test body itself: GTEST_SKIP returns from the function that contains it.
    // It comes first so that a skipped test touches neither the hosts file nor a socket.
    KELVO_REQUIRE_NETNS();
    // The run's host name: two IPv4 addresses, fe80::a1 on kv0, the global fd00:9::1.
    TraceCapture trace;
    IPInterface ip;
    ASSERT_EQ(ip.initialize(), 0);
    ASSERT_EQ(ip.getSocketCount(), 3u) << joined(trace.lines());
    std::multiset<std::string> bound;
    std::multiset<int> families;
    for (std::uint32_t k = 0; k < ip.getSocketCount(); ++k)
    {
        char text[128];
        ip.getSocketAddress(k, text, sizeof text);
        bound.insert(text);
        families.insert(ip.getSocketFamily(k));
    }
    const std::string scoped = linkLocal("fe80::a1", kv0Index());
    EXPECT_EQ(bound, (std::multiset<std::string>{"10.9.0.1", "10.9.0.2", scoped}));
    EXPECT_EQ(families.count(Net::familyIPv4()), 2u);
    EXPECT_EQ(families.count(Net::familyIPv6()), 1u);

    // The adapter scan found both link-local addresses of the pair with their scopes.
    std::map<std::string, unsigned> table;
    // Collected into a map because the order of the scan is not part of the check. An address the
    // scan missed reads as 0 through operator[], which is no real interface index.
    for (std::uint32_t i = 0; i < ip.getLinkLocalCount(); ++i)
        table[ip.getLinkLocalEntry(i).address] = ip.getLinkLocalEntry(i).scopeId;
    EXPECT_EQ(table["fe80::a1"], kv0Index());
    EXPECT_EQ(table["fe80::b1"], kv1Index());
    EXPECT_TRUE(contains(trace.lines(), "Storing [fe80::a1], scope id[" + std::to_string(kv0Index()) + "]\n"));

    // A second initialize of the same object reads nothing again.
    trace.clear();
    // Success together with an empty trace is the evidence that the second call returned early,
    // without resolving or scanning again.
    EXPECT_EQ(ip.initialize(), 0);
    EXPECT_TRUE(trace.lines().empty());
}

TEST(NetnsTransport, AdaptersAreScannedOnlyForALinkLocalAddress)
{
    KELVO_REQUIRE_NETNS();
    // Must come before initialize, which resolves the host name. The destructor writes the run's
    // own list back even when an ASSERT leaves the test early. The global fd00:9::1 is IPv6 but
    // not link-local, so it neither starts a scan nor gets a socket.
    HostAddresses host({"10.9.0.1", "fd00:9::1"});
    TraceCapture trace;
    IPInterface ip;
    ASSERT_EQ(ip.initialize(), 0);
    EXPECT_EQ(ip.getSocketCount(), 1u);
    EXPECT_EQ(ip.getLinkLocalCount(), 0u);
    EXPECT_FALSE(contains(trace.lines(), "IPInterface::RetrieveAdapterInformation()->"));
}

TEST(NetnsTransport, LinkLocalAddressWithoutScopeIsSkipped)
{
    KELVO_REQUIRE_NETNS();
    // fe80::c1 is no address of any adapter, so the scan has no scope for it; the text of
    // fe80::a1 (an adapter's) begins the text of fe80::a1b, another address.
    HostAddresses host({"10.9.0.1", "fe80::c1", "fe80::a1b"});
    TraceCapture trace;
    IPInterface ip;
    ASSERT_EQ(ip.initialize(), 0);
    EXPECT_EQ(ip.getSocketCount(), 1u);
    // One line for each of the two unknown addresses. If the lookup compared only the beginning of
    // the text, fe80::a1b would take the scope of fe80::a1 and the count would be 1.
    EXPECT_EQ(countOf(trace.lines(), "Unable to find scope id...skipping the address!!!\n"), 2);
}

TEST(NetnsTransport, TransmitToIPv6WithoutIPv6SocketsFails)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    TraceCapture trace;
    IPInterface ip;
    ASSERT_EQ(ip.initialize(), 0);
    // The destination is well formed and has a valid scope, so the refusal can only come from the
    // lack of an IPv6 socket.
    const std::string to = linkLocal("fe80::b1", kv0Index());
    EXPECT_EQ(ip.transmit(to.c_str(), "x", 1), Result::IpTransmitInvalidRequest);
    EXPECT_TRUE(contains(trace.lines(), "No matching interface found!!!\n"));
}

TEST(NetnsTransport, UnansweredReceiveUsesEveryAttempt)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    IPInterface ip;
    ASSERT_EQ(ip.initialize(), 0);
    // One retry makes two attempts of 1 s each, hence the two "timed out" lines and the lower
    // bound below, which leaves 10 ms for coarse timers.
    ip.setRetryCount(1);
    ip.setTimeout(1);
    TraceCapture trace;
    char buffer[64];
    std::uint32_t length = sizeof buffer;
    const auto start = Clock::now();
    // Nothing was sent before this call, so no answer is due. The timeout has the broadcast code
    // even though no broadcast took place, and the sender argument may be null.
    EXPECT_EQ(ip.receive(buffer, &length, nullptr), Result::IpBroadcastTimeout);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1990));
    EXPECT_EQ(countOf(trace.lines(), "select() timed out\n"), 2);
    EXPECT_TRUE(contains(trace.lines(), "<- IPInterface::receive()\n"));
}

TEST(NetnsTransport, BroadcastWithoutIPv6SocketsSendsOnIPv4Only)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1", "10.9.0.2"});
    IPInterface ip;
    ASSERT_EQ(ip.initialize(), 0);
    TraceCapture trace;
    EXPECT_EQ(ip.broadcast("x", 1), 0);
    // One send for each IPv4 socket, so two host addresses give two lines. FF02::1 is the IPv6
    // all-nodes group, which would be named if an IPv6 send had been tried.
    EXPECT_EQ(countOf(trace.lines(), "broadcasting on IPv4 [255.255.255.255]...\n"), 2);
    EXPECT_FALSE(contains(trace.lines(), "FF02::1"));
}

TEST(NetnsTransport, TransportsRefuseUseBeforeInitializeAndNullArguments)
{
    KELVO_REQUIRE_NETNS();
    IPInterface ip;
    char buffer[8];
    std::uint32_t length = sizeof buffer;
    // These arguments are valid, so the error comes from the missing initialize alone. After
    // initialize the same object returns the code of the particular call for a null argument.
    EXPECT_EQ(ip.transmit("10.9.0.3", "x", 1), Result::IpInitializationError);
    EXPECT_EQ(ip.broadcast("x", 1), Result::IpInitializationError);
    EXPECT_EQ(ip.receive(buffer, &length, nullptr), Result::IpInitializationError);
    ASSERT_EQ(ip.initialize(), 0);
    EXPECT_EQ(ip.transmit(nullptr, "x", 1), Result::IpTransmitInvalidRequest);
    EXPECT_EQ(ip.transmit("10.9.0.3", nullptr, 1), Result::IpTransmitInvalidRequest);
    EXPECT_EQ(ip.broadcast(nullptr, 1), Result::IpBroadcastInvalidRequest);
    EXPECT_EQ(ip.receive(nullptr, &length, nullptr), Result::IpReceiveInvalidRequest);
}

TEST(NetnsTransport, ProbeAndAvailableProtocols)
{
    KELVO_REQUIRE_NETNS();
    IPInterface ip;
    // Probing works on an object that was never initialized.
    EXPECT_EQ(ip.statCheck(), 1);
    // IP can send here; IPX cannot (no IPX protocol), DLC does not exist.
    EXPECT_EQ(SNMPManager::getAvailableProtocols(), SNMPManager::kProtocolMaskIP);
}

// ---- requests against scripted agents

TEST(NetnsManager, RequestLeavesOnceAndAnotherLocalAddressOnlyAfterNoAnswer)
{
    KELVO_REQUIRE_NETNS();
    // The host name gives two local IPv4 addresses. A get and a set that are answered at once
    // each arrive once.
    {
        ScriptedAgent agent("10.9.0.3", [](int) { return std::vector<ScriptedAgent::Reply>{{answer(octetString("up"))}}; });
        ASSERT_TRUE(agent.listening());
        SNMPManager manager;
        ReqRespPDU get = requestFor(kObject);
        Target target = targetAt("10.9.0.3", 1, 1);
        ASSERT_EQ(manager.get(get, target), 0);
        EXPECT_EQ(textOf(get), "up");
        ReqRespPDU set;
        VarBind name{OID(kObject)};
        ASSERT_EQ(name.setValue(OctetString("up")), 0);
        ASSERT_EQ(set.addVarBind(name), 0);
        ASSERT_EQ(manager.set(set, target), 0);
        // Nothing more comes within the rest of the time a second send would have taken.
        EXPECT_FALSE(agent.waitForRequests(3, std::chrono::milliseconds(1500)));
        EXPECT_EQ(agent.senders().size(), 2u);
    }
    // A request left unanswered goes out again from the other local address.
    ScriptedAgent agent("10.9.0.3", [](int n) {
        return n == 0 ? std::vector<ScriptedAgent::Reply>{} : std::vector<ScriptedAgent::Reply>{{answer(octetString("up"))}};
    });
    ASSERT_TRUE(agent.listening());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3", 1, 1);
    ASSERT_EQ(manager.get(pdu, target), 0);
    ASSERT_EQ(agent.senders().size(), 2u);
#if defined(_WIN32)
    // Wine binds a datagram socket for a local IPv4 address to every address of that
    // address's interface, so both requests leave with the same source address: told apart
    // by their ports, one per socket.
    const std::vector<unsigned> ports = agent.senderPorts();
    EXPECT_NE(ports[0], ports[1]);
#else
    const std::vector<std::string> from = agent.senders();
    EXPECT_EQ(std::set<std::string>(from.begin(), from.end()), (std::set<std::string>{"10.9.0.1", "10.9.0.2"}));
#endif
}

TEST(NetnsManager, RetriesSendTheRequestAgainWithItsId)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    // The first request is lost; the agent answers the second.
    ScriptedAgent agent("10.9.0.3", [](int n) {
        return n == 0 ? std::vector<ScriptedAgent::Reply>{} : std::vector<ScriptedAgent::Reply>{{answer(octetString("up"))}};
    });
    ASSERT_TRUE(agent.listening());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3", 5, 1);
    const auto start = Clock::now();
    ASSERT_EQ(manager.get(pdu, target), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(textOf(pdu), "up");
    const std::vector<RequestFacts> requests = agent.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestId, requests[1].requestId);

    // The next request has an id of its own.
    ReqRespPDU next = requestFor(kObject);
    ASSERT_EQ(manager.get(next, target), 0);
    ASSERT_EQ(agent.requests().size(), 3u);
    EXPECT_NE(agent.requests()[2].requestId, requests[0].requestId);
}

TEST(NetnsManager, OnlyAnAnswerThatRepeatsTheRequestIsTaken)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    const Octets sysDescr = element(0x06, {0x2B, 6, 1, 2, 1, 1, 1, 0});
    auto bindingOf = [](const Octets& name, const Octets& value) { return element(0x30, concat({name, value})); };
    auto message = [](const std::vector<Octets>& bindings) {
        Octets list;
        for (const Octets& b : bindings)
            list.insert(list.end(), b.begin(), b.end());
        const Octets pdu = element(0xA2, concat({integer(0), integer(0), integer(0), element(0x30, list)}));
        return element(0x30, concat({integer(0), octetString("public"), pdu}));
    };
    struct Case
    {
        const char* what;
        EnumPDUType type;
        ScriptedAgent::Reply first; // sent ahead of the right answer
        bool firstTaken;            // a get-next takes any name
    };
    const Case cases[] = {
        {"another object's binding", EnumPDUType::Get, {message({bindingOf(sysDescr, octetString("first"))})}, false},
        {"a stale request id", EnumPDUType::Get, {answer(octetString("first")), {}, 0, true}, false},
        {"a binding more than asked", EnumPDUType::Get,
         {message({bindingOf(objectName(), octetString("first")), bindingOf(sysDescr, octetString("x"))})}, false},
        {"get-next: a binding more than asked", EnumPDUType::GetNext,
         {message({bindingOf(sysDescr, octetString("first")), bindingOf(sysDescr, octetString("x"))})}, false},
        {"get-next: the following object", EnumPDUType::GetNext, {message({bindingOf(sysDescr, octetString("first"))})},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ScriptedAgent::Reply first = c.first;
        ScriptedAgent agent("10.9.0.3", [first](int) {
            return std::vector<ScriptedAgent::Reply>{first, {answer(octetString("right"))}};
        });
        ASSERT_TRUE(agent.listening());
        SNMPManager manager;
        ReqRespPDU pdu = requestFor(kObject);
        Target target = targetAt("10.9.0.3", 0, 2);
        const int rc = c.type == EnumPDUType::Get ? manager.get(pdu, target) : manager.getNext(pdu, target);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(textOf(pdu), c.firstTaken ? "first" : "right");
        EXPECT_STREQ(pdu.getVarBind(0).getOID().getValue(), c.firstTaken ? "1.3.6.1.2.1.1.1.0" : kObject);
    }
    // Without a right answer the request keeps its name.
    ScriptedAgent renaming("10.9.0.3", [&](int) {
        return std::vector<ScriptedAgent::Reply>{{message({bindingOf(sysDescr, octetString("renamed"))})}};
    });
    ASSERT_TRUE(renaming.listening());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3", 0, 1);
    EXPECT_EQ(manager.get(pdu, target), Result::GetError);
    EXPECT_STREQ(pdu.getVarBind(0).getOID().getValue(), kObject);
    EXPECT_EQ(pdu.getVarBind(0).getValue()->getDataType(), EnumDataType::Null);
}

TEST(NetnsManager, LinkLocalTargetWithoutZoneTakesTheAnswerOfItsInterface)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"fe80::a1"});
    ScriptedAgent agent(linkLocal("fe80::b1", kv1Index()).c_str(),
                        [](int) { return std::vector<ScriptedAgent::Reply>{{answer(octetString("v6"))}}; });
    ASSERT_TRUE(agent.listening());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target;
    ASSERT_EQ(target.setIPv6Address(IPv6Address("fe80::b1")), 0);
    ASSERT_EQ(target.setTimeout(2), 0);
    ASSERT_EQ(manager.get(pdu, target), 0);
    EXPECT_EQ(textOf(pdu), "v6");
}

TEST(NetnsManager, OneRequestIsBoundedByItsTimeOverAllAddresses)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1", "fe80::a1"});
    // Both addresses are silent (nothing listens): 1 retry of 1 s is 2 s for the request.
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3", 1, 1);
    ASSERT_EQ(target.setIPv6Address(IPv6Address(linkLocal("fe80::b1", kv0Index()).c_str())), 0);
    const auto start = Clock::now();
    EXPECT_EQ(manager.get(pdu, target), Result::GetError);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1990));
    EXPECT_LT(took, std::chrono::milliseconds(3500));
}

namespace
{
std::atomic<bool> s_cancel{false};
bool cancelFlag(void*)
{
    return s_cancel.load();
}
} // namespace

TEST(NetnsManager, CancelEndsARequestInFlight)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    ScriptedAgent silent("10.9.0.3", [](int) { return std::vector<ScriptedAgent::Reply>{}; });
    ASSERT_TRUE(silent.listening());
    struct Form
    {
        const char* what;
        bool event;
    };
    std::vector<Form> forms = {{"a cancel check", false}};
#if defined(_WIN32)
    forms.push_back({"a cancel event", true});
#endif
    for (const Form& f : forms)
    {
        SCOPED_TRACE(f.what);
        SNMPManager manager;
#if defined(_WIN32)
        HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(stop, nullptr);
        if (f.event)
            manager.setCancelEvent(stop);
        else
#endif
            manager.setCancelCheck(&cancelFlag, nullptr);
        s_cancel = false;
        const std::size_t before = silent.senders().size();
        // 6 x 5 s without the cancel.
        Target target = targetAt("10.9.0.3", 5, 5);
        std::thread stopper([&] {
            (void)silent.waitForRequests(before + 1);
#if defined(_WIN32)
            if (f.event)
                ::SetEvent(stop);
#endif
            s_cancel = true;
        });
        ReqRespPDU pdu = requestFor(kObject);
        const auto start = Clock::now();
        EXPECT_EQ(manager.get(pdu, target), Result::RequestCancelled);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        stopper.join();
        // While it stays cancelled, nothing leaves.
        const std::size_t sent = silent.senders().size();
        ReqRespPDU again = requestFor(kObject);
        EXPECT_EQ(manager.get(again, target), Result::RequestCancelled);
        EXPECT_FALSE(silent.waitForRequests(sent + 1, std::chrono::milliseconds(300)));
#if defined(_WIN32)
        manager.setCancelCheck(nullptr, nullptr);
        ::CloseHandle(stop);
#endif
    }
}

TEST(NetnsManager, OpaqueValueIsReadAsItsOctets)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    // A load average as Linux agents send it: Opaque around an encoded float.
    const Octets opaque = element(0x44, {0x9F, 0x78, 0x04, 0x3E, 0x4C, 0xCC, 0xCD});
    ScriptedAgent agent("10.9.0.3", [opaque](int) { return std::vector<ScriptedAgent::Reply>{{answer(opaque)}}; });
    ASSERT_TRUE(agent.listening());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3");
    ASSERT_EQ(manager.get(pdu, target), 0);
    const SNMPDataType* v = pdu.getVarBind(0).getValue();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->getDataType(), EnumDataType::OctetString);
    EXPECT_STREQ(static_cast<const OctetString*>(v)->toHexString(), "9F78043E4CCCCD");
}

TEST(NetnsManager, AnswerFromAnotherAddressIsDropped)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    // A forged answer from 127.0.0.1 arrives first, the agent's own after it. (Under Wine
    // only the loopback address binds a datagram socket to that one address.)
    ScriptedAgent agent("10.9.0.3", [](int) {
        // The agent sends replies in list order. Both messages have the same request id and
        // community, so apart from the value they differ only in their sender, and the sender has
        // to decide.
        return std::vector<ScriptedAgent::Reply>{{answer(octetString("forged")), "127.0.0.1"},
                                                 {answer(octetString("genuine"))}};
    });
    ASSERT_TRUE(agent.listening());
    TraceCapture trace;
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3");
    ASSERT_EQ(manager.get(pdu, target), 0);
    EXPECT_EQ(textOf(pdu), "genuine");
    // Shows that the forged datagram did arrive and was rejected; without this check the test
    // would also pass if it had been lost on the way.
    EXPECT_TRUE(contains(trace.lines(), "Dropping a datagram from [127.0.0.1]"));
}

TEST(NetnsManager, OnlyForeignAnswersEndLikeNoAnswerWithinTheSameTime)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    // The only answer comes from another address, 1.5 s after the request.
    ScriptedAgent agent("10.9.0.3", [](int) {
        // The delay puts the datagram into the second attempt, which runs from 1 s to 2 s after
        // the request.
        return std::vector<ScriptedAgent::Reply>{{answer(octetString("forged")), "127.0.0.1", 1500}};
    });
    ASSERT_TRUE(agent.listening());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3", 1, 1);
    const auto start = Clock::now();
    EXPECT_EQ(manager.get(pdu, target), Result::GetError);
    const auto took = Clock::now() - start;
    // -1 marks a request for which no answer was accepted, so the dropped datagram left no status
    // behind.
    EXPECT_EQ(pdu.getErrorStatus(), -1);
    // The dropped datagram does not start the wait afresh: 2 x 1 s in all, not 1.5 s + 2 s.
    EXPECT_GE(took, std::chrono::milliseconds(1990));
    // Lies between the 2 s of an undisturbed wait and the 3.5 s of one that starts again after the
    // drop.
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST(NetnsManager, NoAnswerTakesTheWholeWaitAndMarksThePdu)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3", 1, 1);
    const auto start = Clock::now();
    EXPECT_EQ(manager.get(pdu, target), Result::GetError);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1990));
    // Both fields become -1, which tells silence apart from a refusal, where the agent's own
    // numbers stay, such as 2 and 1 in the next test.
    EXPECT_EQ(pdu.getErrorStatus(), -1);
    EXPECT_EQ(pdu.getErrorIndex(), -1);
}

TEST(NetnsManager, RefusalMakesTheOtherAddressesTriedAndKeepsTheAgentsStatus)
{
    KELVO_REQUIRE_NETNS();
    // 05 00 is a BER NULL, the usual value in a refusal; status 2 is noSuchName and index 1 names
    // the first binding, since SNMP counts from 1.
    auto noSuchName = [](int) { return std::vector<ScriptedAgent::Reply>{{answer(Octets{0x05, 0x00}, 2, 1)}}; };
    ScriptedAgent v4("10.9.0.3", noSuchName);
    ScriptedAgent v6(linkLocal("fe80::b1", kv1Index()).c_str(), noSuchName);
    ASSERT_TRUE(v4.listening() && v6.listening());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("10.9.0.3");
    // The agent above is bound with kv1's index because fe80::b1 belongs to kv1. The request
    // leaves through kv0, the other end of the pair, so the target needs kv0's index for the same
    // address.
    ASSERT_EQ(target.setIPv6Address(IPv6Address(linkLocal("fe80::b1", kv0Index()).c_str())), 0);
    EXPECT_EQ(manager.get(pdu, target), Result::GetError);
    // The agent's numbers survive the failed attempts on both addresses and are not replaced by
    // the -1 of an unanswered request.
    EXPECT_EQ(pdu.getErrorStatus(), 2);
    EXPECT_EQ(pdu.getErrorIndex(), 1);
    // Waits for at least one request, not exactly one: the run's host name has two IPv4 addresses,
    // so this agent may see two.
    EXPECT_TRUE(v4.waitForRequests(1));
    EXPECT_TRUE(v6.waitForRequests(1));
}

// The request goes to the IPv4 address first and to the IPv6 address after the refusal. The value
// in the refused answer fixes the binding's type, and the second answer has to match it.
TEST(NetnsManager, BindingTypedByARefusedAnswerTakesOnlyThatTypeFromTheNextAddress)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1", "fe80::a1"});
    struct Case
    {
        const char* what;
        Octets second;
        int result;
    };
    const Case cases[] = {
        {"an INTEGER after the refused OCTET STRING is refused", integer(7), Result::GetError},
        {"an OCTET STRING like the refused one is taken", octetString("second"), 0},
    };
    // The agents are local to the loop body, so their destructors stop the threads and free port
    // 161 before the next case binds the same addresses.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The IPv4 address refuses (noSuchName) but sends an OCTET STRING value along.
        ScriptedAgent v4("10.9.0.3", [](int) {
            return std::vector<ScriptedAgent::Reply>{{answer(octetString("first"), 2, 1)}};
        });
        // The script below runs on the agent's thread and keeps its own copy of these octets
        // through the capture.
        const Octets second = c.second;
        ScriptedAgent v6(linkLocal("fe80::b1", kv1Index()).c_str(),
                         [second](int) { return std::vector<ScriptedAgent::Reply>{{answer(second)}}; });
        ASSERT_TRUE(v4.listening() && v6.listening());
        SNMPManager manager;
        ReqRespPDU pdu = requestFor(kObject);
        Target target = targetAt("10.9.0.3");
        ASSERT_EQ(target.setIPv6Address(IPv6Address(linkLocal("fe80::b1", kv0Index()).c_str())), 0);
        EXPECT_EQ(manager.get(pdu, target), c.result);
        ASSERT_NE(pdu.getVarBind(0).getValue(), nullptr);
        // Holds in both cases: the refused INTEGER must not replace the OCTET STRING that is
        // already in the binding.
        EXPECT_EQ(pdu.getVarBind(0).getValue()->getDataType(), EnumDataType::OctetString);
        if (c.result == 0)
        {
            EXPECT_EQ(textOf(pdu), "second");
            // The accepted answer also clears the status 2 that the first address had left in the
            // PDU.
            EXPECT_EQ(pdu.getErrorStatus(), 0);
        }
    }
}

TEST(NetnsManager, LeadingZerosReachTheAgentTheAddressValueNames)
{
    KELVO_REQUIRE_NETNS();
    HostAddresses host({"10.9.0.1"});
    // The resolver would read "010" as 8; the IpAddress rule reads it as 10.
    ScriptedAgent agent("10.9.0.3", [](int) { return std::vector<ScriptedAgent::Reply>{{answer(integer(5))}}; });
    ASSERT_TRUE(agent.listening());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target = targetAt("010.009.000.003");
    ASSERT_EQ(manager.get(pdu, target), 0);
    EXPECT_EQ(textOf(pdu), "5");
}

TEST(NetnsManager, UnresolvableNameSendsNothing)
{
    KELVO_REQUIRE_NETNS();
    TraceCapture trace;
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    Target target;
    // The name is accepted here without being resolved; the failure appears only in get. The
    // top-level domain "invalid" is reserved and never resolves.
    ASSERT_EQ(target.setAgentAddress("no-such-agent.invalid"), 0);
    const int rc = manager.get(pdu, target);
    EXPECT_TRUE(rc == Result::IpCreateSocketError || rc == Result::IpInitializationError) << rc;
    // The transport was not even initialized, so no socket existed that could have sent something.
    EXPECT_FALSE(contains(trace.lines(), "IPInterface::initialize() ->"));
}

TEST(NetnsManager, KeepAliveWithoutCommunitySendsNothing)
{
    KELVO_REQUIRE_NETNS();
    TraceCapture trace;
    SNMPManager manager;
    ReqRespPDU pdu = requestFor(kObject);
    manager.keepAlive(pdu, nullptr, 0);
    // The trace is the only evidence here: a line with this prefix would mean that the IP
    // transport had been entered.
    EXPECT_FALSE(contains(trace.lines(), "IPInterface::"));
}

// ---- net-snmp's agent

TEST(NetnsAgent, GetReadsWhatSnmpgetReads)
{
    KELVO_REQUIRE_NETNS();
    auto ref = reference();
    // operator[] yields "" for a missing key, and textOf yields "" for a missing value. Without
    // this check the two could match each other and the comparison below would pass on nothing.
    ASSERT_FALSE(ref["sysDescr"].empty());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor("1.3.6.1.2.1.1.1.0");
    ASSERT_EQ(pdu.addVarBind(VarBind(OID("1.3.6.1.2.1.1.2.0"))), 0);
    Target target = targetAt("127.0.0.1");
    ASSERT_EQ(manager.get(pdu, target), 0);
    // get writes the answer into the PDU that carried the request, so its type changes along with
    // its values.
    EXPECT_EQ(pdu.getPDUType(), EnumPDUType::GetResponse);
    ASSERT_EQ(pdu.getVarBindCount(), 2);
    EXPECT_EQ(pdu.getVarBind(0).getValue()->getDataType(), EnumDataType::OctetString);
    EXPECT_EQ(textOf(pdu, 0), ref["sysDescr"]);
    EXPECT_EQ(pdu.getVarBind(1).getValue()->getDataType(), EnumDataType::OID);
    // net-snmp prints a numeric OID with a leading dot and the library's text has none, so the dot
    // is added before comparing.
    EXPECT_EQ("." + textOf(pdu, 1), ref["sysObjectID"]);
}

TEST(NetnsAgent, GetNextReadsWhatSnmpgetnextReads)
{
    KELVO_REQUIRE_NETNS();
    auto ref = reference();
    ASSERT_FALSE(ref["nextName"].empty());
    SNMPManager manager;
    ReqRespPDU pdu = requestFor("1.3.6.1.2.1.1.1.0");
    Target target = targetAt("127.0.0.1");
    ASSERT_EQ(manager.getNext(pdu, target), 0);
    // getNext replaces the name in the binding as well as the value. The successor of sysDescr.0
    // has an OID as its value, so both comparisons add the dot.
    EXPECT_EQ(std::string(".") + pdu.getVarBind(0).getOID().getValue(), ref["nextName"]);
    EXPECT_EQ("." + textOf(pdu), ref["nextValue"]);
}

TEST(NetnsAgent, SetUsesTheWriteCommunity)
{
    KELVO_REQUIRE_NETNS();
    // The suffix, 0 to 99999 from the clock, makes the value differ from what an earlier run
    // probably left in the agent, so a stale sysContact does not pass for a successful set.
    const std::string value = "kelvo-net-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000);
    SNMPManager manager;
    VarBind contact(OID("1.3.6.1.2.1.1.4.0"));
    ASSERT_EQ(contact.setValue(OctetString(value.c_str())), 0);

    // The read-only community cannot set: v1 agents answer noSuchName.
    {
        // A PDU and target of their own keep the refused attempt's status and community out of the
        // set that has to succeed.
        ReqRespPDU pdu;
        ASSERT_EQ(pdu.addVarBind(contact), 0);
        Target target = targetAt("127.0.0.1");
        EXPECT_EQ(manager.set(pdu, target), Result::GetError);
        EXPECT_EQ(pdu.getErrorStatus(), 2);
    }
    ReqRespPDU pdu;
    ASSERT_EQ(pdu.addVarBind(contact), 0);
    Target target = targetAt("127.0.0.1");
    ASSERT_EQ(target.setWriteCommunity("private"), 0);
    ASSERT_EQ(manager.set(pdu, target), 0);
    EXPECT_EQ(textOf(pdu), value);

    // Reads the object back in a separate request, because the answer to a set merely repeats the
    // value that was sent.
    ReqRespPDU check = requestFor("1.3.6.1.2.1.1.4.0");
    ASSERT_EQ(manager.get(check, target), 0);
    EXPECT_EQ(textOf(check), value);
    // run-netns.sh reads it back with snmpget after the program has ended.
    if (const char* mark = env("KELVO_NETNS_SETMARK"))
    {
        std::ofstream out(mark, std::ios::trunc);
        // Written without a newline, so the file holds exactly the value.
        out << value;
    }
}

// ---- broadcasts inside the namespaces (snmpd listening on every address)

TEST(NetnsBroadcast, BroadcastReachesTheAgent)
{
    KELVO_REQUIRE_NETNS();
    auto ref = reference();
    HostAddresses host({"10.9.0.1"});
    IPInterface ip;
    ASSERT_EQ(ip.initialize(), 0);
    ip.setRetryCount(0);
    ip.setTimeout(3);
    ReqRespPDU pdu = requestFor("1.3.6.1.2.1.1.1.0");
    // The test encodes the message itself and does not go through SNMPManager::get, so it has to
    // set the request type too.
    ASSERT_EQ(pdu.setPDUType(EnumPDUType::Get), 0);
    std::uint8_t message[256];
    const int n = SNMPManager::encodePacket(pdu, Target(), message, sizeof message);
    // Also guards the cast below: a negative result would turn into a huge unsigned length.
    ASSERT_GT(n, 0);
    ASSERT_EQ(ip.broadcast(reinterpret_cast<const char*>(message), static_cast<std::uint32_t>(n)), 0);
    char answerBuffer[2048];
    // Goes in as the capacity of the buffer and comes back as the size of the datagram, which is
    // what decodePacket needs.
    std::uint32_t length = sizeof answerBuffer;
    char from[128] = {};
    ASSERT_EQ(ip.receive(answerBuffer, &length, from), 0);
    ASSERT_EQ(SNMPManager::decodePacket(reinterpret_cast<const std::uint8_t*>(answerBuffer), length, pdu), 0);
    EXPECT_EQ(textOf(pdu), ref["sysDescr"]);
}

// ---- more local addresses than the tables hold

TEST(NetnsCrowded, AddressesBeyondTheTablesAreIgnored)
{
    KELVO_REQUIRE_NETNS();
    // 55 IPv4 addresses and the link-local fe80::a1 (which makes initialize scan the adapters).
    std::vector<std::string> many;
    for (int i = 1; i <= 55; ++i)
        many.push_back("10.9.2." + std::to_string(i));
    many.push_back("fe80::a1");
    HostAddresses host(many);
    TraceCapture trace;
    IPInterface ip;
    ASSERT_EQ(ip.initialize(), 0);
    EXPECT_EQ(ip.getSocketCount(), IPInterface::kMaxSockets);
    // 55 IPv4 addresses compete for 49 places, so 6 are reported as ignored. The link-local
    // address takes no place because it has no scope.
    EXPECT_EQ(countOf(trace.lines(), "Socket table full, ignoring the address"), 55 - 49);
    // kv1 carries 56 link-local addresses, kv0 one: the table keeps 50. The system lists kv1
    // first, so fe80::a1 of kv0 is among those left out, and without its scope it gets no
    // socket.
    EXPECT_EQ(ip.getLinkLocalCount(), IPInterface::kMaxLinkLocal);
    // 56 addresses on kv1 and one on kv0 make 57; with 50 kept, 7 are left out.
    EXPECT_EQ(countOf(trace.lines(), "Link-local table full, ignoring"), 7);
    EXPECT_TRUE(contains(trace.lines(), "Link-local table full, ignoring [fe80::a1]"));
    EXPECT_TRUE(contains(trace.lines(), "Unable to find scope id...skipping the address!!!\n"));
}
