// Monitor and action property indices, as IKelvoTask takes them across the COM boundary,
// and the codes of a status monitor's last outcome.
//
// Indices 1 to 4 are the header fields every monitor has. Indices 5 to 9 are read-only and
// answered by the monitors that ask a device or an agent for a value (the SNMP agent and USB
// monitors); the others refuse them as they refuse any unknown index. They tell a client what
// the last poll actually saw, so that it never has to judge a value that was never received.
#pragma once

#include <windows.h>

namespace Kelvo
{
enum MonitorProperty : ULONG
{
    kMonitorPropVersion = 1,  // block version
    kMonitorPropTypeWord = 2, // type in the low word, subtype in the high word
    kMonitorPropOptions = 3,  // option bits
    kMonitorPropLastData = 4, // last data value passed to the action
    // The last poll's outcome (a MonitorOutcome code); kOutcomeNone before the first poll.
    kMonitorPropOutcome = 5,
    // When the current outcome began: seconds since 1970-01-01 UTC (low 32 bits); 0 before the
    // first poll. It does not move while polls keep giving the same outcome.
    kMonitorPropOutcomeSince = 6,
    // What the outcome carries: the octets received (answered, other length), the BER tag of
    // the type received (other type), the error status (error status), else 0.
    kMonitorPropOutcomeDetail = 7,
    // How many polls in a row gave the current outcome (1 for the first).
    kMonitorPropOutcomeCount = 8,
    // When a value of the expected type and length last arrived, as index 6; 0 never.
    kMonitorPropLastAnswerTime = 9,
    // When the task's action was last called with an event of the monitor (data or status),
    // as index 6; 0 never. Read-only; the task answers it for every monitor.
    kMonitorPropLastFired = 10,
};

enum MonitorOutcome : ULONG
{
    kOutcomeNone = 0,          // not polled yet
    kOutcomeAnswered = 1,      // a value of the expected type and length arrived
    kOutcomeNoAnswer = 2,      // no answer within the time-out and retries
    kOutcomeUnresolved = 3,    // the agent's name or address could not be resolved
    kOutcomeOtherType = 4,     // answered with a value of another type (detail: its BER tag)
    kOutcomeOtherLength = 5,   // answered with another length (detail: the octets received)
    kOutcomeErrorStatus = 6,   // answered with an error status (detail: the status)
    kOutcomeRequestFailed = 7, // the request could not be sent (no usable transport, bad block)
};

// Action property indices, as IKelvoTask::GetActionProperty and SetActionProperty take them.
enum ActionProperty : ULONG
{
    kActionPropVersion = 1,  // block version
    kActionPropTypeWord = 2, // type in the low word, subtype in the high word
    kActionPropOptions = 3,  // option bits
};

// Seconds since 1970-01-01 UTC, low 32 bits: how the properties give times.
[[nodiscard]] inline ULONG PropertyTimeNow() noexcept
{
    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
    constexpr ULONGLONG kEpochSeconds = 11644473600ULL; // 1601 to 1970
    return static_cast<ULONG>(ticks / kTicksPerSecond - kEpochSeconds);
}

inline constexpr ULONG kMonitorPropFirstOutcome = kMonitorPropOutcome;
inline constexpr ULONG kMonitorPropLastOutcome = kMonitorPropLastAnswerTime;
} // namespace Kelvo
