// HttpTransfer: the helper thread that makes the blocking WinINet calls, and the worker's
// wait for it.
#include "monitors/soap/HttpTransfer.h"

#include <new>
#include <vector>

#include "common/UniqueResource.h"

namespace Kelvo
{
namespace
{
// Reads until the server has sent all of the answer (a read of 0 bytes), a chunk at a time.
constexpr DWORD kReadChunk = 16384;
} // namespace

struct HttpTransfer::Shared
{
    // Set before the helper starts, read-only afterwards.
    Request request;
    Timeouts timeouts;
    unique_handle done;     // manual-reset, set by the helper when it has finished
    unique_handle givenUp;  // manual-reset, set by Cancel

    // Written by the helper before it sets `done`, read by the worker after it.
    Outcome outcome = Outcome::Failed;
    std::string answer;

    // The request handle, closed exactly once by whoever comes first: the worker when the
    // exchange is over, Cancel from the stopping thread, never the helper.
    std::mutex lock;
    HINTERNET handle = nullptr;
    bool closed = false;

    // The handle for the helper's next call; null once it was closed.
    HINTERNET Current() noexcept
    {
        std::lock_guard<std::mutex> guard(lock);
        return closed ? nullptr : handle;
    }
    void Close() noexcept
    {
        HINTERNET h = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!closed)
            {
                h = handle;
                handle = nullptr;
                closed = true;
            }
        }
        if (h)
            ::InternetCloseHandle(h);
    }
};

void HttpTransfer::Exchange(Shared& shared) noexcept
{
    const Request& r = shared.request;
    const ULONGLONG start = ::GetTickCount64();
    HINTERNET h = shared.Current();
    if (!h)
        return;
    const DWORD headerLength = r.headers.empty() ? 0 : static_cast<DWORD>(-1);
    // https: WinINet's own certificate validation applies; no check is relaxed here.
    if (!::HttpSendRequestA(h, r.headers.empty() ? nullptr : r.headers.c_str(), headerLength,
                            r.body.empty() ? nullptr : const_cast<char*>(r.body.data()),
                            static_cast<DWORD>(r.body.size())))
        return;
    try
    {
        std::string answer;
        std::vector<char> buffer(kReadChunk);
        for (;;)
        {
            if (::GetTickCount64() - start > shared.timeouts.totalMs)
                return;
            DWORD read = 0;
            if (!(h = shared.Current()) || !::InternetReadFile(h, buffer.data(), kReadChunk, &read))
                return;
            if (read == 0)
                break;
            if (answer.size() + read > r.maxAnswer)
                return;
            answer.append(buffer.data(), read);
        }
        shared.answer.swap(answer);
        shared.outcome = Outcome::Answered;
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

HttpTransfer::Outcome HttpTransfer::Run(HINTERNET connection, const Request& request, HANDLE stopEvent,
                                        std::string& answer) noexcept
{
    std::shared_ptr<Shared> shared;
    try
    {
        shared = std::make_shared<Shared>();
        shared->request = request;
        shared->timeouts = m_timeouts;
    }
    catch (...)
    {
        return Outcome::Failed;
    }
    shared->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    shared->givenUp.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!shared->done || !shared->givenUp || !connection)
        return Outcome::Failed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_cancelled)
            return Outcome::Stopped;
        m_running = shared;
    }
    auto forget = make_scope_exit([&]() noexcept {
        shared->Close();
        std::lock_guard<std::mutex> guard(m_lock);
        m_running.reset();
    });

    HINTERNET h = ::HttpOpenRequestA(connection, request.verb, request.path.c_str(), nullptr, nullptr, nullptr,
                                     request.flags, 0);
    if (!h)
        return Outcome::Failed;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->closed)
        {
            ::InternetCloseHandle(h);
            return Outcome::Stopped;
        }
        shared->handle = h;
    }
    // Set on the request itself: some WinINet builds do not pass the session's values on.
    DWORD value = m_timeouts.connectMs;
    (void)::InternetSetOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof value);
    value = m_timeouts.sendMs;
    (void)::InternetSetOptionA(h, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
    value = m_timeouts.receiveMs;
    (void)::InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);

    const std::shared_ptr<Helper> helper = GetHelper();
    if (!helper)
        return Outcome::Failed;
    {
        std::lock_guard<std::mutex> guard(helper->lock);
        helper->job = shared;
    }
    ::SetEvent(helper->wake.get());
    // A helper that is still inside the exchange when the wait gives up is let go: the next
    // exchange gets a new one.
    auto letGo = make_scope_exit([&]() noexcept {
        if (::WaitForSingleObject(shared->done.get(), 0) != WAIT_OBJECT_0)
            Release();
    });

    // The helper is bounded by its own time-outs; this cap only keeps a WinINet call that
    // ignores them from holding the worker for ever.
    const DWORD cap = m_timeouts.totalMs + m_timeouts.connectMs + m_timeouts.sendMs + m_timeouts.receiveMs + 5000;
    HANDLE waits[3] = {shared->done.get(), shared->givenUp.get(), stopEvent};
    const DWORD result = ::WaitForMultipleObjects(stopEvent ? 3 : 2, waits, FALSE, cap);
    if (result == WAIT_OBJECT_0)
    {
        if (shared->outcome != Outcome::Answered)
            return Outcome::Failed;
        answer.swap(shared->answer);
        return Outcome::Answered;
    }
    if (result == WAIT_OBJECT_0 + 1)
        return Outcome::Stopped;
    if (result == WAIT_OBJECT_0 + 2)
    {
        // The schedule waits on the same auto-reset event: leave it set for it.
        ::SetEvent(stopEvent);
        return Outcome::Stopped;
    }
    return Outcome::Failed;
}

void HttpTransfer::Cancel() noexcept
{
    std::shared_ptr<Shared> running;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelled = true;
        running = m_running;
    }
    if (running)
    {
        running->Close();
        // Wakes the worker at once, whatever WinINet does with the closed handle.
        ::SetEvent(running->givenUp.get());
    }
}

void HttpTransfer::Rearm() noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = false;
}
} // namespace Kelvo
