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
#include "tools/ObjectNames.h"
#include "tools/PrinterConditions.h"
#include "tools/PrinterEventRelay.h"
#include "tools/CustomArguments.h"
#include "tools/TaskDescription.h"
#include "common/TextConv.h"
#include "actions/CustomAction.h"
#include "monitors/CustomMonitor.h"
#include "tray/DisplayAction.h"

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
// Maps each UTF-16 unit on its own, so the length stays the same. Option keys and list names are
// compared in this form with tables written in lower case.
std::wstring Lower(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

// Takes digits only: no sign, no spaces, and a leading zero does not mean octal, so 010 is 10.
// "0x1F" goes through 1 to 1 * 16 + 15 = 31. A bare "0x" is too short for the prefix test, is read
// as decimal and fails at the x. `max` itself is still accepted.
std::optional<ULONG> ParseNumber(std::wstring_view text, ULONG max = 0xFFFFFFFF)
{
    // The largest value takes 10 characters, as 4294967295 or as 0xFFFFFFFF, so 12 leaves room for
    // two leading zeros. Longer texts are refused even if their value would fit.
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
        // Checked after each digit, so the value is at most `max` before the next multiplication,
        // and 64 bits hold the product without overflow.
        if (value > max)
            return std::nullopt;
    }
    return static_cast<ULONG>(value);
}

// Empty, decimal digits only, or "0x" with hexadecimal digits only: what ParseNumber reads,
// whether or not the value fits.
bool LooksLikeNumber(std::wstring_view text)
{
    // A size of 2 is enough here: a bare "0x" counts as a number although ParseNumber refuses it,
    // so that BuildMessageMonitor reports a bad number and does not take it for a message name.
    if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
        return text.substr(2).find_first_not_of(L"0123456789abcdefABCDEF") == std::wstring_view::npos;
    return text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
}

std::optional<GUID> ParseGuid(const std::wstring& text)
{
    GUID g{};
    // A GUID in braces has 38 characters: 32 digits, 4 hyphens and 2 braces. The length is checked
    // first because CLSIDFromString also looks up ProgIDs, and a shorter one would otherwise be
    // accepted.
    if (text.size() != 38 || FAILED(::CLSIDFromString(text.c_str(), &g)))
        return std::nullopt;
    return g;
}

std::optional<std::vector<BYTE>> ParseHex(std::wstring_view text)
{
    // Numbers elsewhere may be written 0x...: a block or value may be too.
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
        text.remove_prefix(2);
    // Checked after the prefix is gone, so the limit is 65536 bytes of data. A successful result
    // holds at least one byte, which callers rely on when they check just the upper bound.
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * 65536)
        return std::nullopt;
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        // Each pair gets its own 0x in front so that ParseNumber reads it as hexadecimal: "1F"
        // gives 31. A pair with any other character, a space for instance, makes the whole text
        // fail.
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
    // The result replaces what `bits` held, so a caller that gathers bits over several calls needs
    // a fresh variable for each. After a failure it holds the bits found up to the unknown name.
    bits = 0;
    const std::wstring list = Lower(text);
    // "none" counts only as the whole list. In "none,nosave" it is looked up like any other name
    // and fails, as the tables have no such entry.
    if (list == L"0" || list == L"none")
        return true;
    size_t pos = 0;
    // The loop also runs with pos at the end of the list, so an empty text and a trailing
    // separator yield an empty name, which is reported as unknown. After the last name pos is one
    // past the end and the loop stops.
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
// FlagNames prints the flags in this order. The message in ParseFlagList lists the same names by
// hand, so a new flag has to be added there as well.
constexpr FlagName kFlagNames[] = {
    {L"nosave", TF_NOSAVE},           {L"nostart", TF_NOSTART},       {L"machine", TF_MACHINE},
    {L"console", TF_CONSOLE},         {L"notifystart", TF_NOTIFYSTART}, {L"notifyend", TF_NOTIFYEND},
    {L"notifyerror", TF_NOTIFYERROR},
};

// The display name of an option given by its lower-case name: "/WParamLow".
std::wstring Slash(std::wstring_view name) { return L"/" + OptionDisplayName(name); }

// What the options of one command say; every accessor records the first problem. Numbers are
// checked against the range of the option's row in force (the command's and the chosen kinds').
class Options
{
  public:
    // The keys have to be the lower-case option names without the slash, as ParseArguments and the
    // functions that read blocks back store them.
    explicit Options(std::map<std::wstring, std::wstring> values) : m_values(std::move(values)) {}

    // Replaces the rows set before. The spans do not own their tables, which must outlive this
    // object, and their order matters, because Number takes the first numeric row it finds.
    void SetRows(std::vector<std::span<const OptionRow>> rows) { m_rows = std::move(rows); }
    bool Has(const wchar_t* name) const { return m_values.count(name) != 0; }
    // Null means the option was not given; an option given with an empty value yields a pointer to
    // an empty string. The pointer leads into m_values and is valid as long as this object is.
    const std::wstring* Text(const wchar_t* name) const
    {
        const auto it = m_values.find(name);
        return it == m_values.end() ? nullptr : &it->second;
    }
    const std::map<std::wstring, std::wstring>& Values() const { return m_values; }
    // No value has two meanings: the option is absent and `error` is untouched, or its text is bad
    // and `error` says why. Callers therefore test Has first, or look whether `error` is still
    // empty.
    std::optional<ULONG> Number(const wchar_t* name, std::wstring& error) const
    {
        const std::wstring* text = Text(name);
        if (!text)
            return std::nullopt;
        // Stands in when no row in force describes the option as a number; the range is then the
        // default one of OptionRow.
        OptionRow rule{name, ValueKind::Number, L"", L""};
        // One name can belong to two kinds with different ranges, as /Timeout does for the agent
        // and the balloon. The first row that matches decides, so the order given to SetRows
        // decides too.
        for (const auto& row : m_rows)
            if (const OptionRow* optionRow = FindOption(row, name); optionRow && optionRow->kind == ValueKind::Number)
            {
                rule = *optionRow;
                break;
            }
        const auto n = ParseNumber(*text);
        if (n && *n >= rule.min && *n <= rule.max)
            return n;
        // `rule.name` points into this string, so the string has to live until NumberError has
        // made its message.
        const std::wstring display = OptionDisplayName(name);
        rule.name = display.c_str();
        error = NumberError(rule, *text);
        return std::nullopt;
    }

  private:
    std::map<std::wstring, std::wstring> m_values;
    std::vector<std::span<const OptionRow>> m_rows;
};

// The function holds a reference to the options, not a copy, so it must not be used after they are
// gone.
OptionLookup Lookup(const Options& o)
{
    return [&o](const wchar_t* name) { return o.Text(name); };
}

// An absent option succeeds and leaves `out` as it was. The length counts UTF-16 units, and
// callers pass the width of the block's field less one.
bool FitText(const Options& o, const wchar_t* name, size_t maxUnits, std::wstring& out, std::wstring& error)
{
    if (const std::wstring* t = o.Text(name))
    {
        if (t->size() > maxUnits)
        {
            error = Slash(name) + L" may hold at most " + std::to_wstring(maxUnits) + L" characters";
            return false;
        }
        out = *t;
    }
    return true;
}

