// The server module: apartment, lock count, class object, registration words, server run.
#include "server/ServerCreationTable.h"
#include "server/KelvoSrvModule.h"

#include "KelvoSrv.h"
#include "common/ModuleLock.h"
#include "common/ResultMacros.h"
#include "platform/ShellUserLaunch.h"
#include "server/CommandLine.h"
#include "server/MessageTable.h"
#include "server/Registration.h"
#include "server/ServerTakeover.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

#include <objbase.h>

namespace Kelvo
{
// Runs the process from COM start to exit. WinMain either carries out a registration command and
// returns, or calls RunServer, which claims the session by a mutex, loads tasks, registers the
// class object and pumps messages until WM_QUIT. The module lock count decides when that message
// comes: a drop to 0 is timed by a monitor thread, which posts the quit if no new lock arrives in
// time. The main thread and the monitor share the last drop time, an event and a stop flag, so the
// monitor must be joined before the module goes.
CKelvoSrvModule::CKelvoSrvModule(ITokenChecks& checks) noexcept
    : m_checks(checks), m_apartment(::CoInitialize(nullptr)), m_mainThreadId(::GetCurrentThreadId()),
      m_window(checks, MessageTable::ForServerWindow()), m_factory(*this)
{
    ModuleLock::SetZeroCallback(&CKelvoSrvModule::OnLockCountZero, this);
}

CKelvoSrvModule::~CKelvoSrvModule()
{
    // The monitor thread uses this object's members, so it is joined first. The callback is
    // cleared next, because its context is this object.
    StopShutdownMonitor();
    ModuleLock::SetZeroCallback(nullptr, nullptr);
    if (m_classCookie)
        (void)RevokeClassObjects();
    m_window.Destroy();
    // Only a successful CoInitialize may be balanced, and S_FALSE counts as success.
    if (SUCCEEDED(m_apartment))
        ::CoUninitialize();
}

int CKelvoSrvModule::WinMain(std::wstring_view commandLine) noexcept
{
    ServerCommand command = ServerCommand::Run;
    try
    {
        command = ParseServerCommand(commandLine);
        // Every RegServer prepares the shared configuration key first, whatever else the
        // command line says.
        if (command != ServerCommand::Help && HasCommandLineWord(commandLine, L"RegServer"))
        {
            PrepareConfigurationKey();
            MoveLegacySettings();
        }
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
    if (command == ServerCommand::Help)
        return PrintServerUsage();
    if (FAILED(m_apartment))
        return -1;

    switch (command)
    {
    case ServerCommand::UnregServer:
        return UnregisterServer(RunningServerSource(), RegistrationScope::Machine);
    case ServerCommand::RegServer:
        return RegisterServer(RunningServerSource(), RegistrationScope::Machine);
    case ServerCommand::UnregServerPerUser:
        return UnregisterServer(RunningServerSource(), RegistrationScope::PerUser);
    case ServerCommand::RegServerPerUser:
        return RegisterServer(RunningServerSource(), RegistrationScope::PerUser);
    case ServerCommand::Run:
    case ServerCommand::Help:
        break;
    }
    return RunServer();
}

HRESULT CKelvoSrvModule::RunServer() noexcept
{
    wchar_t clsid[40] = {};
    // A GUID string takes 38 characters and a null, so 40 is enough.
    if (::StringFromGUID2(CLSID_KelvoServer, clsid, 40) == 0)
        return E_FAIL;

    (void)TakeOverOrdinaryServer(m_checks);

    // The name has no "Global\" prefix, so it is separate for each session. When the mutex exists
    // already, a valid handle still comes back, and only the last error tells the two cases apart.
    unique_handle mutex(::CreateMutexW(nullptr, FALSE, clsid));
    if (!mutex || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return E_FAIL; // another server runs in this session

    HRESULT hr = S_OK;
    {
        // This lock keeps the count above 0 while objects come and go during the start. Without it
        // a brief drop could request shutdown before clients can connect. Its release at the end
        // of the block starts the idle timing if nothing else holds a lock.
        ModuleLockHolder starting;
        StartServer();
        hr = RegisterClassObjects();
        if (hr != S_OK)
            m_delayShutdown = false;
        else
            hr = StartShutdownMonitor();
    }

    if (FAILED(hr))
    {
        // Nobody can reach this server: end the tasks it started rather than leave their
        // threads to be cut off by the exit.
        ShutdownServer();
        // If only the monitor failed to start, the class object is still registered here, and the
        // destructor revokes it.
        return hr;
    }
    if (hr == S_OK)
    {
        MSG msg;
        // The loop ends on 0, which is WM_QUIT, and on -1, which is an error.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    ShutdownServer();
    mutex.reset();
    hr = RevokeClassObjects();
    ::Sleep(kPauseAfterRevokeMs);
    StopShutdownMonitor();
    // The relaunch comes last, when the mutex and the class registration are gone, so they do not
    // stand in the new process's way.
    if (m_window.RelaunchRequested())
        (void)LaunchAsShellUser(GetServerPath());
    return hr;
}

void CKelvoSrvModule::StartServer() noexcept
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    (void)ServerWindow::RegisterWindowClass(instance);
    // The search must come before Create, or it would find this server's own window.
    const bool otherWindow = ::FindWindowW(ServerWindow::kClassName, nullptr) != nullptr;
    // Without a window the server still runs its tasks, only without window messages.
    (void)m_window.Create(instance);
    if (otherWindow)
        return; // the first server object creates an empty task manager

    if (FAILED(GlobalTaskManager::Create(&ServerCreationTable())))
        return;
    com_ptr<CTaskManager> manager = GlobalTaskManager::Get();
    if (manager && manager->LoadAllTasks())
    {
        manager->StartTasks();
        return;
    }
    // Nothing stored: let an idle server end.
    manager.reset();
    GlobalTaskManager::Release();
}

void CKelvoSrvModule::ShutdownServer() noexcept
{
    m_window.Destroy();
    if (com_ptr<CTaskManager> manager = GlobalTaskManager::Get())
    {
        // Tasks are stopped before they are released, and the window is already gone, so its
        // messages no longer arrive meanwhile.
        manager->StopTasks();
        manager->ReleaseTasks();
        manager.reset();
        GlobalTaskManager::Release();
    }
}

HRESULT CKelvoSrvModule::RegisterClassObjects() noexcept
{
    // RunServer takes any answer but S_OK as a reason not to enter its message loop.
    if (m_classCookie)
        return S_FALSE;
    return ::CoRegisterClassObject(CLSID_KelvoServer, static_cast<IClassFactory*>(&m_factory), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &m_classCookie);
}

HRESULT CKelvoSrvModule::RevokeClassObjects() noexcept
{
    if (!m_classCookie)
        return S_OK;
    const HRESULT hr = ::CoRevokeClassObject(m_classCookie);
    m_classCookie = 0;
    return hr;
}

// The message is posted to the stored thread id because the monitor thread calls this too;
// PostQuitMessage would reach only the calling thread.
void CKelvoSrvModule::RequestShutdown() noexcept { ::PostThreadMessageW(m_mainThreadId, WM_QUIT, 0, 0); }

void CKelvoSrvModule::OnLockCountZero(void* context) noexcept
{
    auto* self = static_cast<CKelvoSrvModule*>(context);
    if (!self->m_delayShutdown)
    {
        self->RequestShutdown();
        return;
    }
    // The time is stored before the event is set, so the woken monitor reads the new drop.
    self->m_shutdown.CountDroppedToZero(::GetTickCount64());
    if (self->m_shutdownEvent)
        ::SetEvent(self->m_shutdownEvent.get());
}

HRESULT CKelvoSrvModule::StartShutdownMonitor() noexcept
{
    if (m_monitor.joinable())
        return S_OK;
    // The event resets itself and stays signalled until a wait takes it, so a drop between two
    // waits is not lost. It must exist before the thread that waits on it.
    m_shutdownEvent.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_shutdownEvent)
        return HResultFromLastError();
    try
    {
        m_monitor = std::thread([this] { MonitorShutdown(); });
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CKelvoSrvModule::StopShutdownMonitor() noexcept
{
    if (!m_monitor.joinable())
        return;
    // The flag is set before the event, so the wait that this signal ends already sees it.
    m_stopMonitor = true;
    ::SetEvent(m_shutdownEvent.get());
    m_monitor.join();
}

void CKelvoSrvModule::MonitorShutdown() noexcept
{
    // Run returns false when it was told to stop, and then no quit message is posted.
    if (m_shutdown.Run(*this))
        RequestShutdown();
}

LONG CKelvoSrvModule::LockCount() noexcept { return ModuleLock::Count(); }

bool CKelvoSrvModule::Wait(DWORD timeoutMs) noexcept
{
    ::WaitForSingleObject(m_shutdownEvent.get(), timeoutMs);
    // Timeout and signal are treated alike, since Run works out the state again after either.
    return !m_stopMonitor;
}

DWORD ShutdownMonitor::NextWait(ULONGLONG now, ULONGLONG lastZero, LONG count, DWORD timeoutMs) noexcept
{
    if (count != 0 || lastZero == 0)
        return INFINITE; // the next drop to 0 wakes the monitor
    // The stored value is one above the tick of the drop, which leaves 0 to mean no drop yet. With
    // lastZero 1001, now 4000 and a timeout of 5000, the drop was at 1000, 3000 ms have passed and
    // 2000 remain; from 6000 on the result is 0. A now before the drop gives the full timeout.
    const ULONGLONG drop = lastZero - 1;
    const ULONGLONG since = now > drop ? now - drop : 0;
    return since >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - since);
}

bool ShutdownMonitor::Run(IShutdownWaits& waits) noexcept
{
    for (;;)
    {
        // The drop first, then the count: a lock taken after the drop was read is seen in the
        // count, and one taken and released since shows as a later drop.
        const ULONGLONG lastZero = m_lastZero.load();
        const LONG count = waits.LockCount();
        const DWORD wait = NextWait(waits.Now(), lastZero, count, m_timeoutMs);
        // The drop is read again because a lock may have come and gone since; if it changed, the
        // loop starts over without waiting.
        if (wait == 0 && m_lastZero.load() == lastZero)
            return true;
        if (wait != 0 && !waits.Wait(wait))
            return false;
    }
}
} // namespace Kelvo
