// The IPX transport: one socket bound to 0x900F, the waits, the address texts.
#include "transport/IPXInterface.h"

#include <cstring>

#include "snmp/IPXAddress.h"
#include "snmp/SnmpResult.h"
#include "snmp/Target.h"

namespace Kelvo::Snmp
{
namespace
{
// The length the IPX socket address is passed with when sending.
constexpr int kIpxSendLength = 16;
constexpr char kProbe[] = "STATCHECK";

// Gives the value of one hex digit in either case, 'A' and 'a' both giving 10, and -1 for any
// other character. addressFromText shifts the result without looking for -1, so the text has to be
// checked before it gets here.
int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Sets only the node and the socket number; the network keeps the default of IpxEndpoint. A node
// of six 0xFF bytes is the IPX broadcast address.
Net::IpxEndpoint broadcastNode(std::uint16_t socket) noexcept
{
    Net::IpxEndpoint e;
    std::memset(e.node, 0xFF, sizeof e.node);
    e.socket = socket;
    return e;
}

// An IPX datagram socket, non-blocking, bound to network 0, node 0 and the socket number.
int openBound(std::uint16_t socketNumber, Net::UniqueSocket& out) noexcept
{
    Net::UniqueSocket s(Net::openSocket(Net::familyIPX(), Net::datagramType(), Net::ipxProtocol()));
    if (!s)
        return Result::IpxCreateSocketError;
    // Non-blocking mode keeps a send or receive from stalling the caller; the waiting is done
    // beforehand in waitForSockets, which has a time limit.
    if (!Net::setNonBlocking(s.get()))
        return Result::IpxIoControlError;
    Net::IpxEndpoint local;
    local.socket = socketNumber;
    Net::SockAddr address;
    if (!Net::makeIpxAddress(local, address) || !Net::bindTo(s.get(), address))
        return Result::IpxBindSocketError;
    // Handed over only after every step has succeeded, so a failure leaves the caller's socket
    // object as it was.
    out = std::move(s);
    return Result::Success;
}
} // namespace

bool IPXInterface::addressFromText(const char* text, Net::IpxEndpoint& endpoint) noexcept
{
    if (!text || IPXAddress::isValidAddress(text, IPXAddress::kWholeAddress) != Result::Success)
        return false;
    std::uint8_t octets[10];
    // Two characters make one octet, high digit first: "9F" gives 9 << 4 | 15 = 159. The loop
    // reads text[0] to text[19] with no check of its own, so it relies on the validation above.
    for (int i = 0; i < 10; ++i)
        octets[i] = static_cast<std::uint8_t>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
    std::memcpy(endpoint.network, octets, 4);
    std::memcpy(endpoint.node, octets + 4, 6);
    return true;
}

// The reverse of addressFromText: an octet of 0x9F is written as '9' (b >> 4) and 'F' (b & 15).
// Four network octets and six node octets give 20 characters, which with the terminator fill
// kAddressTextSize exactly.
void IPXInterface::addressToText(const Net::IpxEndpoint& endpoint, char text[kAddressTextSize]) noexcept
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char* p = text;
    for (std::uint8_t b : endpoint.network)
    {
        *p++ = digits[b >> 4];
        *p++ = digits[b & 15];
    }
    for (std::uint8_t b : endpoint.node)
    {
        *p++ = digits[b >> 4];
        *p++ = digits[b & 15];
    }
    *p = '\0';
}

int IPXInterface::initialize()
{
    // A repeated call keeps the open socket and succeeds, which lets statCheck call this method
    // every time.
    if (m_initialized)
        return Result::Success;
    const int rc = openBound(kSnmpSocket, m_socket);
    if (rc != Result::Success)
        return rc;
    m_initialized = 1;
    return Result::Success;
}

