// The trap server: named objects, the registration table, reception and delivery of traps.
#include "trapserver/TrapServer.h"

#include <ws2tcpip.h>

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

constexpr int kInvalidAppName = -110;
constexpr int kUnregisterInvalidAppName = -111;
constexpr int kDuplicateAppName = -95;
constexpr int kServerCannotTakeApplication = -112;
constexpr DWORD kReceivePollMs = 250;
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

// The longest suffix of an application's events; a name that leaves no room for it in a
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
} // namespace

TrapServer::~TrapServer()
{
    m_stopping = true;
    if (m_receiver.joinable())
        m_receiver.join();
    if (m_socket != INVALID_SOCKET)
        ::closesocket(m_socket);
    if (m_socketsStarted)
        ::WSACleanup();
    if (m_view)
        ::UnmapViewOfFile(m_view);
}

bool TrapServer::lockRecord() noexcept
{
    return acquire(m_mutex.get(), Names::kAccessWaitMs);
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
    // A burst must wait in the socket while the receiver is busy; the wait for data is
    // bounded so that the receiver sees the end of the server.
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
        return SocketFailed;

    m_mapping.reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, TrapRecord::kSize,
                                         Names::kMapping));
    if (!m_mapping)
        return ObjectsFailed;
    m_view = ::MapViewOfFile(m_mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize);
    m_mutex.reset(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
    m_requestEvent.reset(::CreateEventA(nullptr, FALSE, FALSE, Names::kRegEvent));
    m_stopEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, Names::kStopEvent));
    if (!m_view || !m_mutex || !m_requestEvent || !m_stopEvent || !m_queue.ok())
        return ObjectsFailed;
    ::ResetEvent(m_stopEvent.get()); // a stop request left over from an earlier server
    if (!lockRecord())
        return ObjectsFailed;
    std::memset(m_view, 0, TrapRecord::kSize);
    ::ReleaseMutex(m_mutex.get());

    try
    {
        m_receiver = std::thread([this] { receive(); });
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
    const HANDLE waits[3] = {m_stopEvent.get(), m_requestEvent.get(), m_queue.readyEvent()};
    for (;;)
    {
        // Requests before traps: an application waiting for its answer waits at most 10 s.
        const DWORD w = ::WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0 + 1)
        {
            if (lockRecord())
            {
                handleRequest();
                ::ReleaseMutex(m_mutex.get());
            }
        }
        else if (w == WAIT_OBJECT_0 + 2)
        {
            TrapRecord trap;
            if (m_queue.pop(trap))
                deliver(trap);
        }
        else
        {
            break;
        }
    }
    return Ended;
}

void TrapServer::receive() noexcept
{
    // One octet more than a record holds: a longer datagram shows as one that does not fit.
    char buffer[TrapRecord::kMessageCapacity + 1];
    while (!m_stopping)
    {
        if (::WaitForSingleObject(m_stopEvent.get(), 0) == WAIT_OBJECT_0)
            break;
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
        TrapRecord record;
        if (!record.setTrap(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n),
                            TrapRecord::SenderIPv4, sender))
            continue;
        // Only a well-formed SNMPv1 trap goes on to the applications.
        try
        {
            Snmp::TrapPDU trap;
            if (record.decodeTrap(trap) != 0 || trap.isValid() != 0)
                continue;
        }
        catch (...)
        {
            continue;
        }
        (void)m_queue.push(record);
    }
}

