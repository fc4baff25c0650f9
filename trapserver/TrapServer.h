// TrapServer: the trap server process's work. It owns the shared record (the mapping
// "TrapServerFileMappingObject"), its access mutex and the request event, keeps the names of
// the registered applications, receives SNMPv1 traps on UDP port 162 and hands each one, one
// application at a time, to every registered application through the record.
//
// Two threads: the receiver empties the socket into a bounded queue (dropping at once what is
// not a well-formed SNMPv1 trap); the main thread answers register and unregister requests and
// delivers queued traps, waiting for each application's end event at most kReadTimeoutMs.
// The server stays when the last application has unregistered: a register request that
// arrives while a leaving server closes its record would be lost, and port 162 stays bound
// for the next application. It ends on the stop event or with the session.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/UniqueResource.h"
#include "snmp/TrapRecord.h"
#include "trapserver/TrapQueue.h"

namespace Kelvo::TrapServer
{
class TrapServer
{
  public:
    // How long one application may take to copy a trap out of the record.
    static constexpr DWORD kReadTimeoutMs = 2000;
    // An application that missed this many traps in a row is taken as gone (it ended without
    // unregistering) and its name is dropped.
    static constexpr int kMaxMissedReads = 3;
    static constexpr int kMaxApplications = 64;
    static constexpr std::uint16_t kTrapPort = 162;

    // Exit codes of the process.
    enum Exit : int
    {
        Ended = 0,
        AlreadyRunning = 1,
        SocketFailed = 2,
        ObjectsFailed = 3,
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
        unique_handle readStart; // made on the first trap for the application
        unique_handle readEnd;
        int missed = 0;
    };

    int start() noexcept;
    void receive() noexcept;
    void handleRequest() noexcept;
    void deliver(const Snmp::TrapRecord& trap) noexcept;
    // False when the application did not copy the trap in time (or its events cannot be made).
    bool deliverTo(const std::string& name, Snmp::TrapRecord& trap) noexcept;
    Application* find(const std::string& name) noexcept;
    void answer(const std::string& name, bool success, std::int32_t code) noexcept;
    bool lockRecord() noexcept;

    unique_handle m_instance;
    unique_handle m_mapping;
    void* m_view = nullptr;
    unique_handle m_mutex;
    unique_handle m_requestEvent;
    unique_handle m_stopEvent;
    SOCKET m_socket = INVALID_SOCKET;
    bool m_socketsStarted = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_receiver;
    TrapQueue m_queue;
    std::vector<Application> m_applications;
};
} // namespace Kelvo::TrapServer
