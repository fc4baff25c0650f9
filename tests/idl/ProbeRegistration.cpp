// Registration of the proxy/stub DLL and the probe server for the marshalling tests.
#include "ProbeRegistration.h"
#include "ProbeContract.h"

#include "common/UniqueResource.h"

#include <objbase.h>

namespace KelvoProbe
{
std::wstring ProgramDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

namespace
{
HRESULT RegisterProxyStub(const std::wstring& dll) noexcept
{
    Kelvo::unique_hmodule module(::LoadLibraryW(dll.c_str()));
    if (!module)
        return HRESULT_FROM_WIN32(::GetLastError());
    using Register = HRESULT(STDAPICALLTYPE*)();
    // Through void* to silence the function-type cast warning; the export has this type.
    auto proc = reinterpret_cast<Register>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "DllRegisterServer")));
    return proc ? proc() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

std::wstring ClassKey(const CLSID& clsid)
{
    wchar_t text[40];
    ::StringFromGUID2(clsid, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

HRESULT RegisterLocalServer(const CLSID& clsid, const std::wstring& exe) noexcept
{
    wchar_t text[40];
    ::StringFromGUID2(clsid, text, 40);
    // HKEY_CLASSES_ROOT, not the per-user classes: Wine's activation reads only the
    // machine's classes.
    const std::wstring key = ClassKey(clsid) + L"\\LocalServer32";
    Kelvo::unique_hkey k;
    LONG err = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 k.put(), nullptr);
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(err);
    const std::wstring command = L"\"" + exe + L"\" " + text;
    err = ::RegSetValueExW(k.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(err);
}
} // namespace

ProbeClass::ProbeClass() noexcept : m_clsid(ProbeClassFor(::GetCurrentProcessId())), m_hr(E_UNEXPECTED)
{
    try
    {
        const std::wstring dir = ProgramDirectory();
        m_hr = RegisterProxyStub(dir + L"KelvoPS.dll");
        if (SUCCEEDED(m_hr))
            m_hr = RegisterLocalServer(m_clsid, dir + kServerExe);
    }
    catch (...)
    {
        m_hr = E_OUTOFMEMORY;
    }
}

ProbeClass::~ProbeClass()
{
    try
    {
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(m_clsid).c_str());
    }
    catch (...)
    {
    }
}
} // namespace KelvoProbe
