// Registration of the callback test server and the proxy/stub DLL for the invoke action tests.
#include "actions/NotifyRegistration.h"

#include <objbase.h>

#include "actions/Recording.h"
#include "common/UniqueResource.h"

namespace KelvoNotify
{
namespace
{
HRESULT RegisterProxyStub() noexcept
{
    const std::wstring dll = KelvoTest::WindowsPathOf(KELVO_PROXY_STUB_DLL);
    Kelvo::unique_hmodule module(::LoadLibraryW(dll.c_str()));
    if (!module)
        return HRESULT_FROM_WIN32(::GetLastError());
    using Register = HRESULT(STDAPICALLTYPE*)();
    // Through void* to silence the function-type cast warning; the export has this type.
    auto proc = reinterpret_cast<Register>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "DllRegisterServer")));
    return proc ? proc() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40];
    ::StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring ClassKey(const CLSID& clsid)
{
    return L"CLSID\\" + GuidText(clsid);
}
} // namespace

NotifyClass::NotifyClass(Mode mode, const std::wstring& recordDirectory) noexcept
    : m_clsid(NotifyClassFor(::GetCurrentProcessId(), mode)), m_hr(E_UNEXPECTED)
{
    try
    {
        m_hr = RegisterProxyStub();
        if (FAILED(m_hr))
            return;
        // HKEY_CLASSES_ROOT, not the per-user classes: Wine's activation reads only the
        // machine's classes.
        Kelvo::unique_hkey key;
        LONG err = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, (ClassKey(m_clsid) + L"\\LocalServer32").c_str(), 0,
                                     nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
        if (err == ERROR_SUCCESS)
        {
            const std::wstring command = L"\"" + KelvoTest::WindowsPathOf(KELVO_NOTIFY_SERVER_EXE) + L"\" " +
                                         GuidText(m_clsid) + L" " + ModeWord(mode) + L" \"" +
                                         recordDirectory + L"\"";
            err = ::RegSetValueExW(key.get(), nullptr, 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(command.c_str()),
                                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        }
        m_hr = HRESULT_FROM_WIN32(err);
    }
    catch (...)
    {
        m_hr = E_OUTOFMEMORY;
    }
}

NotifyClass::~NotifyClass()
{
    try
    {
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(m_clsid).c_str());
    }
    catch (...)
    {
    }
}
} // namespace KelvoNotify
