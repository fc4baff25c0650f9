// Readable task data.
#include "tools/TaskData.h"

#include "KelvoSrv.h"
#include "common/TextConv.h"
#include "engine/Blocks.h"
#include "engine/MonitorProperties.h"
#include "monitors/MessageRecord.h"
#include "monitors/SpoolEventRecord.h"
#include "monitors/StatusEvaluation.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "monitors/USBMonitorBlock.h"
#include "tools/PrinterConditions.h"
#include "tools/TaskDescription.h"

#include <algorithm>
#include <optional>

namespace KelvoCtl
{
namespace
{
// Takes 64 bits, so the message parameters of a 64-bit process fit. The longest text is 0x,
// sixteen digits and the terminator, 19 units of the 24.
std::wstring Hex(ULONGLONG value)
{
    wchar_t text[24];
    ::wsprintfW(text, L"0x%I64X", value);
    return text;
}

// Pads the label to 14 columns after the indent so that the values line up: "value" gets nine
// spaces. resize also cuts, so a label of 14 characters or more would lose its end or run into the
// value.
std::wstring Line(const std::wstring& indent, const wchar_t* label, const std::wstring& value)
{
    std::wstring line = indent + label;
    line.resize(indent.size() + 14, L' ');
    return line + value + L"\n";
}

// Writes two digits a byte, high half first, with a space between bytes: 0x0A 0xFF becomes "0A
// FF". A count of zero reads nothing from the pointer and gives "(none)".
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

// Sixteen bytes a line.
std::wstring HexDump(const std::vector<BYTE>& data, const std::wstring& indent)
{
    std::wstring out;
    // The last row takes what is left: 20 bytes give row 0000 with sixteen and row 0010 with four.
    // Empty data gives an empty text.
    for (size_t i = 0; i < data.size(); i += 16)
    {
        wchar_t offset[16];
        ::wsprintfW(offset, L"%04X  ", static_cast<unsigned>(i));
        out += indent + offset + HexBytes(data.data() + i, std::min<size_t>(16, data.size() - i)) + L"\n";
    }
    return out;
}

// What a status monitor compares a value with.
struct StatusRule
{
    // Both arrays have the same length, which is the length of one value. UsbRule and SnmpRule
    // return no rule rather than an empty one, and DescribeStatusData relies on that when it
    // divides by the length.
    std::vector<BYTE> reference;
    std::vector<BYTE> mask;
    bool printer = false; // the value is a printer's error state
};

std::optional<StatusRule> UsbRule(const std::vector<BYTE>& block)
{
    Kelvo::UsbMonitorParams params;
    if (!params.Read(block.data(), static_cast<ULONG>(block.size())) || params.valueLength == 0)
        return std::nullopt;
    StatusRule rule;
    rule.reference.assign(params.reference.begin(), params.reference.begin() + params.valueLength);
    rule.mask.assign(params.mask.begin(), params.mask.begin() + params.valueLength);
    return rule;
}

std::optional<StatusRule> SnmpRule(const std::vector<BYTE>& block)
{
    Kelvo::SnmpAgentParams params;
    if (block.size() < Kelvo::kMonitorHeaderSize ||
        Kelvo::MonitorBlockHeader::Read(block.data()).type != MONITOR_SNMPAGENT ||
        !params.Read(block.data(), static_cast<ULONG>(block.size())))
        return std::nullopt;
    const ULONG length = params.Length();
    const ULONG count = params.Count();
    if (length == 0 || length > Kelvo::kSnmpValueBytes || count > length)
        return std::nullopt;
    // The monitor compares K bytes of the arrays and zeros up to L.
    StatusRule rule;
    rule.reference.assign(length, 0);
    rule.mask.assign(length, 0);
    std::copy_n(params.reference.begin(), count, rule.reference.begin());
    std::copy_n(params.mask.begin(), count, rule.mask.begin());
    rule.printer = PrinterErrorStateDevice(params.objectId).has_value();
    return rule;
}

// One value of L bytes: its bytes, how it differs from the reference, and the conditions.
std::wstring DescribeStatusValue(const BYTE* value, const StatusRule& rule, const std::wstring& indent)
{
    const size_t length = rule.reference.size();
    std::vector<BYTE> differs(length);
    bool abnormal = false;
    for (size_t i = 0; i < length; ++i)
    {
        // A bit counts only where the mask has it set and the value departs from the reference.
        // With reference 00, mask F0 and value 41 the result is 40: the low 1 differs too, but the
        // mask drops it.
        differs[i] = static_cast<BYTE>(rule.mask[i] & (rule.reference[i] ^ value[i]));
        abnormal = abnormal || differs[i] != 0;
    }
    std::wstring out = Line(indent, L"value", HexBytes(value, length));
    out += Line(indent, L"verdict",
                abnormal ? L"abnormal: differs from the reference in " + HexBytes(differs.data(), length)
                         : std::wstring(L"normal"));
    if (rule.printer)
    {
        // This names the conditions in the raw value, including bits the mask ignores. The
        // "watched" line below is made from the differing bits, so it narrows the list to what
        // made the value abnormal.
        out += Line(indent, L"conditions", PrinterConditionNames(value, length));
        if (abnormal)
            out += Line(indent, L"watched", PrinterConditionNames(differs.data(), length));
    }
    return out;
}

std::wstring DescribeStatusValues(const std::vector<BYTE>& data, const StatusRule& rule, const std::wstring& indent);

std::wstring DescribeStatusData(const std::vector<BYTE>& data, const std::optional<StatusRule>& rule,
                                const std::wstring& indent, const MonitorOutcomeReading* outcome)
{
    std::wstring head;
    if (outcome)
    {
        head = Line(indent, L"outcome", OutcomeText(*outcome, rule ? static_cast<ULONG>(rule->reference.size()) : 0));
        // What the buffer holds before the first usable answer is no value of the printer's.
        if (!OutcomeHasValue(*outcome))
            return head + Line(indent, L"value", L"none received yet");
        if (outcome->known && outcome->outcome != Kelvo::kOutcomeAnswered)
            head += Line(indent, L"received", L"at " + OutcomeTimeText(outcome->lastAnswer) +
                                                  L": the value below is the last one that came");
    }
    if (!rule)
        return head + HexDump(data, indent);
    return head + DescribeStatusValues(data, *rule, indent);
}

std::wstring DescribeStatusValues(const std::vector<BYTE>& data, const StatusRule& rule, const std::wstring& indent)
{
    const size_t length = rule.reference.size();
    if (data.empty() || data.size() % length != 0)
        return Line(indent, L"value",
                    std::to_wstring(data.size()) + L" bytes where the monitor keeps " +
                        std::to_wstring(length) + L" a value") +
               HexDump(data, indent);
    if (data.size() == length)
        return DescribeStatusValue(data.data(), rule, indent);
    // A cycle that found several abnormal values keeps them back to back.
    std::wstring out =
        Line(indent, L"values", std::to_wstring(data.size() / length) + L", from the last cycle");
    for (size_t i = 0; i < data.size(); i += length)
        out += DescribeStatusValue(data.data() + i, rule, indent + L"  ");
    return out;
}
} // namespace

std::wstring DescribeData(const std::vector<BYTE>& monitor, const std::vector<BYTE>& data,
                          const std::wstring& indent, const MonitorOutcomeReading* outcome)
{
    std::wstring out =
        Line(indent, L"size", std::to_wstring(data.size()) + (data.size() == 1 ? L" byte" : L" bytes"));
    if (monitor.size() < Kelvo::kMonitorHeaderSize)
        return out + HexDump(data, indent);
    const auto h = Kelvo::MonitorBlockHeader::Read(monitor.data());
    switch (h.type)
    {
    case MONITOR_SNMPAGENT:
        return out + DescribeStatusData(data, SnmpRule(monitor), indent, outcome);
    case MONITOR_USB:
        return out + DescribeStatusData(data, UsbRule(monitor), indent, outcome);
    case MONITOR_MESSAGE:
        if (data.size() >= Kelvo::kMessageRecordSize)
        {
            const BYTE* d = data.data();
            const auto u64 = [&](size_t offset) {
                return static_cast<ULONGLONG>(Kelvo::ReadU32(d, offset)) |
                       (static_cast<ULONGLONG>(Kelvo::ReadU32(d, offset + 4)) << 32);
            };
            out += Line(indent, L"message", Hex(Kelvo::ReadU32(d, Kelvo::kOffRecordMessage)));
            out += Line(indent, L"wParam", Hex(u64(Kelvo::kOffRecordWParam)));
            out += Line(indent, L"lParam", Hex(u64(Kelvo::kOffRecordLParam)));
            return out;
        }
        break;
    case MONITOR_SPOOL:
        if (h.subtype == 0 && data.size() == 4)
            return out + Line(indent, L"job id", std::to_wstring(Kelvo::ReadU32(data.data(), 0)));
        if (h.subtype == 1 && data.size() == Kelvo::kSpoolEventDataSize)
        {
            for (size_t i = 0; i < 4; ++i)
                out += Line(indent, (std::wstring(L"word ") + std::to_wstring(i)).c_str(),
                            Hex(Kelvo::ReadU32(data.data(), 4 * i)));
            return out;
        }
        break;
    case MONITOR_SOAP: {
        // The latest answer, as text.
        const std::string answer(reinterpret_cast<const char*>(data.data()), data.size());
        if (answer.find('\0') == std::string::npos && !answer.empty())
        {
            std::wstring text = Kelvo::AnsiToWide(answer);
            out += indent + L"answer\n";
            size_t pos = 0;
            while (pos < text.size())
            {
                size_t end = text.find(L'\n', pos);
                if (end == std::wstring::npos)
                    end = text.size();
                std::wstring line = text.substr(pos, end - pos);
                if (!line.empty() && line.back() == L'\r')
                    line.pop_back();
                out += indent + L"  " + line + L"\n";
                pos = end + 1;
            }
            return out;
        }
        break;
    }
    default:
        break;
    }
    return out + HexDump(data, indent);
}

bool IsStatusMonitor(const std::vector<BYTE>& monitor)
{
    if (monitor.size() < Kelvo::kMonitorHeaderSize)
        return false;
    const auto type = Kelvo::MonitorBlockHeader::Read(monitor.data()).type;
    return type == MONITOR_SNMPAGENT || type == MONITOR_USB;
}

ULONG StatusValueLength(const std::vector<BYTE>& monitor)
{
    if (const auto rule = SnmpRule(monitor))
        return static_cast<ULONG>(rule->reference.size());
    if (!IsStatusMonitor(monitor) || Kelvo::MonitorBlockHeader::Read(monitor.data()).type != MONITOR_USB)
        return 0;
    const auto rule = UsbRule(monitor);
    return rule ? static_cast<ULONG>(rule->reference.size()) : 0;
}
} // namespace KelvoCtl
