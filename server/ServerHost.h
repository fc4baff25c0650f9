// What a server object needs from the process that hosts it: the hidden server window and a
// way to end the message loop. The module implements it; tests host server objects with
// their own.
#pragma once

#include <windows.h>

namespace Kelvo
{
class IServerHost
{
  public:
    [[nodiscard]] virtual HWND ServerWindow() const noexcept = 0;
    // Ends the server's message loop (WM_QUIT to the main thread).
    virtual void RequestShutdown() noexcept = 0;

  protected:
    ~IServerHost() = default;
};
} // namespace Kelvo
