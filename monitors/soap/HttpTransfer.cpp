// HttpTransfer: the redirect loop, and one exchange over a socket of its own (with TLS for
// https).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "monitors/soap/HttpTransfer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "monitors/soap/HttpResponseParser.h"
#include "monitors/soap/TlsChannel.h"

namespace Kelvo
{
namespace
{
constexpr DWORD kReadChunk = 16384;
// After a whole body the server should close (the request says so); bytes that come instead
// within this time show an answer longer than its head said.
constexpr DWORD kTrailingMs = 1000;
constexpr size_t kMaxLocation = 2048;

struct SocketTraits
{
    using type = SOCKET;
    static type invalid() noexcept { return INVALID_SOCKET; }
    static void close(type s) noexcept { ::closesocket(s); }
};
using unique_socket = unique_any<SocketTraits>;

bool IsControlOrBlank(char c) noexcept
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

// The request line's target: the decoded path with blanks, controls and bytes beyond ASCII
// escaped again, so that no text of a URL can end the line or add one. A fragment is not sent.
std::string RequestTarget(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    if (path.empty() || path[0] != '/')
        out += '/';
    for (char c : path)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '#')
            break;
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\')
        {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
        else
        {
            out += c;
        }
    }
    return out;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) noexcept
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && ::_strnicmp(text.c_str(), prefix, n) == 0;
}

bool IsFollowed(int status, const char* verb) noexcept
{
    if (status == 307 || status == 308)
        return true;
    const bool get = std::strcmp(verb, "GET") == 0;
    return get && (status == 301 || status == 302 || status == 303);
}

// Winsock for the duration of one exchange; the process may or may not have started it.
class WinsockScope
{
  public:
    WinsockScope() noexcept
    {
        WSADATA data;
        m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockScope()
    {
        if (m_started)
            ::WSACleanup();
    }
    WinsockScope(const WinsockScope&) = delete;
    WinsockScope& operator=(const WinsockScope&) = delete;
    [[nodiscard]] bool Started() const noexcept { return m_started; }

  private:
    bool m_started = false;
};
} // namespace

// What one hop of the exchange brought: a whole answer of status 200 (the body), or the head
// of another status (a redirect's Location).
struct HttpTransfer::Hop
{
    int status = 0;
    std::string location;
    std::string body;
};

HttpTransfer::HttpTransfer() noexcept
{
    m_cancelEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

HttpTransfer::Wake HttpTransfer::Wait(HANDLE event, ULONGLONG deadline, DWORD capMs,
                                      HANDLE stopEvent) const noexcept
{
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline)
        return Wake::TimedOut;
    const DWORD ms = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, capMs));
    HANDLE waits[3];
    DWORD n = 0;
    if (event)
        waits[n++] = event;
    waits[n++] = m_cancelEvent.get();
    if (stopEvent)
        waits[n++] = stopEvent;
    const DWORD result = ::WaitForMultipleObjects(n, waits, FALSE, ms);
    if (result == WAIT_TIMEOUT)
        return Wake::TimedOut;
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + n)
    {
        const HANDLE woken = waits[result - WAIT_OBJECT_0];
        if (woken == event)
            return Wake::Ready;
        if (woken == stopEvent)
            ::SetEvent(stopEvent); // the schedule waits on the same auto-reset event: leave it set
        return Wake::Stopped;
    }
    return Wake::Stopped; // a wait that fails must not spin
}

bool HttpTransfer::FollowLocation(const Request& from, const std::string& location, Request& to)
{
    if (location.empty() || location.size() > kMaxLocation ||
        std::any_of(location.begin(), location.end(), IsControlOrBlank))
        return false;
    to = from;
    if (location[0] == '/' && (location.size() < 2 || location[1] != '/'))
    {
        to.path = location; // a path of the same server
        return true;
    }
    std::string url = location;
    if (location[0] == '/') // "//host/path": the scheme of the request
        url = ((from.flags & INTERNET_FLAG_SECURE) ? "https:" : "http:") + location;
    const bool secure = StartsWithNoCase(url, "https://");
    if (!secure && !StartsWithNoCase(url, "http://"))
        return false;
    char host[256] = {};
    char path[kMaxLocation + 1] = {};
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    if (!::InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) || host[0] == '\0' ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
        return false;
    to.host.assign(host, ::strnlen(host, sizeof host));
    to.port = parts.nPort;
    to.path.assign(path, ::strnlen(path, sizeof path));
    to.flags = (from.flags & ~static_cast<DWORD>(INTERNET_FLAG_SECURE)) |
               (parts.nScheme == INTERNET_SCHEME_HTTPS ? static_cast<DWORD>(INTERNET_FLAG_SECURE) : 0);
    return true;
}

