// The spool monitors' server for test creation tables that need no printer: a spooler without
// any printer behind a provider pipe of the test process's own, made on first use and kept for
// the process's life, like the server's.
#pragma once

#include <windows.h>

#include <string>

#include "monitors/SpoolPipeServer.h"
#include "support/FakeSpooler.h"

namespace KelvoTest
{
inline Kelvo::SpoolPipeServer& NoPrinterSpoolPipe() noexcept
{
    static FakeSpooler s_spooler;
    static Kelvo::SpoolPipeServer s_server(
        s_spooler, L"\\\\.\\pipe\\KelvoTest\\" + std::to_wstring(::GetCurrentProcessId()));
    return s_server;
}
} // namespace KelvoTest
