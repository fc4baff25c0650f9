// CKelvoSrvModule: the out-of-process COM server module of KelvoSrv.exe.
//
// It enters the main thread's single-threaded apartment, watches the module lock count
// (every server object, task manager and task holds one lock), registers and revokes the
// class object of CKelvoServer, performs the registration words of the command line, and
// runs the server: takeover, instance mutex, StartServer, message loop, ShutdownServer.
//
// Delayed shutdown: when the lock count drops to 0 the shutdown monitor thread waits until
// 5000 ms pass without the count dropping to 0 again (a lock taken and released meanwhile
// restarts the wait) and then, if the count is still 0, posts WM_QUIT to the main thread.
// After the loop the class object is revoked and the process pauses 1000 ms, so that a
// client that raced the revocation is not handed a dying server.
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
class CKelvoSrvModule final : public IServerHost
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

    ITokenChecks& m_checks;
    HRESULT m_apartment;
    DWORD m_mainThreadId;
    class ServerWindow m_window;
    KelvoServerFactory m_factory;
    DWORD m_classCookie = 0;

    bool m_delayShutdown = true;
    unique_handle m_shutdownEvent;
    std::atomic<bool> m_activity{false};
    std::atomic<bool> m_stopMonitor{false};
    std::thread m_monitor;
};
} // namespace Kelvo
