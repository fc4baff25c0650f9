// Test fixture helper: points HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE of this process at
// fresh scratch keys, so that a test sees only the registry data it made itself. The scratch
// keys live below the prefix user's real HKCU\Software\KelvoTestScratch and are deleted when
// the sandbox ends.
#pragma once

#include <windows.h>
#include <string>

namespace KelvoTest
{
class RegistrySandbox
{
  public:
    RegistrySandbox()
    {
        static LONG s_counter = 0;
        m_path = L"Software\\KelvoTestScratch\\" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                 std::to_wstring(::InterlockedIncrement(&s_counter));
        ::RegCreateKeyExW(HKEY_CURRENT_USER, (m_path + L"\\HKCU").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &m_hkcu, nullptr);
        ::RegCreateKeyExW(HKEY_CURRENT_USER, (m_path + L"\\HKLM").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &m_hklm, nullptr);
        ::RegOverridePredefKey(HKEY_CURRENT_USER, m_hkcu);
        ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_hklm);
    }
    ~RegistrySandbox()
    {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        ::RegCloseKey(m_hkcu);
        ::RegCloseKey(m_hklm);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // The real keys that stand in for the two roots.
    HKEY CurrentUser() const { return m_hkcu; }
    HKEY LocalMachine() const { return m_hklm; }

  private:
    std::wstring m_path;
    HKEY m_hkcu = nullptr;
    HKEY m_hklm = nullptr;
};
} // namespace KelvoTest
