// Token answers of the running process.
#include "platform/Win32TokenChecks.h"

#include "common/UniqueResource.h"
#include "platform/ShellUserToken.h"

#include <windows.h>

#include <memory>

namespace Kelvo
{
namespace
{
// Answers questions about the process's own token and fetches the shell user's token for
// comparison and for relaunching. Each check opens the tokens it needs afresh and closes them on
// return, so no answer is cached. The checks for elevation and membership give false on an error,
// while the shell user comparison gives true, so an unknown shell user counts as another one.
unique_handle OpenOwnToken(DWORD access) noexcept
{
    unique_handle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), access, token.put()))
        token.reset();
    return token;
}

// The user SID of a token, copied into memory of our own; null on failure.
std::unique_ptr<BYTE[]> TokenUserSid(HANDLE token) noexcept
{
    // The first call only asks for the size; a size of 0 means that the token could not be
    // queried.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return nullptr;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (!buffer || !::GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
        return nullptr;
    // This pointer leads into buffer, which is freed on return, so the SID itself is copied.
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[length]);
    if (!copy || !::CopySid(length, copy.get(), sid))
        return nullptr;
    return copy;
}
} // namespace

unique_handle ShellUserToken() noexcept
{
    {
        // The privilege belongs to the whole process and stays enabled after this block, although
        // the handle is closed. AdjustTokenPrivileges also succeeds when the token does not hold
        // the privilege, so only a failed call ends here.
        unique_handle own = OpenOwnToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
        TOKEN_PRIVILEGES tp{};
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!own || !::LookupPrivilegeValueW(nullptr, SE_INCREASE_QUOTA_NAME, &tp.Privileges[0].Luid) ||
            !::AdjustTokenPrivileges(own.get(), FALSE, &tp, 0, nullptr, nullptr))
            return {};
    }
    HWND shell = ::GetShellWindow();
    // There is no shell window when no shell runs on this desktop, and then there is no user to
    // ask about.
    if (!shell)
        return {};
    DWORD pid = 0;
    ::GetWindowThreadProcessId(shell, &pid);
    if (pid == 0)
        return {};
    unique_handle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!process)
        return {};
    unique_handle token;
    // Duplication is for LaunchWithToken, which makes a primary token from this one; query is for
    // reading the user SID.
    if (!::OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, token.put()))
        token.reset();
    return token;
}

bool Win32TokenChecks::IsElevated() noexcept
{
    unique_handle token = OpenOwnToken(TOKEN_QUERY);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return token && ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

// The full type exists only where UAC splits an administrator's token in two. With UAC off the
// type is the default one and this gives false, which is why RunsAboveShellUser also asks
// IsAdminMember.
bool Win32TokenChecks::IsFullAdminToken() noexcept
{
    unique_handle token = OpenOwnToken(TOKEN_QUERY);
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    return token && ::GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size) &&
           type == TokenElevationTypeFull;
}

bool Win32TokenChecks::IsAdminMember() noexcept
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                    &admins))
        return false;
    BOOL member = FALSE;
    // The null token means the caller's own. Only an enabled group counts, so an administrator's
    // filtered token, where the group is there for denial only, gives false.
    const BOOL ok = ::CheckTokenMembership(nullptr, admins, &member);
    ::FreeSid(admins);
    return ok && member;
}

bool Win32TokenChecks::IsShellUserOther() noexcept
{
    unique_handle shell = ShellUserToken();
    unique_handle own = OpenOwnToken(TOKEN_QUERY);
    if (!shell || !own)
        return true;
    const auto shellSid = TokenUserSid(shell.get());
    const auto ownSid = TokenUserSid(own.get());
    if (!shellSid || !ownSid)
        return true;
    // SIDs are compared rather than names, so two accounts with the same name on different
    // machines or domains still differ.
    return !::EqualSid(shellSid.get(), ownSid.get());
}
} // namespace Kelvo
