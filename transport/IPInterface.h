// IPInterface: the UDP transport over IPv4 and IPv6.
//
// initialize opens one non-blocking datagram socket on every local address that the host
// name resolves to: every IPv4 address, and every IPv6 link-local address for which the
// adapter scan found a scope id; global IPv6 addresses get none. A unicast request leaves from
// every socket of the destination's family, so an agent reachable through only one of several
// local networks still hears it; the answer comes back to the socket it was sent from because
// the sockets keep their binding until the transport is destroyed.
#pragma once

#include <cstdint>
#include <vector>

#include "snmp/SnmpExport.h"
#include "transport/CommInterface.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API IPInterface : public CommInterface
{
  public:
    static constexpr std::uint32_t kMaxSockets = 49;
    static constexpr std::uint32_t kMaxLinkLocal = 50;
    static constexpr std::uint32_t kAddressTextSize = 128;

    struct LinkLocalEntry
    {
        char address[kAddressTextSize]; // numeric text without the "%" scope suffix
        std::uint32_t scopeId;
    };

    IPInterface() noexcept;
    ~IPInterface() override;

    int initialize() override;
    int broadcast(const char* data, std::uint32_t length) override;
    // Sends to the target's IPv4 address.
    int transmit(Target& target, const char* data, std::uint32_t length) override;
    // Sends to a numeric or named host on UDP port 161.
    int transmit(const char* address, const char* data, std::uint32_t length);
    int receive(char* buffer, std::uint32_t* length, char* from) override;
    int statCheck() override;
    std::uint32_t getProtocolType() override { return kProtocolIP; }
    EnumDetectionStatType getBroadcastStatus() override { return EnumDetectionStatType::IPBroadcast; }

    // The manager's path for one request to one agent: a socket of the destination's family
    // (-1 when there is none) chosen by round, so that a try after an unanswered one leaves
    // from the next local address; a link-local destination with a scope takes a socket of
    // that interface when there is one.
    int pickSocket(const Net::SockAddr& to, std::uint32_t round) const noexcept;
    // One datagram from one socket: 0, or -43 when it did not leave.
    int sendFrom(std::size_t socketIndex, const Net::SockAddr& to, const char* data, std::uint32_t length);
    // The next datagram on any socket with its sender's address and the socket it arrived on,
    // after the waits of receive: 0, -37, -45, -47, or -126 when the cancel check ended the
    // wait.
    int receiveFrom(char* buffer, std::uint32_t* length, Net::SockAddr& from, std::size_t& socketIndex);
    // The scope id of the address socket index is bound to (0 for IPv4).
    std::uint32_t getSocketScope(std::size_t index) const noexcept
    {
        return index < kMaxSockets ? m_scopes[index] : 0;
    }
    // Closes every socket and forgets the local addresses; the next initialize reads them
    // afresh.
    void reset() noexcept;

    // Fills the link-local table from the machine's adapters.
    void RetrieveAdapterInformation();

    // What initialize found, for the manager's checks and for diagnostics.
    bool isInitialized() const noexcept { return m_initialized != 0; }
    std::uint32_t getSocketCount() const noexcept { return static_cast<std::uint32_t>(m_sockets.size()); }
    int getSocketFamily(std::uint32_t index) const noexcept { return index < kMaxSockets ? m_families[index] : 0; }
    // The numeric text of the address socket index is bound to; empty when unknown.
    void getSocketAddress(std::uint32_t index, char* text, std::uint32_t size) const noexcept;
    std::uint32_t getLinkLocalCount() const noexcept { return m_linkLocalCount; }
    const LinkLocalEntry& getLinkLocalEntry(std::uint32_t index) const noexcept;
    // The numeric text of the address the last transmit sent to (with its scope); empty
    // before the first.
    const char* getLastDestination() const noexcept { return m_lastDestination; }

  private:
    void closeAll() noexcept;
    // The first link-local entry for an address text, or null.
    const LinkLocalEntry* findScope(const char* text) const noexcept;

    std::vector<Net::Handle> m_sockets;
    std::uint32_t m_initialized = 0;
    int m_families[kMaxSockets];
    std::uint32_t m_scopes[kMaxSockets];
    LinkLocalEntry m_linkLocal[kMaxLinkLocal];
    std::uint32_t m_linkLocalCount = 0;
    char m_lastDestination[kAddressTextSize];
};
} // namespace Kelvo::Snmp
