// SpoolPipeServer: the provider list, the restart mark and the pipe server thread of the
// spool monitors' provider mode.
#include "monitors/SpoolPipeServer.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>

#include "engine/Task.h"
#include "monitors/SpoolMonitor.h"
#include "monitors/SpoolerRestart.h"

namespace Kelvo
{
namespace
{
struct LocalFreeTraits
{
    using type = void*;
    static type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { ::LocalFree(p); }
};
using unique_hlocal = unique_any<LocalFreeTraits>;

// "D:P(A;;GA;;;SY)(A;;GA;;;<user>)": the local system account and the user of this process,
// nobody else; the protected list inherits nothing.
bool MakePipeSecurity(unique_hlocal& descriptor) noexcept
{
    unique_handle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return false;
    DWORD needed = 0;
    (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::vector<BYTE> buffer;
    try
    {
        buffer.assign(needed, 0);
    }
    catch (...)
    {
        return false;
    }
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed))
        return false;
    wchar_t* sidText = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText))
        return false;
    unique_hlocal sidOwner(sidText);
    std::wstring sddl;
    try
    {
        sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;";
        sddl += sidText;
        sddl += L")";
    }
    catch (...)
    {
        return false;
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return false;
    descriptor.reset(sd);
    return true;
}
} // namespace

SpoolPipeServer::SpoolPipeServer(ISpooler& spooler, std::wstring pipeName, DWORD exchangeBoundMs) noexcept
    : m_spooler(spooler), m_pipeName(std::move(pipeName)), m_exchangeBoundMs(exchangeBoundMs),
      m_stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_noticeEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

SpoolPipeServer::~SpoolPipeServer() { EndThread(); }

std::wstring SpoolPipeServer::SessionPipeName()
{
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session))
        session = 0;
    wchar_t name[64] = {};
    std::swprintf(name, 64, L"\\\\.\\pipe\\KelvoServer\\%lu", static_cast<unsigned long>(session));
    return name;
}

bool SpoolPipeServer::Join(CSpoolMonitor* monitor, bool installProvider) noexcept
{
    if (!monitor)
        return false;
    std::lock_guard<std::mutex> joinGuard(m_joinLock);
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        if (std::find(m_list.begin(), m_list.end(), monitor) != m_list.end())
            return false;
        first = m_list.empty();
        if (!first)
        {
            try
            {
                m_list.push_back(monitor);
            }
            catch (...)
            {
                return false;
            }
            if (!QueueNoticeLocked(monitor, kStatusMonitorStarted))
            {
                m_list.pop_back();
                return false;
            }
        }
    }
    if (!first)
    {
        ::SetEvent(m_noticeEvent.get());
        return true;
    }
    if (installProvider)
    {
        const DWORD error = m_spooler.AddPrintProvider();
        if (error != ERROR_SUCCESS && error != ERROR_ACCESS_DENIED)
            return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        try
        {
            m_list.push_back(monitor);
        }
        catch (...)
        {
            return false;
        }
        if (!QueueNoticeLocked(monitor, kStatusMonitorStarted))
        {
            m_list.clear();
            return false;
        }
    }
    if (m_stopEvent && m_noticeEvent && !m_thread)
    {
        ::ResetEvent(m_stopEvent.get());
        DWORD threadId = 0;
        HANDLE thread = ::CreateThread(nullptr, 0, &SpoolPipeServer::ThreadProc, this, CREATE_SUSPENDED, &threadId);
        if (thread)
        {
            m_thread.reset(thread);
            m_threadId.store(threadId);
            {
                std::lock_guard<std::mutex> guard(m_listLock);
                m_threadServing = true;
            }
            ::ResumeThread(thread);
        }
    }
    if (!m_thread)
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_list.clear();
        m_notices.clear(); // only this monitor's start notice: the list was empty
        return false;
    }
    ::SetEvent(m_noticeEvent.get());
    return true;
}

bool SpoolPipeServer::Leave(CSpoolMonitor* monitor, bool removeProvider) noexcept
{
    std::unique_lock<std::mutex> joinGuard(m_joinLock);
    // An action that stops its own task runs on the pipe thread, which cannot wait for itself:
    // it sends the notices itself.
    const bool onPipeThread = m_threadId.load() == ::GetCurrentThreadId();
    bool queued = false;
    bool empty = false;
    {
        std::unique_lock<std::mutex> guard(m_listLock);
        const auto it = std::find(m_list.begin(), m_list.end(), monitor);
        if (it == m_list.end())
            return false;
        m_list.erase(it);
        // The pipe thread may be inside this monitor's action; once it has left it, the
        // monitor is never called again.
        if (!onPipeThread)
            m_listChanged.wait(guard, [&] { return m_busy != monitor; });
        queued = QueueNoticeLocked(monitor, kStatusMonitorEnded);
        empty = m_list.empty();
    }
    if (empty)
    {
        if (removeProvider && m_spooler.DeletePrintProvider())
            m_restartMark.store(true);
        EndThread(); // the thread sends what is queued on its way out
    }
    joinGuard.unlock();
    if (onPipeThread)
        SendNotices();
    else if (queued)
    {
        // The monitor may be destroyed as soon as this returns: its notices go first.
        ::SetEvent(m_noticeEvent.get());
        std::unique_lock<std::mutex> guard(m_listLock);
        m_listChanged.wait(guard, [&] { return !m_threadServing || !NoticePendingLocked(monitor); });
        // A thread that is gone sends nothing more; what it left must not name this monitor.
        m_notices.erase(std::remove_if(m_notices.begin(), m_notices.end(),
                                       [&](const Notice& n) { return n.monitor == monitor; }),
                        m_notices.end());
    }
    return true;
}

