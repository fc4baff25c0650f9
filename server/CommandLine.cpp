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
    for (const std::wstring& w : words)
        if (SameWord(w, L"?") || SameWord(w, L"h") || SameWord(w, L"help") || SameWord(w, L"-help"))
            return ServerCommand::Help;
    for (const auto& entry : s_order)
        for (const std::wstring& w : words)
            if (SameWord(w, entry.word))
                return entry.command;
    return ServerCommand::Run;
}

const wchar_t* ServerUsageText() noexcept
{
    return L"KelvoSrv.exe: the Kelvo server, an out-of-process COM server of the user's session that runs\r\n"
           L"the tasks (a monitor paired with an action) of its clients. COM starts it on a client's first\r\n"
           L"request; kelvoctl is its command-line client.\r\n"
           L"\r\n"
           L"  KelvoSrv.exe                      run the server (as COM starts it, with -Embedding)\r\n"
           L"  KelvoSrv.exe /RegServer           register the server for every user of the machine\r\n"
           L"  KelvoSrv.exe /UnregServer         remove that registration\r\n"
           L"  KelvoSrv.exe /RegServerPerUser    register the server for this user only\r\n"
           L"  KelvoSrv.exe /UnregServerPerUser  remove that registration\r\n"
           L"  KelvoSrv.exe /?                   print this text\r\n"
           L"\r\n"
           L"Words may start with / or - and compare without regard to case; of several registration words,\r\n"
           L"UnregServer, RegServer, UnregServerPerUser and RegServerPerUser are tried in this order.\r\n"
           L"Unregistering keeps the stored tasks: kelvoctl /Uninstall removes them, the task counter and\r\n"
           L"the trap server first. The registration commands exit with 0 or the failing HRESULT.\r\n";
}

int PrintServerUsage() noexcept
{
    const wchar_t* text = ServerUsageText();
    const int units = static_cast<int>(::lstrlenW(text));
    char bytes[4096];
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, units, bytes, sizeof(bytes), nullptr, nullptr);
    auto write = [&](HANDLE out) {
        DWORD written = 0;
        return out && out != INVALID_HANDLE_VALUE && n > 0 && ::WriteFile(out, bytes, static_cast<DWORD>(n), &written, nullptr);
    };
    if (write(::GetStdHandle(STD_OUTPUT_HANDLE)))
        return 0;
    if (::AttachConsole(ATTACH_PARENT_PROCESS))
    {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                             nullptr);
        const bool done = write(console);
        if (console != INVALID_HANDLE_VALUE)
            ::CloseHandle(console);
        ::FreeConsole();
        if (done)
            return 0;
    }
    ::MessageBoxW(nullptr, text, L"KelvoSrv.exe", MB_OK | MB_ICONINFORMATION);
    return 0;
}
} // namespace Kelvo
