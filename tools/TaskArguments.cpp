// kelvoctl's command line.
#include "tools/TaskArguments.h"

#include "KelvoSrv.h"
#include "actions/ExecActionBlock.h"
#include "engine/Blocks.h"
#include "monitors/MsgMonitorBlock.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "monitors/StatusEvaluation.h"
#include "monitors/USBMonitorBlock.h"
#include "monitors/soap/SoapMonitorBlock.h"
#include "tools/PrinterConditions.h"
#include "tools/CustomArguments.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>

namespace KelvoCtl
{
namespace
{
std::wstring Lower(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

struct CommandInfo
{
    const wchar_t* name;
    Command command;
    std::set<std::wstring> options; // lower case; those that take no value are listed below
};

const std::set<std::wstring> kSwitches = {L"started", L"stopped"};

const std::vector<CommandInfo>& Commands()
{
    static const std::vector<CommandInfo> s_commands = {
        {L"?", Command::Help, {}},
        {L"help", Command::Help, {}},
        {L"version", Command::Version, {}},
        {L"create",
         Command::Create,
         {L"monitor", L"message", L"wparamlow", L"wparamhigh", L"lparamlow", L"lparamhigh", L"action", L"file",
          L"params", L"dir", L"verb", L"format", L"component", L"flags", L"monitorblock", L"actionblock",
          // the USB monitor
          L"control", L"request", L"reference", L"mask", L"poll", L"polls", L"cycle", L"class", L"deviceid",
          L"port", L"options",
          // the SOAP monitor (/Port too)
          L"wsdl", L"service", L"endpoint", L"soapaction", L"porttype", L"operation", L"soapparams",
          L"expect", L"interval", L"pollspercycle", L"cycleinterval",
          // the SNMP agent monitor (/Reference, /Mask, /Poll, /Polls, /Cycle, /Options too) and its preset
          L"agent", L"community", L"oid", L"timeout", L"retries", L"preset", L"device", L"length",
          // the tray monitor and the display action (TrayArguments.h)
          L"iconid", L"iconfile", L"iconindex", L"tooltip", L"menukey", L"role", L"trayoptions", L"text", L"title",
          L"infoflags", L"clsid", L"texts", // and /Timeout
          // client components (/Monitor custom, /Action custom; /Clsid too)
          L"data", L"actionclsid", L"actiondata"}},
        {L"data", Command::Data, {L"id"}},
        {L"trace", Command::Trace, {L"seconds"}},
        {L"query", Command::Query, {L"started", L"stopped", L"component", L"type", L"hasflags"}},
        {L"show", Command::Show, {L"id"}},
        {L"start", Command::Start, {L"id"}},
        {L"stop", Command::Stop, {L"id"}},
        {L"delete", Command::Delete, {L"id"}},
        {L"change", Command::Change, {L"id", L"flags"}},
        {L"shutdown", Command::Shutdown, {}},
        {L"balloon", Command::Balloon, {BalloonOptions().begin(), BalloonOptions().end()}},
    };
    return s_commands;
}

std::optional<ULONG> ParseNumber(std::wstring_view text, ULONG max = 0xFFFFFFFF)
{
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    std::wstring s(text);
    int base = 10;
    size_t start = 0;
    if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X'))
    {
        base = 16;
        start = 2;
    }
    unsigned long long value = 0;
    for (size_t i = start; i < s.size(); ++i)
    {
        const wchar_t c = s[i];
        int digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > max)
            return std::nullopt;
    }
    return static_cast<ULONG>(value);
}

// Empty, decimal digits only, or "0x" with hexadecimal digits only: what ParseNumber reads,
// whether or not the value fits.
bool LooksLikeNumber(std::wstring_view text)
{
    if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
        return text.substr(2).find_first_not_of(L"0123456789abcdefABCDEF") == std::wstring_view::npos;
    return text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
}

std::optional<GUID> ParseGuid(const std::wstring& text)
{
    GUID g{};
    if (text.size() != 38 || FAILED(::CLSIDFromString(text.c_str(), &g)))
        return std::nullopt;
    return g;
}

std::optional<std::vector<BYTE>> ParseHex(std::wstring_view text)
{
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * 65536)
        return std::nullopt;
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const auto pair = ParseNumber(std::wstring(L"0x") + std::wstring(text.substr(i, 2)), 0xFF);
        if (!pair)
            return std::nullopt;
        bytes.push_back(static_cast<BYTE>(*pair));
    }
    return bytes;
}

struct FlagName
{
    const wchar_t* name;
    ULONG bit;
};

// A list of names joined by ',', '|' or '+' (or "none", or 0) into the bits they stand for;
// with numbersToo, a number stands for its own bits. False with the first name that is
// neither.
bool ParseNamedBits(std::wstring_view text, std::span<const FlagName> names, bool numbersToo, ULONG& bits,
                    std::wstring& unknown)
{
    bits = 0;
    const std::wstring list = Lower(text);
    if (list == L"0" || list == L"none")
        return true;
    size_t pos = 0;
    while (pos <= list.size())
    {
        size_t end = list.find_first_of(L",|+", pos);
        if (end == std::wstring::npos)
            end = list.size();
        const std::wstring name = list.substr(pos, end - pos);
        bool known = false;
        if (numbersToo)
        {
            if (const auto n = ParseNumber(name))
            {
                bits |= *n;
                known = true;
            }
        }
        for (const FlagName& f : names)
            if (name == f.name)
            {
                bits |= f.bit;
                known = true;
            }
        if (!known)
        {
            unknown = name;
            return false;
        }
        pos = end + 1;
    }
    return true;
}
constexpr FlagName kFlagNames[] = {
    {L"nosave", TF_NOSAVE},           {L"nostart", TF_NOSTART},       {L"machine", TF_MACHINE},
    {L"console", TF_CONSOLE},         {L"notifystart", TF_NOTIFYSTART}, {L"notifyend", TF_NOTIFYEND},
    {L"notifyerror", TF_NOTIFYERROR},
};

struct TypeName
{
    const wchar_t* name;
    ULONG code;
    ULONG enumFlag;
};
constexpr TypeName kMonitorTypes[] = {
    {L"spool", MONITOR_SPOOL, EF_SPOOL},        {L"usb", MONITOR_USB, EF_USB},
    {L"snmpagent", MONITOR_SNMPAGENT, EF_SNMPAGENT}, {L"soap", MONITOR_SOAP, EF_SOAP},
    {L"systray", MONITOR_SYSTRAY, EF_SYSTRAY},  {L"taskmerge", MONITOR_TASKMERGE, EF_TASKMERGE},
    {L"message", MONITOR_MESSAGE, 0},           {L"custom", MONITOR_CUSTOM, 0},
};
constexpr TypeName kActionTypes[] = {
    {L"none", ACTION_NONE, 0},       {L"invoke", ACTION_INVOKE, 0}, {L"display", ACTION_DISPLAY, 0},
    {L"exec", ACTION_EXEC, 0},       {L"custom", ACTION_CUSTOM, 0},
};

