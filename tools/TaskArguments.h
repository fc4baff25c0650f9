// The command line of kelvoctl: commands and options in the style of the system's own task
// tools ("/Create /Monitor message /Message 0x8001 /Action exec /File notepad.exe"), read
// into one request. Everything is checked here, before the server is reached, so that bad
// input changes nothing. Monitor and action options are turned into the binary blocks that
// the server takes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/TrayArguments.h"

namespace KelvoCtl
{
enum class Command
{
    Help,
    Version,
    Create,
    Query,
    Show,
    Start,
    Stop,
    Delete,
    Change,
    Shutdown,
    Data,  // a task's current data buffer, decoded by its monitor type
    Trace, // the debugger output of every process, live
    Balloon,
};

struct Request
{
    Command command = Command::Help;
    ULONG taskId = 0;            // Show, Data, Start, Stop, Delete, Change
    ULONG seconds = 0;           // Trace: how long to watch; 0 until Ctrl+C
    ULONG flags = 0;             // Create: the task flags; Change: the new flags
    std::vector<BYTE> monitor;   // Create
    std::vector<BYTE> action;    // Create
    ULONG enumFlags = 0;         // Query
    bool hasComponent = false;   // Query: the GUID the component tests compare with
    GUID component{};
    BalloonRequest balloon;      // Balloon
};

struct ParseResult
{
    bool ok = false;
    std::wstring error; // one line saying what is wrong, when !ok
    Request request;
};

[[nodiscard]] ParseResult ParseArguments(const std::vector<std::wstring>& args);
[[nodiscard]] std::wstring UsageText();

// Pieces that the description of a task shares.
[[nodiscard]] bool ParseFlagList(std::wstring_view text, ULONG& flags, std::wstring& error);
[[nodiscard]] std::wstring FlagNames(ULONG flags);
[[nodiscard]] std::wstring StateNames(ULONG state);
[[nodiscard]] const wchar_t* MonitorTypeName(ULONG type);
[[nodiscard]] const wchar_t* ActionTypeName(ULONG type);
} // namespace KelvoCtl
