// Helpers of the cross-process tests.
#include "ServerTestClient.h"

#include <cstdio>
#include <vector>

namespace KelvoTest
{
namespace
{
bool IsServerProcess(DWORD pid)
{
    Kelvo::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return false;
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size))
        return false;
    const std::wstring p(path, size);
    const std::wstring tail = L"\\KelvoSrv.exe";
    return p.size() >= tail.size() &&
           ::CompareStringOrdinal(p.c_str() + p.size() - tail.size(), -1, tail.c_str(), -1, TRUE) == CSTR_EQUAL;
}

BOOL CALLBACK CollectServerWindow(HWND hwnd, LPARAM param)
{
    wchar_t cls[64] = {};
    ::GetClassNameW(hwnd, cls, 64);
    if (std::wstring(cls) == L"Kelvo Server Class")
    {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        if (IsServerProcess(pid))
            reinterpret_cast<std::vector<std::pair<HWND, DWORD>>*>(param)->emplace_back(hwnd, pid);
    }
    return TRUE;
}
} // namespace

std::wstring ProgramDir()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    dir.resize(dir.find_last_of(L'\\') + 1);
    return dir + KELVO_PROGRAM_DIR_FROM_TESTS L"\\";
}

std::wstring ServerExe() { return ProgramDir() + L"KelvoSrv.exe"; }

ProgramResult RunProgram(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs)
{
    ProgramResult result;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return result;
    Kelvo::unique_handle reader(readEnd), writer(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    std::wstring commandLine = L"\"" + exe + L"\" " + args;
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi))
        return result;
    Kelvo::unique_handle process(pi.hProcess), thread(pi.hThread);
    writer.reset(); // the child holds the only write end now
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;)
    {
        DWORD available = 0;
        while (::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0)
        {
            char buffer[4096];
            DWORD got = 0;
            if (!::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) || got == 0)
                break;
            result.output.append(buffer, got);
        }
        if (::WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0)
        {
            char buffer[4096];
            DWORD got = 0;
            while (::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &got, nullptr) && got > 0 &&
                   ::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
                result.output.append(buffer, got);
            ::GetExitCodeProcess(process.get(), &result.exitCode);
            return result;
        }
        if (::GetTickCount64() > end)
        {
            ::TerminateProcess(process.get(), 0xFFFFFFFF);
            result.exitCode = 0xFFFFFFFF;
            return result;
        }
    }
}

bool RegisterBuiltServer() { return RunProgram(ServerExe(), L"/RegServer").exitCode == 0; }

void EndRunningServers()
{
    std::vector<std::pair<HWND, DWORD>> servers;
    ::EnumWindows(&CollectServerWindow, reinterpret_cast<LPARAM>(&servers));
    for (const auto& [hwnd, pid] : servers)
    {
        Kelvo::unique_handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
        ::PostMessageW(hwnd, WM_QUERYENDSESSION, 0, 0);
        if (process)
            WaitForExit(process.get());
    }
}

void ClearStoredTasks()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ulmera\\Tasks");
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera\\Tasks");
}

HRESULT Activate(Kelvo::com_ptr<IKelvoServer>& server)
{
    // Right after a server of the prefix ended, COM may answer "class not registered" for a
    // moment (the ended server's class registration is being revoked); that one answer is
    // tried again, bounded, and each retry is shown. Any other failure is the test's result.
    constexpr int kTries = 20;
    constexpr DWORD kPauseMs = 500;
    HRESULT hr = E_FAIL;
    for (int attempt = 1; attempt <= kTries; ++attempt)
    {
        server.reset();
        hr = ::CoCreateInstance(CLSID_KelvoServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelvoServer, server.put_void());
        if (hr != REGDB_E_CLASSNOTREG)
            break;
        std::printf("activation refused with 0x%08lX, try %d of %d\n", static_cast<unsigned long>(hr), attempt, kTries);
        std::fflush(stdout);
        ::Sleep(kPauseMs);
    }
    return hr;
}

Kelvo::unique_handle ServerProcessOf(IKelvoServer* server)
{
    HWND hwnd = nullptr;
    if (!server || FAILED(server->GetWindow(&hwnd)) || !hwnd)
        return {};
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    return Kelvo::unique_handle(pid ? ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)
                                    : nullptr);
}

bool WaitForExit(HANDLE process, DWORD timeoutMs) { return ::WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0; }

DWORD ExitCodeOf(HANDLE process)
{
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return code;
}
} // namespace KelvoTest
