// The trap server: named objects, the registration table, reception, the shared window of
// traps, delivery through the applications' rings and through the shared record.
#include "trapserver/TrapServer.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "snmp/TrapPDU.h"
#include "snmp/TrapServerNames.h"

namespace Kelvo::TrapServer
{
namespace
{
namespace Names = Snmp::TrapServerNames;
using Snmp::TrapRecord;
using Snmp::TrapRing;

constexpr int kInvalidAppName = -110;
constexpr int kUnregisterInvalidAppName = -111;
constexpr int kUnregistrationError = -87;
constexpr int kDuplicateAppName = -95;
constexpr int kServerCannotTakeApplication = -112;
constexpr DWORD kReceivePollMs = 250;
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
// How often the main thread looks for applications whose process has ended, and (less often,
// it costs a few calls per application) for readers known only by their events.
constexpr DWORD kProcessCheckMs = 500;
constexpr ULONGLONG kEventCheckMs = 5000;
// How long a reader known only by name counts as there before its events were ever seen.
constexpr ULONGLONG kUnseenEventsGraceMs = 10000;
// How long a failure answer is kept in the record for a requester that does not say it took it.
constexpr ULONGLONG kAnswerHoldMs = 1000;
// A wait for the mutex that failed is tried again after this pause.
constexpr DWORD kRetryPauseMs = 50;
// How often the dispatcher looks at a full ring again.
constexpr DWORD kFullRingPollMs = 5;
// How long the dispatcher lets datagrams gather after the first one woke it: a burst then
// goes on in batches, each costing a few signals between the threads and processes instead
// of a few per trap (under Wine every signal and wait is a round trip to the wineserver,
// which the receiving thread needs for every datagram).
constexpr DWORD kGatherMs = 2;

// The longest suffix of an application's objects; a name that leaves no room for it in a
// kernel object name cannot have its events.
constexpr std::size_t kLongestSuffix = sizeof Names::kReadStartSuffix - 1;

bool acquire(HANDLE mutex, DWORD milliseconds) noexcept
{
    const DWORD w = ::WaitForSingleObject(mutex, milliseconds);
    return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
}

bool validName(const std::string& name) noexcept
{
    return !name.empty() && name.find('\\') == std::string::npos && name.size() + kLongestSuffix < MAX_PATH;
}

bool signalNamed(const std::string& name) noexcept
{
    unique_handle event(::OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    return event && ::SetEvent(event.get());
}

bool signalled(HANDLE h) noexcept
{
    return h && ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}
} // namespace

TrapServer::~TrapServer()
{
    m_stopping = true;
    if (m_stopEvent)
        ::SetEvent(m_stopEvent.get());
    if (m_receiver.joinable())
        m_receiver.join();
    if (m_dispatcher.joinable())
        m_dispatcher.join();
    if (m_socket != INVALID_SOCKET)
        ::closesocket(m_socket);
    if (m_socketsStarted)
        ::WSACleanup();
}

bool TrapServer::lockRecord(DWORD ms) noexcept
{
    return acquire(m_mutex.get(), ms);
}

int TrapServer::start() noexcept
{
    m_instance.reset(::CreateMutexA(nullptr, FALSE, Names::kInstanceMutex));
    // A server that died left the mutex abandoned: this one takes over.
    if (!m_instance || !acquire(m_instance.get(), 0))
        return AlreadyRunning;

    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return SocketFailed;
    m_socketsStarted = true;
    m_socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_socket == INVALID_SOCKET)
        return SocketFailed;
    // A burst waits in the socket only while the receiving thread is between two reads; the
    // wait for data is bounded so that the receiver sees the end of the server.
    const int bufferBytes = kReceiveBufferBytes;
    (void)::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes),
                       sizeof bufferBytes);
    const DWORD poll = kReceivePollMs;
    (void)::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&poll), sizeof poll);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(kTrapPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return ::WSAGetLastError() == WSAEADDRINUSE || ::WSAGetLastError() == WSAEACCES ? PortInUse
                                                                                        : SocketFailed;

    m_mapping.reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, TrapRecord::kSize,
                                         Names::kMapping));
    if (!m_mapping)
        return ObjectsFailed;
    m_view.reset(::MapViewOfFile(m_mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize));
    m_mutex.reset(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
    m_requestEvent.reset(::CreateEventA(nullptr, FALSE, FALSE, Names::kRegEvent));
    m_stopEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, Names::kStopEvent));
    m_recordWork.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!m_view || !m_mutex || !m_requestEvent || !m_stopEvent || !m_recordWork || !m_queue.ok())
        return ObjectsFailed;
    ::ResetEvent(m_stopEvent.get()); // a stop request left over from an earlier server
    if (!lockRecord(Names::kAccessWaitMs))
        return ObjectsFailed;
    std::memset(m_view.get(), 0, TrapRecord::kSize);
    ::ReleaseMutex(m_mutex.get());

    try
    {
        m_receiver = std::thread([this] { receive(); });
        m_dispatcher = std::thread([this] { dispatch(); });
    }
    catch (...)
    {
        return ObjectsFailed;
    }
    unique_handle running(::CreateEventA(nullptr, FALSE, FALSE, Names::kRunningEvent));
    if (running)
        ::SetEvent(running.get());
    return Ended;
}

