// A registry sandbox that also points HKEY_CLASSES_ROOT of the test process at a scratch key
// (the sandbox's HKLM\Software\Classes, where the machine's classes live), so that
// registration code can run for real without touching the prefix.
#pragma once

#include "support/RegistrySandbox.h"

#include <windows.h>

#include <string>
#include <vector>

namespace KelvoTest
{
class ClassesSandbox
{
  public:
    ClassesSandbox()
    {
        ::RegCreateKeyExW(m_sandbox.LocalMachine(), L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &m_classes, nullptr);
        Reapply();
    }
    ~ClassesSandbox()
    {
        ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        ::RegCloseKey(m_classes);
    }
    ClassesSandbox(const ClassesSandbox&) = delete;
    ClassesSandbox& operator=(const ClassesSandbox&) = delete;

    // Per-user registration ends by resetting the classes root of the process; point it back.
    void Reapply() { ::RegOverridePredefKey(HKEY_CLASSES_ROOT, m_classes); }

    HKEY CurrentUser() const { return m_sandbox.CurrentUser(); }
    HKEY LocalMachine() const { return m_sandbox.LocalMachine(); }
    HKEY MachineClasses() const { return m_classes; }

  private:
    RegistrySandbox m_sandbox;
    HKEY m_classes = nullptr;
};

inline bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// The text of a REG_SZ value (name null: the default value); "<missing>" when absent.
inline std::wstring ReadText(HKEY root, const std::wstring& path, const wchar_t* name = nullptr)
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

inline DWORD SubkeyCount(HKEY root, const std::wstring& path, DWORD* values = nullptr)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD subkeys = 0, valueCount = 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &valueCount, nullptr, nullptr,
                       nullptr, nullptr);
    ::RegCloseKey(key);
    if (values)
        *values = valueCount;
    return subkeys;
}
} // namespace KelvoTest
