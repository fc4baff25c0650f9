// The takeover step of the start: an elevated server, or an administrator's server that runs
// under another account than the shell, ends an ordinary server of the same session before
// it takes the instance mutex. The ordinary server's window is found by class and plain
// title (an elevated server's window carries another title), asked to end with
// WM_QUERYENDSESSION, and its process is given up to the time-out to end. Every failure
// (no window, process not openable) simply lets the start go on.
#pragma once

#include <windows.h>

#include "platform/ITokenChecks.h"

namespace Kelvo
{
inline constexpr DWORD kTakeoverTimeoutMs = 10000;

// True when an ordinary server was found and asked to end.
bool TakeOverOrdinaryServer(ITokenChecks& checks, DWORD timeoutMs = kTakeoverTimeoutMs) noexcept;
} // namespace Kelvo
