// SocketLayer: the one small layer between the transports and the platform's sockets.
//
// Winsock on Windows, BSD sockets elsewhere, behind the same few functions, so that the
// transports build unchanged for the product and natively for sanitizers, fuzzing and
// benchmarks. Addresses travel as opaque SockAddr blocks; their text is always the numeric
// host form, and an IPv6 scope is always written as its decimal number after "%" (getnameinfo
// on Linux writes the interface's name there, which no other part of the library could read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "snmp/SnmpExport.h"

namespace Kelvo::Snmp::Net
{
// A socket handle on either platform (SOCKET on Windows, a descriptor elsewhere).
using Handle = std::uintptr_t;
inline constexpr Handle kInvalidHandle = ~static_cast<Handle>(0);

// The platform's address family numbers: 2 and 23 (Windows) or 10 (Linux); IPX 6 or 4.
KELVO_SNMP_API int familyIPv4() noexcept;
KELVO_SNMP_API int familyIPv6() noexcept;
int familyIPX() noexcept;
int datagramType() noexcept;
int udpProtocol() noexcept;
// Winsock's IPX protocol number (NSPROTO_IPX); the protocol of IPX datagram sockets.
int ipxProtocol() noexcept;

// WSAStartup(2.2) and WSACleanup; nothing to do elsewhere (0).
[[nodiscard]] int startup() noexcept;
void cleanup() noexcept;
// The last socket error of this thread (WSAGetLastError, errno).
int lastError() noexcept;

// An address as the platform's sockaddr, with its length.
struct SockAddr
{
    alignas(8) unsigned char bytes[128] = {};
    int length = 0;

    int family() const noexcept;
};

[[nodiscard]] Handle openSocket(int family, int type, int protocol) noexcept;
void closeSocket(Handle socket) noexcept;
[[nodiscard]] bool setNonBlocking(Handle socket) noexcept;
[[nodiscard]] bool setBroadcast(Handle socket, bool enable) noexcept;
[[nodiscard]] bool bindTo(Handle socket, const SockAddr& address) noexcept;
// The address the socket is bound to.
[[nodiscard]] bool localAddress(Handle socket, SockAddr& address) noexcept;
// Octets sent, or -1.
[[nodiscard]] int sendTo(Handle socket, const void* data, std::size_t length, const SockAddr& to) noexcept;
// Sends with an explicit address length (the IPX transport passes its own).
[[nodiscard]] int sendTo(Handle socket, const void* data, std::size_t length, const SockAddr& to,
                         int toLength) noexcept;
// Octets received, or -1; the sender's address through from.
[[nodiscard]] int recvFrom(Handle socket, void* buffer, std::size_t capacity, SockAddr& from) noexcept;

// Move-only owner of one socket.
class UniqueSocket
{
  public:
    UniqueSocket() noexcept = default;
    explicit UniqueSocket(Handle socket) noexcept : m_socket(socket) {}
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    UniqueSocket(UniqueSocket&& other) noexcept : m_socket(other.release()) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueSocket() { reset(); }

    Handle get() const noexcept { return m_socket; }
    explicit operator bool() const noexcept { return m_socket != kInvalidHandle; }
    Handle release() noexcept
    {
        const Handle s = m_socket;
        m_socket = kInvalidHandle;
        return s;
    }
    void reset(Handle socket = kInvalidHandle) noexcept
    {
        const Handle old = m_socket;
        m_socket = socket;
        if (old != kInvalidHandle)
            closeSocket(old);
    }