HttpTransfer::Outcome HttpTransfer::Run(const Request& request, HANDLE stopEvent,
                                        std::string& answer) noexcept
{
    if (!m_cancelEvent)
        return Outcome::Failed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_cancelled)
            return Outcome::Stopped;
    }
    const ULONGLONG deadline = ::GetTickCount64() + m_timeouts.totalMs;
    try
    {
        Request hop = request;
        for (unsigned redirects = 0;; ++redirects)
        {
            // Nothing more is sent once the task stops, also between two redirects.
            if (Wait(nullptr, ~0ull, 0, stopEvent) == Wake::Stopped)
                return Outcome::Stopped;
            Hop result;
            const Outcome outcome = RunOnce(hop, deadline, stopEvent, result);
            if (outcome != Outcome::Answered)
                return outcome;
            if (result.status == 200)
            {
                answer.swap(result.body);
                return Outcome::Answered;
            }
            Request next;
            if (redirects == kMaxRedirects || !IsFollowed(result.status, hop.verb) ||
                !FollowLocation(hop, result.location, next))
                return Outcome::Failed;
            hop = std::move(next);
        }
    }
    catch (...)
    {
        return Outcome::Failed;
    }
}

// The socket of one exchange: every wait on its event together with the cancel and stop
// events, bounded by the deadline.
struct HttpTransfer::Connection final : TlsChannel::Transport
{
    Connection(const HttpTransfer& owner, ULONGLONG deadline, HANDLE stopEvent) noexcept
        : owner(owner), deadline(deadline), stopEvent(stopEvent)
    {
    }

