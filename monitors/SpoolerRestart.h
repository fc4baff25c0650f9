// RestartSpooler: stops the print spooler service and starts it again, so that it no longer
// holds a print provider that was removed from it.
//
// The wait for the service to stop is bounded, because the thread that restarts it (the pipe
// thread of provider mode, on its way out) is waited for by the main thread. Whatever ends
// that wait (the service stopped, the bound ran out, a state query failed), the service is
// started again: a spooler left stopped would take every printer of the machine with it. A
// stop control that is refused because the service is stopped already is followed by a start
// as well; one refused while the service runs leaves it running.
#pragma once

#include <windows.h>

#include "platform/ISpooler.h"

namespace Kelvo
{
// Pause between two state queries, and the bound on the whole wait for "stopped".
inline constexpr DWORD kSpoolerStopPollMs = 1000;
inline constexpr DWORD kSpoolerStopWaitMs = 120000;

void RestartSpooler(ISpooler& spooler) noexcept;
} // namespace Kelvo