bool SpoolPipeServer::QueueNoticeLocked(CSpoolMonitor* monitor, ULONG status) noexcept
{
    try
    {
        m_notices.push_back({monitor, status});
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool SpoolPipeServer::NoticePendingLocked(const CSpoolMonitor* monitor) const noexcept
{
    return std::any_of(m_notices.begin(), m_notices.end(), [&](const Notice& n) { return n.monitor == monitor; }) ||
           std::find(m_noticing.begin(), m_noticing.end(), monitor) != m_noticing.end();
}

void SpoolPipeServer::SendNotices() noexcept
{
    for (;;)
    {
        Notice notice{};
        {
            std::lock_guard<std::mutex> guard(m_listLock);
            if (m_notices.empty())
                return;
            try
            {
                m_noticing.push_back(notice.monitor = m_notices.front().monitor);
            }
            catch (...)
            {
                return; // left queued for the next round
            }
            notice.status = m_notices.front().status;
            m_notices.pop_front();
        }
        notice.monitor->SendStatusNotice(notice.status);
        {
            std::lock_guard<std::mutex> guard(m_listLock);
            const auto it = std::find(m_noticing.begin(), m_noticing.end(), notice.monitor);
            if (it != m_noticing.end())
                m_noticing.erase(it);
        }
        m_listChanged.notify_all();
    }
}

bool SpoolPipeServer::IsListed(const CSpoolMonitor* monitor) const noexcept
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return std::find(m_list.begin(), m_list.end(), monitor) != m_list.end();
}

size_t SpoolPipeServer::ListCount() const noexcept
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_list.size();
}

bool SpoolPipeServer::IsThreadRunning() const noexcept
{
    return m_thread && ::WaitForSingleObject(m_thread.get(), 0) == WAIT_TIMEOUT;
}

void SpoolPipeServer::EndThread() noexcept
{
    if (!m_thread || m_threadId.load() == ::GetCurrentThreadId())
        return;
    ::SetEvent(m_stopEvent.get());
    ::WaitForSingleObject(m_thread.get(), INFINITE);
    m_thread.reset();
    m_threadId.store(0);
}

void SpoolPipeServer::AnswerRecord(SpoolRecord& record) noexcept
{
    std::vector<CSpoolMonitor*> snapshot;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        try
        {
            snapshot = m_list;
        }
        catch (...)
        {
            return; // the record goes back unchanged
        }
    }
    for (CSpoolMonitor* monitor : snapshot)
    {
        // The task is held while its monitor is asked: a client may delete it from inside
        // the action, and the deletion then ends with the action, here on this thread; the
        // monitor must outlive what follows the action. A task already on its way out (no
        // reference left; it leaves the list from its destructor) is not asked.
        com_ptr<CTask> keep;
        {
            std::lock_guard<std::mutex> guard(m_listLock);
            // A monitor that left since the copy was taken is not asked.
            if (std::find(m_list.begin(), m_list.end(), monitor) == m_list.end())
                continue;
            if (CTask* task = monitor->Task())
            {
                if (!task->TryAddRef())
                    continue;
                keep = com_ptr<CTask>::attach(task);
            }
            m_busy = monitor;
        }
        const bool askNext = monitor->MatchRecord(record);
        {
            std::lock_guard<std::mutex> guard(m_listLock);
            m_busy = nullptr;
        }
        m_listChanged.notify_all();
        keep.reset(); // may be the last reference: outside the list lock
        if (!askNext)
        {
            WriteU32(record.data(), kOffSpoolVerdict, 0);
            break;
        }
    }
}

DWORD WINAPI SpoolPipeServer::ThreadProc(void* parameter) noexcept
{
    if (auto* server = static_cast<SpoolPipeServer*>(parameter))
        server->Run();
    return 0;
}

void SpoolPipeServer::Run() noexcept
{
    unique_handle connectEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    unique_handle ioEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    unique_hlocal descriptor;
    bool stopped = false;
    if (connectEvent && ioEvent && MakePipeSecurity(descriptor))
    {
        SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.get(), FALSE};
        // One instance, made by us first: a pipe of that name that someone else made is not
        // joined.
        unique_file pipe(::CreateNamedPipeW(
            m_pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4, kSpoolBlockSize,
            kDefaultTimeoutMs, &security));
        if (pipe)
            stopped = ServePipe(pipe.get(), connectEvent.get(), ioEvent.get());
    }
    // Without a pipe the listed monitors still get their notices until the thread is ended.
    while (!stopped)
    {
        HANDLE waits[2] = {m_stopEvent.get(), m_noticeEvent.get()};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            break;
        SendNotices();
    }
    SendNotices();
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_threadServing = false;
    }
    m_listChanged.notify_all();
    if (m_restartMark.load())
    {
        RestartSpooler(m_spooler);
        m_restartMark.store(false);
    }
}

