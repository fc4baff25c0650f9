// One printer's report: the agent read through the host resources and Printer MIBs, then judged.
#include "tools/PrinterReport.h"

#include <algorithm>

#include "common/TextConv.h"
#include "tools/OneGet.h"
#include "tools/PrinterConditions.h"

namespace KelvoCtl
{
namespace
{
// Only the two ids ending in .0 can be fetched as they stand; a column needs at least the device
// index appended.
constexpr char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
constexpr char kDeviceType[] = "1.3.6.1.2.1.25.3.2.1.2";
constexpr char kDeviceDescr[] = "1.3.6.1.2.1.25.3.2.1.3";
constexpr char kDeviceStatus[] = "1.3.6.1.2.1.25.3.2.1.5";
constexpr char kPrinterStatus[] = "1.3.6.1.2.1.25.3.5.1.1";
// This is a value to compare with, not an object to ask for: a device row whose type equals it is
// a printer.
constexpr char kPrinterTypeId[] = "1.3.6.1.2.1.25.3.1.5";
constexpr char kPrinterMib[] = "1.3.6.1.2.1.43";
constexpr char kGeneralPrinterName[] = "1.3.6.1.2.1.43.5.1.1.16";
constexpr char kInputMaxCapacity[] = "1.3.6.1.2.1.43.8.2.1.9";
constexpr char kInputCurrentLevel[] = "1.3.6.1.2.1.43.8.2.1.10";
constexpr char kInputName[] = "1.3.6.1.2.1.43.8.2.1.13";
constexpr char kInputDescription[] = "1.3.6.1.2.1.43.8.2.1.18";
constexpr char kMarkerLifeCount[] = "1.3.6.1.2.1.43.10.2.1.4";
constexpr char kSuppliesClass[] = "1.3.6.1.2.1.43.11.1.1.4";
constexpr char kSuppliesDescription[] = "1.3.6.1.2.1.43.11.1.1.6";
constexpr char kSuppliesMaxCapacity[] = "1.3.6.1.2.1.43.11.1.1.8";
constexpr char kSuppliesLevel[] = "1.3.6.1.2.1.43.11.1.1.9";
constexpr char kAlertSeverity[] = "1.3.6.1.2.1.43.18.1.1.2";
constexpr char kAlertDescription[] = "1.3.6.1.2.1.43.18.1.1.8";

// More rows than any printer has in one of these tables; a walk stops there whatever the
// agent answers.
constexpr int kMaxRows = 64;

// Conditions that stop the printer from printing.
constexpr unsigned kStoppingConditions[] = {
    kNoPaper, kNoToner, kDoorOpen, kJammed, kOffline, kMarkerSupplyMissing, kOutputFull};

// Trailing NULs and spaces are cut from an octet string and control characters become spaces, so a
// value with line breaks cannot split a line of the report. Other types use the answer's text
// form.
std::wstring Text(const SnmpAnswer& a)
{
    if (a.tag == 0x04)
    {
        std::string text(a.octets.begin(), a.octets.end());
        while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
            text.pop_back();
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        return Kelvo::AnsiToWide(text);
    }
    return Kelvo::AnsiToWide(a.text);
}

// The last arc of a row's object id below column.device.
std::optional<ULONG> RowIndex(const std::string& name, const std::string& prefix)
{
    // Below 1.3.6.1.2.1.43.11.1.1.9.1, the name 1.3.6.1.2.1.43.11.1.1.9.1.3 gives row 3. Below the
    // bare column the rest would be "1.3", which is refused for its dot.
    if (!ObjectIdUnder(name, prefix))
        return std::nullopt;
    const std::string rest = name.substr(prefix.size() + 1);
    // The limit of ten characters also keeps stoull within range.
    if (rest.empty() || rest.find('.') != std::string::npos || rest.size() > 10)
        return std::nullopt;
    const unsigned long long n = std::stoull(rest);
    if (n > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<ULONG>(n);
}

// The rows of one column below prefix, in the agent's order; bounded in count, and ended by
// an agent that does not move forward.
std::vector<std::pair<ULONG, SnmpAnswer>> Walk(SnmpSession& session, const std::string& prefix)
{
    std::vector<std::pair<ULONG, SnmpAnswer>> rows;
    std::string at = prefix;
    // The limit counts requests, not kept rows: an answer whose index RowIndex refuses uses one up
    // as well.
    for (int i = 0; i < kMaxRows; ++i)
    {
        SnmpAnswer a = session.GetNext(at);
        // GetNext runs on into the next object after the last row, so a name outside prefix is the
        // normal end. A failed request ends the walk too, and the rows read so far are kept.
        if (a.kind != SnmpAnswer::Kind::Answered || !ObjectIdUnder(a.name, prefix) || a.name == at)
            break;
        // Must come before the move below, which may empty the answer.
        at = a.name;
        if (const auto index = RowIndex(a.name, prefix))
            rows.emplace_back(*index, std::move(a));
    }
    return rows;
}

// Nullopt lets the caller tell a value that is missing or not numeric from a real 0.
std::optional<long long> Number(SnmpSession& session, const std::string& objectId)
{
    const SnmpAnswer a = session.Get(objectId);
    if (a.kind == SnmpAnswer::Kind::Answered && a.number)
        return a.value;
    return std::nullopt;
}

// With the device fixed in the prefix, one arc is left for the row, which is what RowIndex
// accepts.
std::string Column(const char* column, ULONG device)
{
    return std::string(column) + "." + std::to_string(device);
}

std::wstring Percent(long long p)
{
    return std::to_wstring(p) + L"%";
}

// A headline phrase for a supply or tray.
std::wstring Named(const std::wstring& name, const wchar_t* kind, ULONG index)
{
    // A supply without a description and with index 3 becomes "supply 3".
    return name.empty() ? std::wstring(kind) + L" " + std::to_wstring(index) : name;
}
} // namespace

std::wstring DeviceStatusText(long long status)
{
    // Slot 0 is never read, as the range test starts at 1. An unlisted value keeps its number: 7
    // gives "status (7)".
    static const wchar_t* const kNames[] = {nullptr, L"unknown", L"running", L"warning", L"testing", L"down"};
    const wchar_t* name = status >= 1 && status <= 5 ? kNames[status] : L"status";
    return std::wstring(name) + L" (" + std::to_wstring(status) + L")";
}

std::wstring PrinterStatusText(long long status)
{
    // The words differ from the device's for the same number: 5 is warmup here but down there.
    static const wchar_t* const kNames[] = {nullptr, L"other", L"unknown", L"idle", L"printing", L"warmup"};
    const wchar_t* name = status >= 1 && status <= 5 ? kNames[status] : L"status";
    return std::wstring(name) + L" (" + std::to_wstring(status) + L")";
}

std::optional<long long> LevelPercent(const std::optional<long long>& level,
                                      const std::optional<long long>& max)
{
    // Negative levels are codes and not amounts, and a capacity of zero or less cannot be divided
    // by.
    if (!level || !max || *level < 0 || *max <= 0)
        return std::nullopt;
    // Rounds down and stops at 100: 1 of 300 gives 0, and 250 of 200 gives 100.
    return std::min<long long>(100, *level * 100 / *max);
}

std::wstring LevelText(const std::optional<long long>& level, const std::optional<long long>& max)
{
    if (!level)
        return L"level not given";
    // The codes are handled before any percentage is tried; other negative values are printed as
    // they are further down.
    switch (*level)
    {
    case -1:
        return L"other (no restriction)";
    case -2:
        return L"unknown";
    case -3:
        return L"some remaining";
    default:
        break;
    }
    if (*level < 0)
        return L"level " + std::to_wstring(*level);
    if (const auto p = LevelPercent(level, max))
        return Percent(*p) + L" (" + std::to_wstring(*level) + L" of " + std::to_wstring(*max) + L")";
    // Reached with a real level but no usable capacity: level 40 with capacity -1 reads "40
    // (capacity not restricted)".
    return std::to_wstring(*level) + L" (capacity " +
           std::wstring(max && *max == -1 ? L"not restricted" : L"unknown") + L")";
}

// First settles whether the agent responds, then whether it is a printer and under which device
// index, and only then reads the details, all of which depend on that index. A detail the agent
// does not give stays unset.
PrinterSnapshot ReadPrinter(SnmpSession& session)
{
    PrinterSnapshot p;
    p.address = Kelvo::AnsiToWide(session.Agent().address);
    const SnmpAnswer descr = session.Get(kSysDescr);
    // These kinds end the reading before another request is sent. With a different kind the agent
    // counts as reached, even if it gave no description.
    if (descr.kind == SnmpAnswer::Kind::NoAnswer || descr.kind == SnmpAnswer::Kind::Unresolved ||
        descr.kind == SnmpAnswer::Kind::Failed)
    {
        p.failure = SnmpFailureText(descr, session.Agent());
        return p;
    }
    p.reached = true;
    if (descr.kind == SnmpAnswer::Kind::Answered)
        p.description = Text(descr);
    const SnmpAnswer sysName = session.Get(kSysName);
    if (sysName.kind == SnmpAnswer::Kind::Answered)
        p.name = Text(sysName);

    // The printer's row of the device table, else the first device of the Printer MIB.
    for (const auto& [index, type] : Walk(session, kDeviceType))
        if (type.tag == 0x06 && type.text == kPrinterTypeId)
        {
            // The first printer row wins, and its index selects the rows of each later table.
            p.device = index;
            p.isPrinter = true;
            break;
        }
    if (!p.isPrinter)
    {
        // GetNext from the root returns the first object after it, so a name below the root shows
        // that the agent has this MIB.
        const SnmpAnswer a = session.GetNext(kPrinterMib);
        if (a.kind == SnmpAnswer::Kind::Answered && ObjectIdUnder(a.name, kPrinterMib))
        {
            p.isPrinter = true;
            // Below a table entry the first index is the device: 43.T.E.1.C.device...
            const SnmpAnswer general = session.GetNext(kGeneralPrinterName);
            // Without a usable row here, p.device keeps the value it started with, though the
            // agent still counts as a printer.
            if (general.kind == SnmpAnswer::Kind::Answered)
                if (const auto index = RowIndex(general.name, kGeneralPrinterName))
                    p.device = *index;
        }
    }
    if (!p.isPrinter)
        return p;

    const ULONG d = p.device;
    const std::string dev = "." + std::to_string(d);
    if (const SnmpAnswer a = session.Get(kDeviceDescr + dev); a.kind == SnmpAnswer::Kind::Answered)
        p.deviceDescription = Text(a);
    p.deviceStatus = Number(session, kDeviceStatus + dev);
    p.printerStatus = Number(session, kPrinterStatus + dev);
    // Only an octet string is taken as condition bits. When it is absent, JudgePrinter leaves the
    // conditions line out instead of claiming there are none.
    if (const SnmpAnswer a = session.Get(std::string(kPrinterErrorStateColumn) + dev);
        a.kind == SnmpAnswer::Kind::Answered && a.tag == 0x04)
        p.errorState = a.octets;
    // The printer's own name replaces the system name read earlier, unless it is empty.
    if (const SnmpAnswer a = session.Get(kGeneralPrinterName + dev);
        a.kind == SnmpAnswer::Kind::Answered && !Text(a).empty())
        p.name = Text(a);
    // Only the first marker's count is used; counts of further rows are not added.
    if (const auto rows = Walk(session, Column(kMarkerLifeCount, d));
        !rows.empty() && rows.front().second.number)
        p.lifeCount = rows.front().second.value;

    // Finds the entry for an index or adds it, so a supply that appears in just one column is
    // still listed. The reference points into the vector and may dangle once another entry is
    // added, so it is used within one statement.
    auto supply = [&](ULONG index) -> PrinterSupply& {
        for (PrinterSupply& s : p.supplies)
            if (s.index == index)
                return s;
        p.supplies.emplace_back();
        p.supplies.back().index = index;
        return p.supplies.back();
    };
    for (const auto& [index, a] : Walk(session, Column(kSuppliesDescription, d)))
        supply(index).description = Text(a);
    // An answer that is no number is dropped and the field stays unset, as with the other numeric
    // columns below.
    for (const auto& [index, a] : Walk(session, Column(kSuppliesClass, d)))
        if (a.number)
            supply(index).supplyClass = a.value;
    for (const auto& [index, a] : Walk(session, Column(kSuppliesMaxCapacity, d)))
        if (a.number)
            supply(index).maxCapacity = a.value;
    for (const auto& [index, a] : Walk(session, Column(kSuppliesLevel, d)))
        if (a.number)
            supply(index).level = a.value;

    auto tray = [&](ULONG index) -> PrinterTray& {
        for (PrinterTray& t : p.trays)
            if (t.index == index)
                return t;
        p.trays.emplace_back();
        p.trays.back().index = index;
        return p.trays.back();
    };
    for (const auto& [index, a] : Walk(session, Column(kInputName, d)))
        tray(index).name = Text(a);
    // Runs after the name column because it fills only the gaps: a tray's own name takes
    // precedence over its description.
    for (const auto& [index, a] : Walk(session, Column(kInputDescription, d)))
        if (tray(index).name.empty())
            tray(index).name = Text(a);
    for (const auto& [index, a] : Walk(session, Column(kInputMaxCapacity, d)))
        if (a.number)
            tray(index).maxCapacity = a.value;
    for (const auto& [index, a] : Walk(session, Column(kInputCurrentLevel, d)))
        if (a.number)
            tray(index).level = a.value;

    auto alert = [&](ULONG index) -> PrinterAlert& {
        for (PrinterAlert& x : p.alerts)
            if (x.index == index)
                return x;
        p.alerts.emplace_back();
        p.alerts.back().index = index;
        return p.alerts.back();
    };
    for (const auto& [index, a] : Walk(session, Column(kAlertDescription, d)))
        alert(index).description = Text(a);
    for (const auto& [index, a] : Walk(session, Column(kAlertSeverity, d)))
        if (a.number)
            alert(index).severity = a.value;
    // Entries stand in the order they were first met across several columns. If row 2 gave only a
    // level, it would come after row 3 without this sorting.
    auto byIndex = [](const auto& a, const auto& b) { return a.index < b.index; };
    std::sort(p.supplies.begin(), p.supplies.end(), byIndex);
    std::sort(p.trays.begin(), p.trays.end(), byIndex);
    std::sort(p.alerts.begin(), p.alerts.end(), byIndex);
    return p;
}

// Detail lines and problems are gathered side by side; the headline is built last, because it
// needs the worst level found. It uses the snapshot alone and sends no requests.
PrinterReport JudgePrinter(const PrinterSnapshot& p, ULONG warnPercent, ULONG critPercent)
{
    PrinterReport r;
    auto line = [](const std::wstring& label, const std::wstring& value) {
        std::wstring l = L"  " + label;
        // Pads to 18 characters so the values line up: "name" with its indent is 6 long and gets
        // 12 spaces. A label that is too long still gets one.
        l.resize(std::max<size_t>(l.size() + 1, 18), L' ');
        return l + value + L"\n";
    };
    if (!p.reached)
    {
        r.exitCode = kCheckUnknown;
        r.text = L"PRINTER UNKNOWN - " + p.failure + L"\n";
        return r;
    }
    std::wstring body = line(L"address", p.address);
    if (!p.name.empty())
        body += line(L"name", p.name);
    if (!p.description.empty())
        body += line(L"description", p.description);
    // Both UNKNOWN results return directly and never pass through raise, where the highest code
    // wins.
    if (!p.isPrinter)
    {
        r.exitCode = kCheckUnknown;
        r.text = L"PRINTER UNKNOWN - " + p.address +
                 L" answers but shows no printer (no printer in its device table, no Printer MIB)\n" + body;
        return r;
    }

    int code = kCheckOk;
    std::vector<std::wstring> problems;
    // The code can only go up: a warning after a critical problem is listed but leaves the result
    // critical. This relies on the level constants rising with severity.
    auto raise = [&](int level, const std::wstring& what) {
        code = std::max(code, level);
        problems.push_back(what);
    };
    if (!p.deviceDescription.empty())
        body += line(L"device " + std::to_wstring(p.device), p.deviceDescription);
    if (p.deviceStatus)
    {
        body += line(L"device status", DeviceStatusText(*p.deviceStatus));
        if (*p.deviceStatus == 5)
            raise(kCheckCritical, L"device down");
        else if (*p.deviceStatus == 3)
            raise(kCheckWarning, L"device warning");
    }
    // Shown for information; the printer status never changes the exit code.
    if (p.printerStatus)
        body += line(L"printer status", PrinterStatusText(*p.printerStatus));
    if (p.errorState)
    {
        const std::vector<BYTE>& v = *p.errorState;
        body += line(L"conditions", PrinterConditionNames(v.data(), v.size()));
        // Bits count from the top of the first byte: 0x40 in byte 0 is bit 1, and 0x80 in byte 1
        // is bit 8.
        for (size_t i = 0; i < v.size(); ++i)
            for (unsigned b = 0; b < 8; ++b)
                if (v[i] & (0x80 >> b))
                {
                    const unsigned bit = static_cast<unsigned>(i * 8 + b);
                    const wchar_t* name = PrinterConditionName(bit);
                    const bool stopping =
                        std::find(std::begin(kStoppingConditions), std::end(kStoppingConditions), bit) !=
                        std::end(kStoppingConditions);
                    // A bit without a known name still counts as a warning and is shown by number,
                    // such as "bit20".
                    raise(stopping ? kCheckCritical : kCheckWarning,
                          name ? std::wstring(name) : L"bit" + std::to_wstring(bit));
                }
    }
    if (p.lifeCount)
        body += line(L"page count", std::to_wstring(*p.lifeCount));
    for (const PrinterSupply& s : p.supplies)
    {
        const std::wstring name = Named(s.description, L"supply", s.index);
        const auto percent = LevelPercent(s.level, s.maxCapacity);
        const bool filled = s.supplyClass == 4; // a receptacle (waste toner): its level rises
        std::wstring value = LevelText(s.level, s.maxCapacity);
        // Puts the word right after the percent sign: "90% (90 of 100)" becomes "90% full (90 of
        // 100)".
        if (filled && percent)
            value = Percent(*percent) + L" full" + value.substr(value.find(L'%') + 1);
        body += line(L"supply " + std::to_wstring(s.index), name + L": " + value);
        // A supply whose level is unknown or given only as a code is listed but not judged.
        if (!percent)
            continue;
        // For a receptacle the free part counts: 95% full leaves 5, so one pair of limits serves
        // both kinds.
        const long long left = filled ? 100 - *percent : *percent;
        const std::wstring what = name + L" " + (filled ? Percent(*percent) + L" full" : Percent(*percent));
        // Critical is tested first, since a low value usually meets both limits. The limits are
        // inclusive: 10 left with critPercent 10 is critical.
        if (left <= static_cast<long long>(critPercent))
            raise(kCheckCritical, what);
        else if (left <= static_cast<long long>(warnPercent))
            raise(kCheckWarning, what);
    }
    // Tray levels are only listed; a tray at 0% raises nothing here.
    for (const PrinterTray& t : p.trays)
        body += line(L"tray " + std::to_wstring(t.index),
                     Named(t.name, L"tray", t.index) + L": " + LevelText(t.level, t.maxCapacity));
    for (const PrinterAlert& a : p.alerts)
    {
        // Alerts do not affect the exit code either. One with no severity read is shown as
        // "other".
        const wchar_t* severity = a.severity == 3                      ? L"critical"
                                  : a.severity == 4 || a.severity == 5 ? L"warning"
                                                                       : L"other";
        body += line(L"alert " + std::to_wstring(a.index), std::wstring(severity) + L": " + a.description);
    }
    // The code is the index, so the check constants must match this order, starting at 0.
    static const wchar_t* const kWords[] = {L"OK", L"WARNING", L"CRITICAL", L"UNKNOWN"};
    std::wstring headline = L"PRINTER " + std::wstring(kWords[code]) + L" - ";
    if (problems.empty())
        headline += (p.name.empty() ? p.address : p.name) +
                    (p.printerStatus ? L" " + PrinterStatusText(*p.printerStatus) : std::wstring());
    // Problems appear in the order they were found, not worst first.
    for (size_t i = 0; i < problems.size(); ++i)
        headline += (i ? L", " : L"") + problems[i];
    r.exitCode = code;
    r.text = headline + L"\n" + body;
    return r;
}
} // namespace KelvoCtl
