// DadAziv.exe, the trap server: started without arguments (by the first application that
// registers for traps), it serves until it is asked to end. "DadAziv.exe /Stop" asks the
// running server of the session to end and exits with 0, or with 1 when none runs.
#include <windows.h>

#include <cwchar>

#include "common/UniqueResource.h"
#include "snmp/TrapServerNames.h"
#include "trapserver/TrapServer.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int)
{
    if (commandLine && (std::wcsstr(commandLine, L"/Stop") || std::wcsstr(commandLine, L"-Stop")))
    {
        Kelvo::unique_handle stop(
            ::OpenEventA(EVENT_MODIFY_STATE, FALSE, Kelvo::Snmp::TrapServerNames::kStopEvent));
        return stop && ::SetEvent(stop.get()) ? 0 : 1;
    }
    Kelvo::TrapServer::TrapServer server;
    return server.run();
}
