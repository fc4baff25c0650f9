// The server's command line: the registration word that decides what the process does.
//
// Words follow "-" or "/" and end at a blank, a tab or the end of the line; they compare
// without regard to case. The registration words are tested in a fixed order, UnregServer,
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
    UnregServer,
    RegServer,
    UnregServerPerUser,
    RegServerPerUser,
};

// The words of a command line, in order.
[[nodiscard]] std::vector<std::wstring> CommandLineWords(std::wstring_view commandLine);
[[nodiscard]] bool HasCommandLineWord(std::wstring_view commandLine, std::wstring_view word);
[[nodiscard]] ServerCommand ParseServerCommand(std::wstring_view commandLine);
} // namespace Kelvo
