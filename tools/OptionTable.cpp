// The rows of kelvoctl's command line and the texts printed from them.
#include "tools/OptionTable.h"

#include "KelvoSrv.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "monitors/USBMonitorBlock.h"
#include "monitors/soap/SoapMonitorBlock.h"
#include "tools/TaskArguments.h"

#include <algorithm>
#include <cwctype>
#include <vector>

namespace KelvoCtl
{
namespace
{
using V = ValueKind;
constexpr ULONG kMax = 0xFFFFFFFF;

// Options of the status monitors (usb, snmp and the preset) that mean the same in each.
#define KELVO_STATUS_SCHEDULE(minPoll, defaultPoll)                                                                  \
    OptionRow{L"Poll", V::Number, L"ms", L"time between two polls (" defaultPoll L" unless given)",                \
               L"milliseconds", minPoll},                                                                           \
        OptionRow{L"Polls", V::Number, L"n", L"polls in a cycle; goes with /Cycle"},                                \
        OptionRow{L"Cycle", V::Number, L"ms", L"time from the last poll of a cycle to the first of the next; goes " \
                                               L"with /Polls",                                                       \
                   L"milliseconds"}

constexpr OptionRow kReference{L"Reference", V::Hex, L"hex",
                                L"the normal value, 1 to 256 bytes as pairs of hex digits (0x in front allowed); the "
                                L"monitor fires when the value differs from it in a bit of /Mask",
                                nullptr, 0, kMax, true};
constexpr OptionRow kMask{L"Mask", V::Hex, L"hex",
                           L"the bits that count, as many bytes as /Reference (every bit unless given)"};
constexpr OptionRow kStatusOptions{
    L"Options", V::List, L"list",
    L"joins normal (fire when the value is normal again), answer (report when the device answers again), cycle "
    L"(evaluate once a cycle), quiet (not again for the same values), everyfailure (report every failed request), "
    L"or a number"};
constexpr OptionRow kUsbStatusOptions{L"Options", V::List, L"list",
                                       L"as for snmpagent, and devices (report arrival and removal of printers)"};
constexpr OptionRow kCommunity{L"Community", V::Text, L"text", L"the read community (public unless given)"};
constexpr OptionRow kAgent{L"Agent", V::Text, L"address|name",
                            L"the agent's IP address or host name (up to 255 characters)", nullptr, 0, kMax, true};
constexpr OptionRow kAgentTimeout{L"Timeout", V::Number, L"s", L"how long to wait for an answer (3 unless given)",
                                   L"seconds", 1, 60};
constexpr OptionRow kRetries{L"Retries", V::Number, L"n", L"requests sent again after a time-out (1 unless given)",
                              nullptr, 0, 5};

constexpr OptionRow kMessageOptions[] = {
    {L"Message", V::Text, L"number|name",
     L"the window message to watch: a number, or a name that the system registers", nullptr, 0, kMax, true},
    {L"WParamLow", V::Number, L"n", L"fire only when the low word of wParam is this", nullptr, 0, 0xFFFF},
    {L"WParamHigh", V::Number, L"n", L"fire only when the high word of wParam is this", nullptr, 0, 0xFFFF},
    {L"LParamLow", V::Number, L"n", L"fire only when the low word of lParam is this", nullptr, 0, 0xFFFF},
    {L"LParamHigh", V::Number, L"n", L"fire only when the high word of lParam is this", nullptr, 0, 0xFFFF},
};
constexpr OptionRow kUsbOptions[] = {
    {L"Control", V::Number, L"code", L"the device I/O control code of the status request", nullptr, 0, kMax, true},
    kReference,
    kMask,
    {L"Request", V::Hex, L"hex", L"the bytes sent with the request, 1 to 256 as pairs of hex digits"},
    KELVO_STATUS_SCHEDULE(Kelvo::kUsbMinPollInterval, L"1000"),
    {L"Class", V::Guid, L"{GUID}", L"the device interface class (USB printers unless given)"},
    {L"DeviceId", V::Text, L"text", L"pick the printer whose IEEE 1284 ID contains the text"},
    {L"Port", V::Text, L"name", L"pick the printer on this port, such as USB001"},
    kUsbStatusOptions,
};
constexpr OptionRow kSnmpOptions[] = {
    kAgent,
    {L"Oid", V::Text, L"dotted.id", L"the object to get, in dotted decimal such as 1.3.6.1.2.1.25.3.5.1.2.1",
     nullptr, 0, kMax, true},
    kReference,
    kMask,
    kCommunity,
    KELVO_STATUS_SCHEDULE(Kelvo::kSnmpAgentMinPollInterval, L"5000"),
    kAgentTimeout,
    kRetries,
    kStatusOptions,
};
constexpr OptionRow kPresetOptions[] = {
    kAgent,
    {L"Device", V::Number, L"n", L"the printer's device index in the host resources table (1 unless given)"},
    {L"Length", V::Number, L"octets", L"the octets the printer answers with (2 unless given)", L"octets", 1, 2},
    kCommunity,
    KELVO_STATUS_SCHEDULE(Kelvo::kSnmpAgentMinPollInterval, L"5000"),
    kAgentTimeout,
    kRetries,
    kStatusOptions,
};
constexpr OptionRow kSoapOptions[] = {
    {L"Wsdl", V::Text, L"url|file", L"the service description", nullptr, 0, kMax, true},
    {L"Operation", V::Text, L"name", L"the operation to call", nullptr, 0, kMax, true},
    {L"Service", V::Text, L"name", L"the service of the description (the first unless given)"},
    {L"Port", V::Text, L"name", L"the port of the service (the first unless given)"},
    {L"Endpoint", V::Text, L"url", L"post to this address instead of the description's"},
    {L"SoapAction", V::Text, L"text", L"the SOAPAction header (the description's unless given)"},
    {L"PortType", V::Text, L"name", L"the port type of the operation"},
    {L"SoapParams", V::List, L"list", L"the request's parameters as name=\"value\" pairs joined by commas"},
    {L"Expect", V::List, L"list", L"fire when the answer holds every name=\"value\" pair of the list"},
    {L"Interval", V::Number, L"ms", L"time between two requests (60000 unless given)", L"milliseconds",
     Kelvo::kSoapMinPollInterval},
    {L"PollsPerCycle", V::Number, L"n", L"requests in a cycle (1 unless given)"},
    {L"CycleInterval", V::Number, L"ms", L"time between two cycles", L"milliseconds"},
};
constexpr OptionRow kIconId{L"IconId", V::Number, L"n", L"the number of the tray icon", nullptr, 0, kMax, true};
constexpr OptionRow kTrayOptions[] = {
    kIconId,
    {L"Role", V::Text, L"owner|starter|contributor",
     L"owner brings the icon file and tooltip; a starter adds its items and shows the owner's icon; a contributor adds "
     L"its items (owner unless given)"},
    {L"IconFile", V::Text, L"path", L"the file that holds the icon (the owner needs it)"},
    {L"IconIndex", V::Number, L"n", L"the icon's index in the file (0 unless given)"},
    {L"Tooltip", V::Text, L"text", L"the icon's tooltip"},
    {L"MenuKey", V::Text, L"root\\path", L"the registry key that defines the icon's menu"},
    {L"TrayOptions", V::List, L"list", L"joins top, bottom (where the items go) and codes"},
};
constexpr OptionRow kCustomMonitorOptions[] = {
    {L"Clsid", V::Guid, L"{class id}", L"the component's class", nullptr, 0, kMax, true},
    {L"Data", V::Hex, L"hex", L"the component's own data, as pairs of hex digits"},
};

constexpr OptionRow kExecOptions[] = {
    {L"File", V::Text, L"path", L"the program or document to launch"},
    {L"Params", V::Text, L"text", L"its parameters, or the document or URL to open"},
    {L"Dir", V::Text, L"path", L"the working folder"},
    {L"Verb", V::Text, L"verb", L"launch the file with this shell verb, such as print"},
    {L"Format", V::Text, L"none|taskid|values",
     L"taskid formats /Params with the task id and the two values, values with the two values alone"},
};
constexpr OptionRow kDisplayOptions[] = {
    kIconId,
    {L"Text", V::Text, L"text", L"the balloon's text (an empty one hides the icon's balloon)", nullptr, 0, kMax, true},
    {L"Title", V::Text, L"text", L"the balloon's title"},
    {L"Timeout", V::Number, L"ms", L"how long the balloon shows (10000 unless given)", L"milliseconds"},
    {L"InfoFlags", V::Text, L"none|info|warning|error|n", L"the balloon's icon"},
    {L"Clsid", V::Guid, L"{GUID}", L"the object called when the balloon is clicked"},
    {L"Texts", V::Text, L"direct|registry", L"registry: /Text and /Title name registry keys that hold the texts"},
};
constexpr OptionRow kCustomActionOptions[] = {
    {L"Clsid", V::Guid, L"{class id}", L"the component's class", nullptr, 0, kMax, true},
    {L"Data", V::Hex, L"hex", L"the component's own data, as pairs of hex digits"},
    {L"ActionClsid", V::Guid, L"{class id}", L"the action's class when the monitor is custom too"},
    {L"ActionData", V::Hex, L"hex", L"the action's data when the monitor is custom too"},
};

constexpr const wchar_t* kNoAliases[1] = {nullptr};
constexpr const wchar_t* kSnmpAliases[] = {L"snmp"};
constexpr const wchar_t* kTrayAliases[] = {L"tray"};
constexpr const wchar_t* kMessageAliases[] = {L"msg"};
const std::span<const wchar_t* const> kNone(kNoAliases, 0);

const KindRow kMonitorKinds[] = {
    {L"message", kMessageAliases, MONITOR_MESSAGE, 0, kMessageOptions, true,
     L"fires when a window message arrives at the server; a filter value (/WParamLow ...) makes it fire only for "
     L"messages that carry it"},
    {L"usb", kNone, MONITOR_USB, EF_USB, kUsbOptions, true,
     L"sends /Control with the /Request bytes to a USB printer every /Poll ms and fires when the answer differs "
     L"from /Reference in a bit of /Mask"},
    {L"snmpagent", kSnmpAliases, MONITOR_SNMPAGENT, EF_SNMPAGENT, kSnmpOptions, true,
     L"gets /Oid from the agent every /Poll ms and judges the OCTET STRING answer as usb judges its value; "
     L"answers of another length than /Reference are ignored"},
    {L"soap", kNone, MONITOR_SOAP, EF_SOAP, kSoapOptions, true,
     L"posts the request of /Operation every /Interval ms and fires when the answer holds every pair of /Expect; "
     L"its texts are ANSI"},
    {L"systray", kTrayAliases, MONITOR_SYSTRAY, EF_SYSTRAY, kTrayOptions, true,
     L"shows a tray icon with the menu that /MenuKey defines"},
    {L"custom", kNone, MONITOR_CUSTOM, 0, kCustomMonitorOptions, true,
     L"a client component of class /Clsid watches; /Data is handed to it"},
    {L"spool", kNone, MONITOR_SPOOL, EF_SPOOL, {}, false, L"the print spooler's jobs (give the block)"},
    {L"taskmerge", kNone, MONITOR_TASKMERGE, EF_TASKMERGE, {}, false, L"merges other tasks' events (give the block)"},
};
const KindRow kPreset{L"printer-errors", kNone, MONITOR_SNMPAGENT, 0, kPresetOptions, true,
                       L"an snmpagent monitor of the printer error state of /Device that fires on no paper, low or no "
                       L"toner, door open, jammed, offline or service requested"};
constexpr OptionRow kNotifyRelayOptions[] = {
    {L"File", V::Text, L"path", L"the program to start at each change", nullptr, 0, 0xFFFFFFFF, true},
    {L"Params", V::Text, L"text", L"put in front of the program's arguments"},
};
constexpr OptionRow kBalloonRelayOptions[] = {
    {L"IconId", V::Number, L"n", L"the icon of a systray task that shows the balloon", nullptr, 0, 0xFFFFFFFF, true},
};

const KindRow kActionKinds[] = {
    {L"none", kNone, ACTION_NONE, 0, {}, true, L"does nothing (the task's notifications still go out)"},
    {L"exec", kNone, ACTION_EXEC, 0, kExecOptions, true,
     L"launches /File with /Params; without /Verb, the file or the document or URL in /Params is opened"},
    {L"display", kNone, ACTION_DISPLAY, 0, kDisplayOptions, true,
     L"shows a balloon on the tray icon /IconId at each event; the task ends with the balloon"},
    {L"custom", kNone, ACTION_CUSTOM, 0, kCustomActionOptions, true,
     L"a client component of class /Clsid acts (/ActionClsid when the monitor is custom too)"},
    {L"invoke", kNone, ACTION_INVOKE, 0, {}, false, L"calls a registered object (give the block)"},
    // The printer-errors preset's own actions (tools/PrinterEventRelay.h): exec actions that
    // start kelvoctl, which tells what appeared or cleared. After exec, so that a stored exec
    // block is described as exec.
    {L"notify", kNone, ACTION_EXEC, 0, kNotifyRelayOptions, true,
     L"with /Preset printer-errors only: starts /File with \"[/Params] event appeared cleared conditions\" and the "
     L"variables KelvoEvent, KelvoAppeared, KelvoCleared, KelvoConditions and KelvoAgent at each change"},
    {L"balloon", kNone, ACTION_EXEC, 0, kBalloonRelayOptions, true,
     L"with /Preset printer-errors only: shows each change as a balloon on the icon /IconId of a systray task, "
     L"and the watch goes on"},
};

constexpr OptionRow kId{L"Id", V::Number, L"n", L"the task's id", nullptr, 1, kMax, true};
constexpr OptionRow kFormat{L"FO", V::Text, L"TABLE|LIST|CSV|JSON", L"the output format"};
constexpr OptionRow kNoHeader{L"NH", V::Switch, L"", L"no column header (TABLE and CSV)"};
constexpr OptionRow kVerbose{L"V", V::Switch, L"",
                              L"verbose: the blocks decoded and the last outcome of a status monitor"};
constexpr OptionRow kForce{L"F", V::Switch, L"", L"do it without asking"};

constexpr OptionRow kCreateOptions[] = {
    {L"Monitor", V::Text, L"kind", L"what to watch: message, usb, snmpagent, soap, systray or custom"},
    {L"Preset", V::Text, L"printer-errors", L"a ready monitor instead of /Monitor"},
    {L"MonitorBlock", V::Hex, L"hex", L"the monitor block as it is, instead of /Monitor and its options"},
    {L"Action", V::Text, L"kind", L"what to do: none, exec, display or custom", nullptr, 0, kMax, true},
    {L"ActionBlock", V::Hex, L"hex", L"the action block as it is, instead of /Action and its options"},
    {L"Flags", V::List, L"list",
     L"task flags joined by commas: nosave, nostart, machine, console, notifystart, notifyend, notifyerror, none"},
    {L"Component", V::Guid, L"{GUID}", L"the GUID of the client that owns the task"},
};
constexpr OptionRow kQueryOptions[] = {
    {L"Started", V::Switch, L"", L"only started tasks"},
    {L"Stopped", V::Switch, L"", L"only stopped tasks"},
    {L"Component", V::Guid, L"{GUID}", L"only the tasks of this client"},
    {L"Type", V::Text, L"usb|snmpagent|soap|systray|spool|taskmerge", L"only the tasks of this monitor kind"},
    {L"HasFlags", V::List, L"list", L"only the tasks with all these flags"},
    kFormat,
    kNoHeader,
    kVerbose,
};
constexpr OptionRow kShowOptions[] = {kId, kFormat, kNoHeader, kVerbose};
constexpr OptionRow kIdOnly[] = {kId};
constexpr OptionRow kDeleteOptions[] = {
    {L"Id", V::List, L"n[,n...]", L"the ids of the tasks, joined by commas"},
    {L"All", V::Switch, L"", L"every task this server sees"},
    kForce,
};
constexpr OptionRow kChangeOptions[] = {
    kId,
    {L"Flags", V::List, L"list|+x,-y",
     L"the new flag list, or flags to add (+name) and remove (-name) keeping the others"},
    {L"MonitorBlock", V::Hex, L"hex", L"a new monitor block of the same kind, as it is"},
    {L"ActionBlock", V::Hex, L"hex", L"a new action block of the same kind, as it is"},
};
constexpr OptionRow kTraceOptions[] = {
    {L"Seconds", V::Number, L"n", L"how long to watch (until Ctrl+C unless given)", L"seconds", 1, 86400},
};
constexpr OptionRow kBalloonOptions[] = {
    kIconId,
    {L"Text", V::Text, L"text", L"the balloon's text (an empty one hides the icon's balloon)", nullptr, 0, kMax, true},
    {L"Title", V::Text, L"text", L"the balloon's title"},
    {L"Timeout", V::Number, L"ms", L"how long the balloon shows (10000 unless given)", L"milliseconds"},
    {L"InfoFlags", V::Text, L"none|info|warning|error|n", L"the balloon's icon"},
    {L"Data", V::Number, L"n", L"the value passed to /Clsid when the balloon is clicked"},
    {L"Component", V::Guid, L"{GUID}", L"the client the click is reported for"},
    {L"Clsid", V::Guid, L"{GUID}", L"the object called when the balloon is clicked"},
};
constexpr OptionRow kUninstallOptions[] = {kForce};

constexpr const wchar_t* kHelpAliases[] = {L"help", L"h", L"-help"};

const CommandRow kCommands[] = {
    {L"?", kHelpAliases, Command::Help, {}, L"[/Command]", L"lists the commands, or explains one", true},
    {L"Version", kNone, Command::Version, {}, L"", L"prints the server's version"},
    {L"Create", kNone, Command::Create, kCreateOptions,
     L"/Monitor kind [options] | /Preset printer-errors [options] | /MonitorBlock hex\n"
     L"                 /Action kind [options] | /ActionBlock hex  [/Flags list] [/Component {GUID}]",
     L"creates a task of a monitor and an action and prints its id"},
    {L"Query", kNone, Command::Query, kQueryOptions,
     L"[/Started | /Stopped] [/Type kind] [/HasFlags list] [/Component {GUID}] [/FO format] [/NH] [/V]",
     L"lists the tasks"},
    {L"Show", kNone, Command::Show, kShowOptions, L"/Id n [/FO format] [/NH] [/V]", L"shows one task's settings"},
    {L"Data", kNone, Command::Data, kShowOptions, L"/Id n [/FO format] [/NH] [/V]",
     L"shows the task's latest event data, decoded"},
    {L"Start", kNone, Command::Start, kIdOnly, L"/Id n", L"starts a task"},
    {L"Stop", kNone, Command::Stop, kIdOnly, L"/Id n", L"stops a task"},
    {L"Change", kNone, Command::Change, kChangeOptions,
     L"/Id n [/Flags list|+x,-y] [monitor or action options] [/MonitorBlock hex] [/ActionBlock hex]",
     L"changes a task's flags and the settings of its monitor and action; what is not named is kept"},
    {L"Delete", kNone, Command::Delete, kDeleteOptions, L"/Id n[,n...] | /All [/F]",
     L"deletes tasks; /All asks first unless /F is given"},
    {L"Balloon", kNone, Command::Balloon, kBalloonOptions, L"/IconId n /Text text [options]",
     L"shows a balloon on a tray icon"},
    {L"Trace", kNone, Command::Trace, kTraceOptions, L"[/Seconds n]",
     L"prints the debugger output of every process, with the time and the writing process, until Ctrl+C"},
    {L"Shutdown", kNone, Command::Shutdown, {}, L"", L"ends the server; stored tasks run again when it next starts"},
    {L"Uninstall", kNone, Command::Uninstall, kUninstallOptions, L"[/F]",
     L"lists and removes the stored tasks of this user and the machine, the task counter and the trap server in "
     L"the system directory; asks first unless /F is given (unregister the server afterwards with KelvoSrv.exe "
     L"/UnregServer)"},
};

std::wstring Lower(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

size_t EditDistance(const std::wstring& a, const std::wstring& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::wstring Padded(std::wstring text, size_t width)
{
    if (text.size() < width)
        text.resize(width, L' ');
    else
        text += L"  ";
    return text;
}

// Words of `text` in lines of at most 100 columns: the first after `first`, the others after
// as many blanks as `first` is wide (or `next` when given).
std::wstring Wrapped(const std::wstring& first, const std::wstring& text, size_t next = std::wstring::npos)
{
    constexpr size_t kWidth = 100;
    const std::wstring continuation(next == std::wstring::npos ? first.size() : next, L' ');
    std::wstring out = first;
    size_t column = first.size();
    bool lineEmpty = true;
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t end = text.find(L' ', pos);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring word = text.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty())
            continue;
        if (!lineEmpty && column + 1 + word.size() > kWidth)
        {
            out += L"\n" + continuation;
            column = continuation.size();
            lineEmpty = true;
        }
        if (!lineEmpty)
        {
            out += L' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + L"\n";
}

std::wstring OptionLines(std::span<const OptionRow> options, const std::wstring& indent)
{
    std::wstring out;
    for (const OptionRow& o : options)
    {
        std::wstring head = L"/" + std::wstring(o.name);
        if (o.kind != ValueKind::Switch)
            head += L" " + std::wstring(o.placeholder);
        std::wstring text = o.meaning;
        if (o.required)
            text += L" (required)";
        if (o.kind == ValueKind::Number)
            text += L"; " + NumberRule(o).substr(std::wstring(o.name).size() + 8); // "/Name takes " dropped
        out += Wrapped(indent + Padded(head, 28), text, indent.size() + 28);
    }
    return out;
}

std::wstring KindLines(const wchar_t* option, std::span<const KindRow> kinds)
{
    std::wstring out;
    for (const KindRow& k : kinds)
    {
        std::wstring head = L"/" + std::wstring(option) + L" " + k.name;
        for (const wchar_t* alias : k.aliases)
            head += std::wstring(L" (or ") + alias + L")";
        out += L"\n" + Wrapped(L"  " + head + L": ", k.help, 4);
        out += k.readable ? OptionLines(k.options, L"    ")
                          : L"    /" + std::wstring(option) + L"Block hex gives the block; kelvoctl does not build it\n";
    }
    return out;
}
} // namespace

std::wstring NumberRule(const OptionRow& option)
{
    std::wstring what = option.unit ? option.unit : L"a number";
    std::wstring range = option.max == 0xFFFFFFFF ? L"from " + std::to_wstring(option.min) + L" to 4294967295"
                                                  : L"from " + std::to_wstring(option.min) + L" to " +
                                                        std::to_wstring(option.max);
    return L"/" + std::wstring(option.name) + L" takes " + what + L" " + range;
}

std::wstring NumberError(const OptionRow& option, const std::wstring& given)
{
    return NumberRule(option) + L", not \"" + given + L"\"";
}

std::span<const CommandRow> Commands() { return kCommands; }
std::span<const KindRow> MonitorKinds() { return kMonitorKinds; }
std::span<const KindRow> ActionKinds() { return kActionKinds; }
const KindRow& PrinterErrorsPreset() { return kPreset; }

bool SameName(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

const CommandRow* FindCommand(std::wstring_view name)
{
    for (const CommandRow& c : kCommands)
    {
        if (SameName(c.name, name))
            return &c;
        for (const wchar_t* alias : c.aliases)
            if (SameName(alias, name))
                return &c;
    }
    return nullptr;
}

const KindRow* FindKind(std::span<const KindRow> kinds, std::wstring_view name)
{
    for (const KindRow& k : kinds)
    {
        if (SameName(k.name, name))
            return &k;
        for (const wchar_t* alias : k.aliases)
            if (SameName(alias, name))
                return &k;
    }
    return nullptr;
}

const OptionRow* FindOption(std::span<const OptionRow> options, std::wstring_view name)
{
    for (const OptionRow& o : options)
        if (SameName(o.name, name))
            return &o;
    return nullptr;
}

std::wstring OptionDisplayName(std::wstring_view name)
{
    auto search = [&](std::span<const OptionRow> options) -> const wchar_t* {
        const OptionRow* o = FindOption(options, name);
        return o ? o->name : nullptr;
    };
    for (const CommandRow& c : kCommands)
        if (const wchar_t* n = search(c.options))
            return n;
    for (const auto kinds : {std::span<const KindRow>(kMonitorKinds), std::span<const KindRow>(kActionKinds)})
        for (const KindRow& k : kinds)
            if (const wchar_t* n = search(k.options))
                return n;
    if (const wchar_t* n = search(kPreset.options))
        return n;
    return std::wstring(name);
}

std::wstring Closest(std::wstring_view given, std::span<const std::wstring> known)
{
    const std::wstring g = Lower(given);
    // Two edits turn a short word into almost any other: short words get one.
    const size_t allowed = g.size() <= 4 ? 1 : 2;
    std::wstring best;
    size_t bestDistance = allowed + 1;
    for (const std::wstring& k : known)
    {
        const size_t d = EditDistance(g, Lower(k));
        if (d < bestDistance)
        {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

std::wstring UsageText()
{
    std::wstring out = L"kelvoctl: create, list and control the tasks of the Kelvo server.\n\n";
    for (const CommandRow& c : kCommands)
        if (!c.hidden)
            out += Wrapped(L"  kelvoctl " + Padded(L"/" + std::wstring(c.name), 12), c.help, 23);
    out += L"\nkelvoctl /Command /? explains a command with all its options; -h, --help and help work too.\n"
           L"Monitor kinds: ";
    for (const KindRow& k : kMonitorKinds)
        out += std::wstring(k.name) + (&k == &kMonitorKinds[std::size(kMonitorKinds) - 1] ? L"" : L", ");
    out += L";\npreset: printer-errors. Action kinds: ";
    for (const KindRow& k : kActionKinds)
        out += std::wstring(k.name) + (&k == &kActionKinds[std::size(kActionKinds) - 1] ? L"" : L", ");
    out += L".\nOptions take their value as the next argument; names compare without regard to case, and - works\n"
           L"as well as /. Numbers are decimal or 0x hexadecimal.\n"
           L"Exit codes: 0 done, 1 bad command line (nothing changed), 2 the server refused or failed.\n";
    return out;
}

std::wstring CommandHelpText(const CommandRow& c)
{
    const std::wstring head = L"kelvoctl /" + std::wstring(c.name) + L" ";
    std::wstring out;
    const std::wstring synopsis = c.synopsis;
    for (size_t pos = 0, n = 0; pos <= synopsis.size(); ++n)
    {
        size_t end = synopsis.find(L'\n', pos);
        if (end == std::wstring::npos)
            end = synopsis.size();
        std::wstring part = synopsis.substr(pos, end - pos);
        const size_t lead = part.find_first_not_of(L' ');
        part.erase(0, lead == std::wstring::npos ? part.size() : lead);
        out += Wrapped(n == 0 ? head : std::wstring(head.size(), L' '), part, head.size());
        pos = end + 1;
    }
    out += L"\n" + Wrapped(L"  ", std::wstring(c.help) + L".");
    if (c.command == Command::Help)
    {
        out += L"\n" + UsageText();
        return out;
    }
    if (!c.options.empty())
        out += L"\n" + OptionLines(c.options, L"  ");
    if (c.command == Command::Create)
    {
        out += KindLines(L"Monitor", kMonitorKinds);
        out += L"\n" + Wrapped(L"  /Preset " + std::wstring(kPreset.name) + L": ", kPreset.help, 4) +
               OptionLines(kPreset.options, L"    ");
        out += KindLines(L"Action", kActionKinds);
        out += L"\n" + Wrapped(L"  ", L"/Timeout is the agent's with an snmpagent monitor and the balloon's with "
                                     L"/Action display; /Clsid is the component's with a custom monitor or action "
                                     L"and the balloon's callback with /Action display.");
    }
    if (c.command == Command::Change)
        out += L"\n  Monitor and action options are those of /Create for the task's kinds (kelvoctl /Create /?);\n"
               L"  the task's other settings stay as they are. The kinds themselves cannot change.\n";
    if (c.command == Command::Query || c.command == Command::Show || c.command == Command::Data)
        out += L"\n  TABLE sizes its columns to the content; CSV quotes every field and doubles quotes inside; JSON\n"
               L"  is an array of objects (one object for /Show and /Data). Times are local, to the second.\n";
    out += L"\nExit codes: 0 done, 1 bad command line (nothing changed), 2 the server refused or failed.\n";
    return out;
}
} // namespace KelvoCtl
