// HttpTransfer: one HTTP exchange (send a request, read the whole answer) over WinINet whose
// waiting the caller can give up at once.
//
// WinINet's calls block, and under some WinINet builds closing a request handle from another
// thread does not end a call that waits on a silent server: it returns only when its receive
// time-out expires. So the blocking calls run on a helper thread of their own (kept from one
// exchange to the next) while the monitor's worker waits for them or for its stop event. Stop closes the request
// handle from the stopping thread (that ends the calls where WinINet allows it) and the
// worker, which never waits on the network itself, gives the exchange up together with its
// helper. A helper that is given up finishes on its own within the time-outs set here and
// frees what it used: the state it shares with the worker is reference counted.
//
// The answer is read until the server has sent all of it, and refused once it grows beyond
// the given cap; a server that stalls is bounded by the receive time-out and by an overall
// deadline of the transfer.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <mutex>
#include <string>

namespace Kelvo
{
class HttpTransfer
{
  public:
    struct Timeouts
    {
        DWORD connectMs = 10000;
        DWORD sendMs = 10000;
        DWORD receiveMs = 10000;
        DWORD totalMs = 30000; // the whole exchange, from the send to the last byte
    };

    struct Request
    {
        const char* verb = "POST";
        std::string path;
        DWORD flags = 0;     // HttpOpenRequestA flags
        std::string headers; // ends in CR LF, or empty
        std::string body;
        size_t maxAnswer = 1u << 20;
    };

    enum class Outcome
    {
        Answered,   // the whole answer is in `answer`
        Failed,     // no connection, refused, cut off, too large or timed out
        Stopped,    // the stop event or Cancel ended the wait
    };

    HttpTransfer() noexcept = default;
    // Lets the helper go; one still inside an exchange ends when that does.
    ~HttpTransfer() { Release(); }
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    void SetTimeouts(const Timeouts& timeouts) noexcept { m_timeouts = timeouts; }
    [[nodiscard]] const Timeouts& GetTimeouts() const noexcept { return m_timeouts; }

    // Sends the request on the connection and waits for the whole answer, for the stop event
    // (auto-reset: it is set again when it ended the wait, so the caller's loop sees it too)
    // or for Cancel from another thread. The connection must stay open until this returns.
    [[nodiscard]] Outcome Run(HINTERNET connection, const Request& request, HANDLE stopEvent,
                              std::string& answer) noexcept;

    // From any thread: closes the request handle of a running Run and makes it give up. It
    // never waits on the network. Later Runs are refused until Rearm.
    void Cancel() noexcept;
    void Rearm() noexcept;
    // Ends the idle helper thread (it is kept from one exchange to the next).
    void Release() noexcept;

  private:
    struct Shared;
    struct Helper;
    static DWORD WINAPI HelperProc(void* parameter) noexcept;
    static void Exchange(Shared& shared) noexcept;
    [[nodiscard]] std::shared_ptr<Helper> GetHelper() noexcept;

    Timeouts m_timeouts;
    std::mutex m_lock;
    std::shared_ptr<Shared> m_running; // guarded by m_lock
    bool m_cancelled = false;          // guarded by m_lock
    std::shared_ptr<Helper> m_helper;  // the thread that makes the blocking calls; worker only
};
} // namespace Kelvo
