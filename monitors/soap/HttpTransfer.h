// HttpTransfer: one HTTP exchange (send a request, read the whole answer) that holds its own
// deadline and that the caller can give up at once.
//
// An answer is taken only when it is whole: status 200 with a body of exactly its
// Content-Length or a complete chunked body (HttpResponseParser). This class follows at most
// kMaxRedirects redirects, only to http or https, each with the whole request on a connection
// of its own; nothing of a redirect is kept, so the next exchange goes to the endpoint again.
// A GET follows 301, 302, 303, 307 and 308; a POST only 307 and 308, which keep the method and
// body (the others would turn it into a GET without the envelope). The deadline covers the
// exchange with its redirects.
//
// Each exchange runs over a socket of its own (with TlsChannel for https), non-blocking, every
// wait on the socket's event together with the cancel and stop events and the time left: the
// deadline holds within a read (a server that trickles its head or body, or streams without
// end, cannot hold the poll), Stop and Cancel end the exchange at once, and the socket is
// closed when Run returns. No thread is made and none is left behind.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <mutex>
#include <string>

#include "common/UniqueResource.h"

namespace Kelvo
{
class HttpTransfer
{
  public:
    static constexpr unsigned kMaxRedirects = 3;

    struct Timeouts
    {
        DWORD connectMs = 10000;
        DWORD sendMs = 10000;
        DWORD receiveMs = 10000; // silence within the answer
        DWORD totalMs = 30000;   // the whole exchange with its redirects
    };

    struct Request
    {
        const char* verb = "POST";
        std::string host;
        INTERNET_PORT port = 80;
        std::string path;
        DWORD flags = 0;     // the request flags; INTERNET_FLAG_SECURE for https
        std::string headers; // ends in CR LF, or empty
        std::string body;
        size_t maxAnswer = 1u << 20;
    };

    enum class Outcome
    {
        Answered, // the whole answer is in `answer`
        Failed,   // no connection, refused, not whole, too large, too many redirects or too late
        Stopped,  // the stop event or Cancel ended the wait
    };

    HttpTransfer() noexcept;
    ~HttpTransfer() = default;
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    void SetTimeouts(const Timeouts& timeouts) noexcept { m_timeouts = timeouts; }
    [[nodiscard]] const Timeouts& GetTimeouts() const noexcept { return m_timeouts; }

    // Sends the request and waits for the whole answer, for the stop event (auto-reset: it is
    // set again when it ended the wait, so the caller's loop sees it too) or for Cancel from
    // another thread.
    [[nodiscard]] Outcome Run(const Request& request, HANDLE stopEvent, std::string& answer) noexcept;

    // From any thread: makes a running Run give up at once. It never waits on the network.
    // Later Runs are refused until Rearm.
    void Cancel() noexcept;
    void Rearm() noexcept;

    // The request of a redirect's Location (a URL, or a path of the same server); false when
    // it is not http or https or does not split.
    [[nodiscard]] static bool FollowLocation(const Request& from, const std::string& location, Request& to);

  private:
    struct Hop;
    struct Connection;
    enum class Wake
    {
        Ready,
        TimedOut,
        Stopped,
    };

    [[nodiscard]] Wake Wait(HANDLE event, ULONGLONG deadline, DWORD capMs, HANDLE stopEvent) const noexcept;
    // One request and its answer, without redirects.
    [[nodiscard]] Outcome RunOnce(const Request& request, ULONGLONG deadline, HANDLE stopEvent,
                                  Hop& hop) noexcept;

    Timeouts m_timeouts;
    unique_handle m_cancelEvent; // manual-reset, set by Cancel until Rearm
    std::mutex m_lock;
    bool m_cancelled = false; // guarded by m_lock
};
} // namespace Kelvo
