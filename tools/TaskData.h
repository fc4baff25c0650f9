// The data buffer of a task decoded by its monitor type, for kelvoctl /Data: the status value
// of an SNMP agent or USB monitor judged against its reference and mask (with the printer
// conditions named when the monitor watches a printer's error state), the message record, the
// spool job or event data, the SOAP answer, and hex for everything else.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/MonitorOutcomeText.h"

namespace KelvoCtl
{
// Several lines, each indented by `indent` and ending in a line feed. `monitor` is the task's
// monitor block, which says how to read the data.
// `outcome`, when given, is what the status monitor's last poll saw: its words come first, and
// a buffer that holds no received value gets no value and no verdict.
[[nodiscard]] std::wstring DescribeData(const std::vector<BYTE>& monitor, const std::vector<BYTE>& data,
                                        const std::wstring& indent, const MonitorOutcomeReading* outcome = nullptr);

// Whether the block is that of a monitor that judges a status value (SNMP agent, USB), and
// the length L of that value (0 for other blocks).
[[nodiscard]] bool IsStatusMonitor(const std::vector<BYTE>& monitor);
[[nodiscard]] ULONG StatusValueLength(const std::vector<BYTE>& monitor);
} // namespace KelvoCtl
