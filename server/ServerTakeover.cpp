// Takeover of an ordinary server by an elevated one.
#include "server/ServerTakeover.h"

#include "common/UniqueResource.h"
#include "server/ServerWindow.h"

namespace Kelvo
{
bool TakeOverOrdinaryServer(ITokenChecks& checks, DWORD timeoutMs) noexcept
{
    if (!RunsAboveShellUser(checks))
        return false;
    HWND ordinary = ::FindWindowW(ServerWindow::kClassName, ServerWindow::kTitle);
    if (!ordinary)
        return false;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(ordinary, &pid);
    // Opened before the request, so that the wait cannot miss a process that ends at once.
    unique_handle process(pid ? ::OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr);
    if (!::PostMessageW(ordinary, WM_QUERYENDSESSION, 0, 0))
        return false;
    if (process)
        ::WaitForSingleObject(process.get(), timeoutMs);
    return true;
}
} // namespace Kelvo
