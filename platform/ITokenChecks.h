// Questions about the server's own token and the desktop shell's user, asked when the server
// decides whether to replace an ordinary server of its session and which title its window
// carries. The Win32 answers are in Win32TokenChecks; tests pass FakeTokenChecks.
#pragma once

namespace Kelvo
{
class ITokenChecks
{
  public:
    virtual ~ITokenChecks() = default;

    // The process token reports that it is elevated; false on any error.
    [[nodiscard]] virtual bool IsElevated() noexcept = 0;
    // The process token is an elevated administrator token (TokenElevationTypeFull).
    [[nodiscard]] virtual bool IsFullAdminToken() noexcept = 0;
    // The process user is an enabled member of BUILTIN\Administrators.
    [[nodiscard]] virtual bool IsAdminMember() noexcept = 0;
    // The desktop shell runs under another user than this process, or that cannot be told.
    [[nodiscard]] virtual bool IsShellUserOther() noexcept = 0;
};

// An elevated server, or an administrator's server that runs under another account than
// the shell, is the one that should give way to (or take over from) an ordinary server.
[[nodiscard]] inline bool RunsAboveShellUser(ITokenChecks& checks) noexcept
{
    return checks.IsFullAdminToken() || (checks.IsAdminMember() && checks.IsShellUserOther());
}
} // namespace Kelvo
