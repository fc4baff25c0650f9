// The UDP transport: local address discovery, sending from every local address, the waits.
#include "transport/IPInterface.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmp/IPAddress.h"
#include "snmp/SnmpResult.h"
#include "snmp/Target.h"
#include "snmp/Trace.h"

namespace Kelvo::Snmp
{
namespace
{
// broadcast() passes the same port as the number 161 for IPv4, so the two must change together.
constexpr const char* kAgentPort = "161";
constexpr std::uint16_t kProbePort = 3301;
constexpr char kProbe[] = "STATCHECK";

// A text shorter than the prefix fails at its terminator, so nothing is read past its end. The
// casts matter because std::tolower is undefined for negative char values.
bool startsWithNoCase(const char* text, const char* prefix) noexcept
{
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

bool isLinkLocalText(const char* text) noexcept
{
    return startsWithNoCase(text, "fe80:");
}

// Cuts a source that does not fit and always terminates the result; a null source gives an empty
// string.
void copyText(char* dest, std::size_t size, const char* source) noexcept
{
    std::snprintf(dest, size, "%s", source ? source : "");
}

// The IPv4 limited broadcast on a port, as the platform's address.
Net::SockAddr limitedBroadcast(std::uint16_t port)
{
    // A failed or empty lookup gives a default-constructed address instead of an error, so callers
    // get no separate failure signal.
    const Net::Resolution r = Net::resolveDatagram("255.255.255.255", std::to_string(port).c_str(), true);
    return r.rc == 0 && !r.results.empty() ? r.results.front().address : Net::SockAddr{};
}

void traceLookupFailure(const char* host, const Net::Resolution& r)
{
    if (r.noData)
        Trace::format("getaddrinfo(%s, %s,...) failed (WSANO_DATA)\n", host, kAgentPort);
    else
        Trace::format("getaddrinfo(%s, %s,...) failed, rc = %d\n", host, kAgentPort, r.rc);
}
} // namespace

IPInterface::IPInterface() noexcept
{
    std::memset(m_families, 0, sizeof m_families);
    std::memset(m_scopes, 0, sizeof m_scopes);
    std::memset(m_linkLocal, 0, sizeof m_linkLocal);
    m_lastDestination[0] = '\0';
}

void IPInterface::reset() noexcept
{
    closeAll();
    m_initialized = 0;
    m_linkLocalCount = 0;
    std::memset(m_linkLocal, 0, sizeof m_linkLocal);
}

int IPInterface::pickSocket(const Net::SockAddr& to, std::uint32_t round) const noexcept
{
    const int family = to.family();
    const std::uint32_t scope = Net::scopeId(to);
    std::size_t candidates[kMaxSockets];
    std::size_t n = 0;
    for (std::size_t k = 0; k < m_sockets.size(); ++k)
        if (m_families[k] == family && (scope == 0 || m_scopes[k] == scope))
            candidates[n++] = k;
    if (n == 0 && scope != 0)
        for (std::size_t k = 0; k < m_sockets.size(); ++k)
            if (m_families[k] == family)
                candidates[n++] = k;
    if (n == 0)
        return -1;
    return static_cast<int>(candidates[round % n]);
}

int IPInterface::sendFrom(std::size_t socketIndex, const Net::SockAddr& to, const char* data, std::uint32_t length)
{
    if (!m_initialized || socketIndex >= m_sockets.size() || !data)
        return Result::IpTransmitSendError;
    const int n = Net::sendTo(m_sockets[socketIndex], data, length, to);
    if (n < 0)
    {
        Trace::format("sendto() returned error: %d\n", Net::lastError());
        return Result::IpTransmitSendError;
    }
    Trace::format("sendto() succeeded. returned: %d\n", n);
    return Result::Success;
}

int IPInterface::receiveFrom(char* buffer, std::uint32_t* length, Net::SockAddr& from, std::size_t& socketIndex)
{
    if (!m_initialized)
        return Result::IpInitializationError;
    if (!buffer || !length)
        return Result::IpReceiveInvalidRequest;
    const Net::WaitResult ready = waitForSockets(m_sockets.data(), m_sockets.size(), false, false);
    if (ready.step == Net::WaitStep::Cancelled)
        return Result::RequestCancelled;
    if (ready.step != Net::WaitStep::Ready)
        return ready.step == Net::WaitStep::TimedOut ? Result::IpBroadcastTimeout : Result::IpRexTimeout;
    std::size_t k = 0;
    while (!(ready.ready & (std::uint64_t{1} << k)))
        ++k;
    const int n = Net::recvFrom(m_sockets[k], buffer, *length, from);
    if (n < 0)
        return Result::IpReceiveError;
    *length = static_cast<std::uint32_t>(n);
    socketIndex = k;
    return Result::Success;
}

IPInterface::~IPInterface()
{
    closeAll();
}

void IPInterface::closeAll() noexcept
{
    for (Net::Handle s : m_sockets)
        Net::closeSocket(s);
    m_sockets.clear();
    std::memset(m_families, 0, sizeof m_families);
    std::memset(m_scopes, 0, sizeof m_scopes);
}

const IPInterface::LinkLocalEntry& IPInterface::getLinkLocalEntry(std::uint32_t index) const noexcept
{
    // An index out of range falls back to entry 0, so the reference is valid for any argument; an
    // entry not yet filled is all zero from the constructor.
    return m_linkLocal[index < kMaxLinkLocal ? index : 0];
}

void IPInterface::getSocketAddress(std::uint32_t index, char* text, std::uint32_t size) const noexcept
{
    if (!text || size == 0)
        return;
    // Emptied first, so an unknown index or a socket whose local address cannot be read leaves an
    // empty string.
    text[0] = '\0';
    Net::SockAddr bound;
    if (index < m_sockets.size() && Net::localAddress(m_sockets[index], bound))
        (void)Net::numericHost(bound, text, size);
}

const IPInterface::LinkLocalEntry* IPInterface::findScope(const char* text) const noexcept
{
    for (std::uint32_t i = 0; i < m_linkLocalCount; ++i)
    {
        const LinkLocalEntry& e = m_linkLocal[i];
        const std::size_t n = std::strlen(e.address);
        // The whole entry must match: fe80::1 is no scope for fe80::12.
        if (n > 0 && startsWithNoCase(text, e.address) && (text[n] == '\0' || text[n] == '%'))
            return &e;
    }
    return nullptr;
}

// Fills m_linkLocal for findScope. Failures are only traced and entries stored before one stay;
// initialize then skips each link-local address that has no entry.
void IPInterface::RetrieveAdapterInformation()
{
    Trace::write("IPInterface::RetrieveAdapterInformation()->\n");
    const Net::AdapterScan scan = Net::scanIPv6Adapters();
    if (scan.fallbackError != 0)
        Trace::format("GetAdaptersAddresses(AF_INET6) failed(%lu), reading every family\n", scan.fallbackError);
    switch (scan.status)
    {
    case Net::AdapterScanStatus::Ok:
        break;
    case Net::AdapterScanStatus::LibraryMissing:
        Trace::write("LoadLibrary(Iphlpapi.dll) failed!!!\n");
        return;
    case Net::AdapterScanStatus::FunctionMissing:
        Trace::write("Unable to locate GetAdaptersAddresses!!!\n");
        return;
    case Net::AdapterScanStatus::NoSizeAnswer:
        Trace::write("no enough buffer(1)\n");
        return;
    case Net::AdapterScanStatus::NoMemory:
        Trace::write("no enough buffer(2)\n");
        return;
    case Net::AdapterScanStatus::Failed:
        Trace::format("GetAdaptersAddresses() failed(%lu)\n", scan.error);
        return;
    }
    for (const Net::Adapter& adapter : scan.adapters)
    {
        // A name that cannot be converted ends the whole scan, whereas an adapter that is down is
        // merely passed over.
        if (!adapter.nameConverted)
        {
            Trace::write("cannot convert adapter name\n");
            return;
        }
        Trace::format("Adapter Name : %s\n", adapter.name.c_str());
        if (!adapter.up)
        {
            Trace::write("status: not up\n");
            continue;
        }
        for (const Net::SockAddr& address : adapter.unicast)
        {
            char text[1025];
            if (Net::numericHost(address, text, sizeof text) != 0)
            {
                Trace::write("can't convert network format to presentation format");
                return;
            }
            Trace::format("Unicast Address: %s\n", text);
            if (address.family() != Net::familyIPv6() || !isLinkLocalText(text))
                continue;
            // The scope id is taken from the text itself: fe80::1%12 is cut at the '%' into the
            // address fe80::1 and the scope id 12. An address without a '%' has no scope to store.
            char* percent = std::strchr(text, '%');
            if (!percent)
                continue;
            *percent = '\0';
            // A longer address would be truncated by copyText, and findScope could then no longer
            // compare it whole.
            if (std::strlen(text) >= kAddressTextSize)
                continue;
            if (m_linkLocalCount >= kMaxLinkLocal)
            {
                Trace::format("Link-local table full, ignoring [%s]\n", text);
                continue;
            }
            LinkLocalEntry& e = m_linkLocal[m_linkLocalCount];
            copyText(e.address, sizeof e.address, text);
            // A suffix that does not start with a number gives 0, which initialize treats as no
            // scope found.
            e.scopeId = static_cast<std::uint32_t>(std::strtoul(percent + 1, nullptr, 10));
            Trace::format("Storing [%s], scope id[%u]\n", e.address, static_cast<unsigned>(e.scopeId));
            ++m_linkLocalCount;
        }
    }
    Trace::write("<- IPInterface::RetrieveAdapterInformation()\n");
}

int IPInterface::initialize()
{
    if (m_initialized)
        return Result::Success;
    Trace::write("IPInterface::initialize() ->\n");
    char host[1025];
    if (!Net::hostName(host, sizeof host))
    {
        Trace::write("GetHostName Failed\n");
        return Result::IpCreateSocketError;
    }
    Trace::format("Name of local host: %s\n", host);

    const Net::Resolution found = Net::resolveDatagram(host, nullptr);
    if (found.rc != 0)
    {
        if (found.noData)
        {
            Trace::write("getaddrinfo failed(WSANO_DATA)\n");
            return Result::IpCreateSocketError;
        }
        Trace::format("getaddrinfo(%s, NULL, ...) failed, rc = %d\n", host, found.rc);
        return Result::IpInitializationError;
    }
    closeAll();
    m_sockets.reserve(found.results.size() < kMaxSockets ? found.results.size() : kMaxSockets);
    // The adapters are read only for what they alone give: the scope ids of link-local
    // addresses. A host name without such an address needs no scan (it is the slowest step).
    bool anyLinkLocal = false;
    for (const Net::Resolved& r : found.results)
    {
        char text[1025];
        anyLinkLocal = anyLinkLocal || (r.family == Net::familyIPv6() &&
                                        Net::numericHost(r.address, text, sizeof text) == 0 && isLinkLocalText(text));
    }
    if (anyLinkLocal)
        RetrieveAdapterInformation();

    for (const Net::Resolved& r : found.results)
    {
        char text[1025];
        const int ni = Net::numericHost(r.address, text, sizeof text);
        if (ni != 0)
        {
            Trace::format("getnameinfo() failed. Error: %d\n", ni);
            continue;
        }
        Trace::format("Local interface address found: %s (Family: %d)\n", text, r.family);
        Net::SockAddr local = r.address;
        if (r.family == Net::familyIPv6())
        {
            if (!isLinkLocalText(text))
                continue;
            const LinkLocalEntry* e = findScope(text);
            if (!e || e->scopeId == 0)
            {
                Trace::write("Unable to find scope id...skipping the address!!!\n");
                continue;
            }
            Net::setScopeId(local, e->scopeId);
        }
        else if (r.family != Net::familyIPv4())
        {
            continue;
        }
        const std::uint32_t boundScope = r.family == Net::familyIPv6() ? Net::scopeId(local) : 0;
        if (m_sockets.size() >= kMaxSockets)
        {
            // select and the families table hold no more; the system still reaches the
            // agent from the sockets already open.
            Trace::format("Socket table full, ignoring the address %s\n", text);
            continue;
        }
        Net::UniqueSocket s(Net::openSocket(r.family, r.socketType, r.protocol));
        if (!s)
        {
            Trace::write("socket creation falied!!!\n");
            closeAll();
            return Result::IpCreateSocketError;
        }
        Trace::format("Created socket...Id: %d, family: %d, socket type: %d, protocol: %d\n",
                      static_cast<int>(s.get()), r.family, r.socketType, r.protocol);
        if (!Net::setNonBlocking(s.get()))
        {
            Trace::write("ioctlsocket creation falied!!!\n");
            closeAll();
            return Result::IpIoControlError;
        }
        if (!Net::bindTo(s.get(), local))
            Trace::format("Bind Error Code : %d., res0->ai_addrlen=%d\n", Net::lastError(), local.length);
        m_families[m_sockets.size()] = r.family;
        m_scopes[m_sockets.size()] = boundScope;
        m_sockets.push_back(s.release());
    }
    m_initialized = 1;
    Trace::write("<- IPInterface::initialize()\n");
    return Result::Success;
}

int IPInterface::broadcast(const char* data, std::uint32_t length)
{
    Trace::write("IPInterface::broadcast() ->\n");
    if (!m_initialized)
        return Result::IpInitializationError;
    if (!data)
        return Result::IpBroadcastInvalidRequest;
    bool anyIPv6 = false;
    for (std::size_t k = 0; k < m_sockets.size(); ++k)
    {
        if (!Net::setBroadcast(m_sockets[k], true))
            return Result::IpBroadcastSetSockOptError;
        anyIPv6 = anyIPv6 || m_families[k] == Net::familyIPv6();
    }
    const Net::SockAddr toIPv4 = limitedBroadcast(161);
    Net::SockAddr toIPv6;
    if (anyIPv6)
    {
        const Net::Resolution r = Net::resolveDatagram("FF02::1", kAgentPort);
        if (r.rc != 0 || r.results.empty())
        {
            if (r.noData)
                Trace::format("getaddrinfo(%s, %s,...) failed (WSANO_DATA)\n", "FF02::1", kAgentPort);
            else
                Trace::format("getaddrinfo(%s, %s,...) failed, rc = %d\n", "FF02::1", kAgentPort, r.rc);
            return Result::IpTransmitInvalidRequest;
        }
        toIPv6 = r.results.front().address;
    }
    const Net::WaitResult ready = waitForSockets(m_sockets.data(), m_sockets.size(), true, true);
    if (ready.step == Net::WaitStep::Cancelled)
        return Result::RequestCancelled;
    if (ready.step != Net::WaitStep::Ready)
        return Result::IpBroadcastTimeout;
    for (std::size_t k = 0; k < m_sockets.size(); ++k)
    {
        if (!(ready.ready & (std::uint64_t{1} << k)))
            continue;
        const bool v6 = m_families[k] == Net::familyIPv6();
        Trace::write(v6 ? "Multicasting on IPv6 [FF02::1]...\n" : "broadcasting on IPv4 [255.255.255.255]...\n");
        if (Net::sendTo(m_sockets[k], data, length, v6 ? toIPv6 : toIPv4) < 0)
        {
            Trace::format("sendto() returned error: %d\n", Net::lastError());
            return Result::IpBroadcastSendError;
        }
    }
    Trace::write("<- IPInterface::broadcast()\n");
    return Result::Success;
}

int IPInterface::transmit(Target& target, const char* data, std::uint32_t length)
{
    return transmit(target.getIPAddress().getValue(), data, length);
}

int IPInterface::transmit(const char* address, const char* data, std::uint32_t length)
{
    Trace::write("IPInterface::transmit() ->\n");
    if (!m_initialized)
        return Result::IpInitializationError;
    if (!address || !data)
        return Result::IpTransmitInvalidRequest;
    for (Net::Handle s : m_sockets)
        if (!Net::setBroadcast(s, false))
            return Result::IpTransmitSetSockOptError;

    // The IPv4 rule reads every part as decimal, leading zeros included; resolvers read a
    // leading zero as octal. The resolver is given the plain decimal form of the same address.
    char plain[16];
    std::uint8_t octets[4];
    const char* host = address;
    if (IPAddress::parse(address, std::strlen(address), octets))
    {
        std::snprintf(plain, sizeof plain, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
        host = plain;
    }
    const Net::Resolution found = Net::resolveDatagram(host, kAgentPort);
    if (found.rc != 0 || found.results.empty())
    {
        traceLookupFailure(host, found);
        return Result::IpTransmitInvalidRequest;
    }
    const Net::Resolved& to = found.results.front();
    if (Net::numericHost(to.address, m_lastDestination, sizeof m_lastDestination) != 0)
        m_lastDestination[0] = '\0';
    bool anyOfFamily = false;
    for (std::size_t k = 0; k < m_sockets.size(); ++k)
        anyOfFamily = anyOfFamily || m_families[k] == to.family;
    if (!anyOfFamily)
    {
        Trace::write("No matching interface found!!!\n");
        return Result::IpTransmitInvalidRequest;
    }
    const Net::WaitResult ready = waitForSockets(m_sockets.data(), m_sockets.size(), true, true);
    if (ready.step == Net::WaitStep::Cancelled)
        return Result::RequestCancelled;
    if (ready.step != Net::WaitStep::Ready)
    {
        Trace::write("<- IPInterface::transmit()\n");
        return ready.step == Net::WaitStep::TimedOut ? Result::IpTransmitSendError : Result::IpTransmitTimeout;
    }
    bool sent = false;
    for (std::size_t k = 0; k < m_sockets.size(); ++k)
    {
        if (m_families[k] != to.family || !(ready.ready & (std::uint64_t{1} << k)))
            continue;
        Trace::format("sending on family [%d], sockid [%d]...\n", m_families[k], static_cast<int>(m_sockets[k]));
        const int n = Net::sendTo(m_sockets[k], data, length, to.address);
        if (n < 0)
        {
            Trace::format("sendto() returned error: %d\n", Net::lastError());
            continue;
        }
        Trace::format("sendto() succeeded. returned: %d\n", n);
        sent = true;
    }
    return sent ? Result::Success : Result::IpTransmitSendError;
}

int IPInterface::receive(char* buffer, std::uint32_t* length, char* from)
{
    Trace::write("IPInterface::receive() ->\n");
    if (!m_initialized)
        return Result::IpInitializationError;
    if (!buffer || !length)
        return Result::IpReceiveInvalidRequest;
    const std::uint32_t capacity = *length;
    const Net::WaitResult ready = waitForSockets(m_sockets.data(), m_sockets.size(), false, true);
    if (ready.step == Net::WaitStep::Cancelled)
        return Result::RequestCancelled;
    if (ready.step != Net::WaitStep::Ready)
    {
        Trace::write("<- IPInterface::receive()\n");
        return ready.step == Net::WaitStep::TimedOut ? Result::IpBroadcastTimeout : Result::IpRexTimeout;
    }
    std::size_t k = 0;
    while (!(ready.ready & (std::uint64_t{1} << k)))
        ++k;
    Trace::format("receiving on socket: %d, family: %d...\n", static_cast<int>(m_sockets[k]), m_families[k]);
    Net::SockAddr sender;
    const int n = Net::recvFrom(m_sockets[k], buffer, capacity, sender);
    if (n < 0)
    {
        Trace::write("recvfrom() returned error!!!\n");
        return Result::IpReceiveError;
    }
    *length = static_cast<std::uint32_t>(n);
    char text[1025];
    const int ni = Net::numericHost(sender, text, sizeof text);
    if (ni != 0)
    {
        Trace::format("getnameinfo() failed. returned: %d\n", ni);
        text[0] = '\0';
    }
    Trace::format("received %d bytes from %s\n", n, text);
    if (from)
        copyText(from, kAddressTextSize, text);
    return Result::Success;
}

int IPInterface::statCheck()
{
    // The check opens the transport's own sockets as a side effect, and they stay open for later
    // calls.
    if (initialize() != Result::Success)
        return 0;
    // The probe uses a socket of its own, closed on return, so the options set here do not touch
    // the sockets in the table.
    Net::UniqueSocket probe(Net::openSocket(Net::familyIPv4(), Net::datagramType(), Net::udpProtocol()));
    if (!probe || !Net::setNonBlocking(probe.get()) || !Net::setBroadcast(probe.get(), true))
        return 0;
    const Net::SockAddr to = limitedBroadcast(kProbePort);
    // The minus one leaves out the terminator, so 9 octets are sent, and only a send of exactly 9
    // counts as working. No answer is awaited.
    return Net::sendTo(probe.get(), kProbe, sizeof kProbe - 1, to) == static_cast<int>(sizeof kProbe - 1) ? 1 : 0;
}
} // namespace Kelvo::Snmp
