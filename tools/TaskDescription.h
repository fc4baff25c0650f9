// Readable descriptions of task blocks for kelvoctl /Show and /Query: the header fields of
// every block, and the parameter fields of the types whose layout the tool knows (message
// monitor, USB, SNMP agent and SOAP monitors, do-nothing and exec actions). Blocks of other types show their size.
#pragma once

#include <windows.h>

#include <optional>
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

// The fields of an SNMP agent monitor block of either layout; nullopt for another type or a
// block too short for its layout. Texts without a terminator in their field are nullopt; the
// reference and mask are what the monitor compares (K bytes, zeros up to L), empty when L or
// K do not fit.
struct SnmpAgentLayout
{
    bool ex = false;
    ULONG options = 0;
    ULONG pollsPerCycle = 0;
    ULONG cycleInterval = 0;
    ULONG pollInterval = 0;
    std::optional<std::string> agent;
    std::optional<std::string> community;
    std::optional<std::string> objectId;
    ULONG mustBeZero = 0;
    ULONG timeoutTenths = 0;
    ULONG retries = 0;
    ULONG length = 0; // L
    ULONG count = 0;  // K
    std::vector<BYTE> reference;
    std::vector<BYTE> mask;
};
[[nodiscard]] std::optional<SnmpAgentLayout> ReadSnmpAgentLayout(const std::vector<BYTE>& block);
} // namespace KelvoCtl
