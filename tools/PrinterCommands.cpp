// Reading the printer commands' options and running them.
#include "tools/PrinterCommands.h"
#include "tools/ConsoleOutput.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "common/TextConv.h"
#include "engine/Blocks.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "snmp/SNMPManager.h"
#include "tools/MonitorOutcomeText.h"
#include "tools/ObjectNames.h"
#include "tools/OneGet.h"
#include "tools/PrinterDiscovery.h"
#include "tools/PrinterEventRelay.h"
#include "tools/PrinterReport.h"
#include "tools/TaskDescription.h"

namespace KelvoCtl
{
namespace
{
// The commands here turn a command line into one SNMP request or broadcast and print what came
// back. RunPrinterCommand picks a handler by the first argument. The handler reads the rest into
// Options, has ReadAgent fill an SnmpAgent from them, starts SocketLibrary and only then opens a
// session or runs the discovery. Results go to out, errors to err, and the return value is the
// exit code. CheckSnmpTaskAgent does the same kind of get but takes its target from a monitor
// block, and returns a warning instead of printing.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
// The request itself failed, while 1 stands for a bad command line. RunPrinterReport uses neither,
// because its 1 and 2 mean WARNING and CRITICAL.
constexpr int kExitFailed = 2;

// Works on its own copy, so the caller's text keeps the spelling that error messages show. Names
// are compared in lower case throughout, so the names in code must be written in lower case too.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// "/Name value" pairs after the command; every option takes a value.
struct Options
{
    // Keyed by the lower-case name without its leading / or -, so "/Oid" and "-OID" share the key
    // "oid".
    std::map<std::wstring, std::wstring> values;

    // Walks the pairs from args[1] on and stops at the first mistake, with its words in error. The
    // names in known must be lower case, or they never match.
    bool Read(const std::vector<std::wstring>& args, std::initializer_list<const wchar_t*> known,
              std::wstring& error)
    {
        const std::wstring command = args.empty() ? L"" : args[0];
        for (size_t i = 1; i < args.size(); ++i)
        {
            const std::wstring& a = args[i];
            // A lone "/" has no name after it and is refused here, before substr and the lookup.
            if (a.size() < 2 || (a[0] != L'/' && a[0] != L'-'))
            {
                error = L"\"" + a + L"\" is not an option (options start with /)";
                return false;
            }
            const std::wstring name = Lower(a.substr(1));
            bool ok = false;
            for (const wchar_t* k : known)
                ok = ok || name == k;
            if (!ok)
            {
                error = L"\"" + a + L"\" is not an option of " + command;
                return false;
            }
            if (values.count(name))
            {
                error = a + L" is given twice";
                return false;
            }
            if (i + 1 >= args.size())
            {
                error = a + L" needs a value";
                return false;
            }
            // The value is taken as it stands, even when it begins with a slash. For "/Get /Agent
            // /Oid x" the agent becomes "/Oid", the index moves past it, and "x" is then reported
            // as not an option.
            values[name] = args[++i];
        }
        return true;
    }
    // Null means the option was not given, while a given but empty value yields a pointer to an
    // empty string; callers tell the two apart. The pointer leads into the map and lives only as
    // long as this Options.
    const std::wstring* Text(const wchar_t* name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
    // A decimal number from low to high; fallback when not given.
    bool Number(const wchar_t* name, const wchar_t* shown, ULONG low, ULONG high, ULONG fallback, ULONG& out,
                std::wstring& error) const
    {
        // Set before any check, so out holds the fallback both when the option is absent and when
        // its value is refused. The fallback itself is not checked against low and high.
        out = fallback;
        const std::wstring* t = Text(name);
        if (!t)
            return true;
        // Digits only: no sign, blank or 0x. Ten digits reach at most 9999999999, which cannot
        // overflow the 64-bit n but can exceed a ULONG, so the range is checked before the cast:
        // "5000000000" is refused rather than wrapped.
        bool ok = !t->empty() && t->size() <= 10 && t->find_first_not_of(L"0123456789") == std::wstring::npos;
        unsigned long long n = 0;
        for (wchar_t c : *t)
            if (ok)
                n = n * 10 + static_cast<unsigned>(c - L'0');
        if (!ok || n < low || n > high)
        {
            error = std::wstring(L"/") + shown + L" needs a number from " + std::to_wstring(low) + L" to " +
                    std::to_wstring(high);
            return false;
        }
        out = static_cast<ULONG>(n);
        return true;
    }
};

// The agent options that the commands share, checked as /Create checks them.
bool ReadAgent(const Options& o, bool needAgent, SnmpAgent& agent, std::wstring& error)
{
    // Only /Discover passes false: it has no single agent to address, and takes just the community
    // from the result.
    if (needAgent)
    {
        const std::wstring* text = o.Text(L"agent");
        if (!text || text->empty())
        {
            error = L"/Agent needs the agent's address or host name";
            return false;
        }
        agent.address = Kelvo::WideToUtf8(*text);
    }
    // Without /Community the field keeps the value SnmpAgent was constructed with.
    if (const std::wstring* c = o.Text(L"community"))
    {
        if (c->empty() || c->size() > 25)
        {
            error = L"/Community needs 1 to 25 characters";
            return false;
        }
        agent.community = Kelvo::WideToUtf8(*c);
    }
    ULONG timeout = 0, retries = 0;
    // Seconds from 1 to 60, 3 when not given, and 0 to 5 retries, 1 when not given. A command that
    // does not list these options in its Read call ends up with the fallbacks.
    if (!o.Number(L"timeout", L"Timeout", 1, 60, 3, timeout, error) ||
        !o.Number(L"retries", L"Retries", 0, 5, 1, retries, error))
        return false;
    agent.timeoutSeconds = static_cast<int>(timeout);
    agent.retries = static_cast<int>(retries);
    return true;
}

// Returns the exit code as well as printing, so that a handler can leave with one return
// statement.
int Usage(FILE* err, const std::wstring& error)
{
    Write(err, L"kelvoctl: " + error + L"\n");
    return kExitUsage;
}

// Starts the socket library for the command's lifetime.
class SocketLibrary
{
  public:
    SocketLibrary() : m_rc(Kelvo::Snmp::SNMPStartup()) {}
    // Cleans up only after a startup that succeeded, so the two calls stay paired. Handlers
    // declare this object before their session, since locals are destroyed in reverse order and
    // the session must be gone before the library is.
    ~SocketLibrary()
    {
        if (m_rc == 0)
            Kelvo::Snmp::SNMPCleanup();
    }
    // A copy would run the cleanup a second time for one startup.
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    bool ok() const noexcept { return m_rc == 0; }

