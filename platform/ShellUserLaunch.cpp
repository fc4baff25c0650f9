// Relaunch as the shell's user.
#include "platform/ShellUserLaunch.h"

#include "common/UniqueResource.h"
#include "platform/ShellUserToken.h"

#include <shlobj.h>

#include <cwchar>

namespace Kelvo
{
namespace
{
constexpr wchar_t kServerClassKey[] = L"CLSID\\{24EE1E72-BE24-4943-8F91-DA637552CE5B}\\LocalServer32";
} // namespace

std::wstring GetServerPath() noexcept
{
    try
    {
        // The registration's own size, whatever the length of the path (a path in a deep
        // folder does not fit the classic 260 bytes).
        LONG size = 0;
        if (::RegQueryValueW(HKEY_CLASSES_ROOT, kServerClassKey, nullptr, &size) == ERROR_SUCCESS && size > 0)
        {
            std::wstring value(static_cast<size_t>(size) / sizeof(wchar_t) + 1, L'\0');
            size = static_cast<LONG>(value.size() * sizeof(wchar_t));
            if (::RegQueryValueW(HKEY_CLASSES_ROOT, kServerClassKey, value.data(), &size) == ERROR_SUCCESS)
            {
                value.resize(std::wcslen(value.c_str()));
                const size_t begin = value.find_first_not_of(L'"');
                if (begin != std::wstring::npos)
                {
                    value.erase(0, begin);
                    const size_t quote = value.find(L'"');
                    if (quote != std::wstring::npos)
                        value.resize(quote);
                    return value;
                }
            }
        }
        wchar_t folder[MAX_PATH] = {};
        if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder)))
            return {};
        return std::wstring(folder) + L"\\Ulmera\\KelvoSrv.exe";
    }
    catch (...)
    {
        return {};
    }
}

bool LaunchAsShellUser(const std::wstring& path) noexcept
{
    if (path.empty())
        return false;
    unique_handle shell = ShellUserToken();
    return shell && LaunchWithToken(path, shell.get());
}

bool LaunchWithToken(const std::wstring& path, HANDLE token) noexcept
{
    if (path.empty() || !token)
        return false;
    unique_handle primary;
    // Process creation needs a primary token, and the one handed in may be an impersonation token.
    // The caller keeps its own token; the duplicate goes with this function.
    if (!::DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                            primary.put()))
        return false;
    try
    {
        // The quotes keep a path with spaces together as one program name. The string is a local
        // copy because process creation takes a writable command line.
        std::wstring commandLine = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        using CreateWithTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                                LPSTARTUPINFOW, LPPROCESS_INFORMATION);
        // Looked up at run time, so that a system without this export uses CreateProcessAsUserW
        // instead.
        auto withToken = reinterpret_cast<CreateWithTokenFn>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"advapi32.dll"), "CreateProcessWithTokenW")));
        const BOOL created =
            withToken ? withToken(primary.get(), 0, nullptr, commandLine.data(), 0, nullptr, nullptr, &startup,
                                  &process)
                      : ::CreateProcessAsUserW(primary.get(), nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                               0, nullptr, nullptr, &startup, &process);
        if (!created)
            return false;
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace Kelvo
