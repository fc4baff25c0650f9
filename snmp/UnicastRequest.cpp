// One unicast request: the tries over the transports' sockets and the answer rules.
#include "snmp/UnicastRequest.h"

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "snmp/EncodedMessage.h"
#include "snmp/IPAddress.h"
#include "snmp/ResponseMatcher.h"
#include "snmp/SnmpResult.h"
#include "snmp/Target.h"
#include "snmp/Trace.h"
#include "transport/CommIterator.h"
#include "transport/DatagramPath.h"
#include "transport/IPInterface.h"
#include "transport/SocketLayer.h"

namespace Kelvo::Snmp
{
namespace
{
bool equalNoCase(const char* a, const char* b) noexcept
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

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
    for (int dropped = 0; dropped <= UnicastRequest::kMaxDroppedAnswers; ++dropped)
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
        pdu = std::move(answer);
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

} // namespace

int UnicastRequest::operate(ReqRespPDU& pdu, Target& target, EnumPDUType type, Owner& owner)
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
    (void)pdu.setRequestID(owner.nextRequestId());

    EncodedMessage message;
    if (!message.encode(pdu, target))
        return Result::GetError;
    const char* data = message.data();
    const auto length = message.size();
    // What an answer must repeat: the request as it left. The PDU changes only by an answer
    // that repeated its id, count and (for a get or a set) names, so it stays the reference.
    const ResponseMatcher matcher(pdu, nullptr);

    const auto tries = static_cast<std::uint32_t>(target.getRetryCount()) + 1;
    const auto timeout = static_cast<std::uint32_t>(target.getTimeout());
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(static_cast<std::int64_t>(timeout) * tries);
    const CommInterface::CancelCheck cancel = owner.cancelCheck();
    void* const cancelContext = owner.cancelContext();
    bool wasCancelled = cancel && cancel(cancelContext);

    CommIterator* transports = wasCancelled ? nullptr : owner.transports();
    std::uint32_t index = 0;
    for (CommInterface* t = transports ? transports->getFirstInterface() : nullptr; t && !wasCancelled;
         t = transports->getNextInterface(), ++index)
    {
        const std::uint32_t bit = index < 32 ? 1u << index : 0;
        std::uint32_t& unusable = owner.unusableTransports();
        if ((unusable & bit) != 0)
            continue;
        if (t->initialize() != Result::Success)
        {
            // Tried again once the addresses change.
            unusable |= bit;
            continue;
        }
        if (Clock::now() >= deadline)
            break;
        t->setCancelCheck(cancel, cancelContext);
        t->setRetryCount(0);
        t->setTimeout(timeout);
        if (DatagramPath* ip = t->datagramPath())
        {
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
            // A flood of foreign datagrams ends the request rather than its waits.
            for (std::size_t slot = 0; slot < slots && refusedCount < n && !wasCancelled && dropped <= kMaxDroppedAnswers;
                 ++slot)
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
                    owner.sendFailed();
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
                            if ((c.sentSockets >> k & 1) != 0 && Net::isSameHost(from, c.address, ip->socketScope(k)))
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
                    pdu = std::move(answer);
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
} // namespace Kelvo::Snmp
