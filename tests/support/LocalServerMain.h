// The main of the tests' own local COM servers: an apartment, the class object registered
// for one activation, a wait for the end, the class object revoked. The wait is the caller's;
// PumpUntilIdle is the usual one.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace KelvoTest
{
// Dispatches messages until WM_QUIT or until idleMs have passed: a client that never comes,
// or dies holding objects, does not leave the process behind.
inline void PumpUntilIdle(DWORD idleMs = 60000) noexcept
{
    const UINT_PTR idle = ::SetTimer(nullptr, 0, idleMs, nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        if (msg.message == WM_TIMER && msg.wParam == idle)
            break;
        ::DispatchMessageW(&msg);
    }
    ::KillTimer(nullptr, idle);
}

// The exit codes of a server that could not serve.
struct LocalServerFailures
{
    int noApartment = 1;
    int notRegistered = 2;
};

// 0 once waitForEnd() returned, or the failure's code.
template <typename Wait>
int ServeClassObject(const CLSID& clsid, IClassFactory* factory, Wait&& waitForEnd,
                     LocalServerFailures failures = {}) noexcept
{
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return failures.noApartment;
    DWORD cookie = 0;
    const HRESULT hr = ::CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie);
    if (SUCCEEDED(hr))
    {
        waitForEnd();
        ::CoRevokeClassObject(cookie);
    }
    ::CoUninitialize();
    return SUCCEEDED(hr) ? 0 : failures.notRegistered;
}
} // namespace KelvoTest
