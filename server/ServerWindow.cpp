// The server's hidden window and its message handling.
#include "server/ServerWindow.h"

#include "engine/DeviceChangeSink.h"
#include "server/MessageTable.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

#include <dbt.h>
#include <wtsapi32.h>

namespace Kelvo
{
namespace
{
using RegisterSessionNotificationFn = BOOL(WINAPI*)(HWND, DWORD);
using UnregisterSessionNotificationFn = BOOL(WINAPI*)(HWND);

// Null both when the library did not load and when it lacks the function, so callers test one
// result. Fn must match the export's real signature, since the casts check nothing.
template <typename Fn> Fn Export(HMODULE module, const char* name) noexcept
{
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}
} // namespace

ServerWindow::ServerWindow(ITokenChecks& checks, MessageTable& messages) noexcept
    : m_checks(checks), m_messages(messages), m_taskbarCreated(::RegisterWindowMessageW(kTaskbarCreatedMessage)),
      m_switchToUacMode(::RegisterWindowMessageW(kSwitchToUacModeMessage))
{
}

ServerWindow::~ServerWindow() { Destroy(); }

bool ServerWindow::RegisterWindowClass(HINSTANCE instance) noexcept
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ServerWindow::ServerWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool ServerWindow::Create(HINSTANCE instance) noexcept
{
    if (m_hwnd)
        return true;
    // The title is settled once, at creation. TakeOverOrdinaryServer searches for kTitle, so this
    // choice decides whether a later elevated server finds this one.
    const wchar_t* title = m_checks.IsElevated() ? kElevatedTitle : kTitle;
    // Passing this as the creation parameter lets ServerWndProc find the object from WM_NCCREATE
    // on. m_hwnd is still null while the messages sent during creation are handled.
    m_hwnd = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE, kClassName, title,
                               WS_CLIPSIBLINGS, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (!m_hwnd)
        return false;
    // Neither a missing library nor a refused registration fails Create; the server then merely
    // goes without console session changes.
    m_wtsapi.reset(::LoadLibraryW(L"Wtsapi32.dll"));
    if (auto reg = Export<RegisterSessionNotificationFn>(m_wtsapi.get(), "WTSRegisterSessionNotification"))
        m_sessionNotifications = reg(m_hwnd, NOTIFY_FOR_THIS_SESSION) != FALSE;
    return true;
}

void ServerWindow::Destroy() noexcept
{
    if (!m_hwnd)
        return;
    // Must come before the library is released, since the function called here lives in it, and
    // before DestroyWindow, while the handle is still valid.
    if (m_sessionNotifications)
    {
        if (auto unreg = Export<UnregisterSessionNotificationFn>(m_wtsapi.get(), "WTSUnRegisterSessionNotification"))
            unreg(m_hwnd);
        m_sessionNotifications = false;
    }
    m_wtsapi.reset();
    // Cleared first, so that a Destroy call made from a message during DestroyWindow returns at
    // once. Messages still reach this object until WM_NCDESTROY, so the message table has to exist
    // until then.
    HWND hwnd = m_hwnd;
    m_hwnd = nullptr;
    ::DestroyWindow(hwnd);
}

LRESULT CALLBACK ServerWindow::ServerWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    if (message == WM_NCCREATE)
    {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Null for a message that precedes WM_NCCREATE, such as WM_GETMINMAXINFO; it then gets default
    // handling only.
    auto* self = reinterpret_cast<ServerWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self)
    {
        self->Handle(message, wParam, lParam);
        self->m_messages.Dispatch(message, wParam, lParam);
    }
    // Detached only after the handlers above, so that they still see this last message of the
    // window.
    if (message == WM_NCDESTROY)
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // For WM_QUERYENDSESSION the default result is TRUE, so the end of the session is not vetoed
    // while the quit posted by Handle is still pending.
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

void ServerWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    switch (message)
    {
    case WM_QUERYENDSESSION:
        // The user logs off, the machine shuts down, or an elevated server takes over.
        ::PostQuitMessage(0);
        return;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMSUSPEND || wParam == PBT_APMRESUMEAUTOMATIC)
        {
            // The com_ptr keeps its reference until the call below returns; with no manager the
            // event is dropped.
            if (com_ptr<CTaskManager> manager = GlobalTaskManager::Get())
            {
                if (wParam == PBT_APMSUSPEND)
                    manager->StopTasks();
                else
                    manager->StartTasks();
            }
        }
        return;
    case WM_DEVICECHANGE:
        // The record is the sender's: short, foreign or unterminated ones go no further.
        if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)
        {
            if (const DEV_BROADCAST_DEVICEINTERFACE_W* record = DeviceInterfaceRecord(lParam))
            {
                if (com_ptr<CTaskManager> manager = GlobalTaskManager::Get())
                    manager->OnDeviceChange(wParam, record);
            }
        }
        return;
    case WM_WTSSESSION_CHANGE:
        if (wParam == WTS_CONSOLE_CONNECT || wParam == WTS_CONSOLE_DISCONNECT)
        {
            if (com_ptr<CTaskManager> manager = GlobalTaskManager::Get())
            {
                if (wParam == WTS_CONSOLE_CONNECT)
                    manager->StartConsoleTasks();
                else
                    manager->StopConsoleTasks();
            }
        }
        return;
    default:
        // A registered number is known only at run time, so it cannot be a case label.
        // RegisterWindowMessageW returns 0 on failure, and without the first test each WM_NULL
        // would then pass for a switch request.
        if (message != 0 && message == m_switchToUacMode)
            OnSwitchRequest();
        // "TaskbarCreated" is left to the tray, which watches it through the message table.
        return;
    }
}

void ServerWindow::OnSwitchRequest() noexcept
{
    // A server that already runs as the shell's ordinary user stays.
    if (!RunsAboveShellUser(m_checks))
        return;
    // This flag alone tells a relaunch from the quit posted for WM_QUERYENDSESSION, as both use
    // exit code 0.
    m_relaunch = true;
    ::PostQuitMessage(0);
}
} // namespace Kelvo
