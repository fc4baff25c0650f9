// The manager: library start and end, unicast requests over the transports, the keep-alive
// broadcast, the protocol probe, the SNMPv1 message around a PDU, and the result texts.
#include "snmp/SNMPManager.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/IPAddress.h"
#include "snmp/ResponseMatcher.h"
#include "snmp/SnmpResult.h"
#include "snmp/Trace.h"
#include "transport/AddressWatch.h"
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

// Waits for the answer to a request that has just left through a transport other than IP:
// receives until a datagram from the agent arrives (accepted when it answers the request), or
// until the transport's wait, bounded by deadline, has run out. Returns the verdict, or
// Verdict::NotAnswer with cancelled set when the caller's check ended the wait.
template <class IsAgent>
ResponseMatcher::Verdict awaitAnswer(CommInterface& transport, const ResponseMatcher& matcher, ReqRespPDU& pdu,
                                     std::chrono::steady_clock::time_point deadline, bool& cancelled,
                                     IsAgent&& isAgent)
{
    transport.setWaitDeadline(deadline);
    ResponseMatcher::Verdict verdict = ResponseMatcher::Verdict::NotAnswer;
    for (int dropped = 0; dropped <= kMaxDroppedAnswers; ++dropped)
    {
        std::uint8_t buffer[kReceiveBufferSize];
        char from[IPInterface::kAddressTextSize] = {};
        std::uint32_t length = sizeof buffer;
        const int rc = transport.receive(reinterpret_cast<char*>(buffer), &length, from);
        if (rc == Result::RequestCancelled)
            cancelled = true;
        if (rc != Result::Success)
            break;
        if (!isAgent(from))
        {
            Trace::format("Dropping a datagram from [%s]: not the agent's address\n", from);
            continue;
        }
        ReqRespPDU answer(pdu);
        verdict = matcher.judge(buffer, length, answer);
        if (verdict == ResponseMatcher::Verdict::NotAnswer)
            continue;
        pdu = answer;
        break;
    }
    transport.clearWaitDeadline();
    return verdict;
}

// One address of the target as the request is sent to it.
struct Destination
{
    Net::SockAddr address;
    const char* text = nullptr;
    bool refused = false; // the agent answered this address with an error status
    // The scopes of the interfaces the request left through (an unscoped link-local
    // destination is answered from the one it was sent on), one bit per socket.
    std::uint64_t sentSockets = 0;
};

// The numeric address of an address text on port 161; a text the numeric rules do not read is
// given to the resolver.
bool destinationOf(const char* text, Net::SockAddr& out)
{
    // The IPv4 rule reads every part as decimal, leading zeros included; the plain decimal
    // form of the same address is what is sent to.
    std::uint8_t octets[4];
    char plain[16];
    const char* host = text;
    if (IPAddress::parse(text, std::strlen(text), octets))
    {
        std::snprintf(plain, sizeof plain, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
        host = plain;
    }
    if (Net::numericAddress(host, 161, out))
        return true;
    const Net::Resolution found = Net::resolveDatagram(host, "161");
    if (found.rc != 0 || found.results.empty())
    {
        Trace::format("getaddrinfo(%s, %s,...) failed, rc = %d\n", host, "161", found.rc);
        return false;
    }
    out = found.results.front().address;
    return true;
}

#if defined(_WIN32)
bool cancelOnEvent(void* event) noexcept
{
    return event && ::WaitForSingleObject(static_cast<HANDLE>(event), 0) == WAIT_OBJECT_0;
}
#endif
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
    m_socketsStarted = rc == 0;
    // Managers made at the same moment still start their ids apart.
    const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      reinterpret_cast<std::uintptr_t>(this);
    m_requestId = static_cast<int>((seed ^ (seed >> 17) ^ (seed >> 31)) % 255);
    Trace::write("SNMPManager Constructor Called\n");
}

