// TrapServer: the trap server process's work. It owns the shared record (the mapping
// "TrapServerFileMappingObject"), its access mutex and the request event, keeps the registered
// applications, receives SNMPv1 traps on UDP port 162 and hands them to every application.
//
// Three threads, so that nothing one party does holds up another:
//  - the receiver only empties the socket into a bounded queue (TrapQueue);
//  - the dispatcher checks each datagram (what is not a well-formed, valid SNMPv1 trap is
//    dropped), appends the traps to one window shared by all applications and writes each
//    application that reads through a ring of its own (TrapRing) as many as its ring takes,
//    with one signal per batch; a full ring waits for its reader and delays nobody else;
//  - the main thread owns the shared record: it answers register and unregister requests and
//    hands traps, one at a time, to the applications that read the record itself. A request
//    never takes the place of a trap that waits for its reader, nor a trap that of a request
//    or of an answer that its requester has not taken yet.
// Each application has its own place in the window; one that falls more than kBound traps
// behind loses its oldest ones (counted), which costs the others nothing. A failed wait for the
// access mutex costs no application anything: the trap is offered again. An application is
// dropped only when its reader is gone: its process has ended (the library's requests carry
// the process id) or, for a reader known only by name, none of its events exists any more.
// The server stays when the last application has unregistered; it ends on the stop event.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/UniqueResource.h"
#include "snmp/TrapRecord.h"
#include "snmp/TrapRing.h"
#include "trapserver/TrapQueue.h"

namespace Kelvo::TrapServer
{
class TrapServer
{
  public:
    // How long an application that reads the shared record may take to copy a trap out of it.
    static constexpr DWORD kReadTimeoutMs = 2000;
    static constexpr int kMaxApplications = 64;
    static constexpr std::uint16_t kTrapPort = 162;
    // Traps one application may be behind the newest before it loses its oldest.
    static constexpr std::size_t kBound = TrapQueue::kBound;

    // Exit codes of the process.
    enum Exit : int
    {
        Ended = 0,
        AlreadyRunning = 1,
        SocketFailed = 2,
        ObjectsFailed = 3,
        PortInUse = 4,
    };

    TrapServer() = default;
    ~TrapServer();
    TrapServer(const TrapServer&) = delete;
    TrapServer& operator=(const TrapServer&) = delete;

    // Makes the objects and binds the port, then signals "TrapServerRunningEvent" and serves
    // until the stop event. The process's exit code.
    int run() noexcept;

  private:
    struct Application
    {
        std::string name;
        DWORD process = 0; // the registering process, 0 when the request named none
        unique_handle processHandle;
        unique_handle readStart; // the reader's events, made at registration
        unique_handle readEnd;
        unique_handle ringMapping; // the reader's own ring, when it offered one
        unique_mapview ringView;
        Snmp::TrapRing ring;
        std::uint32_t written = 0; // the ring's write count
        std::uint64_t next = 0;    // sequence number of the next trap for this application
        std::uint64_t lost = 0;
        bool stalled = false; // a record reader that let its last trap time out
        // A reader known only by name: its events were seen (it is then there while they
        // exist), and when it registered (until its events are seen it counts as there for a
        // while: its reader makes them only after the answer).
        bool eventsSeen = false;
        ULONGLONG registeredAt = 0;
    };
    enum class Offer
    {
        Delivered,
        Retry, // not offered (mutex not obtained, a request or answer in the record)
        Missed,
    };

    int start() noexcept;
    void receive() noexcept;
    void dispatch() noexcept;
    // With m_lock held.
    bool deliverToRing(Application& app) noexcept;
    void trimWindow() noexcept;

    // Main thread, with the record's mutex held: the request in the record.
    void handleRequest() noexcept;
    void answer(const std::string& name, std::int32_t code) noexcept;
    // Main thread: one trap to one application that reads the shared record, or nothing.
    bool offerNextRecordTrap() noexcept;
    Offer offerRecordTrap(Application& app, const Snmp::TrapRecord& trap) noexcept;
    bool serveRequest() noexcept;
    // True when the application's reader is gone.
    bool gone(Application& app) noexcept;
    void dropGone(bool byEvents) noexcept;
    bool lockRecord(DWORD ms) noexcept;
    std::shared_ptr<Application> makeApplication(const Snmp::TrapRecord& request,
                                                 std::int32_t& code) noexcept;

    unique_handle m_instance;
    unique_handle m_mapping;
    unique_mapview m_view;
    unique_handle m_mutex;
    unique_handle m_requestEvent;
    unique_handle m_stopEvent;
    unique_handle m_recordWork; // the dispatcher's news for the main thread
    SOCKET m_socket = INVALID_SOCKET;
    bool m_socketsStarted = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_receiver;
    std::thread m_dispatcher;
    TrapQueue m_queue;

    // The window and the table, shared by the dispatcher and the main thread. Only the main
    // thread adds or removes applications; it holds its own reference to one it serves
    // outside the lock.
    std::mutex m_lock;
    std::deque<std::shared_ptr<const Snmp::TrapRecord>> m_window;
    std::uint64_t m_windowBase = 0; // sequence number of m_window.front()
    std::vector<std::shared_ptr<Application>> m_applications;
    std::size_t m_turn = 0; // round robin among the record readers

    bool m_requestPending = false;
    ULONGLONG m_answerHeldUntil = 0; // a failure answer waits for its requester until then
    ULONGLONG m_nextEventCheck = 0;
};
} // namespace Kelvo::TrapServer
