// The manager's broadcasts: one request to every agent of the local network with each
// matching answer handed to the caller, and the detection of the make's printers.
//
// A broadcast is answered by whoever listens, so nothing that arrives is trusted: a datagram
// counts as an answer only when it is one SNMPv1 GetResponse message with the request's
// community and request id and exactly the request's bindings (the same names for a get or a
// set, every value of the type the request allows). Everything else is dropped without
// notice. The collection is bounded three ways: the transport's own wait after the last
// datagram, a cap on the datagrams read, and a deadline for the whole collection, so that a
// network that never goes quiet cannot hold the caller.
#include <chrono>
#include <cstring>
#include <memory>

#include "snmp/IPXAddress.h"
#include "snmp/IPv6Address.h"
#include "snmp/PhysAddress.h"
#include "snmp/ResponseMatcher.h"
#include "snmp/SNMPManager.h"
#include "snmp/SnmpResult.h"
#include "snmp/Trace.h"
#include "transport/CommIterator.h"
#include "transport/IPInterface.h"

namespace Kelvo::Snmp
{
namespace
{
constexpr std::uint32_t kSenderTextSize = 128;
// More datagrams than any local network answers one request with; beyond them the
// collection ends as if the network had gone quiet.
constexpr int kMaxCollectedDatagrams = 4096;
// The longest a collection runs, however often datagrams arrive.
constexpr std::chrono::seconds kMaxCollectionTime(30);

constexpr const char* kDeviceTypeName = "1.3.6.1.2.1.25.3.2.1.2.1";
constexpr const char* kDeviceIdName = "1.3.6.1.2.1.25.3.2.1.4.1";
constexpr const char* kPrinterDeviceType = "1.3.6.1.2.1.25.3.1.5";
constexpr const char* kMakeIdentifier = "1.3.6.1.4.1.11.2.3.9.1";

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

// The request as it left: its encoded message and the parts of it an answer must repeat.
class BroadcastRequest
{
  public:
    BroadcastRequest(const ReqRespPDU& pdu, const char* community) : m_pdu(pdu), m_community(community) {}

    bool encode(const Target& target)
    {
        const int n = SNMPManager::encodePacket(m_pdu, target, m_message, sizeof m_message);
        if (n < 0)
            return false;
        m_size = static_cast<std::uint32_t>(n);
        return true;
    }
    const char* data() const noexcept { return reinterpret_cast<const char*>(m_message); }
    std::uint32_t size() const noexcept { return m_size; }
    // The request after encoding: every binding holds the value it was sent with.
    const ReqRespPDU& pdu() const noexcept { return m_pdu; }

    // Decodes a datagram into answer (a fresh copy of the request) and tells whether it is
    // an answer to this request.
    bool accepts(const std::uint8_t* data, std::size_t count, ReqRespPDU& answer) const
    {
        return ResponseMatcher(m_pdu, m_community).judge(data, count, answer) == ResponseMatcher::Verdict::Answer;
    }

