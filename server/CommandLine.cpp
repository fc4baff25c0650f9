// Registration words of the server's command line.
#include "server/CommandLine.h"

#include <windows.h>

namespace Kelvo
{
namespace
{
// Cuts a command line into marked words and maps them to one server command. CommandLineWords does
// the cutting, and both the single-word test and ParseServerCommand search its result through
// SameWord.
bool IsBlank(wchar_t c) noexcept { return c == L' ' || c == L'\t'; }

bool SameWord(std::wstring_view a, std::wstring_view b) noexcept
{
    // The lengths are passed because a string view need not end in a null; comparing sizes first
    // keeps "RegServer" from matching "RegServerPerUser".
    return a.size() == b.size() &&
           ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}
} // namespace

std::vector<std::wstring> CommandLineWords(std::wstring_view commandLine)
{
    std::vector<std::wstring> words;
    for (size_t i = 0; i < commandLine.size(); ++i)
    {
        if (commandLine[i] != L'-' && commandLine[i] != L'/')
            continue;
        size_t end = i + 1;
        while (end < commandLine.size() && !IsBlank(commandLine[end]))
            ++end;
        // In "/RegServer -x" the first word has i = 0 and end = 10, so nine characters from index
        // 1 are taken. A lone marker gives an empty word.
        words.emplace_back(commandLine.substr(i + 1, end - i - 1));
        i = end; // the word's own characters are not searched again
    }
    return words;
}

bool HasCommandLineWord(std::wstring_view commandLine, std::wstring_view word)
{
    for (const std::wstring& w : CommandLineWords(commandLine))
        if (SameWord(w, word))
            return true;
    return false;
}

ServerCommand ParseServerCommand(std::wstring_view commandLine)
{
    static constexpr struct
    {
        std::wstring_view word;
        ServerCommand command;
    } s_order[] = {
        {L"UnregServer", ServerCommand::UnregServer},
        {L"RegServer", ServerCommand::RegServer},
        {L"UnregServerPerUser", ServerCommand::UnregServerPerUser},
        {L"RegServerPerUser", ServerCommand::RegServerPerUser},
    };
    const std::vector<std::wstring> words = CommandLineWords(commandLine);
    // The table is the outer loop, so its order decides and not the order on the line:
    // "/RegServerPerUser /RegServer" gives RegServer.
    for (const auto& entry : s_order)
        for (const std::wstring& w : words)
            if (SameWord(w, entry.word))
                return entry.command;
    return ServerCommand::Run;
}
} // namespace Kelvo
