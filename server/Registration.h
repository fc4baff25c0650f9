// Registration of the server with COM, and the preparation of its machine-wide settings.
//
// Registering runs the AppID script (resource 101) and the class script (resource 102) of
// the program file, registers its type library (resource TYPELIB 1) and the proxy/stub DLL
// that lies beside it. Per-user registration writes the same keys below
// HKEY_CURRENT_USER\Software\Classes: for its duration HKEY_CLASSES_ROOT of this process is
// pointed there, so that the scripts, the type library and the proxy/stub DLL all land in
// the user's classes.
#pragma once

#include <windows.h>

#include <string>

namespace Kelvo
{
enum class RegistrationScope
{
    Machine,
    PerUser,
};

// Where the registration takes its parts from.
struct RegistrationSource
{
    HMODULE resources = nullptr; // module holding the REGISTRY and TYPELIB resources
    std::wstring modulePath;     // full path of the server program file
    std::wstring proxyStubPath;  // full path of KelvoPS.dll
};

inline constexpr UINT kAppIdScript = 101;
inline constexpr UINT kClassScript = 102;
inline constexpr wchar_t kAppIdText[] = L"{34E3BC89-53E5-4EAE-8D69-8C66A96BA09E}";
inline constexpr wchar_t kProxyStubFileName[] = L"KelvoPS.dll";

// The registration parts of the running program: its own resources and path, and the
// proxy/stub DLL in the same folder.
[[nodiscard]] RegistrationSource RunningServerSource();

// Each returns the HRESULT of the first step that failed, or S_OK.
[[nodiscard]] HRESULT RegisterServer(const RegistrationSource& source, RegistrationScope scope) noexcept;
[[nodiscard]] HRESULT UnregisterServer(const RegistrationSource& source, RegistrationScope scope) noexcept;

// HKLM\Software\Ulmera and, when new, HKLM\Software\Ulmera\Configuration with an access
// list that lets every user read the key and set its values, so that the servers of all
// users can keep the shared task counter there. Failures are ignored.
void PrepareConfigurationKey() noexcept;
// Moves HKLM\Software\Ulmera of the 32-bit registry view, left by an earlier 32-bit
// installation, into the 64-bit view. Failures end the move silently.
void MoveLegacySettings() noexcept;
} // namespace Kelvo