  private:
    ReqRespPDU m_pdu;
    const char* m_community;
    std::uint8_t m_message[kMaxRequestSize];
    std::uint32_t m_size = 0;
};

// Reads the datagrams that arrive on a transport after a broadcast and hands each to
// onDatagram(data, count, sender text) until the transport's wait runs out, onDatagram
// returns false, or one of the collection's bounds is reached.
template <class OnDatagram>
void collect(CommInterface& transport, OnDatagram&& onDatagram)
{
    transport.setWaitDeadline(std::chrono::steady_clock::now() + kMaxCollectionTime);
    for (int read = 0; read < kMaxCollectedDatagrams; ++read)
    {
        std::uint8_t buffer[kReceiveBufferSize];
        char from[kSenderTextSize];
        std::memset(from, 0, sizeof from);
        std::uint32_t length = sizeof buffer;
        const int rc = transport.receive(reinterpret_cast<char*>(buffer), &length, from);
        // A datagram that could not be read (longer than the buffer, on Windows) is dropped
        // like any other that is no answer; a wait that ran out ends the collection.
        if (rc == Result::IpReceiveError)
            continue;
        if (rc != Result::Success)
            break;
        from[sizeof from - 1] = '\0';
        // Only a unicast address can have sent an answer: a broadcast or multicast sender is
        // forged.
        if (transport.getProtocolType() == CommInterface::kProtocolIP && !Net::isUnicastSenderText(from))
        {
            Trace::format("Dropping a datagram from [%s]: no unicast sender\n", from);
            continue;
        }
        if (!onDatagram(buffer, length > sizeof buffer ? sizeof buffer : length, from))
            break;
    }
    transport.clearWaitDeadline();
}

void announce(BroadcastStatusCallback status, EnumDetectionStatType value)
{
    if (status)
        status(value);
}
} // namespace

int SNMPManager::broadcast(ReqRespPDU& pdu, const char* community, BroadcastReplyCallback reply,
                           BroadcastStatusCallback status)
{
    return broadcast(pdu, community, reply, status, EnumPDUType::Get, 0);
}

int SNMPManager::broadcast(ReqRespPDU& pdu, const char* community, std::int32_t protocols,
                           BroadcastReplyCallback reply, BroadcastStatusCallback status)
{
    return broadcast(pdu, community, reply, status, EnumPDUType::Get, protocols);
}

int SNMPManager::broadcast(ReqRespPDU& pdu, const char* community, BroadcastReplyCallback reply,
                           BroadcastStatusCallback status, EnumPDUType type, std::int32_t protocols)
{
    BCastOptions options;
    options.community = community;
    options.protocols = protocols;
    options.replyCallback = reply;
    options.statusCallback = status;
    return operateBroadcast(pdu, &options, type);
}

int SNMPManager::operateBroadcast(ReqRespPDU& pdu, const BCastOptions* options, EnumPDUType type)
{
    if (!options || !options->replyCallback || !options->community)
        return Result::BroadcastInvalidParameters;
    // A community the target refuses would leave the default one in its place: the request
    // would go out under a community the caller did not give. A set goes out with the given
    // community as well.
    Target local;
    if (local.setReadCommunity(options->community) != Result::Success ||
        local.setWriteCommunity(options->community) != Result::Success)
        return Result::BroadcastInvalidParameters;
    (void)pdu.setErrorStatus(0);
    (void)pdu.setErrorIndex(0);
    if (pdu.setPDUType(type) != Result::Success)
        return Result::BroadcastError;
    (void)pdu.setRequestID(nextRequestId());
    const char* sentCommunity = type == EnumPDUType::Set ? local.getWriteCommunity() : local.getReadCommunity();
    auto request = std::make_unique<BroadcastRequest>(pdu, sentCommunity);
    if (!request->encode(local))
        return Result::BroadcastError;

    const auto mask = static_cast<std::uint32_t>(options->protocols);
    CommIterator transports;
    transports.createInterfaces();
    for (CommInterface* t = transports.getFirstInterface(); t; t = transports.getNextInterface())
    {
        const std::uint32_t protocol = t->getProtocolType();
        const std::uint32_t bit = protocolBit(protocol);
        if (bit == 0 || (mask != 0 && (mask & bit) == 0))
            continue;
        // The sender objects of this transport; reused for every answer.
        IPAddress ipv4;
        IPv6Address ipv6;
        IPXAddress ipx;
        PhysAddress phys;
        if (t->initialize() != Result::Success)
            continue;
        t->setRetryCount(static_cast<std::uint32_t>(local.getRetryCount()));
        t->setTimeout(static_cast<std::uint32_t>(local.getTimeout()));
        if (t->broadcast(request->data(), request->size()) != Result::Success)
            continue;
        announce(options->statusCallback, t->getBroadcastStatus());
        collect(*t, [&](const std::uint8_t* data, std::size_t count, const char* from) {
            ReqRespPDU answer(request->pdu());
            if (!request->accepts(data, count, answer))
                return true;
            NetworkAddress* sender = nullptr;
            if (protocol == CommInterface::kProtocolIP)
                sender = Target::isValidIPv4Address(from) ? static_cast<NetworkAddress*>(&ipv4) : &ipv6;
            else if (protocol == CommInterface::kProtocolIPX)
                sender = &ipx;
            else
                sender = &phys;
            // An answer whose sender cannot be named is dropped: the object would still name
            // the previous sender.
            if (sender->setValue(from) != Result::Success)
            {
                Trace::format("Dropping an answer from [%s]: no address of its kind\n", from);
                return true;
            }
            options->replyCallback(answer, sender);
            return true;
        });
        announce(options->statusCallback, EnumDetectionStatType::CollectionEnded);
        return Result::Success;
    }
    announce(options->statusCallback, EnumDetectionStatType::NoTransport);
    return Result::BroadcastError;
}

int SNMPManager::detectVexoPrinters(IPAddress* addresses, std::int32_t* count)
{
    if (!addresses || !count)
        return Result::GeneralError;
    const std::int32_t capacity = *count;
    ReqRespPDU pdu;
    if (pdu.addVarBind(VarBind(OID(kDeviceTypeName))) != Result::Success ||
        pdu.addVarBind(VarBind(OID(kDeviceIdName))) != Result::Success)
        return Result::BroadcastError;
    (void)pdu.setErrorStatus(0);
    (void)pdu.setErrorIndex(0);
    (void)pdu.setPDUType(EnumPDUType::Get);
    (void)pdu.setRequestID(nextRequestId());
    Target local;
    auto request = std::make_unique<BroadcastRequest>(pdu, local.getReadCommunity());
    if (!request->encode(local))
        return Result::BroadcastError;

    CommIterator transports;
    transports.createInterfaces();
    CommInterface* ip = nullptr;
    for (CommInterface* t = transports.getFirstInterface(); t && !ip; t = transports.getNextInterface())
        if (t->getProtocolType() == CommInterface::kProtocolIP)
            ip = t;
    if (!ip)
        return Result::BroadcastError;
    int rc = ip->initialize();
    if (rc != Result::Success)
        return rc;
    ip->setRetryCount(static_cast<std::uint32_t>(local.getRetryCount()));
    ip->setTimeout(static_cast<std::uint32_t>(local.getTimeout()));
    rc = ip->broadcast(request->data(), request->size());
    if (rc != Result::Success)
        return rc;

    std::int32_t found = 0;
    if (found < capacity)
    {
        collect(*ip, [&](const std::uint8_t* data, std::size_t n, const char* from) {
            ReqRespPDU answer(request->pdu());
            if (!request->accepts(data, n, answer))
                return true;
            const SNMPDataType* type = answer.getVarBind(0).getValue();
            const SNMPDataType* id = answer.getVarBind(1).getValue();
            // Both objects are object identifiers; a text that merely spells one is no match.
            if (!type || !id || type->getDataType() != EnumDataType::OID || id->getDataType() != EnumDataType::OID)
                return true;
            const char* typeText = type->toString();
            const char* idText = id->toString();
            if (!typeText || !idText || std::strcmp(typeText, kPrinterDeviceType) != 0 ||
                !std::strstr(idText, kMakeIdentifier))
                return true;
            if (addresses[found].setValue(from) == Result::Success)
                ++found;
            return found < capacity;
        });
    }
    *count = found;
    return Result::Success;
}
} // namespace Kelvo::Snmp
