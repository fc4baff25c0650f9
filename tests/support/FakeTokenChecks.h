// Token answers chosen by a test.
#pragma once

#include "platform/ITokenChecks.h"

namespace Kelvo
{
struct FakeTokenChecks final : ITokenChecks
{
    bool elevated = false;
    bool fullAdmin = false;
    bool adminMember = false;
    bool shellUserOther = false;
    int shellQueries = 0; // how often the shell's user was looked up

    bool IsElevated() noexcept override { return elevated; }
    bool IsFullAdminToken() noexcept override { return fullAdmin; }
    bool IsAdminMember() noexcept override { return adminMember; }
    bool IsShellUserOther() noexcept override
    {
        ++shellQueries;
        return shellUserOther;
    }
};
} // namespace Kelvo
