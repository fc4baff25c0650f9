// The IP transport's datagram path: each call goes to the transport's own socket functions.
#include "transport/IPDatagramPath.h"

#include "transport/IPInterface.h"

namespace Kelvo::Snmp
{
int IPDatagramPath::pickSocket(const Net::SockAddr& to, std::uint32_t round) const noexcept
{
    return m_transport.pickSocket(to, round);
}

int IPDatagramPath::sendFrom(std::size_t socketIndex, const Net::SockAddr& to, const char* data,
                             std::uint32_t length)
{
    return m_transport.sendFrom(socketIndex, to, data, length);
}

int IPDatagramPath::receiveFrom(char* buffer, std::uint32_t* length, Net::SockAddr& from, std::size_t& socketIndex)
{
    return m_transport.receiveFrom(buffer, length, from, socketIndex);
}

std::uint32_t IPDatagramPath::socketScope(std::size_t socketIndex) const noexcept
{
    return m_transport.getSocketScope(socketIndex);
}
} // namespace Kelvo::Snmp
