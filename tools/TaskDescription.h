// Readable descriptions of task blocks for kelvoctl /Show and /Query: the header fields of
// every block, and the parameter fields of the types whose layout the tool knows (message
// monitor, do-nothing and exec actions). Blocks of other types show their size.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace KelvoCtl
{
// Several lines, each indented by `indent` and ending in a line feed.
[[nodiscard]] std::wstring DescribeMonitor(const std::vector<BYTE>& block, const std::wstring& indent);
[[nodiscard]] std::wstring DescribeAction(const std::vector<BYTE>& block, const std::wstring& indent);
// One word for the list: "message 0x8001", "exec", ...
[[nodiscard]] std::wstring MonitorSummary(const std::vector<BYTE>& block);
[[nodiscard]] std::wstring ActionSummary(const std::vector<BYTE>& block);
[[nodiscard]] std::wstring GuidText(const GUID& guid);
} // namespace KelvoCtl
