// Starting the server again as the desktop shell's user, after an elevated server gave way.
#pragma once

#include <windows.h>

#include <string>

namespace Kelvo
{
// The server's program file as COM knows it: the LocalServer32 value of its class, without
// quotes; the common program files folder's "Ulmera\KelvoSrv.exe" when that cannot be read.
[[nodiscard]] std::wstring GetServerPath() noexcept;
// Starts the program at path with a primary token duplicated from the shell user's token.
// True when the process was created.
[[nodiscard]] bool LaunchAsShellUser(const std::wstring& path) noexcept;
// The steps of LaunchAsShellUser after the shell's token: duplicates token into a primary
// token and starts "path" with it. Tests hand in a token of their own, since Wine gives no
// shell window whose process could lend one.
[[nodiscard]] bool LaunchWithToken(const std::wstring& path, HANDLE token) noexcept;
} // namespace Kelvo
