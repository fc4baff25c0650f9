// Broadcast requests and printer detection on a small local network of the test's own: the
// bridge layout of run-netns.sh, seven net-snmp agents in namespaces of their own (three
// printers of the make, a printer of another make, an agent without printer, one printer
// reachable over IPv6 link-local only, and a device whose objects are texts that spell a
// printer's). A scripted agent in the test's namespace
// answers the same broadcasts with datagrams that are no answers. Every test skips itself
// outside that layout.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/IPAddress.h"
#include "snmp/IPv6Address.h"
#include "snmp/OID.h"
#include "snmp/OctetString.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/SnmpResult.h"
#include "snmp/SnmpTestSupport.h"
#include "transport/NetTestSupport.h"

using namespace Kelvo::Snmp;
using namespace KelvoNetTest;
using KelvoTest::TraceCapture;

namespace
{
#define KELVO_REQUIRE_BRIDGE()                                                                                   \
    do                                                                                                           \
    {                                                                                                            \
        KELVO_REQUIRE_NETNS();                                                                                   \
        if (!env("KELVO_NETNS_LAYOUT") || std::string(env("KELVO_NETNS_LAYOUT")) != "bridge")                   \
            GTEST_SKIP() << "runs only in the bridge layout of run-netns.sh";                                    \
    } while (0)

// What the reply callback saw of one answer.
struct Reply
{
    std::string sender;     // the sender object's text
    EnumAddressType kind;   // the sender object's class
    const void* object;     // the sender object itself
    EnumPDUType type;
    std::string value;      // text of the first binding's value
};

// The callbacks are plain functions: they report into the one collection of the running test.
std::vector<Reply> s_replies;
std::vector<EnumDetectionStatType> s_statuses;

void onReply(ReqRespPDU& answer, NetworkAddress* sender)
{
    const SNMPDataType* v = answer.getVarBindCount() > 0 ? answer.getVarBind(0).getValue() : nullptr;
    s_replies.push_back({sender && sender->getValue() ? sender->getValue() : "", sender ? sender->getAddressType() : EnumAddressType{},
                         sender, answer.getPDUType(), v && v->toString() ? v->toString() : ""});
}
void onStatus(EnumDetectionStatType status)
{
    s_statuses.push_back(status);
}

class Discovery : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        s_replies.clear();
        s_statuses.clear();
    }
    // The replies by sender, the scope suffix of a link-local sender cut off (its form
    // differs between the platforms: an interface name or its number).
    static std::map<std::string, std::string> valuesBySender()
    {
        std::map<std::string, std::string> out;
        for (const Reply& r : s_replies)
        {
            const std::string key = r.sender.substr(0, r.sender.find('%'));
            const auto it = out.find(key);
            if (it == out.end())
                out[key] = r.value;
            else
                it->second += "," + r.value;
        }
        return out;
    }
};

ReqRespPDU sysNameRequest()
{
    ReqRespPDU pdu;
    EXPECT_EQ(pdu.addVarBind(VarBind(OID(kObject))), 0);
    return pdu;
}

// A message as an agent might send it, each part chosen by the test.
struct Message
{
    std::uint8_t version = 0;
    std::string community = "public";
    std::uint8_t pduTag = 0xA2;
    std::uint8_t requestId = 0;
    std::uint8_t errorStatus = 0;
    std::vector<Octets> bindings;
};
Octets binding(const Octets& name, const Octets& value)
{
    return element(0x30, concat({name, value}));
}
Octets encoded(const Message& m)
{
    Octets list;
    for (const Octets& b : m.bindings)
        list.insert(list.end(), b.begin(), b.end());
    const Octets pdu = element(m.pduTag, concat({integer(m.requestId), integer(m.errorStatus), integer(0), element(0x30, list)}));
    return element(0x30, concat({integer(m.version), octetString(m.community), pdu}));
}
Octets sysDescrName()
{
    return element(0x06, {0x2B, 6, 1, 2, 1, 1, 1, 0});
}

const std::set<std::string> kAgentsV4 = {"10.9.3.11", "10.9.3.12", "10.9.3.13", "10.9.3.14", "10.9.3.15",
                                         "10.9.3.17"};
const std::set<std::string> kPrinters = {"10.9.3.11", "10.9.3.12", "10.9.3.13"};
} // namespace

