// The printer conditions of the host resources MIB's hrPrinterDetectedErrorState
// (1.3.6.1.2.1.25.3.5.1.2.<device>), an OCTET STRING of condition bits numbered from the high
// bit of the first octet, and the printer-errors preset of kelvoctl that watches it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KelvoCtl
{
// The column's object id without the device index.
inline constexpr char kPrinterErrorStateColumn[] = "1.3.6.1.2.1.25.3.5.1.2";

// Condition bits (bit 0 is 0x80 of the first octet).
enum PrinterCondition : unsigned
{
    kLowPaper = 0,
    kNoPaper = 1,
    kLowToner = 2,
    kNoToner = 3,
    kDoorOpen = 4,
    kJammed = 5,
    kOffline = 6,
    kServiceRequested = 7,
    kInputTrayMissing = 8,
    kOutputTrayMissing = 9,
    kMarkerSupplyMissing = 10,
    kOutputNearFull = 11,
    kOutputFull = 12,
    kInputTrayEmpty = 13,
    kOverduePreventMaint = 14,
};

// The name of a condition bit; null for bits the MIB does not name.
[[nodiscard]] const wchar_t* PrinterConditionName(unsigned bit);
// The names of the bits set in value, joined by commas ("none" when no bit is set).
[[nodiscard]] std::wstring PrinterConditionNames(const BYTE* value, size_t length);

// The device index when the object id is the error state of a printer device.
[[nodiscard]] std::optional<ULONG> PrinterErrorStateDevice(std::string_view objectId);

// The preset's value: the conditions a user wants to hear of (no paper, low or no toner, door
// open, jammed, offline, service requested) as a mask of `length` octets; the reference is all
// zeros (no condition).
[[nodiscard]] std::vector<BYTE> PrinterErrorsMask(size_t length);
// The preset's monitor options unless /Options says otherwise: normal (report the return to
// no condition), quiet (not again while the same conditions last) and answer (report that the
// printer answers again after it was lost).
inline constexpr ULONG kPrinterErrorsDefaultOptions = 0x10000 | 0x80000 | 0x20000;
// The value length of the preset unless /Length says otherwise.
inline constexpr ULONG kPrinterErrorsDefaultLength = 2;
} // namespace KelvoCtl
