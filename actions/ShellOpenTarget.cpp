// Shell launches shared by the exec action and the tray menu.
#include "actions/ShellOpenTarget.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cwchar>

namespace Kelvo
{
namespace
{
// Scheme, file name and executable each fit MAX_PATH units.
constexpr DWORD kNameUnits = MAX_PATH;

bool IsEmpty(const wchar_t* s) noexcept { return s == nullptr || *s == L'\0'; }

// The executable (not the command line) associated with a scheme or extension for "open".
bool QueryOpenExecutable(const wchar_t* key, wchar_t (&exe)[kNameUnits]) noexcept
{
    if (IsEmpty(key))
        return false;
    DWORD units = kNameUnits;
    exe[0] = L'\0';
    const HRESULT hr = ::AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, key, L"open", exe, &units);
    return SUCCEEDED(hr) && hr != S_FALSE && exe[0] != L'\0';
}

bool ExecutableForScheme(const wchar_t* target, wchar_t (&exe)[kNameUnits]) noexcept
{
    wchar_t scheme[kNameUnits] = {};
    DWORD units = kNameUnits - 1;
    if (FAILED(::UrlGetPartW(target, scheme, &units, URL_PART_SCHEME, 0)))
        return false;
    return QueryOpenExecutable(scheme, exe);
}

bool ExecutableForExtension(const wchar_t* target, wchar_t (&exe)[kNameUnits]) noexcept
{
    const wchar_t* name = std::wcsrchr(target, L'\\');
    name = name ? name + 1 : target;
    // The name ends before the first character that cannot be part of a file name (a URL's
    // query or fragment, a stream name, a wildcard).
    const size_t length = std::wcscspn(name, L":/\\*?\"<>!#");
    if (length >= kNameUnits)
        return false;
    wchar_t file[kNameUnits] = {};
    std::wmemcpy(file, name, length);
    file[length] = L'\0';
    const wchar_t* extension = ::PathFindExtensionW(file);
    if (!QueryOpenExecutable(extension, exe))
        return false;
    // "%1": the document is a program of its own and is opened as it is.
    return std::wcscmp(exe, L"%1") != 0;
}
} // namespace

bool ShellLaunch(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                 const wchar_t* directory) noexcept
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // NOASYNC: the process exists (and has copied our environment) when the call returns.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = verb;
    info.lpFile = file ? file : L"";
    info.lpParameters = IsEmpty(parameters) ? nullptr : parameters;
    info.lpDirectory = IsEmpty(directory) ? nullptr : directory;
    info.nShow = SW_SHOWNORMAL;
    return ::ShellExecuteExW(&info) != FALSE;
}

void ShellOpenTarget(const wchar_t* file, const wchar_t* target, const wchar_t* directory) noexcept
{
    if (!IsEmpty(file))
    {
        ShellLaunch(L"open", file, target, directory);
        return;
    }
    if (IsEmpty(target))
        return;
    wchar_t exe[kNameUnits] = {};
    if (ExecutableForScheme(target, exe) || ExecutableForExtension(target, exe))
        ShellLaunch(L"open", exe, target, nullptr);
    else
        ShellLaunch(L"open", target, nullptr, nullptr);
}
} // namespace Kelvo