// Reads /Message first as a number and then as a name. "0x400" is message 1024, "4294967296" looks
// like a number but does not fit and is refused, and "TaskbarCreated" is kept as a name. A message
// whose name is all digits therefore cannot be given.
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
        error = L"/Message takes a number from 0 to 4294967295 or a message name, not \"" + *message + L"\"";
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
    // Ties each option to its field in `params` and to the header bit that switches the filter on.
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
        // A filter left out sets no bit, and that is what tells "do not filter" from "must be 0":
        // /WParamLow 0 sets the bit with the value 0.
        if (!o.Has(f.name))
            continue;
        // The value is cut to 16 bits when it is stored, so the range in the option's row has to
        // end at 65535 at most for the number to arrive unchanged.
        const auto n = o.Number(f.name, error);
        if (!n)
            return false;
        *f.field = static_cast<USHORT>(*n);
        options |= f.option;
    }
    // The block gets its full size and zeros first, because the header and the parameters write
    // into it by pointer and neither extends it. Bytes that neither of them sets stay zero.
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
    // Fills `reference` and `mask` with the same number of bytes, which the builders rely on when
    // they store one length for both. They should use them only after true, since `reference` is
    // already set when a bad mask is refused.
    const std::wstring* referenceText = o.Text(L"reference");
    if (!referenceText)
    {
        error = missing;
        return false;
    }
    const auto r = ParseHex(*referenceText);
    // ParseHex refuses an empty text, so just the upper bound is left to check.
    if (!r || r->size() > Kelvo::kStatusArraySize)
    {
        error = L"/Reference takes 1 to 256 bytes as pairs of hex digits (0x in front allowed)";
        return false;
    }
    reference = *r;
    // With /Reference 0018 and no /Mask the mask is FFFF. A /Mask of 08 is refused beside it, as
    // one byte does not say which of the two it is for.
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
    // The three outputs are set even if no option is given: the caller's default interval, and 0
    // for both cycle fields. Callers that need a cycle test `polls`, so 0 also stands for "not
    // given".
    poll = defaultPoll;
    polls = 0;
    cycle = 0;
    if (o.Has(L"poll"))
    {
        const auto n = o.Number(L"poll", error);
        if (!n)
            return false;
        (void)minPoll; // the option's row holds the range
        poll = *n;
    }
    // The two are compared as booleans, so exactly one of them given is the error, while both or
    // neither pass.
    if (o.Has(L"polls") != o.Has(L"cycle"))
    {
        error = L"/Polls and /Cycle go together";
        return false;
    }
    if (o.Has(L"polls"))
    {
        const auto n = o.Number(L"polls", error);
        // /Cycle is read only if /Polls was good, so that its message cannot overwrite the first
        // one.
        const auto c = n ? o.Number(L"cycle", error) : std::nullopt;
        if (!n || !c)
            return false;
        polls = *n;
        cycle = *c;
    }
    return true;
}

