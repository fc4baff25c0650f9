// Printer condition bits by name.
#include "tools/PrinterConditions.h"

#include <cstring>

namespace KelvoCtl
{
namespace
{
// The position in the list is the bit number, so the order must follow PrinterCondition: entry 5
// is "jammed" and kJammed is 5.
constexpr const wchar_t* kNames[] = {
    L"lowPaper",
    L"noPaper",
    L"lowToner",
    L"noToner",
    L"doorOpen",
    L"jammed",
    L"offline",
    L"serviceRequested",
    L"inputTrayMissing",
    L"outputTrayMissing",
    L"markerSupplyMissing",
    L"outputNearFull",
    L"outputFull",
    L"inputTrayEmpty",
    L"overduePreventMaint",
};

constexpr unsigned kPresetConditions[] = {kNoPaper, kLowToner, kNoToner,         kDoorOpen,
                                          kJammed,  kOffline,  kServiceRequested};
} // namespace

const wchar_t* PrinterConditionName(unsigned bit)
{
    return bit < std::size(kNames) ? kNames[bit] : nullptr;
}

std::wstring PrinterConditionNames(const BYTE* value, size_t length)
{
    std::wstring out;
    for (size_t i = 0; i < length; ++i)
        for (unsigned b = 0; b < 8; ++b)
        {
            // Bits count from the high end of an octet, so 0x40 in the first octet is bit 1,
            // noPaper.
            if (!(value[i] & (0x80 >> b)))
                continue;
            const unsigned bit = static_cast<unsigned>(i * 8 + b);
            const wchar_t* name = PrinterConditionName(bit);
            out += (out.empty() ? L"" : L",") + (name ? std::wstring(name) : L"bit" + std::to_wstring(bit));
        }
    return out.empty() ? L"none" : out;
}

std::optional<ULONG> PrinterErrorStateDevice(std::string_view objectId)
{
    if (!objectId.empty() && objectId.front() == '.')
        objectId.remove_prefix(1);
    const std::string_view column = kPrinterErrorStateColumn;
    // The length test leaves room for the dot and at least one digit. Testing for the dot keeps a
    // longer arc, such as a final 20 in place of 2, from passing as the column.
    if (objectId.size() <= column.size() + 1 || objectId.substr(0, column.size()) != column ||
        objectId[column.size()] != '.')
        return std::nullopt;
    const std::string_view index = objectId.substr(column.size() + 1);
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum below.
    if (index.size() > 10)
        return std::nullopt;
    unsigned long long device = 0;
    for (char c : index)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        device = device * 10 + static_cast<unsigned>(c - '0');
    }
    if (device > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<ULONG>(device);
}

// With a length of 2 the result is 7F 00: the seven preset conditions are bits 1 to 7, and low
// paper, 0x80, stays out.
std::vector<BYTE> PrinterErrorsMask(size_t length)
{
    std::vector<BYTE> mask(length, 0);
    for (unsigned bit : kPresetConditions)
        if (bit / 8 < length)
            mask[bit / 8] |= static_cast<BYTE>(0x80 >> (bit % 8));
    return mask;
}
} // namespace KelvoCtl
