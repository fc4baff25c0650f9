// The waits shared by every transport.
#include "transport/CommInterface.h"

#include "snmp/Trace.h"
#include "transport/AttemptWait.h"

namespace Kelvo::Snmp
{
std::chrono::milliseconds CommInterface::fullWaitTime() const noexcept
{
    // The retry count is widened to 64 bits before one is added, so UINT32_MAX does not wrap; the
    // defaults of 1 retry and 3 seconds give 6000 ms.
    return std::chrono::milliseconds((static_cast<std::int64_t>(m_retryCount) + 1) * m_timeout * 1000);
}

Net::WaitResult CommInterface::waitForSockets(const Net::Handle* sockets, std::size_t count, bool forWrite,
                                              bool traceLines) const
{
    // Adding one to UINT32_MAX would wrap to zero attempts, and runAttempts would then report a
    // time-out without a single select, so the count saturates instead.
    const std::uint32_t attempts = m_retryCount == UINT32_MAX ? UINT32_MAX : m_retryCount + 1;
    const AttemptOutcome outcome =
        runAttempts<std::chrono::steady_clock>(attempts, m_timeout, m_deadline, [&](long milliseconds) {
            Net::WaitResult r = Net::waitSockets(sockets, count, forWrite, milliseconds);
            if (traceLines && r.step == Net::WaitStep::TimedOut)
                Trace::write("select() timed out\n");
            else if (traceLines && r.step != Net::WaitStep::Ready)
                Trace::write("select() returned error!!!\n");
            return r;
        });
    return outcome.last;
}
} // namespace Kelvo::Snmp
