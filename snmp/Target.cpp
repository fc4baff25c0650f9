// Target: address fields, communities, numeric agent addresses and address order. Resolving
// the agent address through the system resolver is in transport/TargetResolution.cpp, beside
// the socket layer it needs.
#include "snmp/Target.h"

#include <cstring>

#include "snmp/BerBuilder.h"
#include "snmp/Envelope.h"
#include "snmp/SnmpResult.h"
#include "snmp/Trace.h"

namespace Kelvo::Snmp
{
namespace
{
// Counted without the terminating zero, as strlen does: 25 characters pass and 26 are refused.
constexpr std::size_t kMaxCommunityLength = 25;

// Copies a valid address into its field; an invalid one gives its code and changes nothing.
template <class Address> int storeIfValid(Address& field, const Address& address)
{
    const int rc = address.isValid();
    if (rc == Result::Success)
        field = address;
    return rc;
}
} // namespace

Target::Target()
{
    initializeObject();
}

Target::Target(const NetworkAddress& address)
{
    initializeObject();
    (void)setNetworkAddress(address);
}

Target::Target(const NetworkAddress& address, const char* readCommunity, const char* writeCommunity)
{
    // The defaults go in first because the setters' results are dropped here: a community that is
    // refused leaves "public" in place, and the caller gets no other sign of it.
    initializeObject();
    (void)setNetworkAddress(address);
    (void)setReadCommunity(readCommunity);
    (void)setWriteCommunity(writeCommunity);
}

Target::Target(const Target& other)
{
    // Has to come before the assignment, which copies only part of a target: the address order,
    // the cursor and the IPv6 count would otherwise not get their starting state here.
    initializeObject();
    *this = other;
}

Target& Target::operator=(const Target& other)
{
    if (this == &other)
        return *this;
    m_ipv4 = other.m_ipv4;
    m_ipx = other.m_ipx;
    m_phys = other.m_phys;
    // When the source holds no community, this target keeps the one it has, which in a new copy is
    // the default.
    if (other.m_readCommunity.has())
        (void)setReadCommunity(other.m_readCommunity.get());
    if (other.m_writeCommunity.has())
        (void)setWriteCommunity(other.m_writeCommunity.get());
    m_retryCount = other.m_retryCount;
    m_timeout = other.m_timeout;
    return *this;
}

void Target::initializeObject()
{
    m_retryCount = 0;
    m_timeout = 3;
    (void)setReadCommunity(kDefaultCommunity);
    (void)setWriteCommunity(kDefaultCommunity);
    m_agentAddress.reset();
    m_resolved = 0;
    // The entries themselves are not cleared; the count alone decides which of them the iteration
    // and isValid look at.
    m_ipv6Count = 0;
    m_order = kOrderIPv4First;
    m_cursor = 0;
}

int Target::setIPAddress(const IPAddress& address)
{
    return storeIfValid(m_ipv4, address);
}

int Target::setIPXAddress(const IPXAddress& address)
{
    return storeIfValid(m_ipx, address);
}

int Target::setPhysAddress(const PhysAddress& address)
{
    return storeIfValid(m_phys, address);
}

IPv6Address& Target::getIPv6Address(int index) noexcept
{
    // A reference cannot report a bad index, so -1 or 10 falls back to entry 0. An index from the
    // count up to 9 is accepted and gives an entry that setIPv6Address has not filled.
    return m_ipv6[index >= 0 && index < kMaxIPv6Addresses ? index : 0];
}

int Target::setIPv6Address(const IPv6Address& address)
{
    const int rc = address.isValid();
    if (rc != Result::Success)
        return rc;
    // Tested after validity, so an invalid address gives its own code even when the list is full.
    // Duplicates are not looked for and take an entry each.
    if (m_ipv6Count >= kMaxIPv6Addresses)
        return Result::GeneralError;
    m_ipv6[m_ipv6Count++] = address;
    return Result::Success;
}

int Target::setRetryCount(int count) noexcept
{
    if (count < 0 || count > 5)
        return Result::InvalidRetryCount;
    m_retryCount = count;
    return Result::Success;
}

int Target::setTimeout(int seconds) noexcept
{
    if (seconds < 1 || seconds > 60)
        return Result::InvalidTimeout;
    m_timeout = seconds;
    return Result::Success;
}

int Target::isValidCommunity(const char* community) noexcept
{
    if (!community)
        return Result::InvalidCommunity;
    const std::size_t n = std::strlen(community);
    return n >= 1 && n <= kMaxCommunityLength ? Result::Success : Result::InvalidCommunity;
}

int Target::setReadCommunity(const char* community)
{
    const int rc = isValidCommunity(community);
    if (rc == Result::Success)
        m_readCommunity.assign(community);
    return rc;
}

int Target::setWriteCommunity(const char* community)
{
    const int rc = isValidCommunity(community);
    if (rc == Result::Success)
        m_writeCommunity.assign(community);
    return rc;
}

int Target::setNetworkAddress(const NetworkAddress& address)
{
    const int rc = address.isValid();
    if (rc != Result::Success)
        return rc;
    // Only the base class is known here, so the value is passed through getValue and setValue of
    // the matching field instead of being assigned.
    switch (address.getAddressType())
    {
    case EnumAddressType::IPAddress:
        return m_ipv4.setValue(address.getValue());
    case EnumAddressType::IPXAddress:
        return m_ipx.setValue(address.getValue());
    case EnumAddressType::PhysAddress:
        return m_phys.setValue(address.getValue());
    case EnumAddressType::IPv6Address:
        (void)setIPv6Address(IPv6Address(address.getValue()));
        return Result::Success;
    }
    return Result::Success;
}

int Target::setAgentAddress(const char* address)
{
    if (!address)
    {
        Trace::write("No agent address set!!!\n");
        return Result::NoAddressInTarget;
    }
    m_agentAddress.assign(address);
    // A new text has not been looked up yet; without this reset isAddressResolved would still
    // report the result for the previous text.
    m_resolved = 0;
    Trace::format("Setting agent address as: %s\n", address);
    return Result::Success;
}

int Target::isAddressResolved() const noexcept
{
    // Without a text there is nothing to look up, so a target whose addresses were set directly
    // counts as resolved.
    return m_agentAddress.has() ? m_resolved : 1;
}

int Target::isValidIPv4Address(const char* text) noexcept
{
    // Turns the library's convention round: a code of 0 for success becomes 1 for yes.
    return IPAddress::isValidAddress(text) == Result::Success ? 1 : 0;
}

int Target::isValidIPv6Address(const char* text) noexcept
{
    return IPv6Address::isValidAddress(text) == Result::Success ? 1 : 0;
}

NetworkAddress* Target::getFirstAddress() noexcept
{
    // Clearing the cursor first makes getNextAddress return null when no first address is found.
    m_cursor = 0;
    const bool haveIPv4 = m_ipv4.isValid() == Result::Success;
    // Looking at entry 0 is enough to start, since setIPv6Address appends valid addresses only.
    const bool haveIPv6 = m_ipv6Count > 0 && m_ipv6[0].isValid() == Result::Success;
    NetworkAddress* first = nullptr;
    switch (m_order)
    {
    case kOrderIPv4Only:
        first = haveIPv4 ? &m_ipv4 : nullptr;
        break;
    case kOrderIPv6Only:
        first = haveIPv6 ? &m_ipv6[0] : nullptr;
        break;
    case kOrderIPv4First:
        // The cast gives both branches a common type; pointers to two different address classes
        // would not convert to each other in the conditional.
        first = haveIPv4 ? static_cast<NetworkAddress*>(&m_ipv4) : haveIPv6 ? &m_ipv6[0] : nullptr;
        break;
    case kOrderIPv6First:
        first = haveIPv6 ? static_cast<NetworkAddress*>(&m_ipv6[0]) : haveIPv4 ? &m_ipv4 : nullptr;
        break;
    default:
        break;
    }
    if (first)
        m_cursor = 1;
    return first;
}

// The cursor counts the addresses already handed out, and each order maps that count to the next
// position. Call getFirstAddress before this, and leave the order and the addresses alone during
// the walk, or the mapping shifts and entries are skipped or repeated. At the end the cursor stays
// put, so further calls keep returning null.
NetworkAddress* Target::getNextAddress() noexcept
{
    if (m_cursor == 0)
        return nullptr;
    const int c = m_cursor;
    const int n = m_ipv6Count;
    NetworkAddress* next = nullptr;
    switch (m_order)
    {
    case kOrderIPv6Only:
        if (c < n)
            next = &m_ipv6[c];
        break;
    case kOrderIPv4First: {
        // The IPv4 address, when valid, was the first; the IPv6 entries follow it.
        const int k = m_ipv4.isValid() == Result::Success ? 1 : 0;
        // With a valid IPv4 address and three IPv6 entries, cursors 1 to 3 give entries 0 to 2 and
        // cursor 4 ends the walk. Without the IPv4 address entry 0 was the first, so cursor 1
        // gives entry 1.
        if (c - k < n)
            next = &m_ipv6[c - k];
        break;
    }
    case kOrderIPv6First:
        // With two entries, cursor 1 gives entry 1, cursor 2 the IPv4 address and cursor 3 null.
        // With no entries the IPv4 address was already the first; cursor 1 differs from 0, so it
        // is not returned twice.
        if (c < n)
            next = &m_ipv6[c];
        else if (c == n && m_ipv4.isValid() == Result::Success)
            next = &m_ipv4;
        break;
    // IPv4-only ends here, as its single address came from getFirstAddress.
    default:
        break;
    }
    if (next)
        ++m_cursor;
    return next;
}

int Target::isValid() const noexcept
{
    // IPX and physical addresses count as well, so a valid target may still have an empty IP
    // iteration. An agent text that has not been resolved does not count.
    bool anyAddress = m_ipv4.isValid() == Result::Success || m_ipx.isValid() == Result::Success ||
                      m_phys.isValid() == Result::Success;
    for (int i = 0; i < m_ipv6Count && !anyAddress; ++i)
        anyAddress = m_ipv6[i].isValid() == Result::Success;
    if (!anyAddress || isValidCommunity(m_readCommunity.get()) != Result::Success ||
        isValidCommunity(m_writeCommunity.get()) != Result::Success)
        return Result::InvalidTarget;
    return Result::Success;
}

bool Target::encodeHeaderTo(BerBuilder& out, bool useReadCommunity) const noexcept
{
    const OwnedText& community = useReadCommunity ? m_readCommunity : m_writeCommunity;
    return community.has() && Envelope::writeHeader(out, community.get(), community.size());
}

int Target::encodeHeader(std::uint8_t* buffer, std::size_t capacity, bool useReadCommunity) const noexcept
{
    BerBuilder out(buffer, capacity);
    // Both the write and the builder's own state must be good before a length is returned; after
    // -1 the buffer's content is not a usable header.
    if (!encodeHeaderTo(out, useReadCommunity) || !out.ok())
        return -1;
    return static_cast<int>(out.size());
}
} // namespace Kelvo::Snmp
