// Registration of the callback test server and the proxy/stub DLL for the invoke action tests.
#include "actions/NotifyRegistration.h"

#include <objbase.h>

#include "actions/Recording.h"
#include "support/LocalServerRegistration.h"

namespace KelvoNotify
{
// Registers the proxy/stub DLL first and the server class second, and keeps the outcome in m_hr,
// where an exception becomes E_OUTOFMEMORY. Callers must check Result, as the constructor never
// throws. The destructor unregisters the class even if registration failed.
NotifyClass::NotifyClass(Mode mode, const std::wstring& recordDirectory) noexcept
    : m_clsid(NotifyClassFor(::GetCurrentProcessId(), mode)), m_hr(E_UNEXPECTED)
{
    try
    {
        m_hr = KelvoTest::RegisterProxyStub(KelvoTest::WindowsPathOf(KELVO_PROXY_STUB_DLL));
        if (FAILED(m_hr))
            return;
        // The quotes keep paths with spaces whole, so the server still finds the directory in its
        // fourth argument.
        m_hr = KelvoTest::RegisterLocalServer(m_clsid, L"\"" +
                                                           KelvoTest::WindowsPathOf(KELVO_NOTIFY_SERVER_EXE) +
                                                           L"\" " + KelvoTest::GuidText(m_clsid) + L" " +
                                                           ModeWord(mode) + L" \"" + recordDirectory + L"\"");
    }
    catch (...)
    {
        m_hr = E_OUTOFMEMORY;
    }
}

NotifyClass::~NotifyClass()
{
    KelvoTest::UnregisterClass(m_clsid);
}
} // namespace KelvoNotify
