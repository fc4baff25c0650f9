// The server's hidden top-level window, "Kelvo Server" of class "Kelvo Server Class".
//
// It is never shown; as a top-level window it receives the broadcasts that a message-only
// window would miss (end of session, power, device and session changes, registered messages
// that other programs broadcast). ServerWndProc handles those for the global task manager,
// then hands every message to the message table (the message monitors) and finally to the
// default window procedure, whose result it returns.
//
// An elevated server titles its window "Administrator : Kelvo Server", so that an elevated
// server starting later looks only for ordinary servers by the plain title.
#pragma once

#include <windows.h>

#include "common/UniqueResource.h"
#include "platform/ITokenChecks.h"

namespace Kelvo
{
class MessageTable;

class ServerWindow
{
  public:
    static constexpr wchar_t kClassName[] = L"Kelvo Server Class";
    static constexpr wchar_t kTitle[] = L"Kelvo Server";
    static constexpr wchar_t kElevatedTitle[] = L"Administrator : Kelvo Server";
    static constexpr wchar_t kTaskbarCreatedMessage[] = L"TaskbarCreated";
    static constexpr wchar_t kSwitchToUacModeMessage[] = L"KelvoSwitchToUACMode";

    // The registered message numbers are obtained here, once per window object.
    ServerWindow(ITokenChecks& checks, MessageTable& messages) noexcept;
    ~ServerWindow();
    ServerWindow(const ServerWindow&) = delete;
    ServerWindow& operator=(const ServerWindow&) = delete;

    // Registers the window class (an earlier registration in this process is accepted).
    [[nodiscard]] static bool RegisterWindowClass(HINSTANCE instance) noexcept;
    // Creates the window and registers it for the session notifications of its session.
    [[nodiscard]] bool Create(HINSTANCE instance) noexcept;
    // Unregisters the session notifications, frees their library and destroys the window.
    void Destroy() noexcept;

    [[nodiscard]] HWND Handle() const noexcept { return m_hwnd; }
    // Set by a switch request that this server accepted; read after the message loop.
    [[nodiscard]] bool RelaunchRequested() const noexcept { return m_relaunch; }
    [[nodiscard]] UINT SwitchToUacModeMessage() const noexcept { return m_switchToUacMode; }

  private:
    static LRESULT CALLBACK ServerWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    void Handle(UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    void OnSwitchRequest() noexcept;

    ITokenChecks& m_checks;
    MessageTable& m_messages;
    HWND m_hwnd = nullptr;
    unique_hmodule m_wtsapi;
    bool m_sessionNotifications = false;
    bool m_relaunch = false;
    UINT m_taskbarCreated = 0;
    UINT m_switchToUacMode = 0;
};
} // namespace Kelvo
