// The socket layer on Winsock and on BSD sockets; the only file of the transports that
// includes the platform's socket headers.
#include "transport/SocketLayer.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <wsipx.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#if __has_include(<netipx/ipx.h>)
#include <netipx/ipx.h>
// Selects the real address conversions in makeIpxAddress and readIpxAddress. Without the header
// both return false on non-Windows systems.
#define KELVO_HAVE_IPX_HEADER 1
#endif
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Kelvo::Snmp::Net
{
namespace
{
#if defined(_WIN32)
using NativeSocket = SOCKET;
using AddressLength = int;
constexpr NativeSocket kNativeInvalid = INVALID_SOCKET;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
constexpr NativeSocket kNativeInvalid = -1;
#endif

// Translates the platform-neutral handle back to the system's type. The invalid value is mapped
// explicitly, because the two types need not have the same width or the same invalid value;
// openSocket does the opposite mapping.
NativeSocket native(Handle h) noexcept
{
    return h == kInvalidHandle ? kNativeInvalid : static_cast<NativeSocket>(h);
}

const sockaddr* asSockaddr(const SockAddr& a) noexcept
{
    return reinterpret_cast<const sockaddr*>(a.bytes);
}
sockaddr* asSockaddr(SockAddr& a) noexcept
{
    return reinterpret_cast<sockaddr*>(a.bytes);
}

// Copies at most the capacity of out.bytes and records the number of bytes kept. Clearing the
// buffer first means that no bytes of an earlier address remain behind a shorter one.
void fill(SockAddr& out, const void* address, std::size_t length) noexcept
{
    const std::size_t n = length < sizeof out.bytes ? length : sizeof out.bytes;
    std::memset(out.bytes, 0, sizeof out.bytes);
    std::memcpy(out.bytes, address, n);
    out.length = static_cast<int>(n);
}

// Tells "the name exists but has no address" from other resolver failures. EAI_NODATA is not
// defined on every system; where it is absent the answer is always false and Resolution::noData is
// never set by it.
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

int familyIPv4() noexcept
{
    return AF_INET;
}
int familyIPv6() noexcept
{
    return AF_INET6;
}
int familyIPX() noexcept
{
    return AF_IPX;
}
int datagramType() noexcept
{
    return SOCK_DGRAM;
}
int udpProtocol() noexcept
{
    return IPPROTO_UDP;
}
int ipxProtocol() noexcept
{
#if defined(_WIN32)
    return NSPROTO_IPX;
#else
    return 0; // the protocol number of Linux's IPX datagram sockets
#endif
}

// Winsock refuses socket calls until WSAStartup has succeeded, and it counts the successful calls,
// so each one needs its own cleanup. The error code is the return value itself and is not to be
// fetched with lastError. Elsewhere there is nothing to start.
int startup() noexcept
{
#if defined(_WIN32)
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
#else
    return 0;
#endif
}

void cleanup() noexcept
{
#if defined(_WIN32)
    ::WSACleanup();
#endif
}

// Must be read directly after the failing call, since a later system call may replace the value.
int lastError() noexcept
{
#if defined(_WIN32)
    return ::WSAGetLastError();
#else
    return errno;
#endif
}

// An address that was never filled has length 0 and reports family 0. The scope and IPX functions
// below use this to turn away unfilled addresses before they interpret the bytes.
int SockAddr::family() const noexcept
{
    return length > 0 ? asSockaddr(*this)->sa_family : 0;
}

Handle openSocket(int family, int type, int protocol) noexcept
{
    const NativeSocket s = ::socket(family, type, protocol);
    return s == kNativeInvalid ? kInvalidHandle : static_cast<Handle>(s);
}

void closeSocket(Handle socket) noexcept
{
    // Closing an invalid handle does nothing, so a caller may pass the result of a failed
    // openSocket.
    if (socket == kInvalidHandle)
        return;
#if defined(_WIN32)
    ::closesocket(native(socket));
#else
    ::close(native(socket));
#endif
}

bool setNonBlocking(Handle socket) noexcept
{
#if defined(_WIN32)
    u_long on = 1;
    return ::ioctlsocket(native(socket), FIONBIO, &on) == 0;
#else
    // The current flags are read first and O_NONBLOCK is added to them; writing O_NONBLOCK alone
    // would clear the other status flags.
    const int flags = ::fcntl(native(socket), F_GETFL, 0);
    return flags >= 0 && ::fcntl(native(socket), F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

bool setBroadcast(Handle socket, bool enable) noexcept
{
    int value = enable ? 1 : 0;
    // Winsock declares the option value as const char*, BSD sockets as const void*; the cast
    // satisfies both.
    return ::setsockopt(native(socket), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

bool bindTo(Handle socket, const SockAddr& address) noexcept
{
    return ::bind(native(socket), asSockaddr(address), static_cast<AddressLength>(address.length)) == 0;
}

bool localAddress(Handle socket, SockAddr& address) noexcept
{
    // getsockname takes the buffer's capacity through this variable and returns the address's real
    // size in it. On failure the bytes are already cleared, but address.length keeps its former
    // value.
    AddressLength length = sizeof address.bytes;
    std::memset(address.bytes, 0, sizeof address.bytes);
    if (::getsockname(native(socket), asSockaddr(address), &length) != 0)
        return false;
    address.length = static_cast<int>(length);
    return true;
}

int sendTo(Handle socket, const void* data, std::size_t length, const SockAddr& to) noexcept
{
    return sendTo(socket, data, length, to, to.length);
}

// Takes the address length separately from to.length for the IPX transport, which passes a fixed
// length of its own. Both platforms' failures become -1; otherwise the number of bytes sent is
// returned.
int sendTo(Handle socket, const void* data, std::size_t length, const SockAddr& to, int toLength) noexcept
{
#if defined(_WIN32)
    const int n = ::sendto(native(socket), static_cast<const char*>(data), static_cast<int>(length), 0,
                           asSockaddr(to), toLength);
    return n == SOCKET_ERROR ? -1 : n;
#else
    const ssize_t n = ::sendto(native(socket), data, length, 0, asSockaddr(to), static_cast<socklen_t>(toLength));
    return n < 0 ? -1 : static_cast<int>(n);
#endif
}

// Returns the datagram's size, where 0 is a valid empty datagram and only -1 means failure. A
// datagram larger than capacity is an error on Winsock (WSAEMSGSIZE), whereas BSD sockets cut it
// to capacity and report success. from.length is updated only on success.
int recvFrom(Handle socket, void* buffer, std::size_t capacity, SockAddr& from) noexcept
{
    AddressLength length = sizeof from.bytes;
    std::memset(from.bytes, 0, sizeof from.bytes);
#if defined(_WIN32)
    const int n = ::recvfrom(native(socket), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                             asSockaddr(from), &length);
    if (n == SOCKET_ERROR)
        return -1;
#else
    const ssize_t n = ::recvfrom(native(socket), buffer, capacity, 0, asSockaddr(from), &length);
    if (n < 0)
        return -1;
#endif
    from.length = static_cast<int>(length);
    return static_cast<int>(n);
}

// Waits with select until a socket can be read, or written when forWrite is set. Bit k of
// result.ready stands for sockets[k], so the caller must keep the order of its array to map the
// bits back; after {a, b, c}, a value of 5 means that a and c are ready.
WaitResult waitSockets(const Handle* sockets, std::size_t count, bool forWrite, long timeoutMilliseconds) noexcept
{
    WaitResult result;
    fd_set ready;
    fd_set exceptional;
    FD_ZERO(&ready);
    FD_ZERO(&exceptional);
    NativeSocket highest = 0;
    // The mask has 64 bits, so sockets past the 64th are not watched.
    const std::size_t n = count < 64 ? count : 64;
    for (std::size_t k = 0; k < n; ++k)
    {
        const NativeSocket s = native(sockets[k]);
        if (s == kNativeInvalid)
            continue;
#if !defined(_WIN32)
        // On BSD sockets an fd_set is indexed by descriptor number, and FD_SET with a number of
        // FD_SETSIZE or more writes outside the set. Such a descriptor is left out and never
        // reported ready.
        if (s >= FD_SETSIZE)
            continue;
#endif
        FD_SET(s, &ready);
        FD_SET(s, &exceptional);
        if (s > highest)
            highest = s;
    }
    // A negative timeout becomes 0, which makes select poll once and return at once.
    if (timeoutMilliseconds < 0)
        timeoutMilliseconds = 0;
    timeval tv;
    // The timeout is split into whole seconds and the rest in microseconds: 2500 ms becomes 2 s
    // and 500000 us.
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(timeoutMilliseconds / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((timeoutMilliseconds % 1000) * 1000);
    // The first argument must be one more than the highest descriptor on BSD sockets; Winsock
    // ignores it. Only one of the read and write sets is passed, and select overwrites the sets
    // with the sockets that are ready.
    const int rc = ::select(static_cast<int>(highest + 1), forWrite ? nullptr : &ready, forWrite ? &ready : nullptr,
                            &exceptional, &tv);
    if (rc < 0)
    {
        result.step = WaitStep::Error;
        return result;
    }
    if (rc == 0)
    {
        result.step = WaitStep::TimedOut;
        return result;
    }
    for (std::size_t k = 0; k < n; ++k)
    {
        const NativeSocket s = native(sockets[k]);
        if (s != kNativeInvalid && FD_ISSET(s, &ready))
            result.ready |= std::uint64_t{1} << k;
    }
    // select counts the exceptional set too, so a positive result without any ready bit means that
    // only exceptions were signalled.
    result.step = result.ready ? WaitStep::Ready : WaitStep::ExceptionOnly;
    return result;
}

// Collects the addresses in the resolver's order. On failure rc holds the getaddrinfo code and
// results stays empty, so callers should look at rc first.
Resolution resolveDatagram(const char* host, const char* service, bool numericOnly)
{
    Resolution out;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Fixing type and protocol keeps getaddrinfo from listing the same address once for each
    // socket type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // With AI_NUMERICHOST a host that is not a numeric address fails at once, without a name
    // lookup.
    if (numericOnly)
        hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    out.rc = ::getaddrinfo(host, service, &hints, &list);
    if (out.rc != 0)
    {
        out.noData = isNoData(out.rc);
        if (list)
            ::freeaddrinfo(list);
        return out;
    }
    for (const addrinfo* ai = list; ai; ai = ai->ai_next)
    {
        Resolved r;
        r.family = ai->ai_family;
        r.socketType = ai->ai_socktype;
        r.protocol = ai->ai_protocol;
        // The address is copied because freeaddrinfo releases the whole list, including the
        // address memory, before the function returns.
        fill(r.address, ai->ai_addr, ai->ai_addrlen);
        out.results.push_back(r);
    }
    ::freeaddrinfo(list);
    return out;
}

bool hostName(char* buffer, std::size_t size) noexcept
{
    if (!buffer || size == 0)
        return false;
    if (::gethostname(buffer, static_cast<int>(size)) != 0)
        return false;
    // POSIX does not promise a terminator when the name was cut to fit, so one is forced into the
    // last byte.
    buffer[size - 1] = '\0';
    return true;
}

// Writes the address as numeric text, with the IPv6 scope as a number. Returns 0 on success, -1
// for an unusable buffer, or the getnameinfo code; in that last case text is left empty. A text
// longer than size is cut and still reported as success.
int numericHost(const SockAddr& address, char* text, std::size_t size) noexcept
{
    if (!text || size == 0)
        return -1;
    text[0] = '\0';
    char host[1025];
    const int rc = ::getnameinfo(asSockaddr(address), static_cast<AddressLength>(address.length), host, sizeof host,
                                 nullptr, 0, NI_NUMERICHOST);
    if (rc != 0)
        return rc;
    if (address.family() == AF_INET6)
    {
        // Whatever the platform wrote after "%" (Linux: the interface's name), the scope is
        // given as its number.
        if (char* percent = std::strchr(host, '%'))
        {
            // The suffix is overwritten from the "%" on: "fe80::1%eth0" with scope 2 becomes
            // "fe80::1%2". parseNumeric accepts only a decimal scope, so this form is what lets
            // sameHost compare the result.
            const std::uint32_t scope = scopeId(address);
            if (scope != 0)
                std::snprintf(percent, sizeof host - static_cast<std::size_t>(percent - host), "%%%u",
                              static_cast<unsigned>(scope));
        }
    }
    std::snprintf(text, size, "%s", host);
    return 0;
}

std::uint32_t scopeId(const SockAddr& address) noexcept
{
    if (address.family() != AF_INET6)
        return 0;
    sockaddr_in6 a6;
    // Copied into a real sockaddr_in6 instead of being read through a cast pointer, which avoids
    // depending on the alignment of the byte buffer.
    std::memcpy(&a6, address.bytes, sizeof a6);
    return a6.sin6_scope_id;
}

// Changes the scope inside an IPv6 address and leaves its other fields and its length alone;
// addresses of other families are not touched.
void setScopeId(SockAddr& address, std::uint32_t scope) noexcept
{
    if (address.family() != AF_INET6)
        return;
    sockaddr_in6 a6;
    std::memcpy(&a6, address.bytes, sizeof a6);
    a6.sin6_scope_id = scope;
    std::memcpy(address.bytes, &a6, sizeof a6);
}

namespace
{
// A numeric address text as family, address octets and IPv6 scope.
struct NumericAddress
{
    int family = 0;
    unsigned char octets[16] = {};
    unsigned long scope = 0;
};

// Splits the text at "%" and converts the part before it, trying IPv4 first and then IPv6. On
// false, out may be partly filled and must not be used.
bool parseNumeric(const char* text, NumericAddress& out) noexcept
{
    char host[64];
    const char* percent = std::strchr(text, '%');
    const std::size_t n = percent ? static_cast<std::size_t>(percent - text) : std::strlen(text);
    // An empty address part, as in "%2", and one of 64 or more characters are refused; the limit
    // leaves room for the terminator.
    if (n == 0 || n >= sizeof host)
        return false;
    std::memcpy(host, text, n);
    host[n] = '\0';
    if (!percent && ::inet_pton(AF_INET, host, out.octets) == 1)
    {
        out.family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, host, out.octets) != 1)
        return false;
    out.family = AF_INET6;
    if (percent)
    {
        char* end = nullptr;
        out.scope = std::strtoul(percent + 1, &end, 10);
        // There must be at least one digit after "%" and nothing behind the number: "%2" passes,
        // while "%" and "%eth0" fail.
        if (end == percent + 1 || *end != '\0')
            return false;
    }
    return true;
}
} // namespace

bool sameHost(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    NumericAddress x, y;
    if (!parseNumeric(a, x) || !parseNumeric(b, y) || x.family != y.family)
        return false;
    return std::memcmp(x.octets, y.octets, x.family == AF_INET ? 4 : 16) == 0 && x.scope == y.scope;
}

bool numericAddress(const char* text, std::uint16_t port, SockAddr& out) noexcept
{
    if (!text)
        return false;
    NumericAddress a;
    if (!parseNumeric(text, a))
        return false;
    std::memset(out.bytes, 0, sizeof out.bytes);
    if (a.family == AF_INET)
    {
        sockaddr_in v4;
        std::memset(&v4, 0, sizeof v4);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, a.octets, 4);
        fill(out, &v4, sizeof v4);
        return true;
    }
    sockaddr_in6 v6;
    std::memset(&v6, 0, sizeof v6);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&v6.sin6_addr, a.octets, 16);
    v6.sin6_scope_id = static_cast<decltype(v6.sin6_scope_id)>(a.scope);
    fill(out, &v6, sizeof v6);
    return true;
}

std::uint16_t portOf(const SockAddr& address) noexcept
{
    // sin_port and sin6_port share their place in both structures.
    if (address.family() != AF_INET && address.family() != AF_INET6)
        return 0;
    return static_cast<std::uint16_t>(address.bytes[2] << 8 | address.bytes[3]);
}

bool isSameHost(const SockAddr& sender, const SockAddr& destination, std::uint32_t sentScope) noexcept
{
    const int family = sender.family();
    if (family != destination.family())
        return false;
    if (family == AF_INET)
    {
        sockaddr_in a, b;
        std::memcpy(&a, sender.bytes, sizeof a);
        std::memcpy(&b, destination.bytes, sizeof b);
        return std::memcmp(&a.sin_addr, &b.sin_addr, 4) == 0;
    }
    if (family != AF_INET6)
        return false;
    sockaddr_in6 a, b;
    std::memcpy(&a, sender.bytes, sizeof a);
    std::memcpy(&b, destination.bytes, sizeof b);
    if (std::memcmp(&a.sin6_addr, &b.sin6_addr, 16) != 0)
        return false;
    const std::uint32_t wanted = b.sin6_scope_id != 0 ? static_cast<std::uint32_t>(b.sin6_scope_id) : sentScope;
    return static_cast<std::uint32_t>(a.sin6_scope_id) == wanted;
}

bool isUnicastSender(const SockAddr& address) noexcept
{
    if (address.family() == AF_INET)
    {
        sockaddr_in a;
        std::memcpy(&a, address.bytes, sizeof a);
        const auto* o = reinterpret_cast<const unsigned char*>(&a.sin_addr);
        if (o[0] == 0 || (o[0] & 0xF0) == 0xE0 || (o[0] == 255 && o[1] == 255 && o[2] == 255 && o[3] == 255))
            return false;
        // 240.0.0.0/4 is reserved and never a sender either.
        return (o[0] & 0xF0) != 0xF0;
    }
    if (address.family() == AF_INET6)
    {
        sockaddr_in6 a;
        std::memcpy(&a, address.bytes, sizeof a);
        const auto* o = reinterpret_cast<const unsigned char*>(&a.sin6_addr);
        if (o[0] == 0xFF)
            return false;
        static const unsigned char zero[16] = {};
        return std::memcmp(o, zero, 16) != 0;
    }
    return false;
}

bool isUnicastSenderText(const char* text) noexcept
{
    SockAddr a;
    return numericAddress(text, 0, a) && isUnicastSender(a);
}

#if defined(_WIN32)
AdapterScan scanIPv6Adapters()
{
    AdapterScan scan;
    HMODULE library = ::LoadLibraryW(L"Iphlpapi.dll");
    if (!library)
    {
        scan.status = AdapterScanStatus::LibraryMissing;
        return scan;
    }
    struct Unload
    {
        HMODULE h;
        ~Unload() { ::FreeLibrary(h); }
    } unload{library};
    using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
    const auto getAdapters =
        reinterpret_cast<GetAdaptersAddressesFn>(reinterpret_cast<void*>(::GetProcAddress(library, "GetAdaptersAddresses")));
    if (!getAdapters)
    {
        scan.status = AdapterScanStatus::FunctionMissing;
        return scan;
    }
    ULONG family = AF_INET6;
    ULONG flags = GAA_FLAG_INCLUDE_PREFIX;
    ULONG size = 0;
    ULONG rc = getAdapters(family, flags, nullptr, nullptr, &size);
    if (rc != ERROR_BUFFER_OVERFLOW)
    {
        // Some systems (Wine among them) refuse the IPv6-only list, or the list with prefixes,
        // but give the list of every family: the IPv6 addresses are in it as well.
        scan.fallbackError = rc;
        family = AF_UNSPEC;
        flags = 0;
        size = 0;
        rc = getAdapters(family, flags, nullptr, nullptr, &size);
    }
    if (rc != ERROR_BUFFER_OVERFLOW)
    {
        scan.status = AdapterScanStatus::NoSizeAnswer;
        scan.error = rc;
        return scan;
    }
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    if (!block)
    {
        scan.status = AdapterScanStatus::NoMemory;
        return scan;
    }
    auto* first = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(block.get());
    rc = getAdapters(family, flags, nullptr, first, &size);
    if (rc != ERROR_SUCCESS)
    {
        scan.status = AdapterScanStatus::Failed;
        scan.error = rc;
        return scan;
    }
    for (const IP_ADAPTER_ADDRESSES* a = first; a; a = a->Next)
    {
        Adapter adapter;
        char name[512];
        const int n = ::WideCharToMultiByte(CP_ACP, 0, a->FriendlyName ? a->FriendlyName : L"", -1, name,
                                            static_cast<int>(sizeof name - 1), nullptr, nullptr);
        if (n == 0)
            adapter.nameConverted = false;
        else
        {
            name[sizeof name - 1] = '\0';
            adapter.name = name;
        }
        adapter.up = a->OperStatus == IfOperStatusUp;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next)
        {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET6)
                continue;
            SockAddr s;
            fill(s, u->Address.lpSockaddr, static_cast<std::size_t>(u->Address.iSockaddrLength));
            adapter.unicast.push_back(s);
        }
        scan.adapters.push_back(std::move(adapter));
    }
    scan.status = AdapterScanStatus::Ok;
    return scan;
}
#else
AdapterScan scanIPv6Adapters()
{
    AdapterScan scan;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
    {
        scan.status = AdapterScanStatus::Failed;
        scan.error = static_cast<unsigned long>(errno);
        return scan;
    }
    // getifaddrs lists one entry per interface and address; the adapters keep the order in
    // which their interfaces first appear.
    for (const ifaddrs* i = list; i; i = i->ifa_next)
    {
        Adapter* adapter = nullptr;
        for (Adapter& known : scan.adapters)
            if (known.name == i->ifa_name)
                adapter = &known;
        if (!adapter)
        {
            scan.adapters.emplace_back();
            adapter = &scan.adapters.back();
            adapter->name = i->ifa_name;
            adapter->up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        }
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6)
        {
            SockAddr s;
            fill(s, i->ifa_addr, sizeof(sockaddr_in6));
            adapter->unicast.push_back(s);
        }
    }
    ::freeifaddrs(list);
    scan.status = AdapterScanStatus::Ok;
    return scan;
}
#endif

// Builds the platform's IPX socket address. Network and node are byte arrays already in wire order
// and are copied as they are; only the socket number needs htons, so that 0x900F is stored as the
// bytes 90 0F. Where no IPX structure is available the result is false, and address is not
// changed.
bool makeIpxAddress(const IpxEndpoint& endpoint, SockAddr& address) noexcept
{
#if defined(_WIN32)
    SOCKADDR_IPX ipx;
    std::memset(&ipx, 0, sizeof ipx);
    ipx.sa_family = AF_IPX;
    std::memcpy(ipx.sa_netnum, endpoint.network, 4);
    std::memcpy(ipx.sa_nodenum, endpoint.node, 6);
    ipx.sa_socket = htons(endpoint.socket);
    fill(address, &ipx, sizeof ipx);
    return true;
#elif defined(KELVO_HAVE_IPX_HEADER)
    sockaddr_ipx ipx;
    std::memset(&ipx, 0, sizeof ipx);
    ipx.sipx_family = AF_IPX;
    std::memcpy(&ipx.sipx_network, endpoint.network, 4);
    std::memcpy(ipx.sipx_node, endpoint.node, 6);
    ipx.sipx_port = htons(endpoint.socket);
    fill(address, &ipx, sizeof ipx);
    return true;
#else
    (void)endpoint;
    (void)address;
    return false;
#endif
}

// The reverse of makeIpxAddress, with the socket number brought back to host order. An address of
// another family, or one never filled, gives false and leaves endpoint unchanged.
bool readIpxAddress(const SockAddr& address, IpxEndpoint& endpoint) noexcept
{
    if (address.family() != AF_IPX)
        return false;
#if defined(_WIN32)
    SOCKADDR_IPX ipx;
    std::memcpy(&ipx, address.bytes, sizeof ipx);
    std::memcpy(endpoint.network, ipx.sa_netnum, 4);
    std::memcpy(endpoint.node, ipx.sa_nodenum, 6);
    endpoint.socket = ntohs(ipx.sa_socket);
    return true;
#elif defined(KELVO_HAVE_IPX_HEADER)
    sockaddr_ipx ipx;
    std::memcpy(&ipx, address.bytes, sizeof ipx);
    std::memcpy(endpoint.network, &ipx.sipx_network, 4);
    std::memcpy(endpoint.node, ipx.sipx_node, 6);
    endpoint.socket = ntohs(ipx.sipx_port);
    return true;
#else
    (void)endpoint;
    return false;
#endif
}
} // namespace Kelvo::Snmp::Net
