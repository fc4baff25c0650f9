// IPXInterface: the transport over IPX datagrams, on the SNMP socket number 0x900F.
//
// Where the system has no IPX protocol (current Windows versions, Wine, Linux since 4.18) the
// socket cannot be made, initialize fails with -60, and the manager passes on to the next
// transport. Addresses are 20 hex digits: 8 of the network number, then 12 of the node.
#pragma once

#include <cstdint>

#include "snmp/SnmpExport.h"
#include "transport/CommInterface.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API IPXInterface : public CommInterface
{
  public:
    static constexpr std::uint16_t kSnmpSocket = 0x900F;
    static constexpr std::uint16_t kProbeSocket = 3301;
    static constexpr std::uint32_t kAddressTextSize = 21;

    IPXInterface() noexcept = default;
    ~IPXInterface() override = default;

    int initialize() override;
    int broadcast(const char* data, std::uint32_t length) override;
    // Sends to the target's IPX address.
    int transmit(Target& target, const char* data, std::uint32_t length) override;
    int transmit(const char* address, const char* data, std::uint32_t length);
    // from, when given, receives the sender's 20 digits and a terminator (21 bytes).
    int receive(char* buffer, std::uint32_t* length, char* from) override;
    // 1 when the probe left; 0, -60, -61 or -78 when the protocol cannot send.
    int statCheck() override;
    std::uint32_t getProtocolType() override { return kProtocolIPX; }
    EnumDetectionStatType getBroadcastStatus() override { return EnumDetectionStatType::IPXBroadcast; }

    // Address text to network and node numbers: exactly 20 hex digits of either case, else
    // false. The socket number is left as it is.
    static bool addressFromText(const char* text, Net::IpxEndpoint& endpoint) noexcept;
    // Network and node numbers to 20 upper-case hex digits and a terminator.
    static void addressToText(const Net::IpxEndpoint& endpoint, char text[kAddressTextSize]) noexcept;

  private:
    Net::UniqueSocket m_socket;
    std::uint32_t m_initialized = 0;
};
} // namespace Kelvo::Snmp