    TlsChannel::Io SendRaw(const char* data, size_t size) noexcept override
    {
        for (size_t sent = 0; sent < size;)
        {
            const int n =
                ::send(socket.get(), data + sent, static_cast<int>(std::min<size_t>(size - sent, 65536)), 0);
            if (n > 0)
            {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                return TlsChannel::Io::Failed;
            const Wake wake = owner.Wait(event.get(), deadline, owner.m_timeouts.sendMs, stopEvent);
            if (wake != Wake::Ready)
                return Note(wake);
            WSANETWORKEVENTS events = {};
            if (::WSAEnumNetworkEvents(socket.get(), event.get(), &events) != 0 ||
                (events.lNetworkEvents & FD_CLOSE))
                return TlsChannel::Io::Failed;
        }
        return TlsChannel::Io::Done;
    }

    TlsChannel::Io ReceiveRaw(std::string& into, DWORD capMs) noexcept override
    {
        char buffer[kReadChunk];
        for (;;)
        {
            const int n = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (n > 0)
            {
                try
                {
                    into.append(buffer, static_cast<size_t>(n));
                }
                catch (...)
                {
                    return TlsChannel::Io::Failed;
                }
                return TlsChannel::Io::Done;
            }
            if (n == 0)
                return TlsChannel::Io::Closed;
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                return TlsChannel::Io::Closed; // a reset ends the connection as a close does
            const Wake wake = owner.Wait(event.get(), deadline, capMs, stopEvent);
            if (wake != Wake::Ready)
                return Note(wake);
            WSANETWORKEVENTS events = {};
            (void)::WSAEnumNetworkEvents(socket.get(), event.get(), &events); // resets the event
        }
    }

    TlsChannel::Io Note(Wake wake) noexcept
    {
        if (wake == Wake::Stopped)
            stopped = true;
        return wake == Wake::TimedOut && ::GetTickCount64() < deadline ? TlsChannel::Io::TimedOut
                                                                       : TlsChannel::Io::Failed;
    }

    const HttpTransfer& owner;
    const ULONGLONG deadline;
    const HANDLE stopEvent;
    unique_handle event;
    unique_socket socket;
    bool stopped = false; // the stop or cancel event ended a wait
};

HttpTransfer::Outcome HttpTransfer::RunOnce(const Request& r, ULONGLONG deadline, HANDLE stopEvent,
                                            Hop& hop) noexcept
{
    if (r.host.empty() || std::any_of(r.host.begin(), r.host.end(), IsControlOrBlank))
        return Outcome::Failed;
    WinsockScope winsock;
    if (!winsock.Started())
        return Outcome::Failed;
    std::string bytes;
    try
    {
        const bool literal6 = r.host.find(':') != std::string::npos;
        bytes =
            std::string(r.verb) + " " + RequestTarget(r.path) +
            " HTTP/1.1\r\nHost: " + (literal6 ? "[" + r.host + "]" : r.host) + ":" + std::to_string(r.port) +
            "\r\nUser-Agent: Ulmera\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n";
        if (!r.body.empty() || std::strcmp(r.verb, "POST") == 0)
            bytes += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        bytes += r.headers;
        bytes += "\r\n";
        bytes += r.body;
    }
    catch (...)
    {
        return Outcome::Failed;
    }

    // The resolver has no time-out of its own; endpoints are names of the local network or
    // literal addresses.
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(r.port);
    if (::getaddrinfo(r.host.c_str(), port.c_str(), &hints, &list) != 0 || !list)
        return Outcome::Failed;
    auto freeList = make_scope_exit([&]() noexcept { ::freeaddrinfo(list); });

    Connection c(*this, deadline, stopEvent);
    c.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!c.event)
        return Outcome::Failed;
    const ULONGLONG connectBy = std::min(deadline, ::GetTickCount64() + m_timeouts.connectMs);
    for (addrinfo* a = list; a && !c.socket; a = a->ai_next)
    {
        unique_socket candidate(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (!candidate ||
            ::WSAEventSelect(candidate.get(), c.event.get(), FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0)
            continue;
        if (::connect(candidate.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0)
        {
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                continue;
            bool connected = false;
            for (;;)
            {
                const Wake wake = Wait(c.event.get(), connectBy, INFINITE, stopEvent);
                if (wake == Wake::Stopped)
                    return Outcome::Stopped;
                if (wake == Wake::TimedOut)
                    return Outcome::Failed;
                WSANETWORKEVENTS events = {};
                if (::WSAEnumNetworkEvents(candidate.get(), c.event.get(), &events) != 0)
                    break;
                if (events.lNetworkEvents & FD_CONNECT)
                {
                    connected = events.iErrorCode[FD_CONNECT_BIT] == 0;
                    break;
                }
            }
            if (!connected)
                continue;
        }
        c.socket = std::move(candidate);
    }
    if (!c.socket)
        return Outcome::Failed;
    auto failed = [&c]() noexcept { return c.stopped ? Outcome::Stopped : Outcome::Failed; };

    std::unique_ptr<TlsChannel> tls;
    if (r.flags & INTERNET_FLAG_SECURE)
    {
        tls.reset(new (std::nothrow) TlsChannel());
        if (!tls || !tls->Open(c, r.host, m_timeouts.receiveMs))
            return failed();
    }
    if ((tls ? tls->Send(c, bytes) : c.SendRaw(bytes.data(), bytes.size())) != TlsChannel::Io::Done)
        return failed();

    HttpResponseParser parser(r.maxAnswer);
    std::string piece;
    for (;;)
    {
        const HttpResponseParser::State state = parser.Current();
        if (state == HttpResponseParser::State::Bad)
            return Outcome::Failed;
        const bool whole = state == HttpResponseParser::State::Complete;
        if (whole && parser.Status() != 200)
            break; // a redirect or a refusal: its head is all that is needed
        piece.clear();
        const DWORD capMs = whole ? kTrailingMs : m_timeouts.receiveMs;
        const TlsChannel::Io io = tls ? tls->Receive(c, piece, capMs) : c.ReceiveRaw(piece, capMs);
        if (io == TlsChannel::Io::Done)
        {
            (void)parser.Feed(piece.data(), piece.size());
            continue;
        }
        if (io == TlsChannel::Io::Closed)
        {
            (void)parser.End();
            break;
        }
        if (c.stopped)
            return Outcome::Stopped;
        if (!whole)
            return Outcome::Failed;
        break; // whole, and nothing more came (or the connection failed after it)
    }
    if (parser.Current() != HttpResponseParser::State::Complete)
        return Outcome::Failed;
    hop.status = parser.Status();
    try
    {
        hop.location = parser.Location();
    }
    catch (...)
    {
        return Outcome::Failed;
    }
    hop.body.swap(parser.Body());
    return Outcome::Answered;
}

void HttpTransfer::Cancel() noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
    if (m_cancelEvent)
        ::SetEvent(m_cancelEvent.get());
}

void HttpTransfer::Rearm() noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = false;
    if (m_cancelEvent)
        ::ResetEvent(m_cancelEvent.get());
}
} // namespace Kelvo
