// The token answers of the running process, from the platform's token queries.
#pragma once

#include "platform/ITokenChecks.h"

namespace Kelvo
{
class Win32TokenChecks final : public ITokenChecks
{
  public:
    bool IsElevated() noexcept override;
    bool IsFullAdminToken() noexcept override;
    bool IsAdminMember() noexcept override;
    bool IsShellUserOther() noexcept override;
};
} // namespace Kelvo
