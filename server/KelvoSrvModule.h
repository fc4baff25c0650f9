// CKelvoSrvModule: the out-of-process COM server module of KelvoSrv.exe.
//
// It enters the main thread's single-threaded apartment, watches the module lock count
// (every server object, task manager and task holds one lock), registers and revokes the
// class object of CKelvoServer, performs the registration words of the command line, and
// runs the server: takeover, instance mutex, StartServer, message loop, ShutdownServer.
//
// Delayed shutdown: when the lock count drops to 0 the shutdown monitor thread waits until
// the count has stayed at 0 for 5000 ms since it last dropped there (a lock taken meanwhile
// holds the exit off until it goes, and its release starts the 5000 ms again) and then posts
// WM_QUIT to the main thread. After the loop the class object is revoked and the process
// pauses 1000 ms, so that a client that raced the revocation is not handed a dying server.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>

#include "common/UniqueResource.h"
#include "platform/ITokenChecks.h"
#include "server/KelvoServerFactory.h"
#include "server/ServerHost.h"
#include "server/ServerWindow.h"

namespace Kelvo
{
// What the shutdown monitor needs from its module: a millisecond clock, the lock count, and a
// wait on the wake-up that every drop of the count to 0 (and a stop request) gives. Tests run
// the monitor on a clock of their own.
class IShutdownWaits
{
  public:
    virtual ULONGLONG Now() noexcept = 0;
    virtual LONG LockCount() noexcept = 0;
    // Returns at the wake-up or after timeoutMs (INFINITE: no bound); false when the monitor
    // is to stop.
    virtual bool Wait(DWORD timeoutMs) noexcept = 0;

  protected:
    ~IShutdownWaits() = default;
};

// The delayed-shutdown rule, apart from the thread and the event that carry it out.
class ShutdownMonitor
{
  public:
    explicit ShutdownMonitor(DWORD timeoutMs) noexcept : m_timeoutMs(timeoutMs) {}

    // The lock count dropped to 0 at now (called on the thread that released the lock).
    void CountDroppedToZero(ULONGLONG now) noexcept { m_lastZero.store(now + 1); }

    // How long to wait before deciding again: 0 when the exit is due, INFINITE while a lock
    // is held or before the count has ever dropped to 0. lastZero is 0 for never, else the
    // time of the last drop plus 1.
    static DWORD NextWait(ULONGLONG now, ULONGLONG lastZero, LONG count, DWORD timeoutMs) noexcept;

    // Waits until the exit is due (true) or until the waits ask it to stop (false).
    [[nodiscard]] bool Run(IShutdownWaits& waits) noexcept;

  private:
    const DWORD m_timeoutMs;
    std::atomic<ULONGLONG> m_lastZero{0};
};

class CKelvoSrvModule final : public IServerHost, private IShutdownWaits
{
  public:
    static constexpr DWORD kShutdownTimeoutMs = 5000;
    static constexpr DWORD kPauseAfterRevokeMs = 1000;

    // Enters the apartment (CoInitialize) on the calling thread, which becomes the main thread.
    explicit CKelvoSrvModule(ITokenChecks& checks) noexcept;
    ~CKelvoSrvModule();
    CKelvoSrvModule(const CKelvoSrvModule&) = delete;
    CKelvoSrvModule& operator=(const CKelvoSrvModule&) = delete;

    // The entry point's work; the process exit code.
    [[nodiscard]] int WinMain(std::wstring_view commandLine) noexcept;
    // Runs the server until its message loop ends; the HRESULT that the process exits with.
    [[nodiscard]] HRESULT RunServer() noexcept;

    // Hidden window, global task manager, stored tasks.
    void StartServer() noexcept;
    // Window gone, tasks stopped and terminated, global task manager released.
    void ShutdownServer() noexcept;

    [[nodiscard]] HRESULT RegisterClassObjects() noexcept;
    [[nodiscard]] HRESULT RevokeClassObjects() noexcept;

    // IServerHost
    HWND ServerWindow() const noexcept override { return m_window.Handle(); }
    void RequestShutdown() noexcept override;

  private:
    static void OnLockCountZero(void* context) noexcept;
    [[nodiscard]] HRESULT StartShutdownMonitor() noexcept;
    void StopShutdownMonitor() noexcept;
    void MonitorShutdown() noexcept;

    // IShutdownWaits, on the system's tick count and the module's event.
    ULONGLONG Now() noexcept override { return ::GetTickCount64(); }
    LONG LockCount() noexcept override;
    bool Wait(DWORD timeoutMs) noexcept override;

    ITokenChecks& m_checks;
    HRESULT m_apartment;
    DWORD m_mainThreadId;
    class ServerWindow m_window;
    KelvoServerFactory m_factory;
    DWORD m_classCookie = 0;

    bool m_delayShutdown = true;
    unique_handle m_shutdownEvent;
    ShutdownMonitor m_shutdown{kShutdownTimeoutMs};
    std::atomic<bool> m_stopMonitor{false};
    std::thread m_monitor;
};
} // namespace Kelvo
