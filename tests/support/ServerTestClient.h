// What the cross-process tests share: the paths of the built programs, running a program and
// reading its exit code and output, activating the registered server through COM, finding
// its process, and ending it.
#pragma once

#include <windows.h>

#include "KelvoSrv.h"
#include "common/UniqueResource.h"

#include <string>

namespace KelvoTest
{
// Folder of the built programs (KelvoSrv.exe, KelvoPS.dll, kelvoctl.exe), with a backslash.
std::wstring ProgramDir();
std::wstring ServerExe();

struct ProgramResult
{
    DWORD exitCode = 0xFFFFFFFF; // 0xFFFFFFFF also when the program did not end in time
    std::string output;           // standard output and standard error together
};
// Runs "exe args" and waits up to the time-out.
ProgramResult RunProgram(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs = 60000);

// Registers this build's server (KelvoSrv.exe /RegServer); true on exit code 0.
bool RegisterBuiltServer();
// Ends every running KelvoSrv.exe of this session (by its window) and waits for it.
void EndRunningServers();
// Deletes the stored tasks of the prefix (HKCU and HKLM Software\Ulmera\Tasks): the prefix
// belongs to the test run, and tasks left by an interrupted run would keep servers alive.
void ClearStoredTasks();

// CoCreateInstance of the server as a local server. "Class not registered" right after a
// server ended is a race of COM's, not the test's result: it is tried again, at most 20 times
// half a second apart.
HRESULT Activate(Kelvo::com_ptr<IKelvoServer>& server);
// The process behind a server object, opened for waiting and for its exit code.
Kelvo::unique_handle ServerProcessOf(IKelvoServer* server);
// Waits for a process to end; true when it ended within the time-out.
bool WaitForExit(HANDLE process, DWORD timeoutMs = 60000);
DWORD ExitCodeOf(HANDLE process);
} // namespace KelvoTest
