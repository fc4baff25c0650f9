// The last outcome of a status monitor, as fields.
#include "tools/TaskOutcome.h"

#include "engine/MonitorProperties.h"

namespace KelvoCtl
{
std::wstring ServerTimeText(ULONG seconds)
{
    if (seconds == 0)
        return L"never";
    ULARGE_INTEGER t;
    t.QuadPart = (static_cast<ULONGLONG>(seconds) + 11644473600ull) * 10000000ull; // from 1601
    const FILETIME utc{t.LowPart, t.HighPart};
    FILETIME local{};
    SYSTEMTIME st{};
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &st))
        return std::to_wstring(seconds);
    wchar_t text[32];
    ::wsprintfW(text, L"%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
    return text;
}

RecordWriter::Record TaskOutcomeFields(const MonitorPropertyReader& read)
{
    ULONG values[Kelvo::kMonitorPropLastOutcome - Kelvo::kMonitorPropFirstOutcome + 1] = {};
    for (ULONG i = Kelvo::kMonitorPropFirstOutcome; i <= Kelvo::kMonitorPropLastOutcome; ++i)
        if (FAILED(read(i, &values[i - Kelvo::kMonitorPropFirstOutcome])))
            return {};
    return {
        {L"Outcome", std::to_wstring(values[Kelvo::kMonitorPropOutcome - Kelvo::kMonitorPropFirstOutcome])},
        {L"Outcome since",
         ServerTimeText(values[Kelvo::kMonitorPropOutcomeSince - Kelvo::kMonitorPropFirstOutcome])},
        {L"Outcome detail",
         std::to_wstring(values[Kelvo::kMonitorPropOutcomeDetail - Kelvo::kMonitorPropFirstOutcome])},
        {L"Outcome polls", std::to_wstring(values[Kelvo::kMonitorPropOutcomeCount - Kelvo::kMonitorPropFirstOutcome])},
        {L"Last answer",
         ServerTimeText(values[Kelvo::kMonitorPropLastAnswerTime - Kelvo::kMonitorPropFirstOutcome])},
    };
}
} // namespace KelvoCtl
