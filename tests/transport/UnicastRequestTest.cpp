// The answer rules of a unicast request, run over a transport in memory: a scripted agent
// sees each request as it leaves and puts datagrams (its answer, or something else) in the
// transport's inbox. The same rules run as root against real agents in namespaces
// (NetnsTest.cpp); here they need no network and no privileges.
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/Envelope.h"
#include "snmp/IPAddress.h"
#include "snmp/Integer.h"
#include "snmp/OID.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SnmpResult.h"
#include "snmp/Target.h"
#include "snmp/UnicastRequest.h"
#include "snmp/VarBind.h"
#include "transport/CommIterator.h"
#include "transport/DatagramPath.h"

#include "snmp/SnmpTestSupport.h"

using namespace Kelvo::Snmp;
using namespace KelvoTest;

namespace
{
constexpr const char* kAsked = "1.3.6.1.2.1.1.1.0";
constexpr const char* kOther = "1.3.6.1.2.1.1.5.0";
constexpr const char* kAgent = "10.0.0.5";

// An IP transport with one IPv4 socket whose datagrams stay in memory.
class MemoryTransport final : public CommInterface, public DatagramPath
{
  public:
    using Agent = std::function<void(MemoryTransport& transport, const Octets& request)>;
    explicit MemoryTransport(Agent agent) : m_agent(std::move(agent)) {}

    // What the agent does: put a datagram from an address into the inbox.
    void deliver(Octets datagram, const char* from)
    {
        Net::SockAddr sender;
        ASSERT_TRUE(Net::numericAddress(from, 161, sender)) << from;
        m_inbox.push_back({std::move(datagram), sender});
    }
    const std::vector<Octets>& sent() const noexcept { return m_sent; }
    const std::vector<std::string>& destinations() const noexcept { return m_destinations; }

    int initialize() override { return Result::Success; }
    int broadcast(const char*, std::uint32_t) override { return Result::IpBroadcastSendError; }
    int transmit(Target&, const char*, std::uint32_t) override { return Result::IpTransmitSendError; }
    int receive(char*, std::uint32_t*, char*) override { return Result::IpBroadcastTimeout; }
    int statCheck() override { return 1; }
    std::uint32_t getProtocolType() override { return kProtocolIP; }
    EnumDetectionStatType getBroadcastStatus() override { return EnumDetectionStatType::IPBroadcast; }
    DatagramPath* datagramPath() noexcept override { return this; }

    int pickSocket(const Net::SockAddr& to, std::uint32_t) const noexcept override
    {
        return to.family() == Net::familyIPv4() ? 0 : -1;
    }
    int sendFrom(std::size_t, const Net::SockAddr& to, const char* data, std::uint32_t length) override
    {
        char text[64];
        m_destinations.push_back(Net::numericHost(to, text, sizeof text) == 0 ? text : "?");
        m_sent.emplace_back(reinterpret_cast<const std::uint8_t*>(data),
                            reinterpret_cast<const std::uint8_t*>(data) + length);
        m_agent(*this, m_sent.back());
        return Result::Success;
    }
    // An empty inbox is a wait that ran out at once.
    int receiveFrom(char* buffer, std::uint32_t* length, Net::SockAddr& from, std::size_t& socketIndex) override
    {
        if (isCancelled())
            return Result::RequestCancelled;
        if (m_inbox.empty())
            return Result::IpBroadcastTimeout;
        const Datagram d = std::move(m_inbox.front());
        m_inbox.pop_front();
        if (d.bytes.size() > *length)
            return Result::IpReceiveError;
        std::memcpy(buffer, d.bytes.data(), d.bytes.size());
        *length = static_cast<std::uint32_t>(d.bytes.size());
        from = d.from;
        socketIndex = 0;
        return Result::Success;
    }
    std::uint32_t socketScope(std::size_t) const noexcept override { return 0; }

  private:
    struct Datagram
    {
        Octets bytes;
        Net::SockAddr from;
    };
    Agent m_agent;
    std::deque<Datagram> m_inbox;
    std::vector<Octets> m_sent;
    std::vector<std::string> m_destinations;
};

// The owner of the requests: one memory transport, ids from 40 on, a cancel flag.
class MemoryOwner final : public UnicastRequest::Owner
{
  public:
    explicit MemoryOwner(MemoryTransport::Agent agent) : m_transport(new MemoryTransport(std::move(agent)))
    {
        m_list.adoptInterface(m_transport);
    }
    MemoryTransport& transport() noexcept { return *m_transport; }
    bool cancel = false;

