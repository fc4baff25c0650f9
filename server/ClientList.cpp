// The client list in the registry.
#include "server/ClientList.h"

#include "common/UniqueResource.h"

#include <algorithm>
#include <new>

namespace Kelvo
{
namespace
{
// Stores a list of names as one multi-string registry value under HKEY_LOCAL_MACHINE. Add and
// Remove each read the list through Read and Decode, change it in memory and write it back whole
// through Encode and Write. The registry holds the only state, and nothing is cached between
// calls. No lock covers the span from reading to writing, so callers have to keep their changes
// from overlapping.
constexpr wchar_t kUlmeraKey[] = L"Software\\Ulmera";
constexpr wchar_t kClientListValue[] = L"ClientList";
} // namespace

std::vector<wchar_t> ClientList::Encode(const std::vector<std::wstring>& names)
{
    std::vector<wchar_t> data;
    for (const std::wstring& n : names)
    {
        data.insert(data.end(), n.begin(), n.end());
        data.push_back(L'\0');
    }
    // This second terminator ends the list: "ab" and "c" become a b 0 c 0 0, six units or 12
    // bytes. An empty list is this single terminator, 2 bytes.
    data.push_back(L'\0');
    return data;
}

std::vector<std::wstring> ClientList::Decode(const BYTE* data, DWORD size)
{
    std::vector<std::wstring> names;
    // The shortest list with a name is one character and two terminators, 6 bytes, so nothing
    // below 5 can hold one.
    if (!data || size < 5)
        return names;
    const size_t units = size / sizeof(wchar_t);
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data);
    size_t pos = 0;
    while (pos < units)
    {
        size_t end = pos;
        // The bound also ends a last name that has no terminator; pos then passes units and the
        // outer loop stops.
        while (end < units && text[end] != L'\0')
            ++end;
        if (end == pos)
            break; // an empty name ends the list
        names.emplace_back(text + pos, end - pos);
        pos = end + 1;
    }
    return names;
}

std::vector<std::wstring> ClientList::Read() noexcept
{
    try
    {
        unique_hkey key;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUlmeraKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
            return {};
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(key.get(), kClientListValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            size == 0)
            return {};
        std::vector<BYTE> data(size);
        // If the value grew since its size was asked for, this call fails and the list reads as
        // empty. If it shrank, size now holds the smaller count, so Decode sees only bytes that
        // were filled.
        if (::RegQueryValueExW(key.get(), kClientListValue, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            return {};
        return Decode(data.data(), size);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

HRESULT ClientList::Write(const std::vector<std::wstring>& names) noexcept
{
    try
    {
        const std::vector<wchar_t> data = Encode(names);
        unique_hkey key;
        // Opens the key or creates it, so the first name can be stored where the key does not
        // exist yet.
        LONG rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUlmeraKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                    key.put(), nullptr);
        if (rc == ERROR_SUCCESS)
            rc = ::RegSetValueExW(key.get(), kClientListValue, 0, REG_MULTI_SZ,
                                  reinterpret_cast<const BYTE*>(data.data()),
                                  static_cast<DWORD>(data.size() * sizeof(wchar_t)));
        return HRESULT_FROM_WIN32(rc);
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT ClientList::Add(const wchar_t* name) noexcept
{
    if (!name)
        return E_FAIL;
    // An empty name would end the stored list: it could never be read back.
    if (*name == L'\0')
        return E_INVALIDARG;
    try
    {
        std::vector<std::wstring> names = Read();
        if (std::find(names.begin(), names.end(), name) != names.end())
            return HRESULT_FROM_WIN32(ERROR_DUP_NAME);
        names.emplace_back(name);
        return Write(names);
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT ClientList::Remove(const wchar_t* name) noexcept
{
    if (!name)
        return E_FAIL;
    try
    {
        std::vector<std::wstring> names = Read();
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end())
        {
            // The list is written back all the same, in its plain form; the answer is that
            // the name was not there, whatever the write did.
            (void)Write(names);
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        // Erasing one element keeps the order of the others, and a second equal name would stay.
        names.erase(it);
        return Write(names);
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}
} // namespace Kelvo
