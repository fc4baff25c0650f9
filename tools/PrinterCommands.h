// kelvoctl's printer commands, which talk to SNMP agents directly and need no server:
//   /Get /Agent host /Oid name-or-number [/Community c] [/Timeout s] [/Retries n]
//   /Printer /Agent host [/Community c] [/Warn percent] [/Crit percent] [/Timeout s] [/Retries n]
//   /Discover [/Seconds n] [/Community c]
// Each handler takes the command line after the program name, writes to the streams it is
// given and returns the exit code.
#pragma once

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace KelvoCtl
{
// The exit code, or nullopt when the first argument is none of these commands.
[[nodiscard]] std::optional<int> RunPrinterCommand(const std::vector<std::wstring>& args, FILE* out,
                                                   FILE* err);

[[nodiscard]] int RunGet(const std::vector<std::wstring>& args, FILE* out, FILE* err);
[[nodiscard]] int RunPrinterReport(const std::vector<std::wstring>& args, FILE* out, FILE* err);
[[nodiscard]] int RunDiscover(const std::vector<std::wstring>& args, FILE* out, FILE* err);

// The help of these commands, for kelvoctl /?.
[[nodiscard]] std::wstring PrinterCommandsHelp();
} // namespace KelvoCtl

namespace KelvoCtl
{
// /Create's look at an SNMP agent task before it is made: one get of the task's object from
// its agent, as the monitor will make it. A warning in words when the agent does not answer,
// refuses, or answers with another type or length than the task judges; nullopt when the
// answer fits or the block is no SNMP agent monitor's.
[[nodiscard]] std::optional<std::wstring> CheckSnmpTaskAgent(const std::vector<BYTE>& monitor);
} // namespace KelvoCtl
