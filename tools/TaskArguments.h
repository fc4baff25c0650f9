// The command line of kelvoctl: commands and options in the style of the system's own task
// tools ("/Create /Monitor message /Message 0x8001 /Action exec /File notepad.exe"), read
// into one request. Everything is checked here, before the server is reached, so that bad
// input changes nothing. Monitor and action options are turned into the binary blocks that
// the server takes.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/OptionTable.h"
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
    Uninstall, // stored tasks, the counter and the trap server removed
};

enum class OutputFormat
{
    Default, // /FO not given: TABLE for /Query, LIST for /Show and /Data
    Table,
    List,
    Csv,
    Json,
};

struct Request
{
    Command command = Command::Help;
    ULONG taskId = 0;            // Show, Data, Start, Stop, Delete (the first), Change
    std::vector<ULONG> taskIds;  // Delete
    bool all = false;            // Delete /All
    bool force = false;          // Delete, Uninstall: /F, no question asked
    const CommandRow* helpFor = nullptr; // Help of one command
    ULONG seconds = 0;           // Trace: how long to watch; 0 until Ctrl+C
    ULONG flags = 0;             // Create: the task flags; Change: the new flags
    bool changeFlags = false;    // Change: /Flags given
    ULONG flagsAdd = 0;          // Change /Flags +x,-y: the flags added and removed, the others kept
    ULONG flagsRemove = 0;
    bool flagsRelative = false;
    // Change: the monitor's and action's options as given (lower-case names), and raw blocks.
    std::map<std::wstring, std::wstring> changes;
    OutputFormat format = OutputFormat::Default; // Query, Show, Data
    bool noHeader = false;
    bool verbose = false;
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

// /Change: the task's current blocks with the settings of `r.changes` put in, everything not
// named kept. A block that nothing changes is left as it is and its flag false.
[[nodiscard]] bool ChangeBlocks(const Request& r, std::vector<BYTE>& monitor, bool& monitorChanged,
                                std::vector<BYTE>& action, bool& actionChanged, std::wstring& error);
// The flags a /Change leaves the task with.
[[nodiscard]] ULONG ChangedFlags(const Request& r, ULONG current);

// Pieces that the description of a task shares.
[[nodiscard]] bool ParseFlagList(std::wstring_view text, ULONG& flags, std::wstring& error);
[[nodiscard]] std::wstring FlagNames(ULONG flags);
[[nodiscard]] std::wstring StateNames(ULONG state);
[[nodiscard]] const wchar_t* MonitorTypeName(ULONG type);
[[nodiscard]] const wchar_t* ActionTypeName(ULONG type);
// Pairs of hex digits, a 0x in front allowed; nullopt for anything else or more than 64 KiB.
[[nodiscard]] std::optional<std::vector<BYTE>> ParseHexBytes(std::wstring_view text);
} // namespace KelvoCtl
