// The manager: library start and end, unicast requests over the transports, the keep-alive
// broadcast, the protocol probe, the SNMPv1 message around a PDU, and the result texts.
#include "snmp/SNMPManager.h"

#include <cctype>
#include <chrono>
#include <memory>
#include <new>

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/SnmpResult.h"
#include "snmp/Trace.h"
#include "transport/CommIterator.h"
#include "transport/IPInterface.h"
#include "transport/IPXInterface.h"
#include "transport/SocketLayer.h"

namespace Kelvo::Snmp
{
namespace
{
// A flood of foreign datagrams must not keep a request busy beyond a fixed amount of work.
constexpr int kMaxDroppedAnswers = 256;

// An unknown transport type gives 0: it adds nothing to the availability mask, and keepAlive skips
// it under every non-zero mask.
std::uint32_t protocolBit(std::uint32_t protocolType) noexcept
{
    switch (protocolType)
    {
    case CommInterface::kProtocolDLC:
        return SNMPManager::kProtocolMaskDLC;
    case CommInterface::kProtocolIP:
        return SNMPManager::kProtocolMaskIP;
    case CommInterface::kProtocolIPX:
        return SNMPManager::kProtocolMaskIPX;
    default:
        return 0;
    }
}

// The loop stops at the end of the shorter text, and the last comparison then demands that both
// have ended: "AB" against "ABC" compares the terminator with 'C' and fails. Null equals nothing,
// not even another null. The casts matter because toupper is undefined for negative char values.
bool equalNoCase(const char* a, const char* b) noexcept
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// The message of one request: written into a buffer inside the object, which holds every
// request of a few bindings; a longer one gets a buffer of the longest size.
class EncodedMessage
{
  public:
    // encodePacket returns -1 for every cause, so lack of room cannot be told from a PDU that
    // cannot be written; any failure is retried once in the large buffer, and only the second one
    // counts.
    bool encode(ReqRespPDU& pdu, const Target& target)
    {
        int n = SNMPManager::encodePacket(pdu, target, m_local, sizeof m_local);
        if (n < 0)
        {
            m_heap.reset(new (std::nothrow) std::uint8_t[kMaxRequestSize]);
            if (!m_heap)
                return false;
            n = SNMPManager::encodePacket(pdu, target, m_heap.get(), kMaxRequestSize);
        }
        if (n < 0)
            return false;
        m_size = static_cast<std::uint32_t>(n);
        return true;
    }
    // The pointer leads into this object or its heap buffer, so the message must outlive every
    // transmit that uses it. Once the heap buffer exists it is the one holding the message.
    const char* data() const noexcept { return reinterpret_cast<const char*>(m_heap ? m_heap.get() : m_local); }
    std::uint32_t size() const noexcept { return m_size; }