// Checks all options before it creates the block, so a failure leaves the caller's block
// untouched. The order of the checks also decides which of several mistakes is reported.
bool BuildUsbMonitor(const Options& o, std::vector<BYTE>& block, std::wstring& error)
{
    const auto control = o.Number(L"control", error);
    if (!control)
    {
        // Number leaves `error` empty if /Control is absent and fills it if the value is bad, so
        // the general hint must not replace the more exact message. This needs an empty `error` on
        // entry.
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
            error = L"/Request takes 1 to 256 bytes as pairs of hex digits (0x in front allowed)";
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
    // Without /Polls the count is 0, so this also catches a cycle option given with no schedule at
    // all.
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

    // The presence of /Polls alone picks the layout, and the block's size and the header's version
    // must follow the same choice, because Write is given both.
    const bool ex = o.Has(L"polls");
    block.assign(ex ? Kelvo::kUsbBlockSizeEx : Kelvo::kUsbBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = ex ? Kelvo::kMonitorVersionEx : Kelvo::kMonitorVersion;
    header.type = MONITOR_USB;
    // The subtype follows from the text, so an empty /Port is the same as none.
    header.subtype = port.empty() ? 0 : Kelvo::kUsbSubtypePortFilter;
    header.options = options;
    header.Write(block.data());
    Kelvo::UsbMonitorParams params;
    params.pollsPerCycle = polls;
    params.cycleInterval = cycle;
    params.pollInterval = poll;
    params.interfaceClass = interfaceClass;
    params.deviceId = deviceId;
    params.port = port;
    params.controlCode = *control;
    params.request = request;
    params.valueLength = static_cast<ULONG>(reference.size());
    // ParseStatusValue has limited both vectors to the size of the arrays, so these copies cannot
    // run past them.
    std::copy(reference.begin(), reference.end(), params.reference.begin());
    std::copy(mask.begin(), mask.end(), params.mask.begin());
    // Every field was checked against its width above.
    return params.Write(block.data(), static_cast<ULONG>(block.size()), header.version);
}

// The options of /Monitor soap, with the block text each one fills.
struct SoapOption
{
    // The option's key in lower case. `text` is the index both into the monitor's texts and into
    // the table of their field widths.
    const wchar_t* name;
    Kelvo::SoapText text;
};
// BuildSoapMonitor writes by this table and MonitorOptionsOf reads back by it, so an entry added
// here works in both directions, and /Change keeps the text.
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
    // Set by Windows when a character had to be replaced. Without WC_NO_BEST_FIT_CHARS a similar
    // character could be put in unnoticed and the flag would stay clear.
    BOOL lossy = FALSE;
    // The first call only measures. An empty text skips it, because WideCharToMultiByte treats a
    // length of 0 as an error although an empty text is allowed here.
    const int n = text.empty() ? 0
                               : ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                                                       static_cast<int>(text.size()), nullptr, 0, nullptr, &lossy);
    if (!text.empty() && (n <= 0 || lossy))
    {
        error = Slash(name) + L" holds characters that the ANSI code page cannot hold";
        return false;
    }
    out.assign(static_cast<size_t>(n), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    // `width` includes one byte beyond the text, so a field of 256 takes 255. The count is of
    // converted bytes: in a double-byte code page a character can use two of them.
    if (out.size() >= width)
    {
        error = Slash(name) + L" may hold at most " + std::to_wstring(width - 1) + L" characters";
        return false;
    }
    return true;
}

// The preset's default is defined elsewhere as one constant. The build stops if it no longer
// equals these three bits, which the comment on printer watches below relies on.
static_assert(kPrinterErrorsDefaultOptions ==
              (Kelvo::kSnmpOptionReportReturn | Kelvo::kSnmpOptionOncePerSet | Kelvo::kSnmpOptionReportAnswer));

// The SNMP agent monitor's option bits by name: those of the USB monitor but devices.
constexpr FlagName kSnmpOptionNames[] = {
    {L"normal", Kelvo::kSnmpOptionReportReturn},
    {L"answer", Kelvo::kSnmpOptionReportAnswer},
    {L"cycle", Kelvo::kSnmpOptionCycle},
    {L"quiet", Kelvo::kSnmpOptionOncePerSet},
    {L"everyfailure", Kelvo::kSnmpOptionEveryFailure},
};

// The readable options of /Monitor snmp and /Preset printer-errors, as one block. The value
// length L is that of the reference, and the whole reference and mask are taken (K = L).
bool BuildSnmpAgentMonitor(const Options& o, bool preset, std::vector<BYTE>& block, std::wstring& error)
{
    // An empty address is refused like a missing one.
    const std::wstring* agentText = o.Text(L"agent");
    if (!agentText || agentText->empty())
    {
        error = L"an snmp monitor needs /Agent with the agent's address or host name";
        return false;
    }
    std::string agent;
    std::string community = "public";
    // The limit is that of the longer layout. Which layout the address needs is decided further
    // down from its length, so a long name is not an error here.
    if (!ToAnsiText(*agentText, L"agent", Kelvo::kSnmpAgentAddressCharsEx, agent, error))
        return false;
    // ToAnsiText wants the width with one extra byte, so the + 1 lets a community of exactly the
    // maximum length pass. Without the option "public" stays.
    if (const std::wstring* text = o.Text(L"community");
        text && !ToAnsiText(*text, L"community", Kelvo::kSnmpCommunityMaxChars + 1, community, error))
        return false;

    std::string objectId;
    std::vector<BYTE> reference;
    std::vector<BYTE> mask;
    // The preset derives object, reference and mask from /Device and /Length; the plain monitor
    // takes them from /Oid, /Reference and /Mask. Both leave `reference` and `mask` equally long,
    // and the rest of the function treats them alike.
    if (preset)
    {
        ULONG device = 1;
        ULONG length = kPrinterErrorsDefaultLength;
        if (o.Has(L"device"))
        {
            const auto n = o.Number(L"device", error);
            if (!n)
                return false;
            device = *n;
        }
        if (o.Has(L"length"))
        {
            const auto n = o.Number(L"length", error);
            if (!n)
                return false;
            // the option's row holds the range
            length = *n;
        }
        // The column's number with the device appended names one instance: device 1 ends in .1.
        objectId = std::string(kPrinterErrorStateColumn) + "." + std::to_string(device);
        // The normal value is all zero bits, that is, no condition reported. The mask has to be
        // made for the same length, as both are copied into the block under one size.
        reference.assign(length, 0);
        mask = PrinterErrorsMask(length);
    }
    else
    {
        const std::wstring* oidText = o.Text(L"oid");
        if (!oidText)
        {
            error = L"an snmp monitor needs /Oid with the object's name or number, such as sysUpTime.0 or 1.3.6.1.2.1.1.3.0";
            return false;
        }
        const ObjectNameResult resolved = ResolveObjectName(*oidText);
        if (!resolved.ok)
        {
            error = L"/Oid: " + resolved.error;
            return false;
        }
        // The number is widened character by character just to go through ToAnsiText, which checks
        // it against the width of the block's field.
        if (!ToAnsiText(std::wstring(resolved.objectId.begin(), resolved.objectId.end()), L"oid",
                        Kelvo::kSnmpObjectIdChars, objectId, error))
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
    // Kept in whole seconds up to the block, which holds ten times the value.
    ULONG timeout = 3;
    if (o.Has(L"timeout"))
    {
        // The agent's target takes whole seconds from 1 to 60 and keeps 3 for anything else.
        const auto n = o.Number(L"timeout", error);
        if (!n)
            return false;
        // the option's row holds the range
        timeout = *n;
    }
    ULONG retries = 1;
    if (o.Has(L"retries"))
    {
        const auto n = o.Number(L"retries", error); // the target keeps 0 for more than 5
        if (!n)
            return false;
        retries = *n;
    }
    // A printer watch reports each condition once when it appears and once when it clears,
    // and the printer's return after it was lost.
    ULONG options = preset ? kPrinterErrorsDefaultOptions : 0;
    if (const std::wstring* text = o.Text(L"options"))
    {
        std::wstring name;
        // /Options replaces the preset's default bits and does not add to them: /Options normal
        // leaves just that one, and /Options none switches them all off.
        options = 0;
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
    block.assign(ex ? Kelvo::kSnmpAgentBlockSizeEx : Kelvo::kSnmpAgentBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = ex ? Kelvo::kMonitorVersionEx : Kelvo::kMonitorVersion;
    header.type = MONITOR_SNMPAGENT;
    header.options = options;
    header.Write(block.data());
    Kelvo::SnmpAgentParams params;
    if (ex)
    {
        // These fields are set for the longer layout only, in step with the version passed to
        // Write. `cycle` is still 0 if the long agent name alone called for that layout.
        params.pollsPerCycle = polls;
        params.cycleInterval = cycle;
    }
    params.pollInterval = poll;
    params.agent = agent;
    params.community = community;
    // The default of 3 seconds is stored as 30; MonitorOptionsOf divides by 10 again.
    params.timeout = timeout * 10;
    params.retries = retries;
    params.objectId = objectId;
    const ULONG length = static_cast<ULONG>(reference.size());
    // One length goes into both halves: 2 bytes give 0x00020002. MonitorOptionsOf reads back just
    // blocks whose two sizes are equal, since the options cannot express any others.
    params.valueSizes = (length << 16) | length;
    std::copy(reference.begin(), reference.end(), params.reference.begin());
    std::copy(mask.begin(), mask.end(), params.mask.begin());
    // Every text was checked against its field above.
    return params.Write(block.data(), static_cast<ULONG>(block.size()), header.version);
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
            // The width differs from text to text and comes from the block's own field table,
            // under the same index as the text.
            if (!ToAnsiText(*text, option.name, Kelvo::kSoapTextFields[option.text].width, params.texts[option.text],
                            error))
                return false;
        }
    }
    if (o.Has(L"interval"))
    {
        const auto n = o.Number(L"interval", error);
        if (!n)
            return false;
        // the option's row holds the range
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
        // Either option is enough here, unlike /Polls and /Cycle of the other monitors: the
        // missing one becomes 1 poll or an interval of 0. An empty result therefore means a bad
        // number, with its message in `error`.
        const auto polls = o.Has(L"pollspercycle") ? o.Number(L"pollspercycle", error) : 1u;
        const auto cycle = o.Has(L"cycleinterval") ? o.Number(L"cycleinterval", error) : 0u;
        if (!polls || !cycle)
            return false;
        params.pollsPerCycle = *polls;
        params.cycleInterval = *cycle;
    }
    // The size follows from the version, so the version must be settled before this line. The
    // header and the parameters then have to agree on it.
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
    // Handles the kinds none, custom and exec; BuildActionOfKind has sent the display and relay
    // kinds elsewhere by then. The custom kind passes the component on to its own builder, the
    // others store this header.
    Kelvo::ActionBlockHeader header;
    header.version = Kelvo::kActionVersion;
    header.component = component;
    if (kind == L"none")
    {
        // These options would have no place in the block and would be dropped without a word, so
        // they are named as a mistake.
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
        // Beside a custom monitor the plain /Clsid and /Data are the monitor's, so the action has
        // names of its own. One of them is enough to switch both: with /ActionClsid alone the
        // action gets no data, and /Data is not borrowed from the monitor.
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
    // The parameters may stand alone, since they can name the document or URL to open.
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
    // Looks at the text of /Action itself, so it can be asked without the kind's row.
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

// The names of the kinds that own an option, for "belongs to": "/Monitor snmpagent or /Preset
// printer-errors".
std::wstring Owners(std::wstring_view name)
{
    // Gathers the owners from all three tables, so that a kind added to one of them shows up in
    // the message without a change here.
    std::vector<std::wstring> owners;
    for (const KindRow& k : MonitorKinds())
        if (FindOption(k.options, name))
            owners.push_back(L"/Monitor " + std::wstring(k.name));
    if (FindOption(PrinterErrorsPreset().options, name))
        owners.push_back(L"/Preset " + std::wstring(PrinterErrorsPreset().name));
    for (const KindRow& k : ActionKinds())
        if (FindOption(k.options, name))
            owners.push_back(L"/Action " + std::wstring(k.name));
    std::wstring out;
    for (size_t i = 0; i < owners.size(); ++i)
        out += (i == 0 ? L"" : i + 1 == owners.size() ? L" or " : L", ") + owners[i];
    return out;
}

// The names and aliases of the kinds, for "did you mean".
std::vector<std::wstring> KindNames(std::span<const KindRow> kinds)
{
    std::vector<std::wstring> names;
    for (const KindRow& k : kinds)
    {
        names.push_back(k.name);
        for (const wchar_t* alias : k.aliases)
            names.push_back(alias);
    }
    return names;
}

// Three names give "a, b or c", two give "a or b" and one stands alone. `last` replaces the final
// joining word; an empty list gives an empty text.
std::wstring Joined(const std::vector<std::wstring>& names, const wchar_t* last = L" or ")
{
    std::wstring out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? L"" : i + 1 == names.size() ? last : L", ") + names[i];
    return out;
}

std::wstring DidYouMean(std::wstring_view given, const std::vector<std::wstring>& known, const wchar_t* prefix = L"",
                        std::span<const KindRow> kinds = {})
{
    // Closest returns an empty text if nothing is near enough, and then nothing is suggested. A
    // suggestion starts with a space, so callers can append the result directly in both cases.
    std::wstring close = Closest(given, known);
    // FindKind is asked only if there is a suggestion. Callers that look for commands, flags or
    // options pass no kinds, so the name stays as it was found.
    if (const KindRow* k = close.empty() ? nullptr : FindKind(kinds, close))
        close = k->name; // an alias leads to the one name
    return close.empty() ? std::wstring() : L" (did you mean " + std::wstring(prefix) + close + L"?)";
}

// A kind by name (aliases too), or the error that names the misspelling.
const KindRow* KindByName(std::span<const KindRow> kinds, const wchar_t* option, const std::wstring& given,
                           std::wstring& error)
{
    // The result points into the table of kinds and is compared by address later, so it must not
    // be replaced by a copy. Null comes with a filled `error`.
    if (const KindRow* k = FindKind(kinds, given))
        return k;
    // The message offers the kinds whose options kelvoctl can read. The others are found by name
    // too and get their own message later, which asks for the block in hex.
    std::vector<std::wstring> readable;
    for (const KindRow& k : kinds)
        if (k.readable)
            readable.push_back(k.name);
    error = L"unknown " + Lower(option) + L" kind \"" + given + L"\"" + DidYouMean(given, KindNames(kinds), L"", kinds) + L"; /" +
            option + L" takes " + Joined(readable);
    return nullptr;
}

bool BuildMonitorOfKind(const KindRow& kind, const Options& o, std::vector<BYTE>& block, std::wstring& error)
{
    // Both /Create and ChangeBlocks build through this switch, so a block changed later obeys the
    // same rules as a new one.
    switch (kind.type)
    {
    case MONITOR_MESSAGE:
        return BuildMessageMonitor(o, block, error);
    case MONITOR_USB:
        return BuildUsbMonitor(o, block, error);
    case MONITOR_SOAP:
        return BuildSoapMonitor(o, block, error);
    case MONITOR_SNMPAGENT:
        // The preset and the plain SNMP monitor have the same type, so the row's address is what
        // tells them apart. A copied row would be built as a plain monitor and then miss its /Oid.
        return BuildSnmpAgentMonitor(o, &kind == &PrinterErrorsPreset(), block, error);
    case MONITOR_SYSTRAY:
        return BuildTrayMonitor(Lookup(o), block, error);
    case MONITOR_CUSTOM:
        return BuildCustomMonitorBlock(o.Text(L"clsid"), o.Text(L"data"), block, error);
    default:
        error = L"/Monitor " + std::wstring(kind.name) + L" is given as a block: /MonitorBlock hex";
        return false;
    }
}

bool BuildActionOfKind(const KindRow& kind, const Options& o, const GUID& component, std::vector<BYTE>& block,
                       std::wstring& error)
{
    // The display and relay kinds go first because they have builders of their own and do not
    // depend on the test for readable kinds. The relay builder is not given the component.
    if (kind.type == ACTION_DISPLAY)
        return BuildDisplayAction(Lookup(o), component, block, error);
    if (IsPrinterRelayAction(kind.name))
        return BuildPrinterRelayAction(kind.name, o.Text(L"file"), o.Text(L"params"), o.Text(L"iconid"), block, error);
    if (!kind.readable)
    {
        error = L"/Action " + std::wstring(kind.name) + L" is given as a block: /ActionBlock hex";
        return false;
    }
    return BuildAction(o, kind.name, component, block, error);
}

bool ParseCreate(Options& o, Request& r, std::wstring& error)
{
    // Works in stages: the kinds, then the owner of each option, then the conflicts between
    // monitor and action, and the blocks last. The builders rely on this, since Number checks
    // against the rows of the chosen kinds and foreign options are already refused.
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

    // The kinds first, so that a misspelt kind is named rather than the options it would own.
    const bool monitorBlock = o.Has(L"monitorblock");
    const bool actionBlock = o.Has(L"actionblock");
    // Each stays null if its block is given in hex. The branches below return unless either the
    // row or the block is there, which is why *monitor and *action can be used at the end.
    const KindRow* monitor = nullptr;
    const KindRow* action = nullptr;
    // Tested before the kinds are looked up, so that two ways to give the monitor are reported
    // even if the kind is misspelt as well.
    if (monitorBlock && (o.Has(L"monitor") || o.Has(L"preset")))
    {
        error = L"/MonitorBlock replaces /Monitor and its options";
        return false;
    }
    if (const std::wstring* preset = o.Text(L"preset"))
    {
        if (o.Has(L"monitor"))
        {
            error = L"/Preset replaces /Monitor";
            return false;
        }
        if (!SameName(*preset, PrinterErrorsPreset().name))
        {
            error = L"unknown preset \"" + *preset + L"\"; /Preset takes " + PrinterErrorsPreset().name;
            return false;
        }
        monitor = &PrinterErrorsPreset();
        // Lost contact is a printer's most common failure: reported unless /Flags says otherwise.
        if (!o.Has(L"flags"))
            r.flags |= TF_NOTIFYERROR;
    }
    else if (const std::wstring* kind = o.Text(L"monitor"))
    {
        if (!(monitor = KindByName(MonitorKinds(), L"Monitor", *kind, error)))
            return false;
    }
    else if (!monitorBlock)
    {
        error = L"/Create needs /Monitor (" + Joined({L"message", L"usb", L"snmpagent", L"soap", L"systray", L"custom"}) +
                L"), /Preset or /MonitorBlock";
        return false;
    }
    if (actionBlock && (o.Has(L"action") || o.Has(L"component")))
    {
        error = L"/ActionBlock replaces /Action, /Component and their options";
        return false;
    }
    if (const std::wstring* kind = o.Text(L"action"))
    {
        if (!(action = KindByName(ActionKinds(), L"Action", *kind, error)))
            return false;
    }
    else if (!actionBlock)
    {
        error = L"/Create needs /Action (none, exec, display or custom) or /ActionBlock";
        return false;
    }
    // With /MonitorBlock `monitor` is null, so a relay action is refused there too, even if the
    // block is one the preset would have made.
    if (action && IsPrinterRelayAction(action->name) && monitor != &PrinterErrorsPreset())
    {
        error = L"/Action " + std::wstring(action->name) + L" belongs to /Preset printer-errors";
        return false;
    }
    // The monitor's rows come first, so its range applies if both kinds have a number of the same
    // name. SetRows then replaces the command's own rows that ParseArguments had put in force.
    std::vector<std::span<const OptionRow>> rows;
    if (monitor)
        rows.push_back(monitor->options);
    if (action)
        rows.push_back(action->options);
    o.SetRows(rows);

    // Every option belongs to the command or to one of the chosen kinds.
    const CommandRow* create = FindCommand(L"create");
    // ParseArguments accepted the options of all kinds, because it did not know yet which were
    // chosen. /Wsdl beside /Monitor usb therefore gets this far and is refused here.
    for (const auto& [name, value] : o.Values())
    {
        if (FindOption(create->options, name) || (monitor && FindOption(monitor->options, name)) ||
            (action && FindOption(action->options, name)))
            continue;
        // Finds out which side could own the option, so that the message fits: /Oid beside
        // /MonitorBlock is told that the block replaces it, while beside /Monitor usb it is told
        // where it belongs. The first branch that fits decides.
        bool monitorOption = FindOption(PrinterErrorsPreset().options, name) != nullptr;
        for (const KindRow& k : MonitorKinds())
            monitorOption = monitorOption || FindOption(k.options, name);
        bool actionOption = false;
        for (const KindRow& k : ActionKinds())
            actionOption = actionOption || FindOption(k.options, name);
        if (monitorBlock && monitorOption)
            error = L"/MonitorBlock replaces /Monitor and its options";
        else if (actionBlock && !monitorOption)
            error = L"/ActionBlock replaces /Action, /Component and their options";
        else if (monitor == &PrinterErrorsPreset() && monitorOption && !actionOption)
            error = Slash(name) + L" is not an option of /Preset printer-errors" +
                    (name == L"oid" ? L" (/Device picks the printer device)" : L"");
        else
            error = Slash(name) + L" belongs to " + Owners(name);
        return false;
    }
    // Asked for the agent's type only, since /Timeout has a second meaning just there. It comes
    // after the check of owners, so an option of neither kind is reported first.
    if (monitor && monitor->type == MONITOR_SNMPAGENT && TimeoutIsAmbiguous(o, error))
        return false;
    if (monitor == &PrinterErrorsPreset() && DisplayAction(o))
    {
        // The display action ends its task with the first balloon: the watch would stop at the
        // first condition.
        error = L"/Action display ends the task with its first balloon, so the printer watch would stop at the "
                L"first condition; for a balloon at each new condition that keeps the watch, give /Action balloon "
                L"/IconId n (kelvoctl then calls /Balloon on the icon of a systray task)";
        return false;
    }

    // The component options need a custom monitor or action to go to; /Clsid is also the
    // display action's callback class.
    const bool customMonitor = monitor && monitor->type == MONITOR_CUSTOM;
    const bool customAction = action && action->type == ACTION_CUSTOM;
    const bool display = action && action->type == ACTION_DISPLAY;
    if (display && customMonitor && o.Has(L"clsid"))
    {
        error = L"/Clsid would be both the component's and the balloon's callback: with /Monitor custom and "
                L"/Action display, give the action with /ActionBlock";
        return false;
    }
    for (const wchar_t* c : kCustomOptions)
    {
        // Tells the action's own names, such as actionclsid, from the plain ones by their first
        // six letters, so a new option in this table has to follow that pattern.
        const bool actionOnly = std::wstring_view(c).substr(0, 6) == L"action";
        if (display && std::wstring_view(c) == L"clsid")
            continue;
        // The plain options need one custom side. The action's own names need both, because with a
        // single custom side the plain ones already say whose they are.
        if (o.Has(c) && (actionOnly ? !(customAction && customMonitor) : !(customAction || customMonitor)))
        {
            error = Slash(c) + (actionOnly ? L" belongs to /Action custom beside /Monitor custom"
                                           : L" belongs to /Monitor custom or /Action custom");
            return false;
        }
    }

    if (monitorBlock)
    {
        // The option is known to be present, so its pointer is not null. Just the hex form is
        // checked here: the bytes go into the request as given, without a look at their header.
        const auto bytes = ParseHex(*o.Text(L"monitorblock"));
        if (!bytes)
        {
            error = L"/MonitorBlock needs the block as pairs of hex digits";
            return false;
        }
        r.monitor = *bytes;
    }
    else if (!BuildMonitorOfKind(*monitor, o, r.monitor, error))
        return false;
    if (actionBlock)
    {
        const auto bytes = ParseHex(*o.Text(L"actionblock"));
        if (!bytes)
        {
            error = L"/ActionBlock needs the block as pairs of hex digits";
            return false;
        }
        r.action = *bytes;
        return true;
    }
    return BuildActionOfKind(*action, o, component, r.action, error);
}

bool ParseQuery(const Options& o, Request& r, std::wstring& error)
{
    // Each filter adds its bits to `enumFlags`, and these two contradict each other.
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
            error = L"/Component needs a GUID in braces, such as {01234567-89AB-CDEF-0123-456789ABCDEF}";
            return false;
        }
        r.enumFlags |= EF_COMPONENT;
        // The flag tells the GUID filter apart from none, so the GUID itself needs no special
        // value for "not given".
        r.hasComponent = true;
        r.component = *g;
    }
    if (const std::wstring* type = o.Text(L"type"))
    {
        // A kind can be asked for if its row has a filter bit. The list is made from the rows, so
        // the message follows the table.
        std::vector<std::wstring> filtered;
        for (const KindRow& k : MonitorKinds())
            if (k.enumFlag)
                filtered.push_back(k.name);
        const KindRow* kind = FindKind(MonitorKinds(), *type);
        if (!kind || !kind->enumFlag)
        {
            // Two mistakes end here: a kind that exists but has no filter bit, and a name that is
            // not a kind at all. A suggestion makes sense for the second only.
            error = (kind ? L"the server lists no " + std::wstring(kind->name) + L" monitors by type"
                          : L"unknown monitor kind \"" + *type + L"\"" + DidYouMean(*type, KindNames(MonitorKinds()), L"", MonitorKinds())) +
                    L"; /Type takes " + Joined(filtered);
            return false;
        }
        r.enumFlags |= kind->enumFlag;
    }
    if (const std::wstring* flags = o.Text(L"hasflags"))
    {
        ULONG mask = 0;
        if (!ParseFlagList(*flags, mask, error))
            return false;
        // The flags go into the filter without a shift, so the mask is needed to keep a task flag
        // from switching on one of the other filters.
        r.enumFlags |= mask & EF_TASKFLAGS_MASK;
    }
    return true;
}

bool ParseFormat(const Options& o, Request& r, std::wstring& error)
{
    // Without /FO the format stays Default, and what that means depends on the command.
    if (const std::wstring* text = o.Text(L"fo"))
    {
        const struct
        {
            const wchar_t* name;
            OutputFormat format;
        } formats[] = {{L"table", OutputFormat::Table},
                       {L"list", OutputFormat::List},
                       {L"csv", OutputFormat::Csv},
                       {L"json", OutputFormat::Json}};
        bool known = false;
        for (const auto& f : formats)
            if (SameName(*text, f.name))
            {
                r.format = f.format;
                known = true;
            }
        if (!known)
        {
            error = L"/FO takes TABLE, LIST, CSV or JSON, not \"" + *text + L"\"";
            return false;
        }
    }
    r.noHeader = o.Has(L"nh");
    r.verbose = o.Has(L"v");
    // Default counts as a table for /Query alone: /Query /NH is accepted, while /Show /NH needs
    // /FO TABLE or CSV beside it. `r.command` must therefore be set before this function is
    // called.
    const bool table = r.format == OutputFormat::Table ||
                       (r.format == OutputFormat::Default && r.command == Command::Query);
    if (r.noHeader && !table && r.format != OutputFormat::Csv)
    {
        error = L"/NH goes with /FO TABLE or CSV";
        return false;
    }
    return true;
}

// The task flags of a /Change: a list that replaces them, or +name and -name to add and remove.
bool ParseChangeFlags(const std::wstring& text, Request& r, std::wstring& error)
{
    r.changeFlags = true;
    // The first character decides for the whole text: "nosave,console" replaces the flags,
    // "+nosave,-console" changes them. An empty text counts as a list and is refused there as an
    // unknown flag.
    const bool relative = !text.empty() && (text[0] == L'+' || text[0] == L'-');
    if (!relative)
        return ParseFlagList(text, r.flags, error);
    r.flagsRelative = true;
    size_t pos = 0;
    while (pos <= text.size())
    {
        size_t end = text.find(L',', pos);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring item = text.substr(pos, end - pos);
        // Refuses a lone sign, an item without one, and the empty item that a trailing comma
        // leaves.
        if (item.size() < 2 || (item[0] != L'+' && item[0] != L'-'))
        {
            error = L"/Flags takes a flag list, or flags each with + or - in front, such as +nostart,-notifyerror; "
                    L"not \"" + item + L"\"";
            return false;
        }
        // A fresh variable for each item, because ParseFlagList overwrites its target; writing
        // straight to flagsAdd would lose the items before. As it also splits at | and +,
        // "+nosave|console" adds both.
        ULONG bits = 0;
        if (!ParseFlagList(item.substr(1), bits, error))
            return false;
        (item[0] == L'+' ? r.flagsAdd : r.flagsRemove) |= bits;
        pos = end + 1;
    }
    // ChangedFlags removes after it adds, so without this check the removal would win unnoticed.
    if (r.flagsAdd & r.flagsRemove)
    {
        error = L"/Flags adds and removes the same flag";
        return false;
    }
    return true;
}

bool ParseIdList(const std::wstring& text, Request& r, std::wstring& error)
{
    // Serves the wording of the message alone; its minimum of 1 matches the test for zero below.
    static constexpr OptionRow kIdRule{L"Id", ValueKind::Number, L"", L"", nullptr, 1};
    size_t pos = 0;
    while (pos <= text.size())
    {
        size_t end = text.find(L',', pos);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring item = text.substr(pos, end - pos);
        const auto id = ParseNumber(item);
        if (!id || *id == 0)
        {
            error = NumberError(kIdRule, item);
            return false;
        }
        // Keeps the order given and drops repeats: "5,3,5" becomes 5, 3, so no task is listed
        // twice.
        if (std::find(r.taskIds.begin(), r.taskIds.end(), *id) == r.taskIds.end())
            r.taskIds.push_back(*id);
        pos = end + 1;
    }
    // The list cannot be empty here: the loop runs at least once, and each pass either returns or
    // leaves its id in the list.
    r.taskId = r.taskIds.front();
    return true;
}

// The options a block of this kind was made with, as /Create would take them; false when
// kelvoctl cannot read them back for this kind.
bool MonitorOptionsOf(const std::vector<BYTE>& block, std::map<std::wstring, std::wstring>& options)
{
    // The counterpart of the monitor builders. ChangeBlocks lays new values over this map and
    // builds the block again, so each text must have a form the builders accept, and a setting not
    // written here would fall back to its default.
    if (block.size() < Kelvo::kMonitorHeaderSize)
        return false;
    const auto header = Kelvo::MonitorBlockHeader::Read(block.data());
    wchar_t hex[16];
    // Gives 0x and hex digits, at most 10 characters, which ParseNumber reads back.
    auto number = [&](ULONG value) {
        ::wsprintfW(hex, L"0x%X", value);
        return std::wstring(hex);
    };
    // Two digits a byte without a prefix, so 0x1F becomes "1F", as ParseHex takes it.
    auto bytes = [](const std::vector<BYTE>& b) {
        static const wchar_t kDigits[] = L"0123456789ABCDEF";
        std::wstring out;
        for (BYTE x : b)
            out += {kDigits[x >> 4], kDigits[x & 15]};
        return out;
    };
    switch (header.type)
    {
    case MONITOR_MESSAGE: {
        Kelvo::MsgMonitorParams p;
        if (block.size() < Kelvo::kMsgBlockSize || !p.Read(block.data()))
            return false;
        // A block names its message or numbers it. A non-empty name comes first, as the number is
        // not set when a name was given.
        options[L"message"] = p.name.empty() ? number(p.message) : p.name;
        const struct
        {
            const wchar_t* name;
            USHORT value;
            ULONG bit;
        } filters[] = {{L"wparamlow", p.wParamLow, Kelvo::kMsgFilterWParamLow},
                       {L"wparamhigh", p.wParamHigh, Kelvo::kMsgFilterWParamHigh},
                       {L"lparamlow", p.lParamLow, Kelvo::kMsgFilterLParamLow},
                       {L"lparamhigh", p.lParamHigh, Kelvo::kMsgFilterLParamHigh}};
        // A filter that is off must be left out, not written as 0, because its mere presence would
        // switch it on when the block is built again.
        for (const auto& f : filters)
            if (header.options & f.bit)
                options[f.name] = number(f.value);
        return true;
    }
    case MONITOR_SNMPAGENT: {
        Kelvo::SnmpAgentParams p;
        // Two different sizes cannot be expressed, since BuildSnmpAgentMonitor writes the same one
        // twice. Rebuilding such a block would alter what it compares, so it is refused, and so is
        // one with no value at all.
        if (!p.Read(block.data(), static_cast<ULONG>(block.size())) || p.Length() != p.Count() || p.Length() == 0 ||
            p.Length() > Kelvo::kSnmpValueBytes)
            return false;
        options[L"agent"] = Kelvo::AnsiToWide(p.agent);
        options[L"community"] = Kelvo::AnsiToWide(p.community);
        options[L"oid"] = Kelvo::AnsiToWide(p.objectId);
        options[L"reference"] = bytes({p.reference.begin(), p.reference.begin() + p.Length()});
        options[L"mask"] = bytes({p.mask.begin(), p.mask.begin() + p.Length()});
        options[L"poll"] = std::to_wstring(p.pollInterval);
        // Written for the longer layout only: the presence of /Polls makes the builder choose that
        // layout, so a short block would otherwise grow.
        if (header.version == Kelvo::kMonitorVersionEx)
        {
            options[L"polls"] = std::to_wstring(p.pollsPerCycle);
            options[L"cycle"] = std::to_wstring(p.cycleInterval);
        }
        // The block holds tenths, so 30 reads back as 3 and 35 does too. The result is kept
        // between 1 and 60.
        options[L"timeout"] = std::to_wstring(std::clamp<ULONG>(p.timeout / 10, 1, 60));
        options[L"retries"] = std::to_wstring(std::min<ULONG>(p.retries, 5));
        // Written as a number rather than by names, so that bits without a name survive; the
        // monitor's /Options accepts numbers.
        options[L"options"] = number(header.options);
        return true;
    }
    case MONITOR_USB: {
        Kelvo::UsbMonitorParams p;
        // A length of 0 has no counterpart, as /Reference needs at least one byte.
        if (!p.Read(block.data(), static_cast<ULONG>(block.size())) || p.valueLength == 0)
            return false;
        options[L"control"] = number(p.controlCode);
        if (!p.request.empty())
            options[L"request"] = bytes(p.request);
        options[L"reference"] = bytes({p.reference.begin(), p.reference.begin() + p.valueLength});
        options[L"mask"] = bytes({p.mask.begin(), p.mask.begin() + p.valueLength});
        options[L"poll"] = std::to_wstring(p.pollInterval);
        if (header.version == Kelvo::kMonitorVersionEx)
        {
            options[L"polls"] = std::to_wstring(p.pollsPerCycle);
            options[L"cycle"] = std::to_wstring(p.cycleInterval);
        }
        // A GUID of zeros is what the builder stores without /Class, so it is read back as not
        // given.
        if (!IsEqualGUID(p.interfaceClass, GUID_NULL))
            options[L"class"] = GuidText(p.interfaceClass);
        if (!p.deviceId.empty())
            options[L"deviceid"] = p.deviceId;
        if (!p.port.empty())
            options[L"port"] = p.port;
        options[L"options"] = number(header.options);
        return true;
    }
    case MONITOR_CUSTOM: {
        if (block.size() < Kelvo::kCustomMonitorMinBlockSize)
            return false;
        options[L"clsid"] = GuidText(Kelvo::ReadGuid(block.data(), Kelvo::kOffCustomMonitorClassId));
        // Whatever follows the fixed part is the component's data. Without any the option is left
        // out, since an empty hex text would be refused.
        if (block.size() > Kelvo::kCustomMonitorMinBlockSize)
            options[L"data"] = bytes({block.begin() + Kelvo::kCustomMonitorMinBlockSize, block.end()});
        return true;
    }
    case MONITOR_SOAP: {
        Kelvo::SoapMonitorParams p;
        if (!p.Read(block.data(), static_cast<ULONG>(block.size())))
            return false;
        for (const SoapOption& option : kSoapOptions)
            if (!p.texts[option.text].empty())
                options[option.name] = Kelvo::AnsiToWide(p.texts[option.text]);
        options[L"interval"] = std::to_wstring(p.pollInterval);
        if (p.version == Kelvo::kMonitorVersionEx)
        {
            options[L"pollspercycle"] = std::to_wstring(p.pollsPerCycle);
            options[L"cycleinterval"] = std::to_wstring(p.cycleInterval);
        }
        return true;
    }
    // The other kinds, the systray monitor among them, cannot be changed option by option;
    // ChangeBlocks then asks for the whole block.
    default:
        return false;
    }
}

// Does for actions what MonitorOptionsOf does for monitors. The header's component is not among
// the options, so ChangeBlocks has to carry it over itself.
bool ActionOptionsOf(const std::vector<BYTE>& block, std::map<std::wstring, std::wstring>& options)
{
    if (block.size() < Kelvo::kActionHeaderSize)
        return false;
    const auto header = Kelvo::ActionBlockHeader::Read(block.data());
    switch (header.type)
    {
    case ACTION_NONE:
        return true;
    case ACTION_EXEC: {
        Kelvo::ExecActionStrings s;
        if (block.size() < Kelvo::kExecBlockSize || !s.Read(block.data()))
            return false;
        const std::pair<const wchar_t*, const std::wstring*> texts[] = {
            {L"file", &s.file}, {L"params", &s.parameters}, {L"dir", &s.directory}, {L"verb", &s.operation}};
        // Empty texts are left out. For the verb this matters: its mere presence makes BuildAction
        // set the subtype for a direct launch.
        for (const auto& [name, text] : texts)
            if (!text->empty())
                options[name] = *text;
        // With neither bit set the option is left out, which BuildAction treats like "none". If
        // both are set, the task id wins.
        if (header.options & Kelvo::kExecFormatWithTaskId)
            options[L"format"] = L"taskid";
        else if (header.options & Kelvo::kExecFormatValues)
            options[L"format"] = L"values";
        return true;
    }
    case ACTION_DISPLAY: {
        Kelvo::DisplayParams p;
        if (block.size() < Kelvo::kDisplayBlockSize || !p.Read(block.data()))
            return false;
        wchar_t hex[16];
        options[L"iconid"] = std::to_wstring(p.iconId);
        options[L"text"] = p.text;
        if (!p.title.empty())
            options[L"title"] = p.title;
        options[L"timeout"] = std::to_wstring(p.timeoutMs);
        ::wsprintfW(hex, L"0x%X", p.infoFlags);
        options[L"infoflags"] = hex;
        const GUID clsid = Kelvo::ReadGuid(block.data(), Kelvo::kOffDisplayClassId);
        // A GUID of zeros means that no callback class was given, so it does not come back as an
        // option.
        if (!IsEqualGUID(clsid, GUID_NULL))
            options[L"clsid"] = GuidText(clsid);
        options[L"texts"] = (header.options & Kelvo::kDisplayOptionRegistry) ? L"registry" : L"direct";
        return true;
    }
    case ACTION_CUSTOM: {
        if (block.size() < Kelvo::kCustomActionMinBlockSize)
            return false;
        options[L"clsid"] = GuidText(Kelvo::ReadGuid(block.data(), Kelvo::kOffCustomActionClassId));
        if (block.size() > Kelvo::kCustomActionMinBlockSize)
        {
            static const wchar_t kDigits[] = L"0123456789ABCDEF";
            std::wstring data;
            for (size_t i = Kelvo::kCustomActionMinBlockSize; i < block.size(); ++i)
                data += {kDigits[block[i] >> 4], kDigits[block[i] & 15]};
            options[L"data"] = data;
        }
        return true;
    }
    default:
        return false;
    }
}

// Takes the first row with the type. A block stores no trace of the preset, so a task made with it
// is found as the SNMP kind of the table and is changed through the plain /Oid, /Reference and
// /Mask.
const KindRow* KindOfType(std::span<const KindRow> kinds, ULONG type)
{
    for (const KindRow& k : kinds)
        if (k.type == type)
            return &k;
    return nullptr;
}
} // namespace

