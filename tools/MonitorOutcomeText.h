// What a status monitor's last poll saw, in words, for kelvoctl /Data, /Show and /Create:
// the read-only monitor properties of the SNMP agent and USB monitors (the outcome, since when,
// its detail, how many polls in a row, when a usable value last came) turned into a phrase
// such as "no answer since 10:42:07 (3 polls)" or "answers 1 octet; the task expects 2".
#pragma once

#include <windows.h>

#include <string>

struct IKelvoTaskInfoEx;

namespace KelvoCtl
{
struct MonitorOutcomeReading
{
    bool known = false; // the server answered the properties (older servers do not)
    ULONG outcome = 0;  // Kelvo::MonitorOutcome
    ULONG since = 0;    // seconds since 1970 (UTC), low 32 bits
    ULONG detail = 0;
    ULONG count = 0;
    ULONG lastAnswer = 0; // as since; 0 never
};

// The phrase for a reading; expectedLength is the task's value length L.
[[nodiscard]] std::wstring OutcomeText(const MonitorOutcomeReading& reading, ULONG expectedLength);

// Whether the data buffer holds a value that the monitor received: false when the reading
// says no value of the expected type and length ever came. Unknown readings count as received
// (an older server says nothing either way).
[[nodiscard]] bool OutcomeHasValue(const MonitorOutcomeReading& reading);

// The pieces that /Create's own check shares.
[[nodiscard]] std::wstring OtherLengthWords(ULONG received, ULONG expected);
[[nodiscard]] std::wstring OtherTypeWords(ULONG tag);

// A time of the properties as local time: "10:42:07", with the date when it is not today.
[[nodiscard]] std::wstring OutcomeTimeText(ULONG unixSeconds);

// Reads the properties of a task's monitor; a server that refuses any of them gives an
// unknown reading.
[[nodiscard]] MonitorOutcomeReading ReadMonitorOutcome(IKelvoTaskInfoEx* task);
} // namespace KelvoCtl
