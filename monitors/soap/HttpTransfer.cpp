// HttpTransfer: the redirect loop, plain http over a socket of its own, and https through the
// helper thread that makes the blocking WinINet calls.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "monitors/soap/HttpTransfer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "monitors/soap/HttpResponseParser.h"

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

struct InternetHandleTraits
{
    using type = HINTERNET;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::InternetCloseHandle(h); }
};
using unique_hinternet = unique_any<InternetHandleTraits>;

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

HttpTransfer::Wake HttpTransfer::Wait(HANDLE event, ULONGLONG deadline, DWORD capMs, HANDLE stopEvent) const noexcept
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

HttpTransfer::Outcome HttpTransfer::Run(HINTERNET connection, const Request& request, HANDLE stopEvent,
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
            const Outcome outcome = (hop.flags & INTERNET_FLAG_SECURE)
                                        ? RunSecure(redirects == 0 ? connection : nullptr, hop, deadline, stopEvent, result)
                                        : RunPlain(hop, deadline, stopEvent, result);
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

HttpTransfer::Outcome HttpTransfer::RunPlain(const Request& r, ULONGLONG deadline, HANDLE stopEvent, Hop& hop) noexcept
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
        bytes = std::string(r.verb) + " " + RequestTarget(r.path) + " HTTP/1.1\r\nHost: " +
                (literal6 ? "[" + r.host + "]" : r.host) + ":" + std::to_string(r.port) +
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

    unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return Outcome::Failed;
    unique_socket s;
    const ULONGLONG connectBy = std::min(deadline, ::GetTickCount64() + m_timeouts.connectMs);
    for (addrinfo* a = list; a && !s; a = a->ai_next)
    {
        unique_socket candidate(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (!candidate || ::WSAEventSelect(candidate.get(), event.get(), FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0)
            continue;
        if (::connect(candidate.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0)
        {
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                continue;
            bool connected = false;
            for (;;)
            {
                const Wake wake = Wait(event.get(), connectBy, INFINITE, stopEvent);
                if (wake == Wake::Stopped)
                    return Outcome::Stopped;
                if (wake == Wake::TimedOut)
                    return Outcome::Failed;
                WSANETWORKEVENTS events = {};
                if (::WSAEnumNetworkEvents(candidate.get(), event.get(), &events) != 0)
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
        s = std::move(candidate);
    }
    if (!s)
        return Outcome::Failed;

    for (size_t sent = 0; sent < bytes.size();)
    {
        const int n = ::send(s.get(), bytes.data() + sent, static_cast<int>(std::min<size_t>(bytes.size() - sent, 65536)), 0);
        if (n > 0)
        {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            return Outcome::Failed;
        const Wake wake = Wait(event.get(), deadline, m_timeouts.sendMs, stopEvent);
        if (wake != Wake::Ready)
            return wake == Wake::Stopped ? Outcome::Stopped : Outcome::Failed;
        WSANETWORKEVENTS events = {};
        if (::WSAEnumNetworkEvents(s.get(), event.get(), &events) != 0 || (events.lNetworkEvents & FD_CLOSE))
            return Outcome::Failed;
    }

    HttpResponseParser parser(r.maxAnswer);
    std::vector<char> buffer;
    try
    {
        buffer.resize(kReadChunk);
    }
    catch (...)
    {
        return Outcome::Failed;
    }
    for (;;)
    {
        const HttpResponseParser::State state = parser.Current();
        if (state == HttpResponseParser::State::Bad)
            return Outcome::Failed;
        const bool whole = state == HttpResponseParser::State::Complete;
        if (whole && parser.Status() != 200)
            break; // a redirect or a refusal: its head is all that is needed
        const int n = ::recv(s.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n > 0)
        {
            (void)parser.Feed(buffer.data(), static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
        {
            (void)parser.End();
            break;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
        {
            if (!whole)
                return Outcome::Failed;
            break; // a reset after the whole answer takes nothing from it
        }
        const Wake wake = Wait(event.get(), deadline, whole ? kTrailingMs : m_timeouts.receiveMs, stopEvent);
        if (wake == Wake::Stopped)
            return Outcome::Stopped;
        if (wake == Wake::TimedOut)
        {
            if (!whole)
                return Outcome::Failed;
            break; // whole, and the server keeps the connection: nothing more came
        }
        WSANETWORKEVENTS events = {};
        (void)::WSAEnumNetworkEvents(s.get(), event.get(), &events); // resets the event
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

struct HttpTransfer::Shared
{
    // Set before the helper starts, read-only afterwards.
    Request request;
    Timeouts timeouts;
    ULONGLONG deadline = 0;
    unique_handle done; // manual-reset, set by the helper when it has finished
    // The request handle: the helper's alone, closed by it when it has finished.
    HINTERNET handle = nullptr;
    // Set by the worker when it no longer waits: the helper stops at its next step.
    std::atomic<bool> abandoned{false};

    // Written by the helper before it sets `done`, read by the worker after it.
    bool whole = false;
    int status = 0;
    std::string location;
    std::string answer;
};

void HttpTransfer::Exchange(Shared& shared) noexcept
{
    unique_hinternet h(shared.handle);
    const Request& r = shared.request;
    auto late = [&shared]() noexcept { return shared.abandoned.load() || ::GetTickCount64() >= shared.deadline; };
    const DWORD headerLength = r.headers.empty() ? 0 : static_cast<DWORD>(-1);
    // https: WinINet's own certificate validation applies; no check is relaxed here.
    if (late() || !::HttpSendRequestA(h.get(), r.headers.empty() ? nullptr : r.headers.c_str(), headerLength,
                                      r.body.empty() ? nullptr : const_cast<char*>(r.body.data()),
                                      static_cast<DWORD>(r.body.size())))
        return;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::HttpQueryInfoA(h.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return;
    try
    {
        shared.status = static_cast<int>(status);
        if (status != 200)
        {
            char location[kMaxLocation + 1] = {};
            size = kMaxLocation;
            if (::HttpQueryInfoA(h.get(), HTTP_QUERY_LOCATION, location, &size, nullptr))
                shared.location.assign(location, ::strnlen(location, kMaxLocation));
            shared.whole = true;
            return;
        }
        // The framing: a Content-Length to hold the body to, or chunks that WinINet decodes.
        char text[64] = {};
        size = sizeof text - 1;
        const bool haveLength = ::HttpQueryInfoA(h.get(), HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr) != FALSE;
        size_t length = 0;
        if (haveLength)
        {
            for (const char* p = text; *p; ++p)
            {
                if (*p < '0' || *p > '9' || length > (r.maxAnswer + 1) / 10)
                    return;
                length = length * 10 + static_cast<size_t>(*p - '0');
            }
            if (length > r.maxAnswer)
                return;
        }
        else
        {
            char coding[64] = {};
            size = sizeof coding - 1;
            if (!::HttpQueryInfoA(h.get(), HTTP_QUERY_TRANSFER_ENCODING, coding, &size, nullptr) ||
                !std::strstr(::_strlwr(coding), "chunked"))
                return;
        }
        std::string answer;
        std::vector<char> buffer(kReadChunk);
        for (;;)
        {
            if (late())
                return;
            // What is there now, or one byte: a read of the whole buffer would wait for it.
            DWORD available = 0;
            if (!::InternetQueryDataAvailable(h.get(), &available, 0, 0))
                return;
            const DWORD want = available ? std::min(available, kReadChunk) : 1;
            DWORD read = 0;
            if (!::InternetReadFile(h.get(), buffer.data(), want, &read))
                return;
            if (read == 0)
                break;
            if (answer.size() + read > r.maxAnswer || (haveLength && answer.size() + read > length))
                return;
            answer.append(buffer.data(), read);
        }
        if (haveLength && answer.size() != length)
            return;
        shared.answer.swap(answer);
        shared.whole = true;
    }
    catch (...)
    {
    }
}

// The helper thread's side: one job at a time, until it is let go.
struct HttpTransfer::Helper
{
    unique_handle wake; // auto-reset: a job or the end
    std::mutex lock;
    std::shared_ptr<Shared> job; // guarded by lock
    bool quit = false;           // guarded by lock
};

DWORD WINAPI HttpTransfer::HelperProc(void* parameter) noexcept
{
    // The helper owns one reference: its state outlives an owner that let it go.
    std::unique_ptr<std::shared_ptr<Helper>> own(static_cast<std::shared_ptr<Helper>*>(parameter));
    Helper& helper = **own;
    for (;;)
    {
        if (::WaitForSingleObject(helper.wake.get(), INFINITE) != WAIT_OBJECT_0)
            return 0;
        std::shared_ptr<Shared> job;
        {
            std::lock_guard<std::mutex> guard(helper.lock);
            job.swap(helper.job);
            if (!job && helper.quit)
                return 0;
        }
        if (job)
        {
            Exchange(*job);
            ::SetEvent(job->done.get());
        }
    }
}

std::shared_ptr<HttpTransfer::Helper> HttpTransfer::GetHelper() noexcept
{
    if (m_helper)
        return m_helper;
    std::shared_ptr<Helper> helper;
    std::unique_ptr<std::shared_ptr<Helper>> threadRef;
    try
    {
        helper = std::make_shared<Helper>();
        threadRef = std::make_unique<std::shared_ptr<Helper>>(helper);
    }
    catch (...)
    {
        return {};
    }
    helper->wake.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!helper->wake)
        return {};
    HANDLE thread = ::CreateThread(nullptr, 0, &HttpTransfer::HelperProc, threadRef.get(), 0, nullptr);
    if (!thread)
        return {};
    threadRef.release();
    ::CloseHandle(thread);
    m_helper = helper;
    return helper;
}

void HttpTransfer::Release() noexcept
{
    std::shared_ptr<Helper> helper;
    helper.swap(m_helper);
    if (!helper)
        return;
    {
        std::lock_guard<std::mutex> guard(helper->lock);
        helper->quit = true;
    }
    ::SetEvent(helper->wake.get());
}

HttpTransfer::Outcome HttpTransfer::RunSecure(HINTERNET connection, const Request& request, ULONGLONG deadline,
                                              HANDLE stopEvent, Hop& hop) noexcept
{
    std::shared_ptr<Shared> shared;
    try
    {
        shared = std::make_shared<Shared>();
        shared->request = request;
        shared->timeouts = m_timeouts;
        shared->deadline = deadline;
    }
    catch (...)
    {
        return Outcome::Failed;
    }
    shared->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!shared->done)
        return Outcome::Failed;
    // A redirect's connection of its own. WinINet keeps a parent alive while a child handle is
    // in use, so these may close while a helper that was let go still reads.
    unique_hinternet root, own;
    if (!connection)
    {
        root.reset(::InternetOpenA("Ulmera", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (root)
            own.reset(::InternetConnectA(root.get(), request.host.c_str(), request.port, nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 0));
        if (!own)
            return Outcome::Failed;
        connection = own.get();
    }
    HINTERNET h = ::HttpOpenRequestA(connection, request.verb, request.path.empty() ? "/" : request.path.c_str(),
                                     nullptr, nullptr, nullptr, request.flags | INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
    if (!h)
        return Outcome::Failed;
    // Set on the request itself: some WinINet builds do not pass the session's values on.
    DWORD value = m_timeouts.connectMs;
    (void)::InternetSetOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof value);
    value = m_timeouts.sendMs;
    (void)::InternetSetOptionA(h, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
    value = m_timeouts.receiveMs;
    (void)::InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
    shared->handle = h;

    const std::shared_ptr<Helper> helper = GetHelper();
    if (!helper)
    {
        ::InternetCloseHandle(h);
        return Outcome::Failed;
    }
    {
        std::lock_guard<std::mutex> guard(helper->lock);
        helper->job = shared;
    }
    ::SetEvent(helper->wake.get());

    // The helper checks the deadline between its reads; the wait's own cap only keeps a call
    // that WinINet blocks in from holding the worker.
    const Wake wake = Wait(shared->done.get(), deadline, INFINITE, stopEvent);
    if (wake != Wake::Ready)
    {
        // Let it go: it finishes on its own, and the next exchange gets a new one.
        shared->abandoned = true;
        Release();
        return wake == Wake::Stopped ? Outcome::Stopped : Outcome::Failed;
    }
    if (!shared->whole)
        return Outcome::Failed;
    hop.status = shared->status;
    hop.location.swap(shared->location);
    hop.body.swap(shared->answer);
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
