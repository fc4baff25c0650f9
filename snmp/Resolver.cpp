// getaddrinfo/getnameinfo behind one small function; the only place that includes the socket
// headers of the platform.
#include "snmp/Resolver.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <netinet/in.h>
#endif

#include <cstring>

namespace Kelvo::Snmp
{
namespace
{
// Where the platform defines neither code this answers false, so a name without addresses is then
// reported as Failed instead of NoData.
bool isNoData(int rc) noexcept
{
#if defined(_WIN32)
    return rc == WSANO_DATA;
#elif defined(EAI_NODATA)
    return rc == EAI_NODATA;
#else
    (void)rc;
    return false;
#endif
}
} // namespace

Resolver::Lookup Resolver::lookupDatagram(const char* host, const char* service)
{
    Lookup result;
    addrinfo hints;
    // getaddrinfo requires the hint fields it does not use to be zero or null, so the whole
    // structure is cleared before the three that matter are set.
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host, service, &hints, &list);
    if (rc != 0)
    {
        if (list)
            ::freeaddrinfo(list);
        result.status = isNoData(rc) ? Status::NoData : Status::Failed;
        result.error = rc;
        return result;
    }
    result.status = Status::Ok;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next)
    {
        char text[1025];
        const int ni = ::getnameinfo(ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen), text, sizeof text,
                                     nullptr, 0, NI_NUMERICHOST);
        // Status stays Ok here and the addresses already collected are kept. If the third of four
        // results cannot be converted, the caller gets two addresses and a non-zero nameInfoError,
        // and the fourth is not tried.
        if (ni != 0)
        {
            result.nameInfoError = ni;
            break;
        }
        result.addresses.push_back(Address{ai->ai_family, text});
    }
    ::freeaddrinfo(list);
    return result;
}

int Resolver::familyIPv4() noexcept
{
    return AF_INET;
}

int Resolver::familyIPv6() noexcept
{
    return AF_INET6;
}
} // namespace Kelvo::Snmp
