// kelvoctl's command line as data: one row per command, per monitor kind and per action kind,
// each with its names, the options it owns (with their meaning, unit and range) and its help.
// The reader (TaskArguments.cpp) checks and routes options by these rows, and the usage and the
// per-command help (CommandHelp.cpp) are printed from them, so that a name, a range or a text
// is written once.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

namespace KelvoCtl
{
enum class ValueKind
{
    Switch, // no value
    Number, // decimal or 0x hexadecimal, within [min, max]
    Hex,    // bytes as pairs of hex digits, an optional 0x in front
    Text,
    Guid,
    List, // names joined by commas
};

struct OptionRow
{
    const wchar_t* name;        // as the help shows it; options compare without regard to case
    ValueKind kind;
    const wchar_t* placeholder; // what the help writes for the value: "ms", "hex", "path", ...
    const wchar_t* meaning;     // one sentence for the help
    const wchar_t* unit = nullptr; // numbers: "milliseconds", "seconds", ...; null for a count
    ULONG min = 0;
    ULONG max = 0xFFFFFFFF;
    bool required = false;
};

// The range of a number option, said the same way everywhere: "/Poll takes milliseconds from
// 100 to 4294967295". The error of a bad value adds what was given.
[[nodiscard]] std::wstring NumberRule(const OptionRow& option);
[[nodiscard]] std::wstring NumberError(const OptionRow& option, const std::wstring& given);

struct KindRow
{
    const wchar_t* name; // the one name shown everywhere
    std::span<const wchar_t* const> aliases;
    ULONG type;      // the block's type code
    ULONG enumFlag;  // /Query /Type filter bit; 0 when the server has none for the kind
    std::span<const OptionRow> options;
    bool readable;   // kelvoctl builds its block from options; else /MonitorBlock or /ActionBlock
    const wchar_t* help;
};

enum class Command;

struct CommandRow
{
    const wchar_t* name;
    std::span<const wchar_t* const> aliases;
    Command command;
    std::span<const OptionRow> options; // besides the kinds' options (for /Create)
    const wchar_t* synopsis;             // after "kelvoctl /Name"
    const wchar_t* help;
    bool hidden = false;                 // "/?" and friends
};

[[nodiscard]] std::span<const CommandRow> Commands();
[[nodiscard]] std::span<const KindRow> MonitorKinds();
[[nodiscard]] std::span<const KindRow> ActionKinds();
// /Preset printer-errors: a monitor of kind snmp with a value of its own.
[[nodiscard]] const KindRow& PrinterErrorsPreset();

[[nodiscard]] bool SameName(std::wstring_view a, std::wstring_view b);
[[nodiscard]] const CommandRow* FindCommand(std::wstring_view name);
[[nodiscard]] const KindRow* FindKind(std::span<const KindRow> kinds, std::wstring_view name);
[[nodiscard]] const OptionRow* FindOption(std::span<const OptionRow> options, std::wstring_view name);
// The name of an option as the help writes it ("WParamLow" for "wparamlow"); the name itself
// when no row has it.
[[nodiscard]] std::wstring OptionDisplayName(std::wstring_view name);
// The known name closest to a mistyped one (at most two edits away), empty when none is.
[[nodiscard]] std::wstring Closest(std::wstring_view given, std::span<const std::wstring> known);

// The generated texts.
[[nodiscard]] std::wstring UsageText();
[[nodiscard]] std::wstring CommandHelpText(const CommandRow& command);
} // namespace KelvoCtl
