// KelvoSrv.exe: the entry point of the server process.
#include "platform/Win32TokenChecks.h"
#include "server/KelvoSrvModule.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    Kelvo::Win32TokenChecks checks;
    Kelvo::CKelvoSrvModule module(checks);
    return module.WinMain(commandLine ? commandLine : L"");
}