// Gives other files the same rules as the block options: an optional 0x, whole pairs of digits and
// at most 65536 bytes.
std::optional<std::vector<BYTE>> ParseHexBytes(std::wstring_view text) { return ParseHex(text); }

// On entry the blocks hold the task's present monitor and action, on return the new ones, and the
// two flags tell which was replaced. Use them only after true: if a later step fails, an earlier
// one may already have changed a block.
bool ChangeBlocks(const Request& r, std::vector<BYTE>& monitor, bool& monitorChanged, std::vector<BYTE>& action,
                  bool& actionChanged, std::wstring& error)
{
    monitorChanged = actionChanged = false;
    // A block shorter than its header, or one of an unknown type, has no kind. Named settings then
    // find no owner on that side, but a whole new block can still be given.
    const KindRow* monitorKind =
        monitor.size() >= Kelvo::kMonitorHeaderSize
            ? KindOfType(MonitorKinds(), Kelvo::MonitorBlockHeader::Read(monitor.data()).type)
            : nullptr;
    const KindRow* actionKind = action.size() >= Kelvo::kActionHeaderSize
                                     ? KindOfType(ActionKinds(), Kelvo::ActionBlockHeader::Read(action.data()).type)
                                     : nullptr;
    std::map<std::wstring, std::wstring> forMonitor;
    std::map<std::wstring, std::wstring> forAction;
    for (const auto& [name, value] : r.changes)
    {
        if (name == L"monitorblock" || name == L"actionblock")
            continue;
        const bool m = monitorKind && FindOption(monitorKind->options, name);
        const bool a = actionKind && FindOption(actionKind->options, name);
        // With a custom monitor and a custom action, /Clsid fits both, and a guess could change
        // the wrong one.
        if (m && a)
        {
            error = Slash(name) + L" would be both the monitor's and the action's: give the block with " +
                    L"/MonitorBlock or /ActionBlock";
            return false;
        }
        if (!m && !a)
        {
            error = Slash(name) + L" is not a setting of this task's monitor (" +
                    (monitorKind ? monitorKind->name : L"unknown") + L") or action (" +
                    (actionKind ? actionKind->name : L"unknown") + L")";
            return false;
        }
        // The action's own names of a custom component beside a custom monitor are its plain ones.
        const std::wstring own = !m && name == L"actionclsid" ? L"clsid" : !m && name == L"actiondata" ? L"data" : name;
        (m ? forMonitor : forAction)[own] = value;
    }
    // Succeeds without a change if the block option is absent. A block together with single
    // settings for the same side is refused, because the settings would otherwise be applied to a
    // block that the old kind no longer describes.
    const auto replace = [&](const wchar_t* blockName, const std::map<std::wstring, std::wstring>& named,
                             std::vector<BYTE>& block, bool& changed) {
        const auto it = r.changes.find(blockName);
        if (it == r.changes.end())
            return true;
        if (!named.empty())
        {
            error = Slash(blockName) + L" replaces the whole block: give no other settings for it";
            return false;
        }
        const auto bytes = ParseHex(it->second);
        if (!bytes)
        {
            error = Slash(blockName) + L" needs the block as pairs of hex digits";
            return false;
        }
        block = *bytes;
        changed = true;
        return true;
    };
    if (!replace(L"monitorblock", forMonitor, monitor, monitorChanged) ||
        !replace(L"actionblock", forAction, action, actionChanged))
        return false;
    if (!forMonitor.empty())
    {
        std::map<std::wstring, std::wstring> options;
        // `monitorKind` is not null here, since a setting gets into forMonitor only if that kind's
        // row owns it.
        if (!MonitorOptionsOf(monitor, options))
        {
            error = L"kelvoctl cannot read back the settings of this " + std::wstring(monitorKind->name) +
                    L" monitor; give the whole block with /MonitorBlock";
            return false;
        }
        // Laid over the values read back, so whatever was not named keeps its present value.
        for (const auto& [name, value] : forMonitor)
            options[name] = value;
        Options o(std::move(options));
        o.SetRows({monitorKind->options});
        std::vector<BYTE> block;
        // Built into a separate vector, so a refused value leaves the present block as it was.
        if (!BuildMonitorOfKind(*monitorKind, o, block, error))
            return false;
        monitor = std::move(block);
        monitorChanged = true;
    }
    if (!forAction.empty())
    {
        std::map<std::wstring, std::wstring> options;
        if (!ActionOptionsOf(action, options))
        {
            error = L"kelvoctl cannot read back the settings of this " + std::wstring(actionKind->name) +
                    L" action; give the whole block with /ActionBlock";
            return false;
        }
        for (const auto& [name, value] : forAction)
            options[name] = value;
        Options o(std::move(options));
        o.SetRows({actionKind->options});
        std::vector<BYTE> block;
        // The component is taken from the old header: it is no option of the action, and a changed
        // action would otherwise lose its owner.
        if (!BuildActionOfKind(*actionKind, o, Kelvo::ActionBlockHeader::Read(action.data()).component, block,
                               error))
            return false;
        action = std::move(block);
        actionChanged = true;
    }
    return true;
}