int TrapServer::run() noexcept
{
    const int rc = start();
    if (rc != Ended)
        return rc;
    const HANDLE waits[3] = {m_stopEvent.get(), m_requestEvent.get(), m_recordWork.get()};
    ULONGLONG nextProcessCheck = 0;
    for (;;)
    {
        if (signalled(m_stopEvent.get()))
            break;
        // Requests first: an application waits at most 10 s for its answer.
        if (m_requestPending || signalled(m_requestEvent.get()))
            m_requestPending = !serveRequest();
        const ULONGLONG now = ::GetTickCount64();
        if (now >= nextProcessCheck)
        {
            const bool byEvents = now >= m_nextEventCheck;
            dropGone(byEvents);
            if (byEvents)
                m_nextEventCheck = now + kEventCheckMs;
            nextProcessCheck = now + kProcessCheckMs;
        }
        if (!m_requestPending && offerNextRecordTrap())
            continue;
        const DWORD w =
            ::WaitForMultipleObjects(3, waits, FALSE, m_requestPending ? kRetryPauseMs : kProcessCheckMs);
        if (w == WAIT_OBJECT_0)
            break;
        if (w == WAIT_OBJECT_0 + 1)
            m_requestPending = true;
    }
    m_stopping = true;
    return Ended;
}

void TrapServer::receive() noexcept
{
    // One octet more than a record holds: a longer datagram shows as one that does not fit.
    char buffer[TrapRecord::kMessageCapacity + 1];
    TrapRecord record;
    while (!m_stopping)
    {
        sockaddr_in from = {};
        int fromLength = sizeof from;
        const int n =
            ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0 || static_cast<std::size_t>(n) > TrapRecord::kMessageCapacity ||
            from.sin_family != AF_INET)
            continue; // time-out, a datagram too long for the record, or no IPv4 sender
        const auto* a = reinterpret_cast<const unsigned char*>(&from.sin_addr);
        char sender[TrapRecord::kSenderTextSize];
        std::snprintf(sender, sizeof sender, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
        if (record.setTrap(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n),
                           TrapRecord::SenderIPv4, sender))
            (void)m_queue.push(record);
    }
}

void TrapServer::dispatch() noexcept
{
    const HANDLE waits[2] = {m_stopEvent.get(), m_queue.readyEvent()};
    std::deque<TrapRecord> arrived;
    std::vector<std::shared_ptr<const TrapRecord>> valid;
    bool ringWaits = false;
    while (!m_stopping)
    {
        const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, ringWaits ? kFullRingPollMs : INFINITE);
        if (w == WAIT_OBJECT_0)
            break;
        if (w == WAIT_OBJECT_0 + 1)
            ::Sleep(kGatherMs);
        m_queue.takeAll(arrived);
        valid.clear();
        for (const auto& record : arrived)
        {
            // Only a well-formed SNMPv1 trap goes on to the applications.
            try
            {
                Snmp::TrapPDU trap;
                if (record.decodeTrap(trap) != 0 || trap.isValid() != 0)
                    continue;
                valid.push_back(std::make_shared<const TrapRecord>(record));
            }
            catch (...)
            {
            }
        }
        bool recordWork = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            try
            {
                if (!m_applications.empty())
                    m_window.insert(m_window.end(), valid.begin(), valid.end());
                else
                    m_windowBase += valid.size(); // nobody to give them to
            }
            catch (const std::bad_alloc&)
            {
            }
            ringWaits = false;
            const std::uint64_t end = m_windowBase + m_window.size();
            for (auto& app : m_applications)
            {
                if (app->ring.attached())
                    ringWaits |= !deliverToRing(*app);
                else if (app->next < end && !app->stalled)
                    recordWork = true;
            }
            trimWindow();
        }
        if (recordWork)
            ::SetEvent(m_recordWork.get());
    }
}

