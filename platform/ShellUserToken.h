// The token of the desktop shell's user.
#pragma once

#include "common/UniqueResource.h"

namespace Kelvo
{
// Enables SeIncreaseQuotaPrivilege in the process token (none when the adjustment call
// fails), then opens the token of the process that owns the shell window for duplication and
// query; none when any step fails.
[[nodiscard]] unique_handle ShellUserToken() noexcept;
} // namespace Kelvo
