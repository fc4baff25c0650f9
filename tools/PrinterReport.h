// kelvoctl /Printer: the status report of one printer, as the printer checks of monitoring
// systems give it (and with their exit codes, so that it can serve as such a check): device
// and printer status, the detected error conditions by name, each supply's level in percent
// of its capacity, each input tray's level, the page counter, the alerts and the description.
// Reading the agent and judging what was read are apart, so that the judgement can be checked
// with values of any printer.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace KelvoCtl
{
class SnmpSession;

// The exit codes of a check.
inline constexpr int kCheckOk = 0;
inline constexpr int kCheckWarning = 1;
inline constexpr int kCheckCritical = 2;
inline constexpr int kCheckUnknown = 3;

struct PrinterSupply
{
    ULONG index = 0;
    std::wstring description;
    long long supplyClass = 0; // 3 consumed, 4 receptacle that is filled (waste toner)
    std::optional<long long> maxCapacity;
    std::optional<long long> level;
};

struct PrinterTray
{
    ULONG index = 0;
    std::wstring name;
    std::optional<long long> maxCapacity;
    std::optional<long long> level;
};

struct PrinterAlert
{
    ULONG index = 0;
    long long severity = 0; // 3 critical, 4 warning, 5 warning binary change event, 1 other
    std::wstring description;
};

struct PrinterSnapshot
{
    std::wstring address;
    bool reached = false;   // the agent answered at all
    std::wstring failure;   // why not, in words
    bool isPrinter = false; // a printer row in the device table, or the Printer MIB
    ULONG device = 1;
    std::wstring description; // sysDescr
    std::wstring name;        // prtGeneralPrinterName, else sysName
    std::wstring deviceDescription;
    std::optional<long long> deviceStatus;       // hrDeviceStatus
    std::optional<long long> printerStatus;      // hrPrinterStatus
    std::optional<std::vector<BYTE>> errorState; // hrPrinterDetectedErrorState
    std::optional<long long> lifeCount;          // prtMarkerLifeCount of the first marker
    std::vector<PrinterSupply> supplies;
    std::vector<PrinterTray> trays;
    std::vector<PrinterAlert> alerts;
};

struct PrinterReport
{
    std::wstring text; // a headline, then one line a fact
    int exitCode = kCheckUnknown;
};

inline constexpr ULONG kPrinterWarnPercentDefault = 20;
inline constexpr ULONG kPrinterCritPercentDefault = 10;

// Reads what the report shows; the session is open on the printer.
[[nodiscard]] PrinterSnapshot ReadPrinter(SnmpSession& session);
// The judgement: supplies at or below critPercent (warnPercent) of their capacity are critical
// (a warning); conditions that stop printing are critical, the others a warning.
[[nodiscard]] PrinterReport JudgePrinter(const PrinterSnapshot& printer, ULONG warnPercent,
                                         ULONG critPercent);

// "running (2)", "idle (3)", ... for the status columns.
[[nodiscard]] std::wstring DeviceStatusText(long long status);
[[nodiscard]] std::wstring PrinterStatusText(long long status);
// A supply's or tray's level in words: "15% (150 of 1000)", "some remaining", "unknown".
[[nodiscard]] std::wstring LevelText(const std::optional<long long>& level,
                                     const std::optional<long long>& max);
// The level in percent of the capacity when both are known.
[[nodiscard]] std::optional<long long> LevelPercent(const std::optional<long long>& level,
                                                    const std::optional<long long>& max);
} // namespace KelvoCtl