  private:
    std::uint8_t m_local[kReceiveBufferSize];
    std::unique_ptr<std::uint8_t[]> m_heap;
    std::uint32_t m_size = 0;
};

// Waits for the answer to a request that has just left through transport: receives until a
// datagram from the agent arrives (accepted returns true when it decodes as the answer), or
// until the transport's own wait time, counted from now, has run out. expected tells whether
// a sender's address text is the agent's.
template <class IsAgent>
bool awaitAnswer(CommInterface& transport, ReqRespPDU& pdu, IsAgent&& isAgent)
{
    // The deadline is a fixed point in time, set once before the loop, so dropped datagrams use up
    // the wait instead of restarting it.
    transport.setWaitDeadline(std::chrono::steady_clock::now() + transport.fullWaitTime());
    bool accepted = false;
    for (int dropped = 0; dropped <= kMaxDroppedAnswers; ++dropped)
    {
        std::uint8_t buffer[kReceiveBufferSize];
        char from[IPInterface::kAddressTextSize] = {};
        // Declared inside the loop because receive may overwrite it: each attempt has to offer the
        // full buffer size again, not the length of the datagram just dropped.
        std::uint32_t length = sizeof buffer;
        if (transport.receive(reinterpret_cast<char*>(buffer), &length, from) != Result::Success)
            break;
        if (!isAgent(from))
        {
            Trace::format("Dropping a datagram from [%s]: not the agent's address\n", from);
            continue;
        }
        // The first datagram from the agent settles the matter: if it does not decode as the
        // answer, the wait ends with false and the caller moves on to its next address or
        // transport.
        accepted = SNMPManager::decodePacket(buffer, length, pdu) == Result::Success;
        break;
    }
    // Every way out of the loop passes here. The same transport object serves the target's next
    // address, which must not inherit an expired deadline.
    transport.clearWaitDeadline();
    return accepted;
}
} // namespace

extern "C" int SNMPStartup()
{
    Trace::write("SNMPStartup\n");
    const int rc = Net::startup();
    if (rc != 0)
        Trace::format("SNMP_WSAStartup(MAKEWORD(2,2)) failed, Error=%d\n", rc);
    return rc;
}

extern "C" void SNMPCleanup()
{
    Net::cleanup();
    Trace::write("SNMPCleanup\n");
}

SNMPManager::SNMPManager()
{
    const int rc = Net::startup();
    if (rc != 0)
        Trace::format("SNMP_WSAStartup(MAKEWORD(2,2)) failed, Error=%d\n", rc);
    // Remembered so that the destructor ends exactly the starts that succeeded.
    m_socketsStarted = rc == 0;
    Trace::write("SNMPManager Constructor Called\n");
}

SNMPManager::~SNMPManager()
{
#if defined(_WIN32)
    // Comes first because the reader thread works on this manager's fields: it must have ended
    // before the name and the callback are cleared.
    endTrapRegistration();
#endif
    m_applicationName.reset();
    m_trapCallback = nullptr;
    // A start that failed is not ended: that would end another user's start.
    if (m_socketsStarted)
        Net::cleanup();
    Trace::write("SNMPManager Destructor Called\n");
}

int SNMPManager::get(ReqRespPDU& pdu, Target& target)
{
    return operateUnicast(pdu, target, EnumPDUType::Get);
}

int SNMPManager::getNext(ReqRespPDU& pdu, Target& target)
{
    return operateUnicast(pdu, target, EnumPDUType::GetNext);
}

int SNMPManager::set(ReqRespPDU& pdu, Target& target)
{
    return operateUnicast(pdu, target, EnumPDUType::Set);
}

int SNMPManager::operateUnicast(ReqRespPDU& pdu, Target& target, EnumPDUType type)
{
    // Checked before anything else, so a PDU without bindings returns -8 with no name lookup, no
    // traffic and its error fields untouched.
    int rc = pdu.isValid();
    if (rc != Result::Success)
        return rc;
    if (!target.isAddressResolved())
    {
        rc = target.ResolveAddress();
        if (rc != Result::Success)
            return rc;
    }
    if (target.isValid() != Result::Success)
        return Result::InvalidTarget;
    (void)pdu.setErrorStatus(0);
    (void)pdu.setErrorIndex(0);
    (void)pdu.setPDUType(type);
    (void)pdu.setRequestID(m_requestId);

    // Encoded only after the type and request id are set, since encodePacket writes both and picks
    // the community by the type. The octets are then reused unchanged for every address and
    // transport.
    EncodedMessage message;
    if (!message.encode(pdu, target))
        return Result::GetError;
    const char* data = message.data();
    const auto length = message.size();

    CommIterator transports;
    transports.createInterfaces();
    for (CommInterface* t = transports.getFirstInterface(); t; t = transports.getNextInterface())
    {
        if (t->initialize() != Result::Success)
            continue;
        t->setRetryCount(static_cast<std::uint32_t>(target.getRetryCount()));
        t->setTimeout(static_cast<std::uint32_t>(target.getTimeout()));
        if (t->getProtocolType() == CommInterface::kProtocolIP)
        {
            // The cast relies on the protocol type alone: a transport that reports kProtocolIP has
            // to be an IPInterface.
            auto* ip = static_cast<IPInterface*>(t);
            for (NetworkAddress* a = target.getFirstAddress(); a; a = target.getNextAddress())
            {
                // An invalid entry ends the walk over the addresses, so later ones are not tried;
                // the outer loop still goes on to the next transport.
                if (a->isValid() != Result::Success)
                    break;
                Trace::format("Trying with [%s] address...\n", a->getValue());
                if (ip->transmit(a->getValue(), data, length) != Result::Success)
                    continue;
                // Read after transmit, so the sender is compared with the destination the
                // transport actually used, not with the text stored in the target.
                const char* sentTo = ip->getLastDestination();
                if (awaitAnswer(*ip, pdu, [sentTo](const char* from) { return Net::sameHost(from, sentTo); }))
                    return Result::Success;
            }
        }
        else
        {
            if (t->transmit(target, data, length) != Result::Success)
                continue;
            const char* agent = target.getIPXAddress().getValue();
            // The comparison ignores letter case, so two spellings of the same address that differ
            // only in case still match.
            if (awaitAnswer(*t, pdu, [agent](const char* from) { return equalNoCase(from, agent); }))
                return Result::Success;
        }
    }
    // A status read from a refusing agent survives: nothing resets it between attempts, so a 2
    // from the first address is still there after the second stays silent. Only a status of 0
    // becomes -1, which tells the caller that no agent reported an error.
    if (pdu.getErrorStatus() == 0)
    {
        (void)pdu.setErrorStatus(-1);
        (void)pdu.setErrorIndex(-1);
    }
    return Result::GetError;
}

void SNMPManager::keepAlive(ReqRespPDU& pdu, const char* community, std::uint32_t protocols)
{
    if (!community)
        return;
    // This target has no address; it exists to carry the community to encodePacket, which takes
    // the read community because the type is Get. Its default retry count and timeout are also
    // what the transports get below.
    Target local;
    if (local.setReadCommunity(community) != Result::Success)
        return;
    (void)pdu.setErrorStatus(0);
    (void)pdu.setErrorIndex(0);
    (void)pdu.setPDUType(EnumPDUType::Get);
    (void)pdu.setRequestID(m_requestId);
    EncodedMessage message;
    if (!message.encode(pdu, local))
        return;
    CommIterator transports;
    transports.createInterfaces();
    for (CommInterface* t = transports.getFirstInterface(); t; t = transports.getNextInterface())
    {
        const std::uint32_t type = t->getProtocolType();
        // With mask 2 only the IP transport passes: the DLC bit 1 and the IPX bit 4 both give 0
        // when combined with it. A mask of 0 skips this test altogether.
        if (protocols != 0 && (protocolBit(type) & protocols) == 0)
            continue;
        if (t->initialize() != Result::Success)
            continue;
        t->setRetryCount(static_cast<std::uint32_t>(local.getRetryCount()));
        t->setTimeout(static_cast<std::uint32_t>(local.getTimeout()));
        if (t->broadcast(message.data(), message.size()) != Result::Success)
            continue;
        if (type == CommInterface::kProtocolDLC)
        {
            // A DLC transport keeps what arrives until it is read; its answers are drained.
            char drain[kReceiveBufferSize];
            // Bounded so that a steady stream of arrivals cannot hold the caller here: at most 256
            // reads, fewer when a receive fails.
            for (int i = 0; i < kMaxDroppedAnswers; ++i)
            {
                std::uint32_t n = sizeof drain;
                if (t->receive(drain, &n, nullptr) != Result::Success)
                    break;
            }
        }
    }
}

std::uint32_t SNMPManager::getAvailableProtocols()
{
    // The initializer runs on the first call, and the language makes concurrent first callers wait
    // for it. The mask then stays fixed for the life of the process, so a transport that becomes
    // usable later does not show up.
    static const std::uint32_t s_mask = [] {
        std::uint32_t mask = 0;
        CommIterator transports;
        transports.createInterfaces();
        for (CommInterface* t = transports.getFirstInterface(); t; t = transports.getNextInterface())
            if (t->initialize() == Result::Success && t->statCheck() == 1)
                mask |= protocolBit(t->getProtocolType());
        return mask;
    }();
    return s_mask;
}

int SNMPManager::encodePacket(ReqRespPDU& pdu, const Target& target, std::uint8_t* buffer,
                              std::size_t capacity)
{
    if (!buffer)
        return -1;
    // A larger buffer does not permit a longer message: the builder never gets more than
    // kMaxRequestSize, which also keeps the size within the int returned at the end.
    BerBuilder out(buffer, capacity < kMaxRequestSize ? capacity : kMaxRequestSize);
    // The SEQUENCE is opened before its length is known; the returned position lets closeElement
    // complete it once the header and the PDU are inside.
    const std::size_t message = out.openElement(Tag::Sequence);
    if (!target.encodeHeaderTo(out, pdu.getPDUType() != EnumPDUType::Set))
        return -1;
    if (!pdu.encodeTo(out))
        return -1;
    if (!out.closeElement(message) || !out.ok())
        return -1;
    return static_cast<int>(out.size());
}

int SNMPManager::decodePacket(const std::uint8_t* data, std::size_t count, ReqRespPDU& pdu) noexcept
{
    if (!data)
        return -1;
    BerReader datagram(data, count);
    BerReader message;
    // The outer reader must be used up by this one element. For the octets 30 03 02 01 00 00 the
    // SEQUENCE takes five, one is left over, and the datagram is rejected.
    if (!datagram.readElement(Tag::Sequence, message) || !datagram.empty())
        return -1;
    // Version 0, exactly as 02 01 00, then the community, which is skipped.
    std::uint8_t version[3] = {};
    // The encoding is compared octet by octet, not as a number: 02 02 00 00 also means 0 but fails
    // on its length octet.
    if (!message.readByte(version[0]) || !message.readByte(version[1]) || !message.readByte(version[2]) ||
        version[0] != Tag::Integer || version[1] != 1 || version[2] != 0)
        return -1;
    BerReader community;
    if (!message.readElement(Tag::OctetString, community))
        return -1;
    std::uint8_t tag = 0;
    // The tag is only peeked at, because decode expects its data to begin with the PDU tag.
    if (!message.peekByte(tag) || tag != Tag::GetResponse)
        return -1;
    // Everything left in the SEQUENCE is passed on, not just the PDU's own length, so decode can
    // notice octets that follow the PDU.
    return pdu.decode(message.data(), message.remaining());
}

const char* SNMPManager::errorToString(int code) noexcept
{
    return resultText(code);
}
} // namespace Kelvo::Snmp
