// IPDatagramPath: the IP transport's sockets as the datagram path of a unicast request.
#pragma once

#include "transport/DatagramPath.h"

namespace Kelvo::Snmp
{
class IPInterface;

class IPDatagramPath final : public DatagramPath
{
  public:
    explicit IPDatagramPath(IPInterface& transport) noexcept : m_transport(transport) {}

    int pickSocket(const Net::SockAddr& to, std::uint32_t round) const noexcept override;
    int sendFrom(std::size_t socketIndex, const Net::SockAddr& to, const char* data, std::uint32_t length) override;
    int receiveFrom(char* buffer, std::uint32_t* length, Net::SockAddr& from, std::size_t& socketIndex) override;
    std::uint32_t socketScope(std::size_t socketIndex) const noexcept override;

  private:
    IPInterface& m_transport;
};
} // namespace Kelvo::Snmp
