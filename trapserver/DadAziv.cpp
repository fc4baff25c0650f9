// DadAziv.exe, the trap server: started without arguments (by the first application that
// registers for traps), it serves until it is asked to end. "DadAziv.exe /Stop" asks the
// running server of the session to end and exits with 0, or with 1 when none runs;
// "DadAziv.exe /?" prints the usage. When the server cannot start, it says why on standard
// error if it has one (a redirected handle, or the console of the program that started it).
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "common/UniqueResource.h"
#include "snmp/TrapServerNames.h"
#include "trapserver/TrapServer.h"

namespace
{
constexpr wchar_t kUsage[] =
    L"DadAziv.exe: receives SNMPv1 traps on UDP port 162 and hands them to the applications\r\n"
    L"registered through the SNMP library (SNMPManager::_register). The library starts it.\r\n"
    L"\r\n"
    L"  DadAziv.exe          serve until asked to end (one server per session)\r\n"
    L"  DadAziv.exe /Stop    ask the running server to end (exit code 1 when none runs)\r\n"
    L"  DadAziv.exe /?       this text\r\n";

// Writes to the given standard handle, or to the console of the parent when this program
// (built for the window subsystem) has none of its own. False when there is nowhere to write.
bool say(DWORD which, const wchar_t* text)
{
    HANDLE out = ::GetStdHandle(which);
    if (!out || out == INVALID_HANDLE_VALUE)
    {
        if (!::AttachConsole(ATTACH_PARENT_PROCESS))
            return false;
        out = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE)
            return false;
    }
    DWORD written = 0;
    if (::GetFileType(out) == FILE_TYPE_CHAR &&
        ::WriteConsoleW(out, text, static_cast<DWORD>(std::wcslen(text)), &written, nullptr))
        return true;
    char bytes[1024];
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return n > 1 && ::WriteFile(out, bytes, static_cast<DWORD>(n - 1), &written, nullptr);
}

bool isWord(const wchar_t* arg, const wchar_t* word)
{
    return (arg[0] == L'/' || arg[0] == L'-') && _wcsicmp(arg + 1, word) == 0;
}
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv && argc > 1)
    {
        const wchar_t* arg = argv[1];
        if (isWord(arg, L"?") || isWord(arg, L"h") || isWord(arg, L"help") || _wcsicmp(arg, L"--help") == 0)
        {
            (void)say(STD_OUTPUT_HANDLE, kUsage);
            return 0;
        }
        if (isWord(arg, L"Stop"))
        {
            Kelvo::unique_handle stop(
                ::OpenEventA(EVENT_MODIFY_STATE, FALSE, Kelvo::Snmp::TrapServerNames::kStopEvent));
            return stop && ::SetEvent(stop.get()) ? 0 : 1;
        }
        (void)say(STD_ERROR_HANDLE, L"DadAziv.exe: unknown argument (DadAziv.exe /? shows the usage)\r\n");
        return 5;
    }
    using Kelvo::TrapServer::TrapServer;
    TrapServer server;
    const int rc = server.run();
    switch (rc)
    {
    case TrapServer::AlreadyRunning:
        (void)say(STD_ERROR_HANDLE, L"DadAziv.exe: another trap server runs in this session\r\n");
        break;
    case TrapServer::PortInUse:
        (void)say(STD_ERROR_HANDLE,
                  L"DadAziv.exe: UDP port 162 is in use by another program (an SNMP trap service?)\r\n");
        break;
    case TrapServer::SocketFailed:
        (void)say(STD_ERROR_HANDLE, L"DadAziv.exe: cannot open a UDP socket for port 162\r\n");
        break;
    case TrapServer::ObjectsFailed:
        (void)say(STD_ERROR_HANDLE, L"DadAziv.exe: cannot make the shared record and its events\r\n");
        break;
    default:
        break;
    }
    return rc;
}