// What the options of one command say; every accessor records the first problem.
class Options
{
  public:
    explicit Options(std::map<std::wstring, std::wstring> values) : m_values(std::move(values)) {}

    bool Has(const wchar_t* name) const { return m_values.count(name) != 0; }
    const std::wstring* Text(const wchar_t* name) const
    {
        const auto it = m_values.find(name);
        return it == m_values.end() ? nullptr : &it->second;
    }
    std::optional<ULONG> Number(const wchar_t* name, ULONG max, std::wstring& error) const
    {
        const std::wstring* text = Text(name);
        if (!text)
            return std::nullopt;
        auto n = ParseNumber(*text, max);
        if (!n)
            error = L"/" + std::wstring(name) + L" needs a number from 0 to " + std::to_wstring(max) + L", not \"" +
                    *text + L"\"";
        return n;
    }

  private:
    std::map<std::wstring, std::wstring> m_values;
};

OptionLookup Lookup(const Options& o)
{
    return [&o](const wchar_t* name) { return o.Text(name); };
}

bool FitText(const Options& o, const wchar_t* name, size_t maxUnits, std::wstring& out, std::wstring& error)
{
    if (const std::wstring* t = o.Text(name))
    {
        if (t->size() > maxUnits)
        {
            error = L"/" + std::wstring(name) + L" may hold at most " + std::to_wstring(maxUnits) + L" characters";
            return false;
        }
        out = *t;
    }
    return true;
}