  private:
    Handle m_socket = kInvalidHandle;
};

// One select over a set of sockets (at most 64), for reading or for writing, each also
// watched for exceptional conditions.
enum class WaitStep
{
    Ready,         // at least one socket is readable (writable); see the mask
    TimedOut,      // nothing happened within the time
    Error,         // select itself failed
    ExceptionOnly, // select woke up for an exceptional condition alone
    Cancelled,     // the caller's cancel check answered true before anything was ready
};
struct WaitResult
{
    WaitStep step = WaitStep::TimedOut;
    std::uint64_t ready = 0; // bit k: socket k is readable (writable)
};
[[nodiscard]] WaitResult waitSockets(const Handle* sockets, std::size_t count, bool forWrite,
                                     long timeoutMilliseconds) noexcept;

// getaddrinfo for UDP datagrams, family unspecified; numericOnly adds AI_NUMERICHOST.
struct Resolved
{
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    SockAddr address;
};
struct Resolution
{
    int rc = 0;          // 0, or getaddrinfo's code
    bool noData = false; // the code is WSANO_DATA / EAI_NODATA
    std::vector<Resolved> results;
};
Resolution resolveDatagram(const char* host, const char* service, bool numericOnly = false);

// gethostname into buffer; false on failure.
[[nodiscard]] bool hostName(char* buffer, std::size_t size) noexcept;
// getnameinfo (numeric host) into text; 0 or getnameinfo's code. An IPv6 scope is written as
// "%" and its decimal number.
[[nodiscard]] int numericHost(const SockAddr& address, char* text, std::size_t size) noexcept;
// The scope id of an IPv6 address (0 for any other family), and setting it.
std::uint32_t scopeId(const SockAddr& address) noexcept;
void setScopeId(SockAddr& address, std::uint32_t scope) noexcept;
// Whether two numeric address texts name the same host: same family and address octets, and
// for IPv6 the same scope. Texts that are not numeric addresses never match.
KELVO_SNMP_API bool sameHost(const char* a, const char* b);

// A numeric address text ("10.1.2.3", "fe80::1", "fe80::1%3") with a port, without asking
// the resolver; false for any other text (a host name, an interface name after "%").
[[nodiscard]] bool numericAddress(const char* text, std::uint16_t port, SockAddr& out) noexcept;
// The port of an IPv4 or IPv6 address (host order), 0 for any other.
std::uint16_t portOf(const SockAddr& address) noexcept;
// Whether a datagram's sender is the host an address names: same family and address octets,
// and for IPv6 the same scope. A destination without a scope (0) is the host on the
// interface the datagram was sent through, whose scope the caller gives as sentScope.
[[nodiscard]] bool isSameHost(const SockAddr& sender, const SockAddr& destination,
                              std::uint32_t sentScope) noexcept;
// Whether an address may be a datagram's true sender: not unspecified, not a broadcast or
// multicast address (IPv4 255.255.255.255, 224.0.0.0/4, 0.0.0.0/8; IPv6 ::, ff00::/8).
KELVO_SNMP_API bool isUnicastSender(const SockAddr& address) noexcept;
KELVO_SNMP_API bool isUnicastSenderText(const char* text) noexcept;

// The IPv6 unicast addresses of the machine's adapters (GetAdaptersAddresses loaded at run
// time on Windows, getifaddrs elsewhere), adapter by adapter in the system's order.
struct Adapter
{
    bool nameConverted = true; // false when the friendly name had no ANSI form
    std::string name;
    bool up = false; // operational status up
    std::vector<SockAddr> unicast;
};
enum class AdapterScanStatus
{
    Ok,
    LibraryMissing,  // Iphlpapi.dll did not load
    FunctionMissing, // GetAdaptersAddresses not found
    NoSizeAnswer,    // the size query did not answer "buffer overflow"
    NoMemory,
    Failed, // the call failed; see error
};
struct AdapterScan
{
    AdapterScanStatus status = AdapterScanStatus::Failed;
    unsigned long error = 0;
    // Non-zero: the IPv6 list was refused with this code and the list of every family was
    // read instead.
    unsigned long fallbackError = 0;
    std::vector<Adapter> adapters;
};
AdapterScan scanIPv6Adapters();

// IPX socket addresses in their parts (network byte order in the platform's structure).
struct IpxEndpoint
{
    std::uint8_t network[4] = {};
    std::uint8_t node[6] = {};
    std::uint16_t socket = 0;
};
// The platform's IPX socket address; false where the platform has no IPX structure.
bool makeIpxAddress(const IpxEndpoint& endpoint, SockAddr& address) noexcept;
bool readIpxAddress(const SockAddr& address, IpxEndpoint& endpoint) noexcept;
} // namespace Kelvo::Snmp::Net
