// RestartSpooler: stop, a bounded wait for "stopped", and a start in every case in which the
// service may have been left stopped.
#include "monitors/SpoolerRestart.h"

namespace Kelvo
{
void RestartSpooler(ISpooler& spooler) noexcept
{
    DWORD state = 0;
    if (!spooler.StopSpoolerService(state))
    {
        if (spooler.QuerySpoolerState(state) && state == SERVICE_STOPPED)
            (void)spooler.StartSpoolerService();
        return;
    }
    for (DWORD waited = 0; state != SERVICE_STOPPED && waited < kSpoolerStopWaitMs; waited += kSpoolerStopPollMs)
    {
        spooler.PauseBetweenQueries(kSpoolerStopPollMs);
        if (!spooler.QuerySpoolerState(state))
            break;
    }
    (void)spooler.StartSpoolerService();
}
} // namespace Kelvo
