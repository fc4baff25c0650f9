// The process user's SID and the backup privileges.
#include "taskmanager/UserToken.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "common/UniqueResource.h"

namespace Kelvo
{
// Both functions open the process's own token anew on each call and keep no state between calls; a
// failure comes back as an empty string or false, not as an exception.
std::wstring GetUserSid() noexcept
{
    try
    {
        unique_handle token;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()))
            return {};
        // The SID's length varies, so the first call, with no buffer, is expected to fail and only
        // delivers the size needed.
        DWORD size = 0;
        (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        if (size == 0)
            return {};
        std::vector<BYTE> buffer(size);
        if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
            return {};
        // User.Sid points into buffer, which must therefore outlive the conversion to text.
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        wchar_t* text = nullptr;
        if (!::ConvertSidToStringSidW(user->User.Sid, &text))
            return {};
        std::wstring sid(text);
        ::LocalFree(text);
        return sid;
    }
    catch (...)
    {
        // Running out of memory ends here too; with an empty SID, LoadMachineTasks reads every
        // hive from the registry.
        return {};
    }
}

bool EnableBackupPrivileges(bool on) noexcept
{
    unique_handle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
        return false;
    // TOKEN_PRIVILEGES declares one entry; both privileges go in one adjustment.
    struct
    {
        // Same layout as TOKEN_PRIVILEGES but with room for two entries, which the cast below
        // relies on.
        DWORD PrivilegeCount;
        LUID_AND_ATTRIBUTES Privileges[2];
    } privileges = {};
    privileges.PrivilegeCount = 2;
    if (!::LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &privileges.Privileges[0].Luid) ||
        !::LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &privileges.Privileges[1].Luid))
        return false;
    // 0 disables a privilege without removing it from the token, so a later call can enable it
    // again.
    const DWORD attributes = on ? SE_PRIVILEGE_ENABLED : 0;
    privileges.Privileges[0].Attributes = attributes;
    privileges.Privileges[1].Attributes = attributes;
    return ::AdjustTokenPrivileges(token.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&privileges), 0,
                                   nullptr, nullptr) != FALSE;
}
} // namespace Kelvo