  private:
    int m_rc;
};
} // namespace

std::optional<int> RunPrinterCommand(const std::vector<std::wstring>& args, FILE* out, FILE* err)
{
    // Also guards the code below: args.begin() + 1 and substr(1) need a first argument with at
    // least two characters.
    if (args.empty() || args[0].size() < 2 || (args[0][0] != L'/' && args[0][0] != L'-'))
        return std::nullopt;
    const std::wstring command = Lower(args[0].substr(1));
    // A help word counts anywhere after the command, even in the place of an option's value, so
    // "/Get /Agent /?" prints the help and sends nothing.
    const bool asksHelp = std::any_of(args.begin() + 1, args.end(), [](const std::wstring& a) {
        const std::wstring word = Lower(a);
        return word == L"/?" || word == L"-?" || word == L"-h" || word == L"/h" || word == L"--help" || word == L"/help";
    });
    // /PrinterEvent is not in this list; its arguments reach RunPrinterEvent untouched, help words
    // included.
    if (asksHelp && (command == L"get" || command == L"printer" || command == L"discover"))
    {
        Write(out, PrinterCommandsHelp());
        return 0;
    }
    if (command == L"get")
        return RunGet(args, out, err);
    if (command == L"printer")
        return RunPrinterReport(args, out, err);
    if (command == L"discover")
        return RunDiscover(args, out, err);
    if (command == L"printerevent")
        return RunPrinterEvent(args, out, err);
    return std::nullopt;
}

// The whole command line, the object name included, is checked before any socket is opened, so
// exit code 1 means nothing was sent.
int RunGet(const std::vector<std::wstring>& args, FILE* out, FILE* err)
{
    Options o;
    std::wstring error;
    SnmpAgent agent;
    // The || order matters: ReadAgent looks at the options only after Read accepted them all, and
    // error holds the first failure.
    if (!o.Read(args, {L"agent", L"oid", L"community", L"timeout", L"retries"}, error) ||
        !ReadAgent(o, true, agent, error))
        return Usage(err, error);
    const std::wstring* oidText = o.Text(L"oid");
    if (!oidText)
        return Usage(err, L"/Get needs /Oid with the object's name or number, such as sysDescr.0");
    const ObjectNameResult oid = ResolveObjectName(*oidText);
    if (!oid.ok)
        return Usage(err, L"/Oid: " + oid.error);
    SocketLibrary sockets;
    SnmpSession session;
    if (!session.Open(agent, error))
    {
        Write(err, L"kelvoctl: " + error + L"\n");
        return kExitFailed;
    }
    const SnmpAnswer a = session.Get(oid.objectId);
    const std::wstring number = Kelvo::AnsiToWide(oid.objectId);
    const std::wstring name = ObjectNameOf(oid.objectId);
    // Shows "name (number)" when the object has a known name, otherwise the number alone.
    const std::wstring object = name.empty() ? number : name + L" (" + number + L")";
    if (a.kind != SnmpAnswer::Kind::Answered)
    {
        Write(err, L"kelvoctl: " + object + L": " + SnmpFailureText(a, agent) + L"\n");
        return kExitFailed;
    }
    Write(out, object + L" = " + SnmpTypeName(a.tag) + L" " + SnmpValueText(a) + L"\n");
    return kExitDone;
}

int RunPrinterReport(const std::vector<std::wstring>& args, FILE* out, FILE* err)
{
    Options o;
    std::wstring error;
    SnmpAgent agent;
    // Command line errors return kCheckUnknown here, because a caller that reads the exit code as
    // a printer state would take kExitUsage for a warning.
    if (!o.Read(args, {L"agent", L"community", L"warn", L"crit", L"timeout", L"retries"}, error) ||
        !ReadAgent(o, true, agent, error))
    {
        Write(err, L"kelvoctl: " + error + L"\n");
        return kCheckUnknown;
    }
    ULONG warn = 0, crit = 0;
    // The default of /Crit is lowered to /Warn when that is smaller. With defaults of 20 and 10,
    // "/Warn 5" alone gives crit 5 instead of failing the check below.
    if (!o.Number(L"warn", L"Warn", 0, 100, kPrinterWarnPercentDefault, warn, error) ||
        !o.Number(L"crit", L"Crit", 0, 100, std::min(kPrinterCritPercentDefault, warn), crit, error))
    {
        Write(err, L"kelvoctl: " + error + L"\n");
        return kCheckUnknown;
    }
    // Only a /Crit that was given can get here, as the default never exceeds warn: "/Crit 30"
    // alone fails against the default 20. Equal values are allowed.
    if (crit > warn)
    {
        Write(err, L"kelvoctl: /Crit (" + std::to_wstring(crit) + L"%) must not be above /Warn (" +
                       std::to_wstring(warn) + L"%)\n");
        return kCheckUnknown;
    }
    SocketLibrary sockets;
    SnmpSession session;
    PrinterSnapshot snapshot;
    // Needed for the failure path, where the report still has to say which address was asked.
    // After a successful open ReadPrinter replaces the whole snapshot.
    snapshot.address = Kelvo::AnsiToWide(agent.address);
    if (!session.Open(agent, error))
        snapshot.failure = error;
    else
        snapshot = ReadPrinter(session);
    // A session that did not open is judged too, so that case also prints a report on out and
    // takes its exit code from JudgePrinter.
    const PrinterReport report = JudgePrinter(snapshot, warn, crit);
    Write(out, report.text);
    return report.exitCode;
}

int RunDiscover(const std::vector<std::wstring>& args, FILE* out, FILE* err)
{
    Options o;
    std::wstring error;
    SnmpAgent agent;
    ULONG seconds = 0;
    // /Timeout and /Retries are not known here and are refused.
    if (!o.Read(args, {L"seconds", L"community"}, error) || !ReadAgent(o, false, agent, error) ||
        !o.Number(L"seconds", L"Seconds", 1, 600, 3, seconds, error))
        return Usage(err, error);
    SocketLibrary sockets;
    PrinterDiscovery discovery;
    // False means the broadcast could not be made. Finding no printer is a success: the summary
    // line says 0 and the exit code is 0.
    if (!discovery.Run(agent.community, seconds, error))
    {
        Write(err, L"kelvoctl: discovery failed: " + error + L"\n");
        return kExitFailed;
    }
    Write(out, discovery.Lines());
    return kExitDone;
}

// The defaults appear here as plain text (10 and 20 percent, 3 s), so a change to the constants or
// to the fallback in RunDiscover needs the same change here.
std::wstring PrinterCommandsHelp()
{
    return L"Printers (these ask the agents directly; no server is needed):\n"
           L"  kelvoctl /Get /Agent address|name /Oid name|number [/Community text] [/Timeout s] [/Retries "
           L"n]\n"
           L"           one get: prints the value's type and the value (octet strings in hex)\n"
           L"  kelvoctl /Printer /Agent address|name [/Community text] [/Warn percent] [/Crit percent]\n"
           L"           [/Timeout s] [/Retries n]\n"
           L"           status report of one printer: device and printer status, error conditions,\n"
           L"           supplies in percent of their capacity (critical at or below /Crit, 10 unless\n"
           L"           given; a warning at or below /Warn, 20), input trays, page count, alerts.\n"
           L"           Exit code 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (no answer, no printer, or a\n"
           L"           bad command line).\n"
           L"  kelvoctl /Discover [/Seconds n] [/Community text]\n"
           L"           the printers that answer a broadcast on the local networks (3 s unless given),\n"
           L"           one line each: address, name, description, status\n"
           L"/Preset printer-errors reports a condition once when it appears and once when it clears\n"
           L"(options normal,quiet,answer unless /Options is given) and, unless /Flags is given, that\n"
           L"the printer stopped or started answering (notifyerror). Its own actions tell which\n"
           L"condition appeared or cleared, without /Data:\n"
           L"  /Action notify /File program [/Params text]   starts the program with the arguments\n"
           L"           [text] event appeared cleared conditions\n"
           L"           event is appeared, cleared, changed, lost or regained; the others are condition\n"
           L"           names joined by commas, or none. The same in the variables KelvoEvent,\n"
           L"           KelvoAppeared, KelvoCleared, KelvoConditions and KelvoAgent; KelvoTaskID is the\n"
           L"           task id in hexadecimal. Changes of conditions the preset does not watch start "
           L"nothing.\n"
           L"  /Action balloon /IconId n   a balloon on icon n (of a systray task) at each change; the\n"
           L"           watch goes on. /Action display is refused: it ends its task with the first balloon.\n"
           L"/Data and /Show of an snmp or usb task say what the last poll saw (\"no answer since\n"
           L"10:42:07 (3 polls)\", \"answers 1 octet; the task expects 2\") and judge no value that never\n"
           L"came. /Create of an snmp task asks the agent once and warns on standard error when the task\n"
           L"could not judge what it answers; the task is made all the same.\n" +
           ObjectNamesHelp();
}

std::optional<std::wstring> CheckSnmpTaskAgent(const std::vector<BYTE>& monitor)
{
    // The size is tested first because the header is read straight from the buffer. A block of
    // another type, or one that params cannot read, gives no warning.
    Kelvo::SnmpAgentParams params;
    if (monitor.size() < Kelvo::kMonitorHeaderSize ||
        Kelvo::MonitorBlockHeader::Read(monitor.data()).type != MONITOR_SNMPAGENT ||
        !params.Read(monitor.data(), static_cast<ULONG>(monitor.size())))
        return std::nullopt;
    SnmpAgent agent;
    agent.address = params.agent;
    agent.community = params.community;
    // The block keeps tenths of a second; the target takes whole seconds.
    agent.timeoutSeconds = static_cast<int>(std::clamp<ULONG>((params.timeout + 9) / 10, 1, 60));
    agent.retries = static_cast<int>(std::min<ULONG>(params.retries, 5));
    SocketLibrary sockets;
    SnmpSession session;
    std::wstring error;
    const std::wstring object = L"the agent " + Kelvo::AnsiToWide(agent.address);
    if (!session.Open(agent, error))
        return error + L"; the task is made all the same";
    const SnmpAnswer a = session.Get(params.objectId);
    const std::wstring oid = Kelvo::AnsiToWide(params.objectId);
    if (a.kind != SnmpAnswer::Kind::Answered)
        return L"a get of " + oid + L": " + SnmpFailureText(a, agent);
    // 0x04 is the BER tag of OCTET STRING, the one type this check accepts.
    if (a.tag != 0x04)
        return object + L" " + OtherTypeWords(static_cast<ULONG>(a.tag)) + L" (" + oid + L" is " +
               SnmpTypeName(a.tag) + L" " + SnmpValueText(a) + L")";
    // The answer must have exactly as many octets as the task's value.
    if (a.octets.size() != params.Length())
        return object + L" " + OtherLengthWords(static_cast<ULONG>(a.octets.size()), params.Length()) + L" (" +
               oid + L" is " + SnmpValueText(a) + L"); answers of another length are never judged";
    return std::nullopt;
}
} // namespace KelvoCtl
