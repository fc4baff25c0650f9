// Registration of the proxy/stub DLL and the probe server for the marshalling tests.
#include "ProbeRegistration.h"
#include "ProbeContract.h"

#include "support/LocalServerRegistration.h"

#include <objbase.h>

namespace KelvoProbe
{
std::wstring ProgramDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    // Adding 1 keeps the backslash: "C:\t\a.exe" becomes "C:\t\". With no separator, npos + 1 is 0
    // and the result is empty.
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

ProbeClass::ProbeClass() noexcept : m_clsid(ProbeClassFor(::GetCurrentProcessId())), m_hr(E_UNEXPECTED)
{
    // Building the strings can throw, and an exception leaving a noexcept constructor would end
    // the process; it becomes a failed Result instead.
    try
    {
        const std::wstring dir = ProgramDirectory();
        m_hr = KelvoTest::RegisterProxyStub(dir + L"KelvoPS.dll");
        // The server is registered only once the proxy/stub is, so m_hr keeps the first failure.
        if (SUCCEEDED(m_hr))
            m_hr = KelvoTest::RegisterLocalServer(m_clsid, L"\"" + dir + kServerExe + L"\" " +
                                                               KelvoTest::GuidText(m_clsid));
    }
    catch (...)
    {
        m_hr = E_OUTOFMEMORY;
    }
}

ProbeClass::~ProbeClass()
{
    KelvoTest::UnregisterClass(m_clsid);
}
} // namespace KelvoProbe
