// Makes the Wine prefix ready for the marshalling tests, from inside the test process so that
// every run is self-contained: registers the proxy/stub DLL that sits beside the test
// program (through its own DllRegisterServer) and the probe server's class as a local
// server. Both steps are idempotent, so test programs running side by side may repeat
// them. The proxy/stub registration stays, because other tests may be using it; the probe's
// class, which is this process's own, is removed again by ProbeClass's destructor.
#pragma once

#include <windows.h>
#include <string>

namespace KelvoProbe
{
// Directory of the running test program, with a trailing backslash.
std::wstring ProgramDirectory();

// The registration of the probe under this process's class id.
class ProbeClass
{
  public:
    ProbeClass() noexcept;
    ~ProbeClass();
    ProbeClass(const ProbeClass&) = delete;
    ProbeClass& operator=(const ProbeClass&) = delete;

    // S_OK when KelvoPS.dll and the probe's class are registered.
    HRESULT Result() const noexcept { return m_hr; }
    const CLSID& Clsid() const noexcept { return m_clsid; }

  private:
    CLSID m_clsid;
    HRESULT m_hr;
};
} // namespace KelvoProbe
