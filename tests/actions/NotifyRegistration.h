// Registration of the callback test server for one test: the proxy/stub DLL (through its own
// DllRegisterServer; idempotent, and left in place because other test programs may be using
// it) and the server as a local server under this process's class id for the mode, with the
// directory that receives its records. The class is removed again by the destructor.
#pragma once

#include <windows.h>

#include <string>

#include "actions/NotifyContract.h"

namespace KelvoNotify
{
class NotifyClass
{
  public:
    NotifyClass(Mode mode, const std::wstring& recordDirectory) noexcept;
    ~NotifyClass();
    NotifyClass(const NotifyClass&) = delete;
    NotifyClass& operator=(const NotifyClass&) = delete;

    // S_OK when the proxy/stub DLL and the class are registered.
    [[nodiscard]] HRESULT Result() const noexcept { return m_hr; }
    [[nodiscard]] const CLSID& Clsid() const noexcept { return m_clsid; }

  private:
    CLSID m_clsid;
    HRESULT m_hr;
};
} // namespace KelvoNotify