bool BuildMessageMonitor(const Options& o, std::vector<BYTE>& block, std::wstring& error)
{
    const std::wstring* message = o.Text(L"message");
    if (!message)
    {
        error = L"a message monitor needs /Message with a number or a message name";
        return false;
    }
    Kelvo::MsgMonitorParams params;
    ULONG options = 0;
    if (const auto n = ParseNumber(*message))
        params.message = *n;
    else if (LooksLikeNumber(*message))
    {
        // A number that does not fit is a mistake, not the name of a message.
        error = L"/Message needs a number from 0 to 4294967295 or a message name, not \"" + *message + L"\"";
        return false;
    }
    else
    {
        if (message->size() >= Kelvo::kMsgNameUnits)
        {
            error = L"/Message names may hold at most " + std::to_wstring(Kelvo::kMsgNameUnits - 1) + L" characters";
            return false;
        }
        params.name = *message;
    }
    const struct
    {
        const wchar_t* name;
        USHORT* field;
        ULONG option;
    } filters[] = {
        {L"wparamlow", &params.wParamLow, Kelvo::kMsgFilterWParamLow},
        {L"wparamhigh", &params.wParamHigh, Kelvo::kMsgFilterWParamHigh},
        {L"lparamlow", &params.lParamLow, Kelvo::kMsgFilterLParamLow},
        {L"lparamhigh", &params.lParamHigh, Kelvo::kMsgFilterLParamHigh},
    };
    for (const auto& f : filters)
    {
        if (!o.Has(f.name))
            continue;
        const auto n = o.Number(f.name, 0xFFFF, error);
        if (!n)
            return false;
        *f.field = static_cast<USHORT>(*n);
        options |= f.option;
    }
    block.assign(Kelvo::kMsgBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = Kelvo::kMonitorVersion;
    header.type = MONITOR_MESSAGE;
    header.options = options;
    header.Write(block.data());
    params.Write(block.data());
    return true;
}

// The status monitors' option bits by name.
constexpr FlagName kUsbOptionNames[] = {
    {L"devices", Kelvo::kUsbOptionDeviceEvents},
    {L"normal", Kelvo::kStatusOptionFireOnNormal},
    {L"answer", Kelvo::kStatusOptionReportAnswer},
    {L"cycle", Kelvo::kStatusOptionCycleMode},
    {L"quiet", Kelvo::kStatusOptionQuietRepeat},
    {L"everyfailure", Kelvo::kStatusOptionReportEveryFailure},
};

bool ParseUsbOptions(const std::wstring& text, ULONG& options, std::wstring& error)
{
    // Bits without a name are given as numbers.
    std::wstring name;
    if (ParseNamedBits(text, kUsbOptionNames, true, options, name))
        return true;
    error = L"unknown monitor option \"" + name +
            L"\" (known: devices, normal, answer, cycle, quiet, everyfailure, or a number)";
    return false;
}

// The value a status monitor watches: /Reference (required; `missing` says so when it is
// absent) and /Mask (every bit unless given, as many bytes as the reference), in hex, at most
// the 256 bytes of the block's arrays.
bool ParseStatusValue(const Options& o, const wchar_t* missing, std::vector<BYTE>& reference,
                      std::vector<BYTE>& mask, std::wstring& error)
{
    const std::wstring* referenceText = o.Text(L"reference");
    if (!referenceText)
    {
        error = missing;
        return false;
    }
    const auto r = ParseHex(*referenceText);
    if (!r || r->size() > Kelvo::kStatusArraySize)
    {
        error = L"/Reference needs 1 to 256 bytes as pairs of hex digits";
        return false;
    }
    reference = *r;
    mask.assign(reference.size(), 0xFF);
    if (const std::wstring* maskText = o.Text(L"mask"))
    {
        const auto m = ParseHex(*maskText);
        if (!m || m->size() != reference.size())
        {
            error = L"/Mask needs as many bytes as /Reference, as pairs of hex digits";
            return false;
        }
        mask = *m;
    }
    return true;
}

// A polling monitor's schedule: /Poll (`defaultPoll` unless given, at least `minPoll`) and
// /Polls with /Cycle, which go together.
bool ParseStatusSchedule(const Options& o, ULONG defaultPoll, ULONG minPoll, ULONG& poll, ULONG& polls,
                         ULONG& cycle, std::wstring& error)
{
    poll = defaultPoll;
    polls = 0;
    cycle = 0;
    if (o.Has(L"poll"))
    {
        const auto n = o.Number(L"poll", 0xFFFFFFFF, error);
        if (!n)
            return false;
        if (*n < minPoll)
        {
            error = L"/Poll needs at least " + std::to_wstring(minPoll) + L" milliseconds";
            return false;
        }
        poll = *n;
    }
    if (o.Has(L"polls") != o.Has(L"cycle"))
    {
        error = L"/Polls and /Cycle go together";
        return false;
    }
    if (o.Has(L"polls"))
    {
        const auto n = o.Number(L"polls", 0xFFFFFFFF, error);
        const auto c = n ? o.Number(L"cycle", 0xFFFFFFFF, error) : std::nullopt;
        if (!n || !c)
            return false;
        polls = *n;
        cycle = *c;
    }
    return true;
}

bool BuildUsbMonitor(const Options& o, std::vector<BYTE>& block, std::wstring& error)
{
    const auto control = o.Number(L"control", 0xFFFFFFFF, error);
    if (!control)
    {
        if (error.empty())
            error = L"a usb monitor needs /Control with the device I/O control code of the status request";
        return false;
    }
    std::vector<BYTE> reference;
    std::vector<BYTE> mask;
    if (!ParseStatusValue(o, L"a usb monitor needs /Reference with the normal status value in hex", reference, mask,
                          error))
        return false;
    std::vector<BYTE> request;
    if (const std::wstring* requestText = o.Text(L"request"))
    {
        const auto r = ParseHex(*requestText);
        if (!r || r->size() > Kelvo::kStatusArraySize)
        {
            error = L"/Request needs 1 to 256 bytes as pairs of hex digits";
            return false;
        }
        request = *r;
    }
    ULONG poll = 0;
    ULONG polls = 0;
    ULONG cycle = 0;
    if (!ParseStatusSchedule(o, 1000, Kelvo::kUsbMinPollInterval, poll, polls, cycle, error))
        return false;
    ULONG options = 0;
    if (const std::wstring* text = o.Text(L"options"); text && !ParseUsbOptions(*text, options, error))
        return false;
    if ((options & Kelvo::kStatusOptionCycleMode) && polls < 2)
    {
        error = L"option cycle needs /Polls of at least 2 and /Cycle";
        return false;
    }
    GUID interfaceClass{};
    if (const std::wstring* text = o.Text(L"class"))
    {
        const auto g = ParseGuid(*text);
        if (!g)
        {
            error = L"/Class needs a device interface class GUID in braces";
            return false;
        }
        interfaceClass = *g;
    }
    std::wstring deviceId;
    std::wstring port;
    if (!FitText(o, L"deviceid", Kelvo::kUsbTextUnits - 1, deviceId, error) ||
        !FitText(o, L"port", Kelvo::kUsbTextUnits - 1, port, error))
        return false;

    const bool ex = o.Has(L"polls");
    const size_t shift = ex ? Kelvo::kUsbCycleAreaSize : 0;
    block.assign(ex ? Kelvo::kUsbBlockSizeEx : Kelvo::kUsbBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = ex ? Kelvo::kMonitorVersionEx : Kelvo::kMonitorVersion;
    header.type = MONITOR_USB;
    header.subtype = port.empty() ? 0 : Kelvo::kUsbSubtypePortFilter;
    header.options = options;
    header.Write(block.data());
    BYTE* b = block.data();
    if (ex)
    {
        Kelvo::WriteU32(b, Kelvo::kOffUsbPollsPerCycle, polls);
        Kelvo::WriteU32(b, Kelvo::kOffUsbCycleInterval, cycle);
    }
    Kelvo::WriteU32(b, shift + Kelvo::kOffUsbPollInterval, poll);
    Kelvo::WriteGuid(b, shift + Kelvo::kOffUsbInterfaceClass, interfaceClass);
    for (size_t i = 0; i < deviceId.size(); ++i)
        Kelvo::WriteU16(b, shift + Kelvo::kOffUsbDeviceId + 2 * i, deviceId[i]);
    for (size_t i = 0; i < port.size(); ++i)
        Kelvo::WriteU16(b, shift + Kelvo::kOffUsbPort + 2 * i, port[i]);
    Kelvo::WriteU32(b, shift + Kelvo::kOffUsbControlCode, *control);
    Kelvo::WriteU32(b, shift + Kelvo::kOffUsbRequestLength, static_cast<ULONG>(request.size()));
    std::copy(request.begin(), request.end(), block.begin() + shift + Kelvo::kOffUsbRequest);
    Kelvo::WriteU32(b, shift + Kelvo::kOffUsbValueLength, static_cast<ULONG>(reference.size()));
    std::copy(reference.begin(), reference.end(), block.begin() + shift + Kelvo::kOffUsbReference);
    std::copy(mask.begin(), mask.end(), block.begin() + shift + Kelvo::kOffUsbMask);
    return true;
}

const wchar_t* const kMessageOptions[] = {L"message", L"wparamlow", L"wparamhigh", L"lparamlow", L"lparamhigh"};
const wchar_t* const kUsbOptions[] = {L"control", L"request", L"reference", L"mask", L"poll", L"polls",
                                      L"cycle", L"class", L"deviceid", L"port", L"options"};
const wchar_t* const kSnmpOptions[] = {L"agent", L"community", L"oid",     L"reference", L"mask",
                                       L"poll",  L"polls",     L"cycle",   L"timeout",   L"retries",
                                       L"options"};
// What /Preset printer-errors takes: the value is the preset's own.
const wchar_t* const kPresetOptions[] = {L"agent", L"community", L"device",  L"length", L"poll",   L"polls",
                                         L"cycle", L"timeout",   L"retries", L"options"};
const wchar_t* const kSoapOptionNames[] = {L"wsdl",      L"service",    L"port",       L"endpoint",
                                           L"soapaction", L"porttype",  L"operation",  L"soapparams",
                                           L"expect",    L"interval",   L"pollspercycle", L"cycleinterval"};


// The options of /Monitor soap, with the block text each one fills.
struct SoapOption
{
    const wchar_t* name;
    Kelvo::SoapText text;
};
constexpr SoapOption kSoapOptions[] = {
    {L"wsdl", Kelvo::kSoapLocation},          {L"service", Kelvo::kSoapService},
    {L"port", Kelvo::kSoapPort},              {L"endpoint", Kelvo::kSoapEndpointOverride},
    {L"soapaction", Kelvo::kSoapAction},      {L"porttype", Kelvo::kSoapPortType},
    {L"operation", Kelvo::kSoapOperation},    {L"soapparams", Kelvo::kSoapParameters},
    {L"expect", Kelvo::kSoapExpected},
};
constexpr const wchar_t* kSoapNumberOptions[] = {L"interval", L"pollspercycle", L"cycleinterval"};

// The monitor's texts are ANSI: a text that the code page cannot hold is refused, not changed.
bool ToAnsiText(const std::wstring& text, const wchar_t* name, size_t width, std::string& out, std::wstring& error)
{
    BOOL lossy = FALSE;
    const int n = text.empty() ? 0
                               : ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                                                       static_cast<int>(text.size()), nullptr, 0, nullptr, &lossy);
    if (!text.empty() && (n <= 0 || lossy))
    {
        error = L"/" + std::wstring(name) + L" holds characters that the ANSI code page cannot hold";
        return false;
    }
    out.assign(static_cast<size_t>(n), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    if (out.size() >= width)
    {
        error = L"/" + std::wstring(name) + L" may hold at most " + std::to_wstring(width - 1) + L" characters";
        return false;
    }
    return true;
}

// The SNMP agent monitor's option bits by name: those of the USB monitor but devices.
constexpr FlagName kSnmpOptionNames[] = {
    {L"normal", Kelvo::kSnmpOptionReportReturn},
    {L"answer", Kelvo::kSnmpOptionReportAnswer},
    {L"cycle", Kelvo::kSnmpOptionCycle},
    {L"quiet", Kelvo::kSnmpOptionOncePerSet},
    {L"everyfailure", Kelvo::kSnmpOptionEveryFailure},
};

// Dotted decimal with two arcs at least, each within 32 bits: what the agent can be asked for.
bool IsObjectIdText(std::wstring_view text)
{
    size_t arcs = 0;
    size_t pos = 0;
    while (pos <= text.size())
    {
        size_t end = text.find(L'.', pos);
        if (end == std::wstring_view::npos)
            end = text.size();
        const std::wstring_view arc = text.substr(pos, end - pos);
        if (arc.empty() || arc.find_first_not_of(L"0123456789") != std::wstring_view::npos ||
            !ParseNumber(arc))
            return false;
        ++arcs;
        pos = end + 1;
    }
    return arcs >= 2;
}

// The readable options of /Monitor snmp and /Preset printer-errors, as one block. The value
// length L is that of the reference, and the whole reference and mask are taken (K = L).
bool BuildSnmpAgentMonitor(const Options& o, bool preset, std::vector<BYTE>& block, std::wstring& error)
{
    const std::wstring* agentText = o.Text(L"agent");
    if (!agentText || agentText->empty())
    {
        error = L"an snmp monitor needs /Agent with the agent's address or host name";
        return false;
    }
    std::string agent;
    std::string community = "public";
    if (!ToAnsiText(*agentText, L"agent", Kelvo::kSnmpAgentAddressCharsEx, agent, error))
        return false;
    if (const std::wstring* text = o.Text(L"community");
        text && !ToAnsiText(*text, L"community", Kelvo::kSnmpCommunityMaxChars + 1, community, error))
        return false;

    std::string objectId;
    std::vector<BYTE> reference;
    std::vector<BYTE> mask;
    if (preset)
    {
        ULONG device = 1;
        ULONG length = kPrinterErrorsDefaultLength;
        if (o.Has(L"device"))
        {
            const auto n = o.Number(L"device", 0xFFFFFFFF, error);
            if (!n)
                return false;
            device = *n;
        }
        if (o.Has(L"length"))
        {
            const auto n = o.Number(L"length", 2, error);
            if (!n)
                return false;
            if (*n == 0)
            {
                error = L"/Length needs 1 or 2 octets";
                return false;
            }
            length = *n;
        }
        objectId = std::string(kPrinterErrorStateColumn) + "." + std::to_string(device);
        reference.assign(length, 0);
        mask = PrinterErrorsMask(length);
    }
    else
    {
        const std::wstring* oidText = o.Text(L"oid");
        if (!oidText || !IsObjectIdText(*oidText))
        {
            error = L"an snmp monitor needs /Oid with the object id in dotted decimal, such as 1.3.6.1.2.1.1.3.0";
            return false;
        }
        if (!ToAnsiText(*oidText, L"oid", Kelvo::kSnmpObjectIdChars, objectId, error))
            return false;
        if (!ParseStatusValue(o, L"an snmp monitor needs /Reference with the normal value in hex", reference, mask,
                              error))
            return false;
    }

    ULONG poll = 0;
    ULONG polls = 0;
    ULONG cycle = 0;
    if (!ParseStatusSchedule(o, 5000, Kelvo::kSnmpAgentMinPollInterval, poll, polls, cycle, error))
        return false;
    ULONG timeout = 3;
    if (o.Has(L"timeout"))
    {
        // The agent's target takes whole seconds from 1 to 60 and keeps 3 for anything else.
        const auto n = o.Number(L"timeout", 60, error);
        if (!n)
            return false;
        if (*n == 0)
        {
            error = L"/Timeout needs 1 to 60 seconds";
            return false;
        }
        timeout = *n;
    }
    ULONG retries = 1;
    if (o.Has(L"retries"))
    {
        const auto n = o.Number(L"retries", 5, error); // the target keeps 0 for more than 5
        if (!n)
            return false;
        retries = *n;
    }
    ULONG options = 0;
    if (const std::wstring* text = o.Text(L"options"))
    {
        std::wstring name;
        if (!ParseNamedBits(*text, kSnmpOptionNames, true, options, name))
        {
            error = L"unknown monitor option \"" + name +
                    L"\" (known: normal, answer, cycle, quiet, everyfailure, or a number)";
            return false;
        }
    }
    if ((options & Kelvo::kSnmpOptionCycle) && polls < 2)
    {
        error = L"option cycle needs /Polls of at least 2 and /Cycle";
        return false;
    }

    // The longer layout holds the cycle fields and agent names of up to 255 characters.
    const bool ex = o.Has(L"polls") || agent.size() >= Kelvo::kSnmpAgentAddressChars;
    if (ex && !o.Has(L"polls"))
        polls = 1; // one poll a cycle: a poll every poll interval, as in the shorter layout
    const size_t shift = ex ? Kelvo::kSnmpAgentLayoutShift : 0;
    block.assign(ex ? Kelvo::kSnmpAgentBlockSizeEx : Kelvo::kSnmpAgentBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = ex ? Kelvo::kMonitorVersionEx : Kelvo::kMonitorVersion;
    header.type = MONITOR_SNMPAGENT;
    header.options = options;
    header.Write(block.data());
    BYTE* b = block.data();
    if (ex)
    {
        Kelvo::WriteU32(b, Kelvo::kOffSnmpPollsPerCycleEx, polls);
        Kelvo::WriteU32(b, Kelvo::kOffSnmpCycleIntervalEx, cycle);
        Kelvo::WriteU32(b, Kelvo::kOffSnmpPollIntervalEx, poll);
        std::copy(agent.begin(), agent.end(), block.begin() + Kelvo::kOffSnmpAgentEx);
    }
    else
    {
        Kelvo::WriteU32(b, Kelvo::kOffSnmpPollInterval, poll);
        std::copy(agent.begin(), agent.end(), block.begin() + Kelvo::kOffSnmpAgent);
    }
    std::copy(community.begin(), community.end(), block.begin() + shift + Kelvo::kOffSnmpCommunity);
    Kelvo::WriteU32(b, shift + Kelvo::kOffSnmpTimeout, timeout * 10);
    Kelvo::WriteU32(b, shift + Kelvo::kOffSnmpRetries, retries);
    std::copy(objectId.begin(), objectId.end(), block.begin() + shift + Kelvo::kOffSnmpObjectId);
    const ULONG length = static_cast<ULONG>(reference.size());
    Kelvo::WriteU32(b, shift + Kelvo::kOffSnmpValueSizes, (length << 16) | length);
    std::copy(reference.begin(), reference.end(), block.begin() + shift + Kelvo::kOffSnmpReference);
    std::copy(mask.begin(), mask.end(), block.begin() + shift + Kelvo::kOffSnmpMask);
    return true;
}

bool BuildSoapMonitor(const Options& o, std::vector<BYTE>& block, std::wstring& error)
{
    if (!o.Has(L"wsdl") || !o.Has(L"operation"))
    {
        error = L"a soap monitor needs /Wsdl with the description's URL or file and /Operation";
        return false;
    }
    Kelvo::SoapMonitorParams params;
    for (const SoapOption& option : kSoapOptions)
    {
        if (const std::wstring* text = o.Text(option.name))
        {
            if (!ToAnsiText(*text, option.name, Kelvo::kSoapTextFields[option.text].width, params.texts[option.text],
                            error))
                return false;
        }
    }
    if (o.Has(L"interval"))
    {
        const auto n = o.Number(L"interval", 0xFFFFFFFF, error);
        if (!n)
            return false;
        if (*n < Kelvo::kSoapMinPollInterval)
        {
            error = L"/Interval needs at least " + std::to_wstring(Kelvo::kSoapMinPollInterval) + L" ms";
            return false;
        }
        params.pollInterval = *n;
    }
    else
    {
        params.pollInterval = 60000;
    }
    // Cycle fields exist in the longer layout only.
    if (o.Has(L"pollspercycle") || o.Has(L"cycleinterval"))
    {
        params.version = Kelvo::kMonitorVersionEx;
        const auto polls = o.Has(L"pollspercycle") ? o.Number(L"pollspercycle", 0xFFFFFFFF, error) : 1u;
        const auto cycle = o.Has(L"cycleinterval") ? o.Number(L"cycleinterval", 0xFFFFFFFF, error) : 0u;
        if (!polls || !cycle)
            return false;
        params.pollsPerCycle = *polls;
        params.cycleInterval = *cycle;
    }
    block.assign(Kelvo::SoapBlockSizeFor(params.version), 0);
    Kelvo::MonitorBlockHeader header;
    header.version = params.version;
    header.type = MONITOR_SOAP;
    header.Write(block.data());
    return params.Write(block.data(), static_cast<ULONG>(block.size()));
}

bool BuildAction(const Options& o, const std::wstring& kind, const GUID& component, std::vector<BYTE>& block,
                 std::wstring& error)
{
    Kelvo::ActionBlockHeader header;
    header.version = Kelvo::kActionVersion;
    header.component = component;
    if (kind == L"none")
    {
        for (const wchar_t* exec : {L"file", L"params", L"dir", L"verb", L"format"})
            if (o.Has(exec))
            {
                error = L"/" + std::wstring(exec) + L" belongs to /Action exec";
                return false;
            }
        header.type = ACTION_NONE;
        block.assign(Kelvo::kActionHeaderSize, 0);
        header.Write(block.data());
        return true;
    }
    if (kind == L"custom")
    {
        const bool both = o.Has(L"actionclsid") || o.Has(L"actiondata");
        return BuildCustomActionBlock(o.Text(both ? L"actionclsid" : L"clsid"), o.Text(both ? L"actiondata" : L"data"),
                                      component, block, error);
    }
    if (kind != L"exec")
    {
        error = L"/Action must be none, exec, display or custom (other kinds: /ActionBlock with the block in hex)";
        return false;
    }
    Kelvo::ExecActionStrings strings;
    if (!FitText(o, L"verb", Kelvo::kExecOperationUnits - 1, strings.operation, error) ||
        !FitText(o, L"file", Kelvo::kExecPathUnits - 1, strings.file, error) ||
        !FitText(o, L"params", Kelvo::kExecPathUnits - 1, strings.parameters, error) ||
        !FitText(o, L"dir", Kelvo::kExecPathUnits - 1, strings.directory, error))
        return false;
    if (strings.file.empty() && strings.parameters.empty())
    {
        error = L"an exec action needs /File, or /Params with a document or URL to open";
        return false;
    }
    header.type = ACTION_EXEC;
    header.subtype = o.Has(L"verb") ? 1 : 0; // a verb means a direct shell launch
    if (const std::wstring* format = o.Text(L"format"))
    {
        const std::wstring f = Lower(*format);
        if (f == L"taskid")
            header.options = Kelvo::kExecFormatWithTaskId;
        else if (f == L"values")
            header.options = Kelvo::kExecFormatValues;
        else if (f != L"none")
        {
            error = L"/Format must be none, taskid or values";
            return false;
        }
    }
    block.assign(Kelvo::kExecBlockSize, 0);
    header.Write(block.data());
    strings.Write(block.data());
    return true;
}

// /Timeout is both the SNMP agent's time-out (seconds) and the display action's balloon time
// (ms): with a display action it is the action's, and a monitor that also takes it refuses it.
bool DisplayAction(const Options& o)
{
    const std::wstring* kind = o.Text(L"action");
    return kind && Lower(*kind) == L"display";
}

bool TimeoutIsAmbiguous(const Options& o, std::wstring& error)
{
    if (!DisplayAction(o) || !o.Has(L"timeout"))
        return false;
    error = L"/Timeout would be both the agent's and the balloon's: with /Action display, give the agent's "
            L"time-out with /MonitorBlock";
    return true;
}

bool ParseCreate(const Options& o, Request& r, std::wstring& error)
{
    if (const std::wstring* flags = o.Text(L"flags"); flags && !ParseFlagList(*flags, r.flags, error))
        return false;
    GUID component{};
    if (const std::wstring* text = o.Text(L"component"))
    {
        const auto g = ParseGuid(*text);
        if (!g)
        {
            error = L"/Component needs a GUID in braces, such as {01234567-89AB-CDEF-0123-456789ABCDEF}";
            return false;
        }
        component = *g;
    }

    // The monitor: readable options or a raw block, not both.
    if (const std::wstring* hex = o.Text(L"monitorblock"))
    {
        bool readable = o.Has(L"monitor");
        for (const wchar_t* m : kMessageOptions)
            readable = readable || o.Has(m);
        for (const wchar_t* m : kUsbOptions)
            readable = readable || o.Has(m);
        for (const wchar_t* m : kSoapOptionNames)
            readable = readable || o.Has(m);
        for (const wchar_t* m : kSnmpOptions)
            readable = readable || (o.Has(m) && !(DisplayAction(o) && std::wstring_view(m) == L"timeout"));
        for (const wchar_t* m : TrayMonitorOnlyOptions())
            readable = readable || o.Has(m);
        if (readable || o.Has(L"preset"))
        {
            error = L"/MonitorBlock replaces /Monitor and its options";
            return false;
        }
        const auto bytes = ParseHex(*hex);
        if (!bytes)
        {
            error = L"/MonitorBlock needs the block as pairs of hex digits";
            return false;
        }
        r.monitor = *bytes;
    }
    else if (const std::wstring* preset = o.Text(L"preset"))
    {
        if (Lower(*preset) != L"printer-errors")
        {
            error = L"/Preset must be printer-errors";
            return false;
        }
        if (o.Has(L"monitor"))
        {
            error = L"/Preset replaces /Monitor";
            return false;
        }
        if (TimeoutIsAmbiguous(o, error))
            return false;
        // Every monitor option but the preset's own is refused: the preset fixes the value.
        const std::span<const wchar_t* const> lists[] = {kMessageOptions, kUsbOptions, kSnmpOptions,
                                                         kSoapOptionNames};
        for (const auto& list : lists)
            for (const wchar_t* m : list)
                if (o.Has(m) && std::find_if(std::begin(kPresetOptions), std::end(kPresetOptions), [&](const wchar_t* p) {
                                    return std::wstring_view(p) == m;
                                }) == std::end(kPresetOptions))
                {
                    error = L"/" + std::wstring(m) + L" is not an option of /Preset printer-errors" +
                            (std::wstring_view(m) == L"oid" ? L" (/Device picks the printer device)" : L"");
                    return false;
                }
        if (!BuildSnmpAgentMonitor(o, true, r.monitor, error))
            return false;
    }
    else
    {
        const std::wstring* kind = o.Text(L"monitor");
        if (!kind)
        {
            error = L"/Create needs /Monitor (message, usb, snmp, soap, systray or custom), /Preset or /MonitorBlock";
            return false;
        }
        std::wstring k = Lower(*kind);
        if (k == L"snmpagent")
            k = L"snmp";
        for (const wchar_t* p : {L"device", L"length"})
            if (o.Has(p))
            {
                error = L"/" + std::wstring(p) + L" belongs to /Preset printer-errors";
                return false;
            }
        // An option of another kind of monitor that this kind does not take is refused.
        const struct
        {
            const wchar_t* kind;
            std::span<const wchar_t* const> options;
        } kinds[] = {{L"message", kMessageOptions},
                     {L"usb", kUsbOptions},
                     {L"snmp", kSnmpOptions},
                     {L"soap", kSoapOptionNames},
                     {L"systray", TrayMonitorOnlyOptions()}};
        const auto takes = [&](const wchar_t* option) {
            for (const auto& entry : kinds)
                if (k == entry.kind)
                    return std::find_if(entry.options.begin(), entry.options.end(), [&](const wchar_t* m) {
                               return std::wstring_view(m) == option;
                           }) != entry.options.end();
            return false;
        };
        for (const auto& entry : kinds)
        {
            if (k == entry.kind)
                continue;
            for (const wchar_t* m : entry.options)
                if (o.Has(m) && !takes(m) && !(DisplayAction(o) && std::wstring_view(m) == L"timeout"))
                {
                    error = L"/" + std::wstring(m) + L" belongs to /Monitor " + entry.kind;
                    return false;
                }
        }
        if (k == L"message")
        {
            if (!BuildMessageMonitor(o, r.monitor, error))
                return false;
        }
        else if (k == L"usb")
        {
            if (!BuildUsbMonitor(o, r.monitor, error))
                return false;
        }
        else if (k == L"soap")
        {
            if (!BuildSoapMonitor(o, r.monitor, error))
                return false;
        }
        else if (k == L"snmp")
        {
            if (TimeoutIsAmbiguous(o, error) || !BuildSnmpAgentMonitor(o, false, r.monitor, error))
                return false;
        }
        else if (k == L"systray")
        {
            if (!BuildTrayMonitor(Lookup(o), r.monitor, error))
                return false;
        }
        else if (k == L"custom")
        {
            if (!BuildCustomMonitorBlock(o.Text(L"clsid"), o.Text(L"data"), r.monitor, error))
                return false;
        }
        else
        {
            error = L"/Monitor must be message, usb, snmp, soap, systray or custom (other kinds: /MonitorBlock with the block in hex)";
            return false;
        }
    }

    if (const std::wstring* hex = o.Text(L"actionblock"))
    {
        for (const wchar_t* a : {L"action", L"component", L"file", L"params", L"dir", L"verb", L"format",
                                 L"actionclsid", L"actiondata"})
            if (o.Has(a))
            {
                error = L"/ActionBlock replaces /Action, /Component and their options";
                return false;
            }
        const auto bytes = ParseHex(*hex);
        if (!bytes)
        {
            error = L"/ActionBlock needs the block as pairs of hex digits";
            return false;
        }
        r.action = *bytes;
        return true;
    }
    const std::wstring* kind = o.Text(L"action");
    if (!kind)
    {
        error = L"/Create needs /Action (none, exec, display or custom) or /ActionBlock";
        return false;
    }
    // The component options need a custom monitor or action to go to; /Clsid is also the
    // display action's callback class.
    const bool customMonitor = !o.Has(L"monitorblock") && o.Text(L"monitor") && Lower(*o.Text(L"monitor")) == L"custom";
    const bool customAction = Lower(*kind) == L"custom";
    const bool display = Lower(*kind) == L"display";
    if (display && customMonitor && o.Has(L"clsid"))
    {
        error = L"/Clsid would be both the component's and the balloon's callback: with /Monitor custom and "
                L"/Action display, give the action with /ActionBlock";
        return false;
    }
    for (const wchar_t* c : kCustomOptions)
    {
        const bool actionOnly = std::wstring_view(c).substr(0, 6) == L"action";
        if (display && std::wstring_view(c) == L"clsid")
            continue;
        if (o.Has(c) && (actionOnly ? !(customAction && customMonitor) : !(customAction || customMonitor)))
        {
            error = L"/" + std::wstring(c) +
                    (actionOnly ? L" belongs to /Action custom beside /Monitor custom"
                                : L" belongs to /Monitor custom or /Action custom");
            return false;
        }
    }
    if (display)
        return BuildDisplayAction(Lookup(o), component, r.action, error);
    // A /Timeout here is the SNMP agent's (the monitor's checks refused it for other monitors),
    // and a /Clsid the component's (just checked).
    for (const wchar_t* d : DisplayActionOnlyOptions())
        if (o.Has(d) && std::wstring_view(d) != L"timeout" && !(std::wstring_view(d) == L"clsid" && (customMonitor || customAction)))
        {
            error = L"/" + std::wstring(d) + L" belongs to /Action display";
            return false;
        }
    return BuildAction(o, Lower(*kind), component, r.action, error);
}

bool ParseQuery(const Options& o, Request& r, std::wstring& error)
{
    if (o.Has(L"started") && o.Has(L"stopped"))
    {
        error = L"/Started and /Stopped exclude each other";
        return false;
    }
    if (o.Has(L"started"))
        r.enumFlags |= EF_STARTED;
    if (o.Has(L"stopped"))
        r.enumFlags |= EF_STOPPED;
    if (const std::wstring* text = o.Text(L"component"))
    {
        const auto g = ParseGuid(*text);
        if (!g)
        {
            error = L"/Component needs a GUID in braces";
            return false;
        }
        r.enumFlags |= EF_COMPONENT;
        r.hasComponent = true;
        r.component = *g;
    }
    if (const std::wstring* type = o.Text(L"type"))
    {
        const std::wstring t = Lower(*type);
        ULONG bit = 0;
        for (const TypeName& m : kMonitorTypes)
            if (t == m.name)
                bit = m.enumFlag;
        if (bit == 0)
        {
            error = L"/Type must be spool, usb, snmpagent, soap, systray or taskmerge";
            return false;
        }
        r.enumFlags |= bit;
    }
    if (const std::wstring* flags = o.Text(L"hasflags"))
    {
        ULONG mask = 0;
        if (!ParseFlagList(*flags, mask, error))
            return false;
        r.enumFlags |= mask & EF_TASKFLAGS_MASK;
    }
    return true;
}
} // namespace

bool ParseFlagList(std::wstring_view text, ULONG& flags, std::wstring& error)
{
    std::wstring name;
    if (ParseNamedBits(text, kFlagNames, false, flags, name))
        return true;
    error = L"unknown task flag \"" + name +
            L"\" (known: nosave, nostart, machine, console, notifystart, notifyend, notifyerror)";
    return false;
}

std::wstring FlagNames(ULONG flags)
{
    std::wstring out;
    ULONG rest = flags;
    for (const FlagName& f : kFlagNames)
        if (flags & f.bit)
        {
            out += (out.empty() ? L"" : L",") + std::wstring(f.name);
            rest &= ~f.bit;
        }
    wchar_t hex[16];
    if (rest)
    {
        ::wsprintfW(hex, L"0x%X", rest);
        out += (out.empty() ? L"" : L",") + std::wstring(hex);
    }
    return out.empty() ? L"none" : out;
}

std::wstring StateNames(ULONG state)
{
    std::wstring out = (state & TS_STARTED) ? L"started" : L"stopped";
    if (state & TS_CREATED)
        out += L",created";
    if (state & TS_DELETING)
        out += L",deleting";
    return out;
}

const wchar_t* MonitorTypeName(ULONG type)
{
    for (const TypeName& t : kMonitorTypes)
        if (t.code == type)
            return t.name;
    return L"unknown";
}

const wchar_t* ActionTypeName(ULONG type)
{
    for (const TypeName& t : kActionTypes)
        if (t.code == type)
            return t.name;
    return L"unknown";
}

ParseResult ParseArguments(const std::vector<std::wstring>& args)
{
    ParseResult result;
    if (args.empty())
    {
        result.error = L"no command given (kelvoctl /? lists them)";
        return result;
    }
    auto optionName = [](const std::wstring& arg) -> std::optional<std::wstring> {
        if (arg.size() < 2 || (arg[0] != L'/' && arg[0] != L'-'))
            return std::nullopt;
        return Lower(arg.substr(1));
    };
    const auto commandName = optionName(args[0]);
    const CommandInfo* command = nullptr;
    if (commandName)
        for (const CommandInfo& c : Commands())
            if (*commandName == c.name)
                command = &c;
    if (!command)
    {
        result.error = L"unknown command \"" + args[0] + L"\" (kelvoctl /? lists the commands)";
        return result;
    }

    std::map<std::wstring, std::wstring> values;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const auto name = optionName(args[i]);
        if (!name || command->options.count(*name) == 0)
        {
            result.error = L"\"" + args[i] + L"\" is not an option of /" + command->name;
            return result;
        }
        if (values.count(*name))
        {
            result.error = L"/" + *name + L" is given twice";
            return result;
        }
        if (kSwitches.count(*name))
        {
            values[*name] = L"";
            continue;
        }
        if (i + 1 >= args.size())
        {
            result.error = L"/" + *name + L" needs a value";
            return result;
        }
        values[*name] = args[++i];
    }

    Options o(std::move(values));
    Request& r = result.request;
    r.command = command->command;
    std::wstring error;
    bool ok = true;
    if (command->options.count(L"id"))
    {
        const auto id = o.Number(L"id", 0xFFFFFFFF, error);
        if (!id || *id == 0)
        {
            result.error = error.empty() ? L"/" + std::wstring(command->name) + L" needs /Id with a task id" : error;
            if (id && *id == 0)
                result.error = L"task ids start at 1";
            return result;
        }
        r.taskId = *id;
    }
    switch (r.command)
    {
    case Command::Create:
        ok = ParseCreate(o, r, error);
        break;
    case Command::Query:
        ok = ParseQuery(o, r, error);
        break;
    case Command::Trace:
        if (o.Has(L"seconds"))
        {
            const auto n = o.Number(L"seconds", 86400, error);
            ok = n && *n > 0;
            if (n && *n == 0)
                error = L"/Seconds needs 1 to 86400 seconds";
            if (ok)
                r.seconds = *n;
        }
        break;
    case Command::Balloon:
        ok = ParseBalloon(Lookup(o), r.balloon, error);
        break;
    case Command::Change:
        if (const std::wstring* flags = o.Text(L"flags"))
            ok = ParseFlagList(*flags, r.flags, error);
        else
        {
            ok = false;
            error = L"/Change needs /Flags with the new flag list";
        }
        break;
    default:
        break;
    }
    if (!ok)
    {
        result.error = error;
        return result;
    }
    result.ok = true;
    return result;
}

std::wstring UsageText()
{
    return LR"(kelvoctl: create, list and control the tasks of the Kelvo server.

  kelvoctl /Version
  kelvoctl /Create /Monitor message /Message <number|name>
                   [/WParamLow n] [/WParamHigh n] [/LParamLow n] [/LParamHigh n]
                   /Action none | /Action exec [/File path] [/Params text] [/Dir path]
                                               [/Verb verb] [/Format none|taskid|values]
                   [/Component {GUID}] [/Flags list]
  kelvoctl /Create /Monitor usb /Control code /Reference hex [/Mask hex] [/Request hex]
                   [/Poll ms] [/Polls n /Cycle ms] [/Class {GUID}] [/DeviceId text]
                   [/Port USB001] [/Options list]  /Action ... (as above)
  kelvoctl /Create /Monitor soap /Wsdl url|file /Operation name
                   [/Service name] [/Port name] [/Endpoint url] [/SoapAction text]
                   [/PortType name] [/SoapParams list] [/Expect list]
                   [/Interval ms] [/PollsPerCycle n] [/CycleInterval ms]
                   /Action ... (as above)
  kelvoctl /Create /Monitor snmp /Agent address|name /Oid dotted.id /Reference hex [/Mask hex]
                   [/Community text] [/Poll ms] [/Polls n /Cycle ms] [/Timeout s]
                   [/Retries n] [/Options list]  /Action ... (as above)
  kelvoctl /Create /Preset printer-errors /Agent address|name [/Device n] [/Length 1|2]
                   [/Community text] [/Poll ms] [/Polls n /Cycle ms] [/Timeout s]
                   [/Retries n] [/Options list]  /Action ... (as above)
  kelvoctl /Create /Monitor custom /Clsid {class id} [/Data hex]  /Action ...
  kelvoctl /Create /Monitor ... /Action custom /Clsid {class id} [/Data hex]
           (both custom: /ActionClsid and /ActionData for the action, else it takes the monitor's)
           (/MonitorBlock hex and /ActionBlock hex give any block as it is)
  kelvoctl /Create /Monitor systray /IconId n [/Role owner|starter|contributor]
                   [/IconFile path [/IconIndex n]] [/Tooltip text] [/MenuKey root\path]
                   [/TrayOptions top,bottom,codes]  /Action ... (as above)
           /Action display /IconId n /Text text [/Title text] [/Timeout ms]
                   [/InfoFlags none|info|warning|error|n] [/Clsid {GUID}] [/Texts direct|registry]
  kelvoctl /Balloon /IconId n /Text text [/Title text] [/Timeout ms] [/InfoFlags ...]
                   [/Data n] [/Component {GUID}] [/Clsid {GUID}]
  kelvoctl /Query  [/Started | /Stopped] [/Component {GUID}]
                   [/Type spool|usb|snmpagent|soap|systray|taskmerge] [/HasFlags list]
  kelvoctl /Show   /Id n
  kelvoctl /Data   /Id n     (the task's latest event data, decoded)
  kelvoctl /Trace  [/Seconds n]   (the debugger output of every process, until Ctrl+C)
  kelvoctl /Start  /Id n
  kelvoctl /Stop   /Id n
  kelvoctl /Delete /Id n
  kelvoctl /Change /Id n /Flags list
  kelvoctl /Shutdown   (ends the server; stored tasks run again when it next starts)

Flag lists join names with commas: nosave, nostart, machine, console, notifystart,
notifyend, notifyerror (or none). Numbers are decimal or 0x hexadecimal. A filter value
(/WParamLow ...) makes the monitor fire only for messages that carry it. An exec action
with /Verb launches the file with that verb; without it, the file or the document or URL
in /Params is opened. /Format taskid formats /Params with the task id and the two values,
/Format values with the two values alone.
A usb monitor sends /Control with the /Request bytes to the printer every /Poll ms (1000
by default) and fires when the answer differs from /Reference in a bit of /Mask (all bits
by default); /Polls and /Cycle poll in cycles. /DeviceId picks the printer whose IEEE 1284
ID contains the text, /Port the one on that port. /Options joins devices (report arrival
and removal), normal (fire when the value is normal again), answer (report when the
printer answers again), cycle (evaluate once a cycle), quiet (not again for the same
values), everyfailure (report every failed request).
An snmp monitor gets /Oid from the agent every /Poll ms (5000 by default) with the
/Community (public by default), waiting /Timeout s (3) with /Retries (1), and judges the
OCTET STRING answer as a usb monitor judges its value; answers of another length than
/Reference are ignored. /Options as for usb, without devices. /Preset printer-errors
watches the printer error state of /Device (1) and fires on no paper, low or no toner,
door open, jammed, offline or service requested; /Length gives the octets the printer
answers with (2 by default).
A soap monitor posts the request of /Operation every /Interval ms (60000 unless given) and
fires when the answer holds every pair of /Expect; lists are pairs name="value" joined by
commas, such as /Expect "Status=\"Ready\"". /PollsPerCycle and /CycleInterval poll in
cycles. Its texts are ANSI.
A systray monitor shows an icon with the menu that the registry key /MenuKey defines; the
owner brings the icon file and tooltip, a starter or contributor of the same /IconId adds
its items (a starter also shows the owner's icon). A display action shows a balloon on
the icon at each event and its task ends with the balloon; /Balloon shows one on its own,
calling the /Clsid object with /Data when it is clicked; an empty /Text hides the balloon.
Exit codes: 0 done, 1 bad command line (nothing changed), 2 the server refused or failed.
)";
}
} // namespace KelvoCtl