bool SpoolPipeServer::ServePipe(HANDLE pipe, HANDLE connectEvent, HANDLE ioEvent) noexcept
{
    for (;;)
    {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = connectEvent;
        ::ResetEvent(connectEvent);
        bool connected = false;
        if (::ConnectNamedPipe(pipe, &overlapped))
            connected = true;
        else
        {
            const DWORD error = ::GetLastError();
            if (error == ERROR_PIPE_CONNECTED)
                connected = true;
            else if (error == ERROR_NO_DATA)
            {
                // The client came and went before we saw it.
                (void)::DisconnectNamedPipe(pipe);
                continue;
            }
            else if (error != ERROR_IO_PENDING)
                return false;
        }
        while (!connected)
        {
            HANDLE waits[3] = {connectEvent, m_stopEvent.get(), m_noticeEvent.get()};
            const DWORD wait = ::WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            if (wait == WAIT_OBJECT_0 + 2)
            {
                SendNotices();
                continue;
            }
            if (wait != WAIT_OBJECT_0)
            {
                ::CancelIo(pipe);
                DWORD ignored = 0;
                (void)::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
                return wait == WAIT_OBJECT_0 + 1;
            }
            DWORD ignored = 0;
            connected = ::GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != FALSE;
            if (!connected)
                break;
        }
        const bool stopped = connected && ServeClient(pipe, ioEvent) == Served::Stopped;
        (void)::DisconnectNamedPipe(pipe);
        if (stopped)
            return true;
    }
}

DWORD SpoolPipeServer::Transfer(HANDLE pipe, HANDLE ioEvent, bool write, BYTE* buffer, DWORD size,
                                ULONGLONG& deadline, bool& stopped) noexcept
{
    stopped = false;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = ioEvent;
    ::ResetEvent(ioEvent);
    const BOOL started = write ? ::WriteFile(pipe, buffer, size, nullptr, &overlapped)
                               : ::ReadFile(pipe, buffer, size, nullptr, &overlapped);
    if (!started && ::GetLastError() != ERROR_IO_PENDING)
        return 0;
    DWORD wait = WAIT_TIMEOUT;
    for (;;)
    {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
        HANDLE waits[3] = {ioEvent, m_stopEvent.get(), m_noticeEvent.get()};
        wait = ::WaitForMultipleObjects(3, waits, FALSE, left);
        if (wait != WAIT_OBJECT_0 + 2)
            break;
        // The notices' actions are ours, not the provider's: their time is not charged to it.
        SendNotices();
        deadline += ::GetTickCount64() - now;
    }
    DWORD moved = 0;
    if (wait != WAIT_OBJECT_0)
    {
        stopped = wait == WAIT_OBJECT_0 + 1;
        ::CancelIo(pipe);
        (void)::GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
        return 0;
    }
    if (!::GetOverlappedResult(pipe, &overlapped, &moved, FALSE))
        return 0;
    return moved;
}

SpoolPipeServer::Served SpoolPipeServer::ServeClient(HANDLE pipe, HANDLE ioEvent) noexcept
{
    // One bound for the provider's whole part of the exchange: a provider that sends (or
    // takes) a byte at a time within any per-read time-out would otherwise hold the one
    // pipe instance for as long as it likes.
    ULONGLONG deadline = ::GetTickCount64() + m_exchangeBoundMs;

    // A byte pipe may hand the record over in pieces; only a whole record is answered.
    SpoolRecord record = {};
    DWORD received = 0;
    bool stopped = false;
    while (received < kSpoolRecordSize)
    {
        const DWORD got =
            Transfer(pipe, ioEvent, false, record.data() + received, kSpoolRecordSize - received, deadline, stopped);
        if (stopped)
            return Served::Stopped;
        if (got == 0)
            return Served::Done;
        received += got;
    }

    // A monitor that joined meanwhile has its start notice before the record.
    const ULONGLONG answerStart = ::GetTickCount64();
    SendNotices();
    AnswerRecord(record);
    deadline += ::GetTickCount64() - answerStart;

    DWORD sent = 0;
    while (sent < kSpoolRecordSize)
    {
        const DWORD put =
            Transfer(pipe, ioEvent, true, record.data() + sent, kSpoolRecordSize - sent, deadline, stopped);
        if (stopped)
            return Served::Stopped;
        if (put == 0)
            return Served::Done;
        sent += put;
    }
    // A disconnect discards what the provider has not read yet: wait until it closes its end
    // (its read of anything more ends the wait too), within what is left of the bound.
    BYTE extra[16];
    (void)Transfer(pipe, ioEvent, false, extra, sizeof(extra), deadline, stopped);
    return stopped ? Served::Stopped : Served::Done;
}
} // namespace Kelvo
