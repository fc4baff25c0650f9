// The waits shared by every transport.
#include "transport/CommInterface.h"

#include "snmp/Trace.h"
#include "transport/AttemptWait.h"

namespace Kelvo::Snmp
{
namespace
{
// How often a wait looks at its cancel check: well inside the second a stop may take.
constexpr long kCancelSliceMilliseconds = 50;
} // namespace

std::chrono::milliseconds CommInterface::fullWaitTime() const noexcept
{
    // The retry count is widened to 64 bits before one is added, so UINT32_MAX does not wrap; the
    // defaults of 1 retry and 3 seconds give 6000 ms.
    return std::chrono::milliseconds((static_cast<std::int64_t>(m_retryCount) + 1) * m_timeout * 1000);
}

Net::WaitResult CommInterface::waitForSockets(const Net::Handle* sockets, std::size_t count, bool forWrite,
                                              bool traceLines) const
{
    const std::uint32_t attempts = m_retryCount == UINT32_MAX ? UINT32_MAX : m_retryCount + 1;
    const AttemptOutcome outcome =
        runAttempts<std::chrono::steady_clock>(attempts, m_timeout, m_deadline, [&](long milliseconds) {
            Net::WaitResult r;
            if (!m_cancel)
                r = Net::waitSockets(sockets, count, forWrite, milliseconds);
            else
            {
                // The sockets and the cancel check cannot share one select: the wait is cut
                // into slices with the check between them.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
                for (;;)
                {
                    if (isCancelled())
                    {
                        r.step = Net::WaitStep::Cancelled;
                        return r;
                    }
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          end - std::chrono::steady_clock::now())
                                          .count();
                    const long slice = left < kCancelSliceMilliseconds ? static_cast<long>(left < 0 ? 0 : left)
                                                                        : kCancelSliceMilliseconds;
                    r = Net::waitSockets(sockets, count, forWrite, slice);
                    if (r.step != Net::WaitStep::TimedOut || left <= kCancelSliceMilliseconds)
                        break;
                }
            }
            if (traceLines && r.step == Net::WaitStep::TimedOut)
                Trace::write("select() timed out\n");
            else if (traceLines && r.step != Net::WaitStep::Ready && r.step != Net::WaitStep::Cancelled)
                Trace::write("select() returned error!!!\n");
            return r;
        });
    return outcome.last;
}
} // namespace Kelvo::Snmp