    int nextRequestId() noexcept override { return ++m_id; }
    CommIterator* transports() override { return &m_list; }
    std::uint32_t& unusableTransports() noexcept override { return m_unusable; }
    void sendFailed() noexcept override {}
    CommInterface::CancelCheck cancelCheck() const noexcept override
    {
        return [](void* context) { return static_cast<MemoryOwner*>(context)->cancel; };
    }
    void* cancelContext() const noexcept override { return const_cast<MemoryOwner*>(this); }

  private:
    CommIterator m_list;
    MemoryTransport* m_transport; // owned by the list
    std::uint32_t m_unusable = 0;
    int m_id = 40;
};

// The request id and names of a request as it left, read back from its octets.
struct Sent
{
    int requestId = -1;
    std::string name;
};
Sent readRequest(const Octets& request)
{
    Envelope::View view;
    EXPECT_TRUE(Envelope::read(request.data(), request.size(), view));
    // A get's PDU: A0 len 02 01 id 02 01 00 02 01 00 30 len 30 len 06 len oid...
    Sent s;
    const std::uint8_t* p = view.pdu;
    s.requestId = p[4];
    OID name;
    const std::size_t oidLength = p[16];
    EXPECT_EQ(p[15], 0x06);
    EXPECT_EQ(name.decode(p + 15, oidLength + 2), 0) << toHex(request);
    s.name = name.getValue() ? name.getValue() : "";
    return s;
}

// A GetResponse to a request id naming one object with an integer value; errorStatus above 0
// makes it a refusal of the first binding.
Octets response(int requestId, const char* name, int value, int errorStatus = 0)
{
    // Written as a set, whose values are encoded, then turned into a GetResponse.
    ReqRespPDU pdu;
    VarBind b{OID(name)};
    b.setValue(Integer(value));
    EXPECT_EQ(pdu.addVarBind(b), 0);
    EXPECT_EQ(pdu.setPDUType(EnumPDUType::Set), 0);
    (void)pdu.setRequestID(requestId);
    Octets out(512);
    const int n = Envelope::encode(pdu, Target(), out.data(), out.size());
    EXPECT_GT(n, 0);
    out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    Envelope::View view;
    EXPECT_TRUE(Envelope::read(out.data(), out.size(), view));
    const auto at = static_cast<std::size_t>(view.pdu - out.data());
    out[at] = Tag::GetResponse;
    out[at + 7] = static_cast<std::uint8_t>(errorStatus);
    out[at + 10] = errorStatus > 0 ? 1 : 0;
    return out;
}

ReqRespPDU getOf(const char* name)
{
    ReqRespPDU pdu;
    EXPECT_EQ(pdu.addVarBind(VarBind{OID(name)}), 0);
    return pdu;
}

Target agentTarget(int retries)
{
    Target t{IPAddress(kAgent)};
    EXPECT_EQ(t.setRetryCount(retries), 0);
    EXPECT_EQ(t.setTimeout(1), 0);
    return t;
}

std::string valueOf(const ReqRespPDU& pdu)
{
    const SNMPDataType* v = pdu.getVarBind(0).getValue();
    return v ? v->toString() : "(none)";
}
} // namespace

