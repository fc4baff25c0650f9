// kelvoctl's printer commands, which talk to SNMP agents directly and need no server:
//   /Get /Agent host /Oid name-or-number [/Community c] [/Timeout s] [/Retries n]
//   /Printer /Agent host [/Community c] [/Warn percent] [/Crit percent] [/Timeout s] [/Retries n]
//   /Discover [/Seconds n] [/Community c]
// Each handler takes the command line after the program name, writes to the streams it is
// given and returns the exit code.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace KelvoCtl
{
// The exit code, or nullopt when the first argument is none of these commands.
[[nodiscard]] std::optional<int> RunPrinterCommand(const std::vector<std::wstring>& args, FILE* out, FILE* err);

[[nodiscard]] int RunGet(const std::vector<std::wstring>& args, FILE* out, FILE* err);
[[nodiscard]] int RunPrinterReport(const std::vector<std::wstring>& args, FILE* out, FILE* err);
[[nodiscard]] int RunDiscover(const std::vector<std::wstring>& args, FILE* out, FILE* err);

// The help of these commands, for kelvoctl /?.
[[nodiscard]] std::wstring PrinterCommandsHelp();
} // namespace KelvoCtl
