// The client list: names of the product's client programs, kept in the order they were added
// as the REG_MULTI_SZ value "ClientList" of HKEY_LOCAL_MACHINE\Software\Ulmera. Names compare
// exactly (case-sensitive).
//
// Only a server with administrative rights can write the value; elsewhere the write fails
// and Add and Remove report that failure, leaving the list as it was.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Kelvo
{
class ClientList
{
  public:
    ClientList() = delete;

    // The stored names; a missing or short (< 5 bytes) value is an empty list.
    [[nodiscard]] static std::vector<std::wstring> Read() noexcept;
    // Appends a name. 0x80070034 when it is in the list already; E_INVALIDARG for an empty
    // name, which the stored form cannot hold.
    [[nodiscard]] static HRESULT Add(const wchar_t* name) noexcept;
    // Removes the first equal name and writes the list back, also when nothing was removed.
    // 0x80070490 when it is not in the list.
    [[nodiscard]] static HRESULT Remove(const wchar_t* name) noexcept;

    // The multi-string form and its reading, kept apart for the tests.
    [[nodiscard]] static std::vector<wchar_t> Encode(const std::vector<std::wstring>& names);
    [[nodiscard]] static std::vector<std::wstring> Decode(const BYTE* data, DWORD size);

  private:
    [[nodiscard]] static HRESULT Write(const std::vector<std::wstring>& names) noexcept;
};
} // namespace Kelvo
