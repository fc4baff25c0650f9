// The attempts of one transport wait: retry count + 1 selects of the transport's time-out
// each, cut short by an optional deadline that the manager sets to keep its own waits bounded
// when it drops datagrams and waits again.
//
// An attempt that ends without a ready socket uses itself up, whatever woke select: a time-out,
// an error, or an exceptional condition on a socket that is not also ready. Nothing here ever
// waits again without counting.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "transport/SocketLayer.h"

namespace Kelvo::Snmp
{
struct AttemptOutcome
{
    Net::WaitResult last; // Ready with its mask, or the failure of the last attempt
    std::uint32_t attemptsUsed = 0;
};

// selectOnce(milliseconds) performs one wait and returns its Net::WaitResult.
template <class Clock, class SelectOnce>
AttemptOutcome runAttempts(std::uint32_t attempts, std::uint32_t timeoutSeconds,
                           const std::optional<typename Clock::time_point>& deadline, SelectOnce&& selectOnce)
{
    AttemptOutcome outcome;
    outcome.last.step = Net::WaitStep::TimedOut;
    const long full = static_cast<long>(timeoutSeconds > 86400 ? 86400 : timeoutSeconds) * 1000;
    for (std::uint32_t i = 0; i < attempts; ++i)
    {
        long wait = full;
        if (deadline)
        {
            const auto now = Clock::now();
            if (now >= *deadline)
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
            // Round up so that a deadline a fraction of a millisecond away is still waited for.
            const long remaining = static_cast<long>(left) + 1;
            if (remaining < wait)
                wait = remaining;
        }
        outcome.last = selectOnce(wait);
        ++outcome.attemptsUsed;
        if (outcome.last.step == Net::WaitStep::Ready || outcome.last.step == Net::WaitStep::Cancelled)
            return outcome;
    }
    if (outcome.last.step == Net::WaitStep::Ready)
        outcome.last.step = Net::WaitStep::TimedOut;
    return outcome;
}
} // namespace Kelvo::Snmp
