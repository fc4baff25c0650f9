// The data buffer of a task decoded by its monitor type, for kelvoctl /Data: the status value
// of an SNMP agent or USB monitor judged against its reference and mask (with the printer
// conditions named when the monitor watches a printer's error state), the message record, the
// spool job or event data, the SOAP answer, and hex for everything else.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace KelvoCtl
{
// Several lines, each indented by `indent` and ending in a line feed. `monitor` is the task's
// monitor block, which says how to read the data.
[[nodiscard]] std::wstring DescribeData(const std::vector<BYTE>& monitor, const std::vector<BYTE>& data,
                                        const std::wstring& indent);
} // namespace KelvoCtl