int IPXInterface::broadcast(const char* data, std::uint32_t length)
{
    if (!m_initialized)
        return Result::IpxInitializationError;
    if (!data)
        return Result::IpxBroadcastInvalidRequest;
    // Broadcasts and unicasts share one socket, and transmit switches this option off, so it has
    // to be set again before each broadcast.
    if (!Net::setBroadcast(m_socket.get(), true))
        return Result::IpxBroadcastSetSockOptError;
    Net::SockAddr to;
    if (!Net::makeIpxAddress(broadcastNode(kSnmpSocket), to))
        return Result::IpxBroadcastSendError;
    const Net::Handle s = m_socket.get();
    if (waitForSockets(&s, 1, true, false).step != Net::WaitStep::Ready)
        return Result::IpxBroadcastTimeout;
    if (Net::sendTo(s, data, length, to, kIpxSendLength) < 0)
        return Result::IpxBroadcastSendError;
    return Result::Success;
}

int IPXInterface::transmit(Target& target, const char* data, std::uint32_t length)
{
    // The text goes on unchecked; the overload below refuses a null pointer or a malformed
    // address.
    return transmit(target.getIPXAddress().getValue(), data, length);
}

int IPXInterface::transmit(const char* address, const char* data, std::uint32_t length)
{
    if (!m_initialized)
        return Result::IpxInitializationError;
    if (!address || !data)
        return Result::IpxTransmitInvalidRequest;
    if (!Net::setBroadcast(m_socket.get(), false))
        return Result::IpxTransmitSetSockOptError;
    // A text that is not 20 hex digits names no node: refused rather than read past its end.
    Net::IpxEndpoint destination;
    if (!addressFromText(address, destination))
        return Result::IpxTransmitInvalidRequest;
    // addressFromText fills in only network and node, so the socket number has to be set before
    // the address is built.
    destination.socket = kSnmpSocket;
    Net::SockAddr to;
    if (!Net::makeIpxAddress(destination, to))
        return Result::IpxTransmitSendError;
    const Net::Handle s = m_socket.get();
    const Net::WaitResult ready = waitForSockets(&s, 1, true, false);
    if (ready.step != Net::WaitStep::Ready)
        return ready.step == Net::WaitStep::TimedOut ? Result::IpxTransmitSendError : Result::IpxTransmitTimeout;
    if (Net::sendTo(s, data, length, to, kIpxSendLength) < 0)
        return Result::IpxTransmitSendError;
    return Result::Success;
}

int IPXInterface::receive(char* buffer, std::uint32_t* length, char* from)
{
    if (!m_initialized)
        return Result::IpxInitializationError;
    if (!buffer || !length)
        return Result::IpxReceiveInvalidRequest;
    const Net::Handle s = m_socket.get();
    if (waitForSockets(&s, 1, false, false).step != Net::WaitStep::Ready)
        return Result::IpRexTimeout;
    Net::SockAddr sender;
    // On entry *length is the capacity of buffer; it is replaced by the number of bytes received
    // only on success, so callers must set it again before each call.
    const int n = Net::recvFrom(s, buffer, *length, sender);
    if (n < 0)
        return Result::IpReceiveError;
    if (from)
    {
        // A sender that cannot be read as an IPX address yields an empty text, and the datagram is
        // still delivered.
        Net::IpxEndpoint e;
        if (Net::readIpxAddress(sender, e))
            addressToText(e, from);
        else
            from[0] = '\0';
    }
    *length = static_cast<std::uint32_t>(n);
    return Result::Success;
}

int IPXInterface::statCheck()
{
    // The check has a side effect: it opens the transport's own socket if that has not happened
    // yet.
    if (initialize() != Result::Success)
        return 0;
    Net::UniqueSocket probe;
    // The probe uses its own short-lived socket and number, so the test datagram is not addressed
    // to the SNMP socket number.
    const int rc = openBound(kProbeSocket, probe);
    if (rc != Result::Success)
        return rc;
    if (!Net::setBroadcast(probe.get(), true))
        return 0;
    Net::SockAddr to;
    if (!Net::makeIpxAddress(broadcastNode(kProbeSocket), to))
        return 0;
    // The terminator is not sent: sizeof kProbe is 10, so 9 bytes must be reported as sent for the
    // result to be 1.
    return Net::sendTo(probe.get(), kProbe, sizeof kProbe - 1, to, kIpxSendLength) ==
                   static_cast<int>(sizeof kProbe - 1)
               ? 1
               : 0;
}
} // namespace Kelvo::Snmp
