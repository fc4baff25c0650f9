// A small registry script runner for the server's registration resources.
//
// Script syntax (the usual one for COM registration scripts):
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {GUID} = s 'Display name'
//           {
//               val AppID = s '%APPID%'
//               LocalServer32 = s '%MODULE%'
//           }
//       }
//   }
//
// Roots are HKCR, HKCU, HKLM, HKU or their long names. An entry is a key name, optionally
// with a default value (= s 'text' or = d 'number') and a block of sub-entries; "val NAME =
// ..." sets a named value. On registration, ForceRemove deletes the key and everything
// below it before writing it again, and Delete removes a key; on unregistration every key
// is deleted with everything below it except those marked NoRemove, whose sub-entries are
// unregistered one by one. Names and texts may be bare or quoted with '...' ('' is a quote);
// a brace is a block brace when blanks follow it, else part of a bare name such as {GUID};
// %NAME% is replaced from the replacement table (%% is a percent sign).
//
// The whole script is parsed before the first write, so a malformed script changes nothing.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelvo
{
class Registrar
{
  public:
    void AddReplacement(std::wstring name, std::wstring value);

    [[nodiscard]] HRESULT Register(std::wstring_view script) noexcept;
    [[nodiscard]] HRESULT Unregister(std::wstring_view script) noexcept;
    // Runs the script kept as resource `id` of type "REGISTRY" in `module` (UTF-8 text).
    [[nodiscard]] HRESULT RunResource(HMODULE module, UINT id, bool registering) noexcept;

    struct Entry
    {
        enum class Kind
        {
            Key,
            NoRemoveKey,
            ForceRemoveKey,
            DeleteKey,
            Value,
        };
        Kind kind = Kind::Key;
        std::wstring name;
        bool hasValue = false;
        wchar_t valueType = L's'; // 's' text, 'd' number
        std::wstring value;
        std::vector<Entry> children;
    };
    struct Root
    {
        HKEY key = nullptr;
        std::vector<Entry> entries;
    };
    // Parses a script; E_INVALIDARG (and no roots) when it is malformed.
    [[nodiscard]] HRESULT Parse(std::wstring_view script, std::vector<Root>& roots) const noexcept;

  private:
    [[nodiscard]] HRESULT Run(std::wstring_view script, bool registering) noexcept;

    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
};
} // namespace Kelvo
