// Queries and adjustments of the process token that the task store needs: the process
// user's SID, which names that user's hive below HKEY_USERS, and the backup and restore
// privileges, which loading and unloading other users' hives require.
#pragma once

#include <string>

namespace Kelvo
{
// The process user's SID in string form; empty when the token cannot be read.
[[nodiscard]] std::wstring GetUserSid() noexcept;

// Enables (on) or disables both SeRestorePrivilege and SeBackupPrivilege of the process
// token in one adjustment. True when the adjustment call succeeded; a token that lacks the
// privileges still succeeds here, and the hive operations then fail.
[[nodiscard]] bool EnableBackupPrivileges(bool on) noexcept;
} // namespace Kelvo