// True when the application has everything the window holds for it.
bool TrapServer::deliverToRing(Application& app) noexcept
{
    const std::uint64_t end = m_windowBase + m_window.size();
    if (app.next < m_windowBase)
        app.next = m_windowBase;
    const std::uint32_t before = app.written;
    std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(app.ring.freeSlots(before), end - app.next));
    if (n == 0)
    {
        // Another process may have written over the counts: the server's own is put back on
        // every look, the reader puts back its own on every wake.
        app.ring.setWriteCount(app.written);
        return app.next >= end;
    }
    for (std::uint32_t i = 0; i < n; ++i)
    {
        TrapRecord copy = *m_window[static_cast<std::size_t>(app.next - m_windowBase)];
        (void)copy.setName(app.name.c_str());
        std::memcpy(app.ring.slot(app.written), copy.bytes(), TrapRecord::kSize);
        ++app.written;
        ++app.next;
    }
    app.ring.setWriteCount(app.written);
    // A reader still busy with earlier slots sees the new count before it sleeps.
    if (app.ring.readCount() == before)
        ::SetEvent(app.readStart.get());
    return app.next >= end;
}

void TrapServer::trimWindow() noexcept
{
    const std::uint64_t end = m_windowBase + m_window.size();
    std::uint64_t oldest = end;
    for (auto& app : m_applications)
    {
        if (end - app->next > kBound)
        {
            app->lost += end - kBound - app->next;
            app->next = end - kBound;
        }
        oldest = std::min(oldest, std::max(app->next, m_windowBase));
    }
    while (m_windowBase < oldest)
    {
        m_window.pop_front();
        ++m_windowBase;
    }
}

bool TrapServer::serveRequest() noexcept
{
    if (!lockRecord(Names::kAccessWaitMs))
        return false; // the request stays in the record; tried again
    handleRequest();
    ::ReleaseMutex(m_mutex.get());
    return true;
}

std::shared_ptr<TrapServer::Application> TrapServer::makeApplication(const TrapRecord& request,
                                                                     std::int32_t& code) noexcept
{
    code = kServerCannotTakeApplication;
    try
    {
        auto app = std::make_shared<Application>();
        app->name = request.name();
        app->process = static_cast<DWORD>(request.tag());
        app->registeredAt = ::GetTickCount64();
        if (app->process != 0)
        {
            app->processHandle.reset(::OpenProcess(SYNCHRONIZE, FALSE, app->process));
            // A process id that names no running process: nobody would read.
            if (!app->processHandle || signalled(app->processHandle.get()))
            {
                code = kInvalidAppName;
                return nullptr;
            }
        }
        app->readStart.reset(
            ::CreateEventA(nullptr, FALSE, FALSE, (app->name + Names::kReadStartSuffix).c_str()));
        app->readEnd.reset(
            ::CreateEventA(nullptr, FALSE, FALSE, (app->name + Names::kReadEndSuffix).c_str()));
        if (!app->readStart || !app->readEnd)
        {
            code = kInvalidAppName;
            return nullptr;
        }
        if (app->process != 0 && (request.offers() & TrapRecord::kOffersRing))
        {
            app->ringMapping.reset(
                ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (app->name + Names::kRingSuffix).c_str()));
            if (app->ringMapping)
                app->ringView.reset(::MapViewOfFile(app->ringMapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
            MEMORY_BASIC_INFORMATION region = {};
            if (app->ringView && ::VirtualQuery(app->ringView.get(), &region, sizeof region) &&
                app->ring.attach(app->ringView.get(), region.RegionSize))
            {
                app->written = app->ring.readCount();
                app->ring.setWriteCount(app->written);
                app->ring.setServerProcess(::GetCurrentProcessId());
            }
            else
            {
                // Not a ring this server can use: the application reads the shared record.
                app->ringView.reset();
                app->ringMapping.reset();
            }
        }
        return app;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// With the record's mutex held: the request the record holds, answered in the record.
void TrapServer::handleRequest() noexcept
{
    TrapRecord request;
    std::memcpy(request.bytes(), m_view.get(), TrapRecord::kSize);
    const std::int32_t kind = request.kind();
    const char* text = request.name();
    // Without a terminated name there is nobody to answer; anything but a request is no
    // request (also a trap of ours, or an answer, when the request event came from elsewhere).
    if (!text || (kind != TrapRecord::RegisterRequest && kind != TrapRecord::UnregisterRequest))
        return;
    try
    {
        const std::string name(text);
        auto found = std::find_if(m_applications.begin(), m_applications.end(),
                                  [&](const auto& app) { return app->name == name; });
        if (kind == TrapRecord::RegisterRequest)
        {
            if (!validName(name))
                return answer(name, kInvalidAppName);
            // A name whose reader is gone (its program crashed) is free again at once.
            if (found != m_applications.end() && gone(**found))
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_applications.erase(found);
                found = m_applications.end();
            }
            if (found != m_applications.end())
                return answer(name, kDuplicateAppName);
            if (m_applications.size() >= static_cast<std::size_t>(kMaxApplications))
                return answer(name, kServerCannotTakeApplication);
            std::int32_t code = 0;
            auto app = makeApplication(request, code);
            if (!app)
                return answer(name, code);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                app->next = m_windowBase + m_window.size();
                m_applications.push_back(std::move(app));
            }
            // An application that cannot hear its answer is not there.
            if (!signalNamed(name + Names::kRegSuccessSuffix))
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_applications.pop_back();
            }
            return;
        }
        if (!validName(name) || found == m_applications.end())
            return answer(name, kUnregisterInvalidAppName);
        // Only the registering process may take a name back, where the request named one.
        const DWORD from = static_cast<DWORD>(request.tag());
        if ((*found)->process != 0 && from != (*found)->process)
            return answer(name, kUnregistrationError);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_applications.erase(found);
            trimWindow();
        }
        (void)signalNamed(name + Names::kRegSuccessSuffix);
    }
    catch (const std::bad_alloc&)
    {
        // The request stays unanswered; the application's own wait ends it.
    }
}

