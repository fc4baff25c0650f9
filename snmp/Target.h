// Target: one SNMP agent as the manager addresses it.
//
// A target holds the agent's addresses (IPv4, up to ten IPv6, IPX, physical), the read and
// write communities, the time-out and retry count of a request, and optionally the agent's
// name or address text, which ResolveAddress turns into addresses on demand. The manager walks
// the IP addresses with getFirstAddress/getNextAddress in the configured order, so a request
// can be tried on each address of a multi-homed or dual-stack agent. A target is used by one
// thread at a time.
#pragma once

#include "snmp/SnmpExport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "snmp/IPAddress.h"
#include "snmp/IPXAddress.h"
#include "snmp/IPv6Address.h"
#include "snmp/OwnedText.h"
#include "snmp/PhysAddress.h"

namespace Kelvo::Snmp
{
class BerBuilder;

class KELVO_SNMP_API Target
{
  public:
    static constexpr int kMaxIPv6Addresses = 10;
    // Address orders of the iteration.
    static constexpr int kOrderIPv4Only = 1;
    static constexpr int kOrderIPv6Only = 2;
    static constexpr int kOrderIPv4First = 4;
    static constexpr int kOrderIPv6First = 8;
    // Both communities start as the read-only community that agents answer by default.
    static constexpr const char* kDefaultCommunity = "public";

    // Time-out 3 s, retry count 0, both communities the default, order IPv4 first, no
    // addresses.
    Target();
    // The initial values, then the address is stored by its kind (an invalid one is not).
    explicit Target(const NetworkAddress& address);
    Target(const NetworkAddress& address, const char* readCommunity, const char* writeCommunity);
    // Copies the IPv4, IPX and physical addresses (by their classes' copy rules), the
    // communities, the retry count and the time-out. The agent address text, the resolved
    // flag, the IPv6 entries, the address order and the iteration position are not copied.
    Target(const Target& other);
    Target& operator=(const Target& other);
    virtual ~Target() = default;

    IPAddress& getIPAddress() noexcept { return m_ipv4; }
    const IPAddress& getIPAddress() const noexcept { return m_ipv4; }
    IPXAddress& getIPXAddress() noexcept { return m_ipx; }
    const IPXAddress& getIPXAddress() const noexcept { return m_ipx; }
    PhysAddress& getPhysAddress() noexcept { return m_phys; }
    const PhysAddress& getPhysAddress() const noexcept { return m_phys; }
    // The address's isValid code when it is invalid (nothing stored), else 0.
    int setIPAddress(const IPAddress& address);
    int setIPXAddress(const IPXAddress& address);
    int setPhysAddress(const PhysAddress& address);

    // Entry 0 to 9; any other index gives entry 0.
    IPv6Address& getIPv6Address(int index) noexcept;
    int getIPv6AddressCount() const noexcept { return m_ipv6Count; }
    // The address's code when invalid, -1 when ten entries are used, else 0 (appended).
    int setIPv6Address(const IPv6Address& address);

    int getRetryCount() const noexcept { return m_retryCount; }
    // 0 to 5, else -18 and nothing stored.
    int setRetryCount(int count) noexcept;
    int getTimeout() const noexcept { return m_timeout; }
    // 1 to 60 seconds, else -19 and nothing stored.
    int setTimeout(int seconds) noexcept;

    const char* getReadCommunity() const noexcept { return m_readCommunity.get(); }
    const char* getWriteCommunity() const noexcept { return m_writeCommunity.get(); }
    // 1 to 25 characters of any kind, else -51 and nothing stored.
    int setReadCommunity(const char* community);
    int setWriteCommunity(const char* community);

    // The host name or numeric address to resolve; -52 for null. Addresses that an earlier
    // resolution found stay in the target.
    int setAgentAddress(const char* address);
    const char* getAgentAddress() const noexcept { return m_agentAddress.get(); }
    // 1 when there is no agent address text, else whether it has been resolved.
    int isAddressResolved() const noexcept;
    // Turns the agent address text into addresses: a numeric IPv4 or IPv6 text directly,
    // anything else through the system resolver (the last IPv4 result wins, IPv6 results are
    // appended). 0 once resolved; -1 when nothing was resolved or there is no text; -30 when
    // the resolver knows the name but has no address for it; -32 for any other resolver
    // failure.
    int ResolveAddress();

    // 1 when the text satisfies the IPv4 (IPv6) address rule, else 0.
    static int isValidIPv4Address(const char* text) noexcept;
    static int isValidIPv6Address(const char* text) noexcept;

    // 1 IPv4 only, 2 IPv6 only, 4 IPv4 then IPv6, 8 IPv6 then IPv4; any other value makes the
    // iteration empty.
    void setIPAddressOrder(int order) noexcept { m_order = order; }
    int getIPAddressOrder() const noexcept { return m_order; }
    // The IP addresses in the chosen order, each at most once; null at the end. Only valid
    // addresses are returned.
    NetworkAddress* getFirstAddress() noexcept;
    NetworkAddress* getNextAddress() noexcept;

    // 0 when at least one address is valid and both communities satisfy the rule, else -23.
    int isValid() const noexcept;

    // Writes the version and community elements of a request (02 01 00 04 n community),
    // with the read or the write community. Octets written, or -1.
    [[nodiscard]] int encodeHeader(std::uint8_t* buffer, std::size_t capacity,
                                   bool useReadCommunity) const noexcept;
    [[nodiscard]] bool encodeHeaderTo(BerBuilder& out, bool useReadCommunity) const noexcept;

  private:
    void initializeObject();
    static int isValidCommunity(const char* community) noexcept;
    int setNetworkAddress(const NetworkAddress& address);
    void storeResolved(int family, const char* host);

    IPAddress m_ipv4;
    IPXAddress m_ipx;
    PhysAddress m_phys;
    int m_retryCount = 0;
    int m_timeout = 3;
    OwnedText m_readCommunity;
    OwnedText m_writeCommunity;
    OwnedText m_agentAddress;
    int m_resolved = 0;
    std::array<IPv6Address, kMaxIPv6Addresses> m_ipv6;
    int m_ipv6Count = 0;
    int m_order = kOrderIPv4First;
    int m_cursor = 0;
};
} // namespace Kelvo::Snmp