// Without /Flags the present value stays. With nostart set, "+nosave,-nostart" leaves nosave,
// while a plain "nosave" drops every flag that is not listed.
ULONG ChangedFlags(const Request& r, ULONG current)
{
    if (!r.changeFlags)
        return current;
    return r.flagsRelative ? (current | r.flagsAdd) & ~r.flagsRemove : r.flags;
}

// Numbers are not accepted here, apart from a lone 0 for no flags. The unknown name is reported in
// lower case, as the list was converted before the comparison.
bool ParseFlagList(std::wstring_view text, ULONG& flags, std::wstring& error)
{
    std::wstring name;
    if (ParseNamedBits(text, kFlagNames, false, flags, name))
        return true;
    std::vector<std::wstring> known;
    for (const FlagName& f : kFlagNames)
        known.push_back(f.name);
    error = L"unknown task flag \"" + name + L"\"" + DidYouMean(name, known) +
            L" (known: nosave, nostart, machine, console, notifystart, notifyend, notifyerror)";
    return false;
}

// Bits without a name are gathered and added as one hex number, so that none of them is hidden.
// Such a text cannot be given back to /Flags, which takes names only; without one it can, "none"
// included.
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

// Started or stopped is always there as the first word, and the other states follow it, so a
// reader can rely on the first word.
std::wstring StateNames(ULONG state)
{
    std::wstring out = (state & TS_STARTED) ? L"started" : L"stopped";
    if (state & TS_CREATED)
        out += L",created";
    if (state & TS_DELETING)
        out += L",deleting";
    return out;
}

