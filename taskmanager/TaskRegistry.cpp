// Registry places of the task store and the readers used on them.
#include "taskmanager/TaskRegistry.h"

#include <algorithm>

#include "engine/Task.h"

namespace Kelvo
{
bool ReadDwordValue(HKEY root, const wchar_t* subkey, const wchar_t* name, ULONG* value) noexcept
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    // RRF_RT_REG_DWORD would refuse a 4-byte REG_BINARY that older writers may have left;
    // the counter and the flags are taken by their size alone.
    if (::RegGetValueW(root, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, nullptr, &data, &size) !=
            ERROR_SUCCESS ||
        size != sizeof(data))
        return false;
    *value = data;
    return true;
}

bool ReadBinaryValue(HKEY key, const wchar_t* name, std::vector<BYTE>& data) noexcept
{
    try
    {
        // First into the room the vector has already (one call for most values), then again
        // with the size the registry asked for; the value may change in between.
        data.resize(std::max<size_t>(data.capacity(), 256));
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            DWORD size = static_cast<DWORD>(data.size());
            const LONG rc = ::RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size);
            if (rc == ERROR_SUCCESS)
            {
                data.resize(size);
                return true;
            }
            if (rc != ERROR_MORE_DATA)
                return false;
            data.resize(size);
        }
    }
    catch (...)
    {
    }
    return false;
}

ULONG ReadInitialLastTaskID() noexcept
{
    ULONG highest = 0;
    const struct
    {
        HKEY root;
        const wchar_t* subkey;
    } places[] = {{HKEY_LOCAL_MACHINE, kOlderCounterKeyPath},
                  {HKEY_CURRENT_USER, kOlderCounterKeyPath},
                  {HKEY_LOCAL_MACHINE, kConfigurationKeyPath}};
    for (const auto& place : places)
    {
        ULONG value = 0;
        if (ReadDwordValue(place.root, place.subkey, kLastTaskIDValue, &value))
            highest = std::max(highest, value);
    }
    return highest;
}

bool ReadLastTaskID(ULONG* value) noexcept
{
    unique_hkey key;
    return ReadLastTaskID(key, value);
}

void WriteLastTaskID(ULONG value) noexcept
{
    unique_hkey key;
    WriteLastTaskID(key, value);
}

bool ReadLastTaskID(unique_hkey& key, ULONG* value) noexcept
{
    // A kept key gets one retry through a fresh open; a missing value costs that retry too.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const bool kept = static_cast<bool>(key);
        if (!kept &&
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKeyPath, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                            key.put()) != ERROR_SUCCESS &&
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKeyPath, 0, KEY_QUERY_VALUE, key.put()) !=
                ERROR_SUCCESS)
            return false;
        if (ReadDwordValue(key.get(), nullptr, kLastTaskIDValue, value))
            return true;
        key.reset();
        if (!kept)
            return false;
    }
    return false;
}

void WriteLastTaskID(unique_hkey& key, ULONG value) noexcept
{
    const DWORD data = value;
    const auto write = [&] {
        return ::RegSetValueExW(key.get(), kLastTaskIDValue, 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&data), sizeof(data)) == ERROR_SUCCESS;
    };
    if (key && write())
        return;
    key.reset();
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    if (!write())
        key.reset();
}

bool TaskEntryExists(ULONG id) noexcept
{
    try
    {
        const std::wstring path = CTask::TaskKeyPath(id);
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        {
            unique_hkey key;
            if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS)
                return true;
        }
    }
    catch (...)
    {
        // Without room for the path the id is taken as in use: better a skipped id than an
        // overwritten entry.
        return true;
    }
    return false;
}

ULONG ParseTaskKeyName(std::wstring_view name) noexcept
{
    if (name.empty() || name.size() > 8)
        return 0;
    ULONG id = 0;
    for (wchar_t c : name)
    {
        ULONG digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else
            return 0;
        id = (id << 4) | digit;
    }
    return id;
}

std::wstring ProfileHivePath(const std::wstring& profileImagePath)
{
    if (profileImagePath.empty())
        return {};
    wchar_t expanded[MAX_PATH];
    const DWORD n = ::ExpandEnvironmentStringsW(profileImagePath.c_str(), expanded, MAX_PATH);
    // n counts the terminating zero; 0 is a failure and more than the buffer did not fit.
    if (n <= 1 || n > MAX_PATH)
        return {};
    return std::wstring(expanded, n - 1) + kUserHiveFileName;
}

} // namespace Kelvo
