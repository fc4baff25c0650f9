// Registry places of the task store: the tasks key below each root, the task counter
// "LastTaskID" with its current and older places, the profile list that names other users'
// hives, and the small readers the task manager uses on them.
//
// Layout below a root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS\SID):
//   Software\Ulmera\Tasks\XXXXXXXX   "Flags" REG_DWORD, "Monitor" and "Action" REG_BINARY
// where XXXXXXXX is the task id as eight upper-case hexadecimal digits. The counter is
// written only to HKEY_LOCAL_MACHINE\Software\Ulmera\Configuration; the value "LastTaskID"
// in HKEY_LOCAL_MACHINE\Software\Ulmera and HKEY_CURRENT_USER\Software\Ulmera is an older
// place that is still read.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/UniqueResource.h"

namespace Kelvo
{
// The task entries themselves are at CTask::TaskKeyPath(id) below a root.
inline constexpr wchar_t kOlderCounterKeyPath[] = L"Software\\Ulmera";
inline constexpr wchar_t kConfigurationKeyPath[] = L"Software\\Ulmera\\Configuration";
inline constexpr wchar_t kLastTaskIDValue[] = L"LastTaskID";
inline constexpr wchar_t kProfileListKeyPath[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
inline constexpr wchar_t kProfileImagePathValue[] = L"ProfileImagePath";
inline constexpr wchar_t kUserHiveFileName[] = L"\\ntuser.dat";

// Task key names are at most this long ("XXXXXXXX" plus one spare character); longer names
// are not task keys.
inline constexpr size_t kMaxTaskKeyNameLength = 9;
// Longest name read when enumerating HKEY_USERS or the profile list.
inline constexpr DWORD kMaxSidKeyNameLength = 260;

// Calls visit(const wchar_t* name, DWORD length) for each subkey of key by index from 0 until
// the enumeration fails. Names longer than the buffer of maxLength characters are passed
// over. visit may return false to end the walk.
template <typename F> void ForEachSubkeyName(HKEY key, DWORD maxLength, F&& visit)
{
    std::vector<wchar_t> name(maxLength + 1);
    for (DWORD index = 0;; ++index)
    {
        DWORD length = static_cast<DWORD>(name.size());
        const LONG rc = ::RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS || !visit(static_cast<const wchar_t*>(name.data()), length))
            return;
    }
}

// Reads a REG_DWORD-sized value (exactly 4 bytes). False when the key or value is missing
// or has another size.
[[nodiscard]] bool ReadDwordValue(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                  ULONG* value) noexcept;

// Reads a value in full, whatever its size, reusing the vector's room. False when it is
// missing or cannot be read.
[[nodiscard]] bool ReadBinaryValue(HKEY key, const wchar_t* name, std::vector<BYTE>& data) noexcept;

// The counter as a new task manager sees it: the largest of the three places, a missing
// value counting as 0.
[[nodiscard]] ULONG ReadInitialLastTaskID() noexcept;
// The current place only. False when it cannot be read.
[[nodiscard]] bool ReadLastTaskID(ULONG* value) noexcept;
// Creates the configuration key if needed and writes the counter. Failures are ignored: the
// in-memory counter keeps working.
void WriteLastTaskID(ULONG value) noexcept;
// The same with the configuration key kept open in `key` between calls, as a task manager
// does for the read and write of every new id. A kept key that no longer answers (deleted
// and made again meanwhile, say) is dropped and the key opened afresh.
[[nodiscard]] bool ReadLastTaskID(unique_hkey& key, ULONG* value) noexcept;
void WriteLastTaskID(unique_hkey& key, ULONG value) noexcept;

// Whether HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER holds a task key named for the id, the
// two roots that the server's own tasks are written to.
[[nodiscard]] bool TaskEntryExists(ULONG id) noexcept;

// The task id that a task key name asks for: the name read as an unsigned hexadecimal number
// of one to eight digits. Any other name (empty, too long, not hexadecimal) gives 0, which
// asks for a new id.
[[nodiscard]] ULONG ParseTaskKeyName(std::wstring_view name) noexcept;

// The hive file of a profile: its "ProfileImagePath" with environment variables expanded,
// followed by "\ntuser.dat". Empty when the path is empty or does not fit a path buffer.
[[nodiscard]] std::wstring ProfileHivePath(const std::wstring& profileImagePath);

} // namespace Kelvo