TEST_F(Discovery, GetIsAnsweredByEveryAgentWithItsSenderObject)
{
    KELVO_REQUIRE_BRIDGE();
    SNMPManager manager;
    ReqRespPDU pdu = sysNameRequest();
    ASSERT_EQ(manager.broadcast(pdu, "public", onReply, onStatus), 0);

    // One answer from each agent, each with its own sysName: ag6 over IPv6, the others over IPv4.
    const std::map<std::string, std::string> expected = {{"10.9.3.11", "ag1"}, {"10.9.3.12", "ag2"},
                                                         {"10.9.3.13", "ag3"}, {"10.9.3.14", "ag4"},
                                                         {"10.9.3.15", "ag5"}, {"fe80::16", "ag6"},
                                                         {"10.9.3.17", "ag7"}};
    EXPECT_EQ(valuesBySender(), expected);
    ASSERT_EQ(s_replies.size(), 7u);
    std::set<const void*> v4Objects;
    for (const Reply& r : s_replies)
    {
        EXPECT_EQ(r.type, EnumPDUType::GetResponse);
        if (r.sender.rfind("fe80::16", 0) == 0)
        {
            EXPECT_EQ(r.kind, EnumAddressType::IPv6Address) << r.sender;
            EXPECT_NE(r.sender.find('%'), std::string::npos) << "a link-local sender keeps its scope";
        }
        else
        {
            EXPECT_EQ(r.kind, EnumAddressType::IPAddress) << r.sender;
            v4Objects.insert(r.object);
        }
    }
    // Every IPv4 answer comes with the same object, set anew for each.
    EXPECT_EQ(v4Objects.size(), 1u);
    EXPECT_EQ(s_statuses, (std::vector<EnumDetectionStatType>{EnumDetectionStatType::IPBroadcast,
                                                              EnumDetectionStatType::CollectionEnded}));
}

TEST_F(Discovery, DatagramsThatDoNotAnswerTheRequestAreDropped)
{
    KELVO_REQUIRE_BRIDGE();
    const Octets good = binding(objectName(), octetString("scripted"));
    struct Bad
    {
        const char* what;
        Octets datagram;
        bool keepRequestId = false;
    };
    std::vector<Bad> bad;
    auto variant = [&](const char* what, auto change) {
        Message m;
        m.bindings = {good};
        change(m);
        bad.push_back({what, encoded(m)});
    };
    bad.push_back({"another request id", [&] {
                       Message m;
                       m.bindings = {good};
                       return encoded(m);
                   }(),
                   true});
    variant("another community", [](Message& m) { m.community = "private"; });
    variant("version 2c", [](Message& m) { m.version = 1; });
    variant("a request instead of a response", [](Message& m) { m.pduTag = 0xA0; });
    variant("an error status", [](Message& m) { m.errorStatus = 2; });
    variant("a binding more than asked", [&](Message& m) { m.bindings.push_back(binding(sysDescrName(), octetString("x"))); });
    variant("no binding", [](Message& m) { m.bindings.clear(); });
    variant("another object", [](Message& m) { m.bindings = {binding(sysDescrName(), octetString("x"))}; });
    bad.push_back({"no SNMP at all", Octets{'S', 'T', 'A', 'T', 'C', 'H', 'E', 'C', 'K'}});
    {
        Message m;
        m.bindings = {good};
        Octets trailing = encoded(m);
        trailing.push_back(0);
        bad.push_back({"an octet after the message", trailing});
    }
    // Longer than the receive buffer: one system truncates it, another refuses to read it.
    bad.push_back({"longer than the receive buffer", Octets(3000, 0x30)});

    ScriptedAgent scripted("0.0.0.0", [&bad, good](int) {
        std::vector<ScriptedAgent::Reply> replies;
        for (const Bad& b : bad)
            replies.push_back({b.datagram, {}, 0, b.keepRequestId});
        Message m;
        m.bindings = {good};
        replies.push_back({encoded(m)}); // the one answer, after all the others
        return replies;
    });
    ASSERT_TRUE(scripted.listening());
    SNMPManager manager;
    ReqRespPDU pdu = sysNameRequest();
    ASSERT_EQ(manager.broadcast(pdu, "public", onReply, onStatus), 0);
    ASSERT_TRUE(scripted.waitForRequests(1));
    const std::map<std::string, std::string> got = valuesBySender();
    // The scripted agent answers from the test's own address, once; the seven agents as before.
    EXPECT_EQ(got.count("10.9.3.1") ? got.at("10.9.3.1") : "<none>", "scripted");
    EXPECT_EQ(s_replies.size(), 8u);
    for (const auto& a : kAgentsV4)
        EXPECT_EQ(got.count(a), 1u) << a;
}

