// The server's command line: the registration word that decides what the process does.
//
// Words follow "-" or "/" and end at a blank, a tab or the end of the line; they compare
// without regard to case. "/?", "-h", "/Help" and "--help" ask for the usage, whatever else the
// line holds: the usage is printed and nothing else is done. Otherwise the registration words are tested in a fixed order, UnregServer,
// RegServer, UnregServerPerUser, RegServerPerUser, and the first one present decides, so
// "/UnregServer /RegServer" unregisters. Any other word (such as the one COM adds when it
// launches the server) leaves the server to run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Kelvo
{
enum class ServerCommand
{
    Run,
    Help,
    UnregServer,
    RegServer,
    UnregServerPerUser,
    RegServerPerUser,
};

// The words of a command line, in order.
[[nodiscard]] std::vector<std::wstring> CommandLineWords(std::wstring_view commandLine);
[[nodiscard]] bool HasCommandLineWord(std::wstring_view commandLine, std::wstring_view word);
[[nodiscard]] ServerCommand ParseServerCommand(std::wstring_view commandLine);

[[nodiscard]] const wchar_t* ServerUsageText() noexcept;
// Writes the usage to standard output, or to the console of the parent process when the
// program (a windows program) has no standard output, or in a message box when neither is
// there. 0.
int PrintServerUsage() noexcept;
} // namespace Kelvo
