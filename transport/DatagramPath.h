// DatagramPath: what a unicast request needs of an IP-like transport, socket by socket.
//
// The manager sends one request to an agent's addresses from the transport's local sockets
// and reads what comes back with its sender; which datagram is the answer is its own
// decision. The IP transport offers this path over its real sockets; a test offers one over
// memory, so that the answer rules run without a network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/SocketLayer.h"

namespace Kelvo::Snmp
{
class DatagramPath
{
  public:
    // A local socket of the destination's family for a try of the given round (-1: none).
    virtual int pickSocket(const Net::SockAddr& to, std::uint32_t round) const noexcept = 0;
    // One datagram from one socket: 0, or -43 when it did not leave.
    virtual int sendFrom(std::size_t socketIndex, const Net::SockAddr& to, const char* data,
                         std::uint32_t length) = 0;
    // The next datagram with its sender and the socket it arrived on, within the transport's
    // wait: 0, a time-out or receive code, or -126 when the cancel check ended the wait.
    virtual int receiveFrom(char* buffer, std::uint32_t* length, Net::SockAddr& from, std::size_t& socketIndex) = 0;
    // The scope id of the address a socket is bound to (0 for IPv4).
    virtual std::uint32_t socketScope(std::size_t socketIndex) const noexcept = 0;

  protected:
    DatagramPath() noexcept = default;
    DatagramPath(const DatagramPath&) = delete;
    DatagramPath& operator=(const DatagramPath&) = delete;
    ~DatagramPath() = default;
};
} // namespace Kelvo::Snmp