// Each row: what the agent puts in the inbox for the n-th request that leaves (none, or a
// list of datagrams), and what the caller then sees.
TEST(UnicastRequestRules, AnswersAreTheAgentsRepeatingTheRequest)
{
    using Script = std::function<void(MemoryTransport&, const Sent& request, std::size_t sendNumber)>;
    const struct
    {
        const char* what;
        int retries;
        Script agent;
        int rc;
        std::size_t sends;
        const char* value;   // of the caller's binding afterwards
        int errorStatus;
    } cases[] = {
        {"the first request is lost: the try after it sends the request again", 1,
         [](MemoryTransport& t, const Sent& r, std::size_t n) {
             if (n == 2)
                 t.deliver(response(r.requestId, r.name.c_str(), 7), kAgent);
         },
         Result::Success, 2, "7", 0},
        {"an answer naming another object is dropped; the true one after it is taken", 0,
         [](MemoryTransport& t, const Sent& r, std::size_t) {
             t.deliver(response(r.requestId, kOther, 99), kAgent);
             t.deliver(response(r.requestId, r.name.c_str(), 7), kAgent);
         },
         Result::Success, 1, "7", 0},
        {"an answer to an earlier request id is dropped", 0,
         [](MemoryTransport& t, const Sent& r, std::size_t) {
             t.deliver(response(r.requestId - 1, r.name.c_str(), 99), kAgent);
             t.deliver(response(r.requestId, r.name.c_str(), 7), kAgent);
         },
         Result::Success, 1, "7", 0},
        {"the right answer from another host is dropped", 0,
         [](MemoryTransport& t, const Sent& r, std::size_t) {
             t.deliver(response(r.requestId, r.name.c_str(), 99), "10.0.0.99");
             t.deliver(response(r.requestId, r.name.c_str(), 7), kAgent);
         },
         Result::Success, 1, "7", 0},
        {"nothing but foreign datagrams, over every try: no answer", 1,
         [](MemoryTransport& t, const Sent& r, std::size_t) {
             t.deliver(response(r.requestId, kOther, 99), kAgent);
             t.deliver(response(r.requestId + 1, r.name.c_str(), 99), kAgent);
             t.deliver(response(r.requestId, r.name.c_str(), 99), "10.0.0.99");
         },
         Result::GetError, 2, nullptr, -1},
        {"a refusal ends the request with the agent's status", 1,
         [](MemoryTransport& t, const Sent& r, std::size_t) {
             t.deliver(response(r.requestId, r.name.c_str(), 0, 2), kAgent);
         },
         Result::GetError, 1, nullptr, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<Sent> requests;
        MemoryOwner owner([&](MemoryTransport& t, const Octets& bytes) {
            requests.push_back(readRequest(bytes));
            c.agent(t, requests.back(), requests.size());
        });
        ReqRespPDU pdu = getOf(kAsked);
        Target target = agentTarget(c.retries);
        EXPECT_EQ(UnicastRequest::operate(pdu, target, EnumPDUType::Get, owner), c.rc);
        ASSERT_EQ(owner.transport().sent().size(), c.sends);
        for (std::size_t i = 0; i < requests.size(); ++i)
        {
            // Every try is the same request: same id, same octets, to the agent.
            EXPECT_EQ(requests[i].requestId, 41);
            EXPECT_EQ(requests[i].name, kAsked);
            EXPECT_EQ(owner.transport().sent()[i], owner.transport().sent()[0]);
            EXPECT_EQ(owner.transport().destinations()[i], kAgent);
        }
        // The caller's binding keeps the name it asked for, whatever arrived.
        EXPECT_STREQ(pdu.getVarBind(0).getOID().getValue(), kAsked);
        if (c.value)
            EXPECT_EQ(valueOf(pdu), c.value);
        else
            EXPECT_NE(valueOf(pdu), "99");
        EXPECT_EQ(pdu.getErrorStatus(), c.errorStatus);
        EXPECT_EQ(pdu.getRequestID(), 41);
    }
}

TEST(UnicastRequestRules, ACancelEndsTheRequest)
{
    // Raised while the request waits: the wait ends, nothing more is sent.
    {
        MemoryOwner* self = nullptr;
        MemoryOwner owner([&](MemoryTransport&, const Octets&) { self->cancel = true; });
        self = &owner;
        ReqRespPDU pdu = getOf(kAsked);
        Target target = agentTarget(5);
        EXPECT_EQ(UnicastRequest::operate(pdu, target, EnumPDUType::Get, owner), Result::RequestCancelled);
        EXPECT_EQ(owner.transport().sent().size(), 1u);
        EXPECT_EQ(pdu.getErrorStatus(), -1);
    }
    // Raised before: the request does not leave.
    {
        MemoryOwner owner([](MemoryTransport& t, const Octets&) { t.deliver(Octets{}, kAgent); });
        owner.cancel = true;
        ReqRespPDU pdu = getOf(kAsked);
        Target target = agentTarget(0);
        EXPECT_EQ(UnicastRequest::operate(pdu, target, EnumPDUType::Get, owner), Result::RequestCancelled);
        EXPECT_TRUE(owner.transport().sent().empty());
    }
}