// With the record's mutex held: the request the record holds, answered in the record.
void TrapServer::handleRequest() noexcept
{
    TrapRecord request;
    std::memcpy(request.bytes(), m_view, TrapRecord::kSize);
    const std::int32_t kind = request.kind();
    const char* text = request.name();
    // Without a terminated name there is nobody to answer; anything but a request is no
    // request.
    if (!text || (kind != TrapRecord::RegisterRequest && kind != TrapRecord::UnregisterRequest))
        return;
    try
    {
        const std::string name(text);
        auto found = m_applications.end();
        for (auto it = m_applications.begin(); it != m_applications.end(); ++it)
            if (it->name == name)
                found = it;
        if (kind == TrapRecord::RegisterRequest)
        {
            if (!validName(name))
                answer(name, false, kInvalidAppName);
            else if (found != m_applications.end())
                answer(name, false, kDuplicateAppName);
            else if (m_applications.size() >= static_cast<std::size_t>(kMaxApplications))
                answer(name, false, kServerCannotTakeApplication);
            else
            {
                Application app;
                app.name = name;
                m_applications.push_back(std::move(app));
                // An application that cannot hear its answer is not there.
                if (!signalNamed(name + Names::kRegSuccessSuffix))
                    m_applications.pop_back();
            }
        }
        else if (!validName(name) || found == m_applications.end())
        {
            answer(name, false, kUnregisterInvalidAppName);
        }
        else
        {
            m_applications.erase(found);
            (void)signalNamed(name + Names::kRegSuccessSuffix);
        }
    }
    catch (const std::bad_alloc&)
    {
        // The request stays unanswered; the application's own wait ends it.
    }
}

// With the record's mutex held: a failure answer in the record, then the event.
void TrapServer::answer(const std::string& name, bool success, std::int32_t code) noexcept
{
    if (success)
    {
        (void)signalNamed(name + Names::kRegSuccessSuffix);
        return;
    }
    TrapRecord reply;
    reply.setKind(TrapRecord::FailureAnswer);
    (void)reply.setName(name.c_str());
    reply.setFailureCode(code);
    std::memcpy(m_view, reply.bytes(), TrapRecord::kSize);
    (void)signalNamed(name + Names::kRegFailureSuffix);
}

TrapServer::Application* TrapServer::find(const std::string& name) noexcept
{
    for (auto& app : m_applications)
        if (app.name == name)
            return &app;
    return nullptr;
}

void TrapServer::deliver(const TrapRecord& trap) noexcept
{
    // The applications registered when the trap's turn comes; requests answered meanwhile
    // may add or remove some, so each is looked up by name when its turn comes.
    std::vector<std::string> names;
    try
    {
        for (const auto& app : m_applications)
            names.push_back(app.name);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    TrapRecord copy = trap;
    for (const auto& name : names)
    {
        if (::WaitForSingleObject(m_stopEvent.get(), 0) == WAIT_OBJECT_0)
            return;
        if (!deliverTo(name, copy))
        {
            for (auto it = m_applications.begin(); it != m_applications.end(); ++it)
                if (it->name == name)
                {
                    if (++it->missed >= kMaxMissedReads)
                        m_applications.erase(it);
                    break;
                }
        }
    }
}

bool TrapServer::deliverTo(const std::string& name, TrapRecord& trap) noexcept
{
    Application* app = find(name);
    if (!app)
        return true; // unregistered meanwhile
    if (!app->readStart || !app->readEnd)
    {
        try
        {
            app->readStart.reset(
                ::CreateEventA(nullptr, FALSE, FALSE, (name + Names::kReadStartSuffix).c_str()));
            app->readEnd.reset(::CreateEventA(nullptr, FALSE, FALSE, (name + Names::kReadEndSuffix).c_str()));
        }
        catch (const std::bad_alloc&)
        {
        }
        if (!app->readStart || !app->readEnd)
            return false;
    }
    ::ResetEvent(app->readEnd.get()); // a late end of an earlier trap is no end of this one
    if (!lockRecord())
        return false;
    // A request written while the previous application was reading would be lost under the
    // trap: it is answered first (which may change the table).
    if (::WaitForSingleObject(m_requestEvent.get(), 0) == WAIT_OBJECT_0)
    {
        handleRequest();
        app = find(name);
        if (!app || !app->readStart)
        {
            ::ReleaseMutex(m_mutex.get());
            return true;
        }
        ::ResetEvent(app->readEnd.get());
    }
    (void)trap.setName(name.c_str());
    std::memcpy(m_view, trap.bytes(), TrapRecord::kSize);
    ::SetEvent(app->readStart.get());
    ::ReleaseMutex(m_mutex.get());
    // Only this thread changes the table: app stays in place until the wait is over.
    const HANDLE waits[2] = {app->readEnd.get(), m_stopEvent.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, kReadTimeoutMs) != WAIT_OBJECT_0)
        return false;
    app->missed = 0;
    return true;
}
} // namespace Kelvo::TrapServer
