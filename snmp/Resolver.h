// The thin shim over the platform's name resolver (getaddrinfo, getnameinfo, freeaddrinfo),
// the same functions on Windows (Winsock, started by the manager) and on POSIX systems.
#pragma once

#include <string>
#include <vector>

namespace Kelvo::Snmp
{
class Resolver
{
  public:
    // One result of a lookup: its address family (the platform's number) and its numeric host
    // text as getnameinfo writes it (an IPv6 link-local address carries its "%" scope suffix).
    struct Address
    {
        int family = 0;
        std::string host;
    };

    enum class Status
    {
        Ok,     // at least the lookup itself succeeded; see addresses and nameInfoError
        NoData, // the resolver answered that the name has no address (WSANO_DATA, EAI_NODATA)
        Failed, // any other failure of the lookup
    };

    struct Lookup
    {
        Status status = Status::Failed;
        int error = 0;         // the platform's code when status is not Ok
        int nameInfoError = 0; // non-zero: converting the result after the last address failed
        std::vector<Address> addresses;
    };

    // Looks host up for UDP datagrams with the given service, family unspecified. The
    // results come in the resolver's order; the walk stops at the first result whose numeric
    // text cannot be made (nameInfoError then holds getnameinfo's code).
    static Lookup lookupDatagram(const char* host, const char* service);

    // The platform's address family numbers (2 and 23 on Windows, 2 and 10 on Linux).
    static int familyIPv4() noexcept;
    static int familyIPv6() noexcept;
};
} // namespace Kelvo::Snmp