SNMPManager::~SNMPManager()
{
#if defined(_WIN32)
    endTrapRegistration();
#endif
    m_applicationName.reset();
    m_trapCallback = nullptr;
    // The sockets are closed before the socket library is ended.
    delete m_transports;
    m_transports = nullptr;
    delete m_addressWatch;
    m_addressWatch = nullptr;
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

int SNMPManager::nextRequestId() noexcept
{
    m_requestId = m_requestId % 255 + 1;
    return m_requestId;
}

void SNMPManager::setCancelCheck(CancelCheck check, void* context) noexcept
{
    m_cancel = check;
    m_cancelContext = check ? context : nullptr;
}

#if defined(_WIN32)
void SNMPManager::setCancelEvent(void* event) noexcept
{
    setCancelCheck(event ? &cancelOnEvent : nullptr, event);
}
#endif

CommIterator* SNMPManager::keptTransports()
{
    if (!m_addressWatch)
        m_addressWatch = new (std::nothrow) AddressWatch();
    if (!m_transports)
    {
        m_transports = new (std::nothrow) CommIterator();
        if (!m_transports)
            return nullptr;
        m_transports->createInterfaces();
    }
    const bool changed = m_addressWatch ? m_addressWatch->changed() : true;
    if (changed || m_transportsStale)
    {
        // The local addresses are read again: every transport opens its sockets afresh.
        m_transports->deleteInterfaces();
        m_transports->createInterfaces();
        m_unusable = 0;
        m_transportsStale = false;
    }
    return m_transports;
}

int SNMPManager::operateUnicast(ReqRespPDU& pdu, Target& target, EnumPDUType type)
{
    using Clock = std::chrono::steady_clock;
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
    (void)pdu.setRequestID(nextRequestId());

    EncodedMessage message;
    if (!message.encode(pdu, target))
        return Result::GetError;
    const char* data = message.data();
    const auto length = message.size();
    // The request as it left (a get's values are NULL now): what an answer must repeat.
    const ReqRespPDU request(pdu);
    const ResponseMatcher matcher(request, nullptr);

    const auto tries = static_cast<std::uint32_t>(target.getRetryCount()) + 1;
    const auto timeout = static_cast<std::uint32_t>(target.getTimeout());
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(static_cast<std::int64_t>(timeout) * tries);
    bool wasCancelled = cancelled();

    CommIterator* transports = wasCancelled ? nullptr : keptTransports();
    std::uint32_t index = 0;
    for (CommInterface* t = transports ? transports->getFirstInterface() : nullptr; t && !wasCancelled;
         t = transports->getNextInterface(), ++index)
    {
        const std::uint32_t bit = index < 32 ? 1u << index : 0;
        if ((m_unusable & bit) != 0)
            continue;
        if (t->initialize() != Result::Success)
        {
            // Tried again once the addresses change.
            m_unusable |= bit;
            continue;
        }
        if (Clock::now() >= deadline)
            break;
        t->setCancelCheck(m_cancel, m_cancelContext);
        t->setRetryCount(0);
        t->setTimeout(timeout);
        if (t->getProtocolType() == CommInterface::kProtocolIP)
        {
            auto* ip = static_cast<IPInterface*>(t);
            std::vector<Destination> destinations;
            for (NetworkAddress* a = target.getFirstAddress(); a; a = target.getNextAddress())
            {
                if (a->isValid() != Result::Success)
                    break;
                Destination d;
                d.text = a->getValue();
                if (!destinationOf(d.text, d.address))
                    continue;
                if (ip->pickSocket(d.address, 0) < 0)
                {
                    Trace::write("No matching interface found!!!\n");
                    continue;
                }
                destinations.push_back(d);
            }
            if (destinations.empty())
                continue;
            // Every try gets an equal share of what is left; there are at least as many tries
            // as addresses, so that every address is tried once.
            const std::size_t n = destinations.size();
            const std::size_t slots = tries > n ? tries : n;
            int dropped = 0;
            std::size_t refusedCount = 0;
            for (std::size_t slot = 0; slot < slots && refusedCount < n && !wasCancelled; ++slot)
            {
                const Clock::time_point now = Clock::now();
                if (now >= deadline)
                    break;
                std::size_t di = slot % n;
                while (destinations[di].refused)
                    di = (di + 1) % n;
                Destination& d = destinations[di];
                const int socket = ip->pickSocket(d.address, static_cast<std::uint32_t>(slot / n));
                Trace::format("Trying with [%s] address...\n", d.text);
                if (ip->sendFrom(static_cast<std::size_t>(socket), d.address, data, length) != Result::Success)
                {
                    m_transportsStale = true;
                    continue;
                }
                d.sentSockets |= std::uint64_t{1} << socket;
                const Clock::time_point slotEnd = now + (deadline - now) / static_cast<int>(slots - slot);
                t->setWaitDeadline(slotEnd);
                while (dropped <= kMaxDroppedAnswers)
                {
                    std::uint8_t buffer[kReceiveBufferSize];
                    std::uint32_t got = sizeof buffer;
                    Net::SockAddr from;
                    std::size_t on = 0;
                    const int r = ip->receiveFrom(reinterpret_cast<char*>(buffer), &got, from, on);
                    if (r == Result::RequestCancelled)
                        wasCancelled = true;
                    if (r == Result::IpReceiveError)
                    {
                        ++dropped;
                        continue;
                    }
                    if (r != Result::Success)
                        break;
                    // Which destination sent it: one the request went to, compared as
                    // addresses (an unscoped link-local one answers through the interface
                    // the request left by).
                    Destination* sender = nullptr;
                    for (Destination& c : destinations)
                        for (std::size_t k = 0; k < IPInterface::kMaxSockets && !sender; ++k)
                            if ((c.sentSockets >> k & 1) != 0 && Net::isSameHost(from, c.address, ip->getSocketScope(k)))
                                sender = &c;
                    if (!sender)
                    {
                        char text[IPInterface::kAddressTextSize];
                        if (Net::numericHost(from, text, sizeof text) != 0)
                            text[0] = '\0';
                        Trace::format("Dropping a datagram from [%s]: not the agent's address\n", text);
                        ++dropped;
                        continue;
                    }
                    ReqRespPDU answer(pdu);
                    const ResponseMatcher::Verdict verdict = matcher.judge(buffer, got, answer);
                    if (verdict == ResponseMatcher::Verdict::NotAnswer)
                    {
                        Trace::format("Dropping a datagram from [%s]: not the answer to the request\n", sender->text);
                        ++dropped;
                        continue;
                    }
                    pdu = answer;
                    if (verdict == ResponseMatcher::Verdict::Answer)
                    {
                        t->clearWaitDeadline();
                        return Result::Success;
                    }
                    // A refusal: that address is done with; the others are tried.
                    if (!sender->refused)
                    {
                        sender->refused = true;
                        ++refusedCount;
                    }
                    if (sender == &d || refusedCount == n)
                        break;
                }
                t->clearWaitDeadline();
            }
        }
        else
        {
            if (t->transmit(target, data, length) != Result::Success)
                continue;
            const char* agent = target.getIPXAddress().getValue();
            const ResponseMatcher::Verdict verdict = awaitAnswer(
                *t, matcher, pdu, deadline, wasCancelled, [agent](const char* from) { return equalNoCase(from, agent); });
            if (verdict == ResponseMatcher::Verdict::Answer)
                return Result::Success;
        }
    }
    if (pdu.getErrorStatus() == 0)
    {
        (void)pdu.setErrorStatus(-1);
        (void)pdu.setErrorIndex(-1);
    }
    return wasCancelled ? Result::RequestCancelled : Result::GetError;
}

void SNMPManager::keepAlive(ReqRespPDU& pdu, const char* community, std::uint32_t protocols)
{
    if (!community)
        return;
    Target local;
    if (local.setReadCommunity(community) != Result::Success)
        return;
    (void)pdu.setErrorStatus(0);
    (void)pdu.setErrorIndex(0);
    (void)pdu.setPDUType(EnumPDUType::Get);
    (void)pdu.setRequestID(nextRequestId());
    EncodedMessage message;
    if (!message.encode(pdu, local))
        return;
    CommIterator transports;
    transports.createInterfaces();
    for (CommInterface* t = transports.getFirstInterface(); t; t = transports.getNextInterface())
    {
        const std::uint32_t type = t->getProtocolType();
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