// With the record's mutex held: a failure answer in the record, then the event.
void TrapServer::answer(const std::string& name, std::int32_t code) noexcept
{
    TrapRecord reply;
    reply.setKind(TrapRecord::FailureAnswer);
    (void)reply.setName(name.c_str());
    reply.setFailureCode(code);
    std::memcpy(m_view.get(), reply.bytes(), TrapRecord::kSize);
    if (signalNamed(name + Names::kRegFailureSuffix))
        m_answerHeldUntil = ::GetTickCount64() + kAnswerHoldMs;
}

bool TrapServer::gone(Application& app) noexcept
{
    if (app.processHandle)
        return signalled(app.processHandle.get());
    // Known only by name: the reader is there while one of its events exists besides ours.
    // (Its answer events tell nothing: a new requester of the name has made them.)
    try
    {
        app.readStart.reset();
        app.readEnd.reset();
        bool present = false;
        for (const char* suffix : {Names::kReadStartSuffix, Names::kReadEndSuffix})
        {
            unique_handle e(::OpenEventA(SYNCHRONIZE, FALSE, (app.name + suffix).c_str()));
            present |= static_cast<bool>(e);
        }
        app.readStart.reset(
            ::CreateEventA(nullptr, FALSE, FALSE, (app.name + Names::kReadStartSuffix).c_str()));
        app.readEnd.reset(::CreateEventA(nullptr, FALSE, FALSE, (app.name + Names::kReadEndSuffix).c_str()));
        if (present)
        {
            app.eventsSeen = true;
            return false;
        }
        return app.eventsSeen || ::GetTickCount64() - app.registeredAt > kUnseenEventsGraceMs;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void TrapServer::dropGone(bool byEvents) noexcept
{
    for (std::size_t i = 0; i < m_applications.size();)
    {
        Application& app = *m_applications[i];
        if ((app.processHandle || byEvents || !app.eventsSeen) && gone(app))
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_applications.erase(m_applications.begin() + static_cast<std::ptrdiff_t>(i));
            trimWindow();
        }
        else
            ++i;
    }
}

// One trap for one application that reads the shared record, in turn. False when none
// had anything to take.
bool TrapServer::offerNextRecordTrap() noexcept
{
    std::shared_ptr<Application> chosen;
    std::shared_ptr<const TrapRecord> trap;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::uint64_t end = m_windowBase + m_window.size();
        const std::size_t count = m_applications.size();
        for (std::size_t k = 0; k < count && !chosen; ++k)
        {
            const auto& entry = m_applications[(m_turn + k) % count];
            Application& app = *entry;
            if (app.ring.attached())
                continue;
            // A reader that let a trap time out gets the next one once it has copied the record.
            if (app.stalled && signalled(app.readEnd.get()))
                app.stalled = false;
            if (app.stalled)
                continue;
            if (app.next < m_windowBase)
                app.next = m_windowBase;
            if (app.next < end)
            {
                chosen = entry;
                trap = m_window[static_cast<std::size_t>(app.next - m_windowBase)];
                m_turn = (m_turn + k + 1) % count;
            }
        }
    }
    if (!chosen)
        return false;
    const Offer result = offerRecordTrap(*chosen, *trap);
    if (result == Offer::Retry)
    {
        ::WaitForSingleObject(m_stopEvent.get(), kRetryPauseMs);
        return true;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // A request answered meanwhile may have taken the application away.
    if (std::find(m_applications.begin(), m_applications.end(), chosen) == m_applications.end())
        return true;
    ++chosen->next;
    if (result == Offer::Missed)
    {
        ++chosen->lost;
        chosen->stalled = true;
    }
    trimWindow();
    return true;
}

TrapServer::Offer TrapServer::offerRecordTrap(Application& app, const TrapRecord& trap) noexcept
{
    ::ResetEvent(app.readEnd.get()); // a late end of an earlier trap is no end of this one
    if (!lockRecord(Names::kAccessWaitMs))
        return Offer::Retry;
    // A request placed meanwhile is answered first; a failure answer waits for its requester.
    TrapRecord current;
    std::memcpy(current.bytes(), m_view.get(), TrapRecord::kSize);
    if (signalled(m_requestEvent.get()))
    {
        handleRequest();
        ::ReleaseMutex(m_mutex.get());
        return Offer::Retry;
    }
    if (current.kind() == TrapRecord::FailureAnswer && current.tag() != TrapRecord::kAnswerTaken &&
        ::GetTickCount64() < m_answerHeldUntil)
    {
        ::ReleaseMutex(m_mutex.get());
        return Offer::Retry;
    }
    TrapRecord copy = trap;
    (void)copy.setName(app.name.c_str());
    copy.setTag(TrapRecord::kTrapAwaitsReader);
    std::memcpy(m_view.get(), copy.bytes(), TrapRecord::kSize);
    ::SetEvent(app.readStart.get());
    ::ReleaseMutex(m_mutex.get());

    // The end event before the request event: when both are set, the reader copied first.
    const HANDLE waits[3] = {m_stopEvent.get(), app.readEnd.get(), m_requestEvent.get()};
    const ULONGLONG deadline = ::GetTickCount64() + kReadTimeoutMs;
    bool overwritten = false;
    Offer result = Offer::Missed;
    for (;;)
    {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD w = ::WaitForMultipleObjects(3, waits, FALSE, left);
        if (w == WAIT_OBJECT_0)
            return Offer::Retry;
        if (w == WAIT_OBJECT_0 + 1)
        {
            // A reader that copied a request written over the trap has not got the trap.
            result = overwritten ? Offer::Retry : Offer::Delivered;
            break;
        }
        if (w == WAIT_OBJECT_0 + 2)
        {
            // A requester that does not look for a waiting trap wrote over it before the reader
            // copied it: the request is answered, and the trap offered again after the reader
            // has copied whatever it finds.
            if (lockRecord(Names::kAccessWaitMs))
            {
                handleRequest();
                ::ReleaseMutex(m_mutex.get());
            }
            else
                m_requestPending = true;
            overwritten = true;
            continue;
        }
        break; // time-out
    }
    // The record no longer waits for its reader (requesters need not wait any longer).
    if (lockRecord(kRetryPauseMs))
    {
        TrapRecord now;
        std::memcpy(now.bytes(), m_view.get(), TrapRecord::kSize);
        if (now.kind() == TrapRecord::Trap && now.tag() == TrapRecord::kTrapAwaitsReader)
        {
            now.setTag(0);
            std::memcpy(m_view.get(), now.bytes(), TrapRecord::kSize);
        }
        ::ReleaseMutex(m_mutex.get());
    }
    if (result == Offer::Missed && gone(app))
    {
        // Dropped on the next check; nothing more is offered to it.
        app.stalled = true;
        m_nextEventCheck = 0;
    }
    return result;
}
} // namespace Kelvo::TrapServer