TEST_F(Discovery, SetAnswersMustCarryTheSetValuesType)
{
    KELVO_REQUIRE_BRIDGE();
    // The net-snmp agents refuse a set under the read-only community (noSuchName): dropped.
    // The scripted agent answers first with an INTEGER for the OCTET STRING that was set, then
    // with an OCTET STRING.
    ScriptedAgent scripted("0.0.0.0", [](int) {
        Message wrong;
        wrong.bindings = {binding(objectName(), integer(7))};
        Message right;
        right.bindings = {binding(objectName(), octetString("set-ok"))};
        return std::vector<ScriptedAgent::Reply>{{encoded(wrong)}, {encoded(right)}};
    });
    ASSERT_TRUE(scripted.listening());
    SNMPManager manager;
    ReqRespPDU pdu;
    VarBind name{OID(kObject)};
    ASSERT_EQ(name.setValue(OctetString("kelvo")), 0);
    ASSERT_EQ(pdu.addVarBind(name), 0);
    // No status callback: the broadcast reports only its answers.
    ASSERT_EQ(manager.broadcast(pdu, "public", onReply, nullptr, EnumPDUType::Set, SNMPManager::kProtocolMaskIP), 0);
    ASSERT_EQ(s_replies.size(), 1u);
    EXPECT_EQ(s_replies[0].sender, "10.9.3.1");
    EXPECT_EQ(s_replies[0].value, "set-ok");
    EXPECT_TRUE(s_statuses.empty());
}

TEST_F(Discovery, RefusedParametersAndMasksWithoutTransportSendNothing)
{
    KELVO_REQUIRE_BRIDGE();
    struct Case
    {
        const char* what;
        const char* community;
        BroadcastReplyCallback reply;
        std::int32_t protocols;
        int result;
        std::vector<EnumDetectionStatType> statuses;
    };
    const std::vector<Case> cases = {
        {"null community", nullptr, onReply, 0, Result::BroadcastInvalidParameters, {}},
        {"null reply callback", "public", nullptr, 0, Result::BroadcastInvalidParameters, {}},
        {"community of 26 characters", "abcdefghijklmnopqrstuvwxyz", onReply, 0, Result::BroadcastInvalidParameters, {}},
        {"IPX only (no IPX here)", "public", onReply, SNMPManager::kProtocolMaskIPX, Result::BroadcastError,
         {EnumDetectionStatType::NoTransport}},
        {"a bit of no transport", "public", onReply, 8, Result::BroadcastError, {EnumDetectionStatType::NoTransport}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        s_replies.clear();
        s_statuses.clear();
        TraceCapture trace;
        SNMPManager manager;
        ReqRespPDU pdu = sysNameRequest();
        EXPECT_EQ(manager.broadcast(pdu, c.community, c.protocols, c.reply, onStatus), c.result);
        EXPECT_EQ(s_statuses, c.statuses);
        EXPECT_TRUE(s_replies.empty());
        EXPECT_FALSE(contains(trace.lines(), "IPInterface::initialize() ->"));
        EXPECT_FALSE(contains(trace.lines(), "IPInterface::broadcast() ->"));
    }
}

TEST_F(Discovery, PrintersOfTheMakeAreFoundOverIPv4)
{
    KELVO_REQUIRE_BRIDGE();
    SNMPManager manager;
    IPAddress found[8];
    std::int32_t count = 8;
    ASSERT_EQ(manager.detectVexoPrinters(found, &count), 0);
    // ag4 is another make's, ag5 has no printer, ag6 answers over IPv6 only, and ag7's objects
    // are texts, not object identifiers.
    ASSERT_EQ(count, 3);
    std::set<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.insert(found[i].getValue());
    EXPECT_EQ(addresses, kPrinters);
    EXPECT_EQ(found[3].getValue(), nullptr);
}

TEST_F(Discovery, DetectionStopsAtTheCapacity)
{
    KELVO_REQUIRE_BRIDGE();
    SNMPManager manager;
    IPAddress found[3];
    ASSERT_EQ(found[2].setValue("192.0.2.7"), 0);
    std::int32_t count = 2;
    TraceCapture trace;
    ASSERT_EQ(manager.detectVexoPrinters(found, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(kPrinters.count(found[0].getValue()), 1u);
    EXPECT_EQ(kPrinters.count(found[1].getValue()), 1u);
    EXPECT_STRNE(found[0].getValue(), found[1].getValue());
    EXPECT_STREQ(found[2].getValue(), "192.0.2.7");
    // The second printer ended the collection: no wait ran out.
    EXPECT_FALSE(contains(trace.lines(), "<- IPInterface::receive()"));

    // A capacity of 0 broadcasts and reads nothing.
    trace.clear();
    count = 0;
    ASSERT_EQ(manager.detectVexoPrinters(found, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(contains(trace.lines(), "IPInterface::broadcast() ->"));
    EXPECT_FALSE(contains(trace.lines(), "IPInterface::receive() ->"));

    EXPECT_EQ(manager.detectVexoPrinters(nullptr, &count), Result::GeneralError);
    EXPECT_EQ(manager.detectVexoPrinters(found, nullptr), Result::GeneralError);
}
