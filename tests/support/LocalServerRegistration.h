// Test helpers for programs that register a test-only COM local server of their own: the
// proxy/stub DLL through its own DllRegisterServer, and a class's LocalServer32 command.
// Classes go to HKEY_CLASSES_ROOT, not the per-user classes: Wine's activation reads only
// the machine's classes. Each test process uses class ids of its own, so parallel test
// programs never share a registration.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>

#include "common/UniqueResource.h"

namespace KelvoTest
{
inline std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40];
    ::StringFromGUID2(guid, text, 40);
    return text;
}

inline std::wstring ClassKey(const CLSID& clsid)
{
    return L"CLSID\\" + GuidText(clsid);
}

// Registers the proxy/stub DLL at dllPath; registering again is harmless, and the
// registration stays because other test programs may be using it.
inline HRESULT RegisterProxyStub(const std::wstring& dllPath) noexcept
{
    Kelvo::unique_hmodule module(::LoadLibraryW(dllPath.c_str()));
    if (!module)
        return HRESULT_FROM_WIN32(::GetLastError());
    using Register = HRESULT(STDAPICALLTYPE*)();
    // Through void* to silence the function-type cast warning; the export has this type.
    auto proc = reinterpret_cast<Register>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "DllRegisterServer")));
    return proc ? proc() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

// Writes the LocalServer32 command of clsid.
inline HRESULT RegisterLocalServer(const CLSID& clsid, const std::wstring& command)
{
    Kelvo::unique_hkey key;
    LONG err = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, (ClassKey(clsid) + L"\\LocalServer32").c_str(), 0,
                                 nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (err == ERROR_SUCCESS)
        err = ::RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                               static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(err);
}

// Removes what RegisterLocalServer wrote; never throws.
inline void UnregisterClass(const CLSID& clsid) noexcept
{
    try
    {
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
    }
    catch (...)
    {
    }
}
} // namespace KelvoTest