// The text belongs to the table of kinds or is a literal, so the caller does not free it. A type
// without a row is not an error.
const wchar_t* MonitorTypeName(ULONG type)
{
    const KindRow* k = KindOfType(MonitorKinds(), type);
    return k ? k->name : L"unknown";
}

const wchar_t* ActionTypeName(ULONG type)
{
    const KindRow* k = KindOfType(ActionKinds(), type);
    return k ? k->name : L"unknown";
}

// Reads in two passes: first every option is matched with a row and its value collected, then the
// command's own function checks the values. `ok` is set at the points of success, so an early
// return with an `error` counts as a failure.
ParseResult ParseArguments(const std::vector<std::wstring>& args)
{
    ParseResult result;
    Request& r = result.request;
    if (args.empty())
    {
        result.error = L"no command given (kelvoctl /? lists them)";
        return result;
    }
    // Accepts / and - in front. A lone / or - is no option, and "--help" becomes "-help", which
    // isHelp looks for.
    auto optionName = [](const std::wstring& arg) -> std::optional<std::wstring> {
        if (arg.size() < 2 || (arg[0] != L'/' && arg[0] != L'-'))
            return std::nullopt;
        return Lower(arg.substr(1));
    };
    auto isHelp = [&](const std::wstring& arg) {
        const auto name = optionName(arg);
        return SameName(arg, L"help") || (name && (*name == L"?" || *name == L"h" || *name == L"-help"));
    };
    // Hidden commands are left out of the suggestions; FindCommand is not given this list.
    std::vector<std::wstring> commandNames;
    for (const CommandRow& c : Commands())
        if (!c.hidden)
            commandNames.push_back(c.name);
    if (isHelp(args[0]))
    {
        r.command = Command::Help;
        if (args.size() > 1)
        {
            const auto name = optionName(args[1]);
            // The command may be named with or without a slash, so "help create" and "/? /Create"
            // lead to the same page.
            r.helpFor = name ? FindCommand(*name) : FindCommand(args[1]);
            if (!r.helpFor)
            {
                result.error = L"unknown command \"" + args[1] + L"\"" + DidYouMean(args[1], commandNames, L"/") +
                               L" (kelvoctl /? lists the commands)";
                return result;
            }
        }
        result.ok = true;
        return result;
    }
    const auto commandName = optionName(args[0]);
    const CommandRow* command = commandName ? FindCommand(*commandName) : nullptr;
    if (!command)
    {
        const std::wstring given = commandName ? *commandName : args[0];
        result.error = L"unknown command \"" + args[0] + L"\"" + DidYouMean(given, commandNames, L"/") +
                       L" (kelvoctl /? lists the commands)";
        return result;
    }
    // Looked for before any option is read, so that help is shown even if the rest of the line is
    // incomplete or wrong.
    for (size_t i = 1; i < args.size(); ++i)
        if (isHelp(args[i]))
        {
            r.command = Command::Help;
            r.helpFor = command;
            result.ok = true;
            return result;
        }

    // The options this command takes: its own and, for /Create and /Change, those of every kind.
    std::vector<std::span<const OptionRow>> rows{command->options};
    if (command->command == Command::Create || command->command == Command::Change)
    {
        for (const KindRow& k : MonitorKinds())
            rows.push_back(k.options);
        rows.push_back(PrinterErrorsPreset().options);
        for (const KindRow& k : ActionKinds())
            rows.push_back(k.options);
    }
    // The first row of that name is enough here, as it decides just whether a value follows. Which
    // kind's range applies is settled later through SetRows.
    auto find = [&](const std::wstring& name) -> const OptionRow* {
        for (const auto& row : rows)
            if (const OptionRow* o = FindOption(row, name))
                return o;
        return nullptr;
    };
    std::map<std::wstring, std::wstring> values;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const auto name = optionName(args[i]);
        const OptionRow* optionRow = name ? find(*name) : nullptr;
        // /Device and /Length are the preset's shorthands for making an object number and a
        // reference. A stored block holds the results alone, so /Change refuses both, although the
        // preset's rows are in the list.
        if (!optionRow || (command->command == Command::Change && FindOption(PrinterErrorsPreset().options, *name) &&
                      !FindOption(command->options, *name) && (*name == L"device" || *name == L"length")))
        {
            std::vector<std::wstring> known;
            for (const auto& row : rows)
                for (const OptionRow& o : row)
                    known.push_back(o.name);
            result.error = L"\"" + args[i] + L"\" is not an option of /" + command->name +
                           (name ? DidYouMean(*name, known, L"/") : std::wstring()) + L" (kelvoctl /" +
                           command->name + L" /? lists them)";
            return result;
        }
        // The names are already in lower case, so "/Id 1 /ID 2" counts as given twice.
        if (values.count(*name))
        {
            result.error = L"/" + std::wstring(optionRow->name) + L" is given twice";
            return result;
        }
        if (optionRow->kind == ValueKind::Switch)
        {
            // A switch is stored with an empty text; Has is what the code asks for later.
            values[*name] = L"";
            continue;
        }
        if (i + 1 >= args.size())
        {
            result.error = L"/" + std::wstring(optionRow->name) + L" needs a value";
            return result;
        }
        // The next argument is taken whatever it looks like, so a value may itself begin with a
        // slash.
        values[*name] = args[++i];
    }

    // A copy, because /Change goes through `values` again below. Just the command's rows are in
    // force for now, which is enough for /Id and /Seconds; ParseCreate puts the kinds' rows in
    // their place.
    Options o(values);
    o.SetRows({command->options});
    r.command = command->command;
    std::wstring error;
    bool ok = true;
    // /Delete is left out because its /Id may be a list or be absent beside /All; ParseIdList
    // reads it instead.
    if (FindOption(command->options, L"id") && command->command != Command::Delete)
    {
        const auto id = o.Number(L"id", error);
        if (!id)
        {
            // An empty `error` means that /Id was not given, as Number reports a bad value itself.
            result.error = error.empty() ? L"/" + std::wstring(command->name) + L" needs /Id with a task id" : error;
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
        ok = ParseQuery(o, r, error) && ParseFormat(o, r, error);
        break;
    case Command::Show:
    case Command::Data:
        ok = ParseFormat(o, r, error);
        break;
    case Command::Trace:
        if (o.Has(L"seconds"))
        {
            const auto n = o.Number(L"seconds", error);
            ok = n.has_value();
            if (ok)
                r.seconds = *n;
        }
        break;
    case Command::Balloon:
        ok = ParseBalloon(Lookup(o), r.balloon, error);
        break;
    case Command::Delete:
        r.force = o.Has(L"f");
        r.all = o.Has(L"all");
        // Equal means both or neither, and both are mistakes: exactly one must say which tasks are
        // meant, so that a bare /Delete cannot be taken for all of them.
        if (r.all == o.Has(L"id"))
        {
            ok = false;
            error = r.all ? L"/Id and /All exclude each other" : L"/Delete needs /Id with task ids, or /All";
        }
        else if (!r.all)
            ok = ParseIdList(*o.Text(L"id"), r, error);
        break;
    case Command::Uninstall:
        r.force = o.Has(L"f");
        break;
    case Command::Change:
        // The values are kept as text, since the kinds of the task's monitor and action are not
        // known from the command line. ChangeBlocks checks them against the task's blocks.
        for (const auto& [name, value] : values)
            if (name != L"id" && name != L"flags")
                r.changes[name] = value;
        if (const std::wstring* flags = o.Text(L"flags"))
            ok = ParseChangeFlags(*flags, r, error);
        else if (r.changes.empty())
        {
            ok = false;
            error = L"/Change needs /Flags or a setting of the task's monitor or action to change";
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
} // namespace KelvoCtl
