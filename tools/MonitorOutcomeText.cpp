// The words of a status monitor's last outcome.
#include "tools/MonitorOutcomeText.h"

#include "KelvoSrv.h"

#include "engine/MonitorProperties.h"
#include "tools/OneGet.h"

#include <iterator>

namespace KelvoCtl
{
namespace
{
std::wstring Octets(ULONG n)
{
    return std::to_wstring(n) + (n == 1 ? L" octet" : L" octets");
}

std::wstring Polls(ULONG n)
{
    return std::to_wstring(n) + (n == 1 ? L" poll" : L" polls");
}

SYSTEMTIME LocalTime(ULONG unixSeconds)
{
    // 1601-01-01 to 1970-01-01 in seconds, then 100 ns units.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(unixSeconds) + 11644473600ull) * 10000000ull;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FILETIME local{};
    SYSTEMTIME st{};
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &st))
        ::FileTimeToSystemTime(&utc, &st);
    return st;
}
} // namespace

std::wstring OutcomeTimeText(ULONG unixSeconds)
{
    const SYSTEMTIME st = LocalTime(unixSeconds);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    wchar_t text[32];
    if (st.wYear == now.wYear && st.wMonth == now.wMonth && st.wDay == now.wDay)
        ::wsprintfW(text, L"%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
    else
        ::wsprintfW(text, L"%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                    st.wMinute, st.wSecond);
    return text;
}

std::wstring OtherLengthWords(ULONG received, ULONG expected)
{
    return L"answers " + Octets(received) + L"; the task expects " + std::to_wstring(expected);
}

std::wstring OtherTypeWords(ULONG tag)
{
    return L"answers " + SnmpTypeNameWithArticle(static_cast<int>(tag)) +
           L"; this monitor judges octet strings";
}

bool OutcomeHasValue(const MonitorOutcomeReading& reading)
{
    return !reading.known || reading.lastAnswer != 0;
}

std::wstring OutcomeText(const MonitorOutcomeReading& r, ULONG expectedLength)
{
    if (!r.known)
        return L"outcome unknown (the server does not tell what the last poll saw)";
    const std::wstring since = r.since ? L" since " + OutcomeTimeText(r.since) : std::wstring();
    const std::wstring polls = r.count ? L" (" + Polls(r.count) + L")" : std::wstring();
    // Besides the current state: when a usable value last came, if not now.
    const std::wstring last = r.lastAnswer ? L"; last value received at " + OutcomeTimeText(r.lastAnswer)
                                           : std::wstring(L"; no value received yet");
    switch (r.outcome)
    {
    case Kelvo::kOutcomeNone:
        return L"not polled yet";
    case Kelvo::kOutcomeAnswered:
        return L"answers " + Octets(r.detail) + since + polls;
    case Kelvo::kOutcomeNoAnswer:
        return L"no answer" + since + polls + last;
    case Kelvo::kOutcomeUnresolved:
        return L"the agent's name or address does not resolve" + since + polls + last;
    case Kelvo::kOutcomeOtherType:
        return OtherTypeWords(r.detail) + since + polls + last;
    case Kelvo::kOutcomeOtherLength:
        return OtherLengthWords(r.detail, expectedLength) + since + polls + last;
    case Kelvo::kOutcomeErrorStatus:
        return L"answers with error status " + SnmpErrorStatusName(static_cast<int>(r.detail)) +
               (r.detail == 2 ? L" (no such object)" : L"") + since + polls + last;
    case Kelvo::kOutcomeRequestFailed:
        return L"the request could not be sent" + since + polls + last;
    default:
        return L"outcome " + std::to_wstring(r.outcome) + since + polls + last;
    }
}

MonitorOutcomeReading ReadMonitorOutcome(IKelvoTaskInfoEx* task)
{
    MonitorOutcomeReading r;
    ULONG* const fields[] = {&r.outcome, &r.since, &r.detail, &r.count, &r.lastAnswer};
    static_assert(std::size(fields) == Kelvo::kMonitorPropLastOutcome - Kelvo::kMonitorPropFirstOutcome + 1);
    for (ULONG i = 0; i < std::size(fields); ++i)
        if (!task || FAILED(task->GetMonitorProperty(Kelvo::kMonitorPropFirstOutcome + i, fields[i])))
            return MonitorOutcomeReading{};
    r.known = true;
    return r;
}
} // namespace KelvoCtl
