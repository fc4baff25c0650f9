// Readable task blocks.
#include "tools/TaskDescription.h"

#include "KelvoSrv.h"
#include "actions/ExecActionBlock.h"
#include "engine/Blocks.h"
#include "monitors/MsgMonitorBlock.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "monitors/StatusEvaluation.h"
#include "monitors/USBMonitorBlock.h"
#include "monitors/soap/SoapMonitorBlock.h"
#include "common/TextConv.h"
#include "tools/PrinterConditions.h"
#include "tools/TaskArguments.h"
#include "tools/TrayArguments.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace KelvoCtl
{
namespace
{
// Takes 32 bits, at most 0x, eight digits and the terminator, 11 units of the 16.
std::wstring Hex(ULONG value)
{
    wchar_t text[16];
    ::wsprintfW(text, L"0x%X", value);
    return text;
}

// The value starts 14 columns after the indent. Labels must stay shorter than that, because resize
// would cut a longer one.
std::wstring Line(const std::wstring& indent, const wchar_t* label, const std::wstring& value)
{
    std::wstring line = indent + label;
    line.resize(indent.size() + 14, L' ');
    return line + value + L"\n";
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// A count of zero never touches the pointer, so the data pointer of an empty vector may be passed.
// The result is then "(none)".
std::wstring HexBytes(const BYTE* bytes, size_t count)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring out;
    for (size_t i = 0; i < count; ++i)
    {
        if (i)
            out += L' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out.empty() ? L"(none)" : out;
}

// A text field of a block up to its terminator; nullopt when it has none inside the field.
std::optional<std::wstring> FieldText(const std::vector<BYTE>& block, size_t offset, size_t units)
{
    std::wstring text;
    for (size_t i = 0; i < units; ++i)
    {
        // Units lie two bytes apart, so the field spans twice `units` bytes. Nothing here compares
        // that with the block's size, so the caller must have checked the size for the layout
        // first.
        const wchar_t c = static_cast<wchar_t>(Kelvo::ReadU16(block.data(), offset + 2 * i));
        if (c == L'\0')
            return text;
        text.push_back(c);
    }
    // A full field without a terminator is kept apart from an empty one, which returns an empty
    // text. DescribeUsbMonitor shows the first as refused and the second as "any".
    return std::nullopt;
}

std::wstring UsbOptionNames(ULONG options)
{
    const struct
    {
        ULONG bit;
        const wchar_t* name;
    } names[] = {
        {Kelvo::kUsbOptionDeviceEvents, L"devices"},
        {Kelvo::kStatusOptionFireOnNormal, L"normal"},
        {Kelvo::kStatusOptionReportAnswer, L"answer"},
        {Kelvo::kStatusOptionCycleMode, L"cycle"},
        {Kelvo::kStatusOptionQuietRepeat, L"quiet"},
        {Kelvo::kStatusOptionReportEveryFailure, L"everyfailure"},
    };
    std::wstring out;
    // Starts with all bits and loses each one that gets a name. What remains is added in hex, so
    // an option this table does not know still shows up.
    ULONG rest = options;
    for (const auto& n : names)
        if (options & n.bit)
        {
            out += (out.empty() ? L"" : L",") + std::wstring(n.name);
            rest &= ~n.bit;
        }
    if (rest)
        out += (out.empty() ? L"" : L",") + Hex(rest);
    return out.empty() ? L"none" : out;
}

// The USB monitor's fields; empty when the block is too short for its layout.
std::wstring DescribeUsbMonitor(const std::vector<BYTE>& block, const Kelvo::MonitorBlockHeader& h,
                                const std::wstring& indent)
{
    // The version picks the layout, and the layout picks the size the block must have. Reads below
    // rely on this test, since they do not check the size again.
    const bool ex = h.version == Kelvo::kMonitorVersionEx;
    if (block.size() < (ex ? Kelvo::kUsbBlockSizeEx : Kelvo::kUsbBlockSize))
        return {};
    const BYTE* b = block.data();
    // Fields common to both layouts are found at the plain offset plus this shift, which is zero
    // for the plain layout.
    const size_t shift = ex ? Kelvo::kUsbCycleAreaSize : 0;
    std::wstring out = Line(indent, L"watches", UsbOptionNames(h.options));
    std::wstring schedule = L"every " + std::to_wstring(Kelvo::ReadU32(b, shift + Kelvo::kOffUsbPollInterval)) + L" ms";
    // The two cycle fields exist only in the extended layout and are read without the shift,
    // because they lie in the area that the shift skips.
    if (ex)
        schedule += L", " + std::to_wstring(Kelvo::ReadU32(b, Kelvo::kOffUsbPollsPerCycle)) + L" polls a cycle, " +
                    std::to_wstring(Kelvo::ReadU32(b, Kelvo::kOffUsbCycleInterval)) + L" ms between cycles";
    out += Line(indent, L"poll", schedule);
    const GUID cls = Kelvo::ReadGuid(b, shift + Kelvo::kOffUsbInterfaceClass);
    // An all-zero class is not printed as a GUID: it stands for USB printers.
    out += Line(indent, L"class", IsEqualGUID(cls, GUID_NULL) ? std::wstring(L"USB printers") : GuidText(cls));
    const auto deviceId = FieldText(block, shift + Kelvo::kOffUsbDeviceId, Kelvo::kUsbTextUnits);
    // Read whatever the subtype, but printed only for the port filter subtype, so a leftover port
    // text in another subtype does not look like a condition.
    const auto port = FieldText(block, shift + Kelvo::kOffUsbPort, Kelvo::kUsbTextUnits);
    out += Line(indent, L"device ID", deviceId ? (deviceId->empty() ? L"any" : L"contains " + Quoted(*deviceId))
                                               : std::wstring(L"not terminated (the monitor refuses this block)"));
    if (h.subtype == Kelvo::kUsbSubtypePortFilter)
        out += Line(indent, L"port", port ? (port->empty() ? L"any" : Quoted(*port))
                                          : std::wstring(L"not terminated (the monitor refuses this block)"));
    out += Line(indent, L"control", Hex(Kelvo::ReadU32(b, shift + Kelvo::kOffUsbControlCode)));
    const ULONG requestLength = Kelvo::ReadU32(b, shift + Kelvo::kOffUsbRequestLength);
    const ULONG valueLength = Kelvo::ReadU32(b, shift + Kelvo::kOffUsbValueLength);
    // The lengths come from the block itself. They are tested before the byte rows because
    // HexBytes would otherwise read past the arrays. The lines collected so far are still
    // returned, together with both lengths.
    if (requestLength > Kelvo::kStatusArraySize || valueLength > Kelvo::kStatusArraySize)
        return out + Line(indent, L"lengths", L"request " + std::to_wstring(requestLength) + L", value " +
                                                   std::to_wstring(valueLength) +
                                                   L": beyond 256 bytes (the monitor refuses this block)");
    // The request has its own length, while the reference and the mask share the value length.
    out += Line(indent, L"request", HexBytes(b + shift + Kelvo::kOffUsbRequest, requestLength));
    out += Line(indent, L"reference", HexBytes(b + shift + Kelvo::kOffUsbReference, valueLength));
    out += Line(indent, L"mask", HexBytes(b + shift + Kelvo::kOffUsbMask, valueLength));
    return out;
}

// An ANSI text field up to its terminator; nullopt when it has none inside the field.
std::optional<std::string> AnsiField(const std::vector<BYTE>& block, size_t offset, size_t width)
{
    const char* begin = reinterpret_cast<const char*>(block.data() + offset);
    // The search stops at the field's width, so a missing terminator cannot lead into the next
    // field. As in FieldText, the caller has already checked that the block holds the whole field.
    const void* end = std::memchr(begin, 0, width);
    if (!end)
        return std::nullopt;
    return std::string(begin, static_cast<const char*>(end));
}

// Uses the same words as UsbOptionNames but tests the SNMP constants, so the two tables must be
// kept apart. Bits without a name follow in hex, and no bits at all give "none".
std::wstring SnmpOptionNames(ULONG options)
{
    const struct
    {
        ULONG bit;
        const wchar_t* name;
    } names[] = {
        {Kelvo::kSnmpOptionReportReturn, L"normal"},   {Kelvo::kSnmpOptionReportAnswer, L"answer"},
        {Kelvo::kSnmpOptionCycle, L"cycle"},           {Kelvo::kSnmpOptionOncePerSet, L"quiet"},
        {Kelvo::kSnmpOptionEveryFailure, L"everyfailure"},
    };
    std::wstring out;
    ULONG rest = options;
    for (const auto& n : names)
        if (options & n.bit)
        {
            out += (out.empty() ? L"" : L",") + std::wstring(n.name);
            rest &= ~n.bit;
        }
    if (rest)
        out += (out.empty() ? L"" : L",") + Hex(rest);
    return out.empty() ? L"none" : out;
}

// Begins with a space because it is appended directly to a value or a remark.
constexpr wchar_t kRefused[] = L" (the monitor refuses this block)";
} // namespace

// May be called with a block of any type or size: nullopt means that it is not an SNMP agent block
// or is too short. DescribeMonitor, MonitorSummary and the data view use it as their test for the
// type.
std::optional<SnmpAgentLayout> ReadSnmpAgentLayout(const std::vector<BYTE>& block)
{
    if (block.size() < Kelvo::kMonitorHeaderSize)
        return std::nullopt;
    // The order of the checks matters: the header is read only once its size is known, and the
    // size of the layout only once the version is.
    const auto h = Kelvo::MonitorBlockHeader::Read(block.data());
    if (h.type != MONITOR_SNMPAGENT)
        return std::nullopt;
    SnmpAgentLayout l;
    // A version other than the extended one is read as the plain layout, even an unknown one.
    // DescribeSnmpAgentMonitor adds a line for unknown versions.
    l.ex = h.version == Kelvo::kMonitorVersionEx;
    if (block.size() < (l.ex ? Kelvo::kSnmpAgentBlockSizeEx : Kelvo::kSnmpAgentBlockSize))
        return std::nullopt;
    const BYTE* b = block.data();
    // Applies from the community onwards. The poll interval and the agent have separate offsets
    // for each layout and do not use it.
    const size_t shift = l.ex ? Kelvo::kSnmpAgentLayoutShift : 0;
    l.options = h.options;
    // The plain layout has no cycle fields, so both values stay 0 there.
    if (l.ex)
    {
        l.pollsPerCycle = Kelvo::ReadU32(b, Kelvo::kOffSnmpPollsPerCycleEx);
        l.cycleInterval = Kelvo::ReadU32(b, Kelvo::kOffSnmpCycleIntervalEx);
    }
    l.pollInterval = Kelvo::ReadU32(b, l.ex ? Kelvo::kOffSnmpPollIntervalEx : Kelvo::kOffSnmpPollInterval);
    // The agent field differs between the layouts in width as well as in position, so offset and
    // width must be chosen together.
    l.agent = AnsiField(block, l.ex ? Kelvo::kOffSnmpAgentEx : Kelvo::kOffSnmpAgent,
                        l.ex ? Kelvo::kSnmpAgentAddressCharsEx : Kelvo::kSnmpAgentAddressChars);
    l.community = AnsiField(block, shift + Kelvo::kOffSnmpCommunity, Kelvo::kSnmpCommunityChars);
    l.objectId = AnsiField(block, shift + Kelvo::kOffSnmpObjectId, Kelvo::kSnmpObjectIdChars);
    l.mustBeZero = Kelvo::ReadU32(b, shift + Kelvo::kOffSnmpMustBeZero);
    l.timeoutTenths = Kelvo::ReadU32(b, shift + Kelvo::kOffSnmpTimeout);
    l.retries = Kelvo::ReadU32(b, shift + Kelvo::kOffSnmpRetries);
    // One 32-bit word holds both sizes: the value length L in the low half and the compared count
    // K in the high half. 0x00020004 means L is 4 and K is 2.
    const ULONG sizes = Kelvo::ReadU32(b, shift + Kelvo::kOffSnmpValueSizes);
    l.length = sizes & 0xFFFF;
    l.count = sizes >> 16;
    // Both tests are needed before copying: K within L keeps the copy inside the vectors, and L
    // within the array size keeps it inside the block's arrays. If either fails, the vectors stay
    // empty and readers take that as no usable rule.
    if (l.length <= Kelvo::kSnmpValueBytes && l.count <= l.length)
    {
        // The monitor's reference and mask: K bytes of the arrays, zeros up to L.
        l.reference.assign(l.length, 0);
        // The mask is zero from K up to L, so those bytes never count as a difference. With L 4
        // and K 2, a mask of FF FF in the block becomes FF FF 00 00.
        l.mask.assign(l.length, 0);
        std::copy_n(b + shift + Kelvo::kOffSnmpReference, l.count, l.reference.begin());
        std::copy_n(b + shift + Kelvo::kOffSnmpMask, l.count, l.mask.begin());
    }
    return l;
}

namespace
{
std::wstring DescribeSnmpAgentMonitor(const SnmpAgentLayout& l, ULONG version, const std::wstring& indent)
{
    std::wstring out = Line(indent, L"watches", SnmpOptionNames(l.options));
    std::wstring schedule = L"every " + std::to_wstring(l.pollInterval) + L" ms";
    if (l.ex)
        schedule += L", " + std::to_wstring(l.pollsPerCycle) + L" polls a cycle, " + std::to_wstring(l.cycleInterval) +
                    L" ms between cycles";
    if (l.pollInterval < Kelvo::kSnmpAgentMinPollInterval)
        schedule += L": below 100 ms" + std::wstring(kRefused);
    else if ((l.options & Kelvo::kSnmpOptionCycle) && l.pollsPerCycle < 2)
        schedule += L": cycle mode needs 2 polls a cycle" + std::wstring(kRefused);
    out += Line(indent, L"poll", schedule);
    if (version != Kelvo::kMonitorVersion && version != Kelvo::kMonitorVersionEx)
        out += Line(indent, L"layout", L"version " + Hex(version) + L" is unknown" + kRefused);
    const auto text = [&](const std::optional<std::string>& t) {
        return t ? Quoted(Kelvo::AnsiToWide(*t)) : L"not terminated" + std::wstring(kRefused);
    };
    out += Line(indent, L"agent", text(l.agent));
    std::wstring community = text(l.community);
    if (l.community && l.community->size() > Kelvo::kSnmpCommunityMaxChars)
        community += L": longer than " + std::to_wstring(Kelvo::kSnmpCommunityMaxChars) + L" characters" +
                     std::wstring(kRefused);
    out += Line(indent, L"community", community);
    std::wstring object = l.objectId ? Kelvo::AnsiToWide(*l.objectId) : text(l.objectId);
    if (l.objectId)
        if (const auto device = PrinterErrorStateDevice(*l.objectId))
            object += L" (printer error state of device " + std::to_wstring(*device) + L")";
    out += Line(indent, L"object id", object);
    const ULONG seconds = l.timeoutTenths / 10;
    out += Line(indent, L"time-out", seconds >= 1 && seconds <= 60
                                         ? std::to_wstring(seconds) + L" s"
                                         : std::to_wstring(l.timeoutTenths) +
                                               L" tenths of a second: the agent's default of 3 s");
    out += Line(indent, L"retries", l.retries <= 5 ? std::to_wstring(l.retries)
                                                   : std::to_wstring(l.retries) + L": none (more than 5)");
    if (l.mustBeZero != 0)
        out += Line(indent, L"reserved", Hex(l.mustBeZero) + L" where 0 belongs" + kRefused);
    if (l.length > Kelvo::kSnmpValueBytes || l.count > l.length)
        return out + Line(indent, L"lengths", L"value " + std::to_wstring(l.length) + L", taken " +
                                                  std::to_wstring(l.count) +
                                                  L": beyond 256 bytes or more taken than the value holds" + kRefused);
    out += Line(indent, L"value", std::to_wstring(l.length) + (l.length == 1 ? L" byte" : L" bytes") +
                                      (l.count < l.length ? L", the first " + std::to_wstring(l.count) + L" compared"
                                                          : std::wstring()));
    out += Line(indent, L"reference", HexBytes(l.reference.data(), l.reference.size()));
    out += Line(indent, L"mask", HexBytes(l.mask.data(), l.mask.size()));
    if (l.objectId && PrinterErrorStateDevice(*l.objectId))
        out += Line(indent, L"conditions", PrinterConditionNames(l.mask.data(), l.mask.size()));
    return out;
}
} // namespace

// A GUID in braces takes 38 characters and a terminator, which fits the 40 units. The buffer
// starts zeroed, so the text is empty if nothing is written.
std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

// The header lines come first for any type. Then each known layout is tried, and the first that
// can be read adds its fields and returns. A block of a known type that cannot be read falls
// through to the last line, which gives only the size of its parameters.
std::wstring DescribeMonitor(const std::vector<BYTE>& block, const std::wstring& indent)
{
    if (block.size() < Kelvo::kMonitorHeaderSize)
        return Line(indent, L"block", std::to_wstring(block.size()) + L" bytes, shorter than a header");
    const auto h = Kelvo::MonitorBlockHeader::Read(block.data());
    std::wstring out = Line(indent, L"type", std::wstring(MonitorTypeName(h.type)) + L" (" + std::to_wstring(h.type) +
                                                 L"), subtype " + std::to_wstring(h.subtype));
    out += Line(indent, L"version", Hex(h.version));
    out += Line(indent, L"options", Hex(h.options));
    if (h.type == MONITOR_MESSAGE && block.size() >= Kelvo::kMsgBlockSize)
    {
        Kelvo::MsgMonitorParams p;
        // A failed read prints nothing and goes on, so the message block ends with its parameter
        // size like an unknown type.
        if (p.Read(block.data()))
        {
            out += Line(indent, L"message", Hex(p.message) + (p.name.empty() ? L"" : L" named " + Quoted(p.name)));
            const struct
            {
                const wchar_t* label;
                ULONG option;
                USHORT value;
            } filters[] = {
                {L"wParam low", Kelvo::kMsgFilterWParamLow, p.wParamLow},
                {L"wParam high", Kelvo::kMsgFilterWParamHigh, p.wParamHigh},
                {L"lParam low", Kelvo::kMsgFilterLParamLow, p.lParamLow},
                {L"lParam high", Kelvo::kMsgFilterLParamHigh, p.lParamHigh},
            };
            // The words to compare are always in the block, but one is shown only when its option
            // bit is set. Without the bit its value is not a condition.
            for (const auto& f : filters)
                if (h.options & f.option)
                    out += Line(indent, f.label, L"must be " + Hex(f.value));
            return out;
        }
    }
    // The function checks type and size itself and returns an empty list for other blocks, so no
    // test of the type is needed here.
    if (const Fields tray = TrayMonitorFields(block); !tray.empty())
    {
        for (const auto& [label, value] : tray)
            out += Line(indent, label.c_str(), value);
        return out;
    }
    if (h.type == MONITOR_USB)
    {
        const std::wstring usb = DescribeUsbMonitor(block, h, indent);
        // An empty text means that the block was too short for its layout. The general size line
        // at the end then describes it.
        if (!usb.empty())
            return out + usb;
    }
    if (const auto snmp = ReadSnmpAgentLayout(block))
        return out + DescribeSnmpAgentMonitor(*snmp, h.version, indent);
    if (h.type == MONITOR_SOAP)
    {
        Kelvo::SoapMonitorParams p;
        if (p.Read(block.data(), static_cast<ULONG>(block.size())))
        {
            out += Line(indent, L"interval", std::to_wstring(p.pollInterval) + L" ms");
            // The cycle values are printed for the extended version only.
            if (p.version == Kelvo::kMonitorVersionEx)
                out += Line(indent, L"cycle", std::to_wstring(p.pollsPerCycle) + L" polls every " +
                                                 std::to_wstring(p.cycleInterval) + L" ms");
            // The order of this table is the order of the output. Each entry pairs a label with
            // the index of its text in the parameters.
            const struct
            {
                const wchar_t* label;
                Kelvo::SoapText text;
            } texts[] = {
                {L"description", Kelvo::kSoapLocation}, {L"service", Kelvo::kSoapService},
                {L"port", Kelvo::kSoapPort},            {L"endpoint", Kelvo::kSoapEndpointOverride},
                {L"SOAP action", Kelvo::kSoapAction},   {L"port type", Kelvo::kSoapPortType},
                {L"operation", Kelvo::kSoapOperation},  {L"parameters", Kelvo::kSoapParameters},
                {L"expected", Kelvo::kSoapExpected},
            };
            for (const auto& t : texts)
                out += Line(indent, t.label, Quoted(Kelvo::AnsiToWide(p.texts[t.text])));
            return out;
        }
    }
    // The subtraction cannot wrap, because shorter blocks were answered at the top.
    return out + Line(indent, L"parameters", std::to_wstring(block.size() - Kelvo::kMonitorHeaderSize) + L" bytes");
}

// Works like DescribeMonitor: header lines first, then the fields of the exec or display action if
// the block can be read, otherwise the size of the parameters.
std::wstring DescribeAction(const std::vector<BYTE>& block, const std::wstring& indent)
{
    if (block.size() < Kelvo::kActionHeaderSize)
        return Line(indent, L"block", std::to_wstring(block.size()) + L" bytes, shorter than a header");
    const auto h = Kelvo::ActionBlockHeader::Read(block.data());
    std::wstring out = Line(indent, L"type", std::wstring(ActionTypeName(h.type)) + L" (" + std::to_wstring(h.type) +
                                                 L"), subtype " + std::to_wstring(h.subtype));
    out += Line(indent, L"version", Hex(h.version));
    out += Line(indent, L"options", Hex(h.options));
    out += Line(indent, L"component", GuidText(h.component));
    if (h.type == ACTION_EXEC && block.size() >= Kelvo::kExecBlockSize)
    {
        Kelvo::ExecActionStrings s;
        if (s.Read(block.data()))
        {
            // The type word, not the text of the verb, tells the plain open action from one with a
            // shell verb. The verb is printed only in the second case.
            out += Line(indent, L"launch",
                        h.TypeWord() == Kelvo::kExecShellOpenTypeWord ? std::wstring(L"open the file, document or URL")
                                                                       : L"shell verb " + Quoted(s.operation));
            out += Line(indent, L"file", Quoted(s.file));
            // The task id bit is tested first, so a block with both format bits shows the fuller
            // remark.
            const wchar_t* format = (h.options & Kelvo::kExecFormatWithTaskId) ? L" (formatted: task id, values)"
                                    : (h.options & Kelvo::kExecFormatValues)   ? L" (formatted: values)"
                                                                               : L"";
            out += Line(indent, L"parameters", Quoted(s.parameters) + format);
            out += Line(indent, L"directory", Quoted(s.directory));
            return out;
        }
    }
    if (const Fields display = DisplayActionFields(block); !display.empty())
    {
        for (const auto& [label, value] : display)
            out += Line(indent, label.c_str(), value);
        return out;
    }
    // A do-nothing action gets no parameter line. For the others the size test at the top keeps
    // the subtraction from wrapping.
    if (h.type != ACTION_NONE)
        out += Line(indent, L"parameters", std::to_wstring(block.size() - Kelvo::kActionHeaderSize) + L" bytes");
    return out;
}

// Starts with the type name and adds one telling detail where the block is long enough to hold it.
// A short or unreadable block keeps just the name, and one without a header gives "?".
std::wstring MonitorSummary(const std::vector<BYTE>& block)
{
    if (block.size() < Kelvo::kMonitorHeaderSize)
        return L"?";
    const auto h = Kelvo::MonitorBlockHeader::Read(block.data());
    std::wstring out = MonitorTypeName(h.type);
    if (h.type == MONITOR_MESSAGE && block.size() >= Kelvo::kMsgBlockSize)
        out += L" " + Hex(Kelvo::ReadU32(block.data(), Kelvo::kOffMsgNumber));
    // The size is compared with that of the block's own version before the control code is read,
    // since the extended layout places the code further on.
    if (h.type == MONITOR_USB &&
        block.size() >= (h.version == Kelvo::kMonitorVersionEx ? Kelvo::kUsbBlockSizeEx : Kelvo::kUsbBlockSize))
    {
        const size_t shift = h.version == Kelvo::kMonitorVersionEx ? Kelvo::kUsbCycleAreaSize : 0;
        out += L" " + Hex(Kelvo::ReadU32(block.data(), shift + Kelvo::kOffUsbControlCode));
    }
    // The agent is added only when its field has a terminator.
    if (const auto snmp = ReadSnmpAgentLayout(block); snmp && snmp->agent)
        out += L" " + Kelvo::AnsiToWide(*snmp->agent);
    Kelvo::SoapMonitorParams soap;
    // The type is tested first, so the read is not tried on blocks of other types.
    if (h.type == MONITOR_SOAP && soap.Read(block.data(), static_cast<ULONG>(block.size())))
        out += L" " + Kelvo::AnsiToWide(soap.texts[Kelvo::kSoapOperation]);
    return out;
}

std::wstring ActionSummary(const std::vector<BYTE>& block)
{
    if (block.size() < Kelvo::kActionHeaderSize)
        return L"?";
    return ActionTypeName(Kelvo::ActionBlockHeader::Read(block.data()).type);
}
} // namespace KelvoCtl
