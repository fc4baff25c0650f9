// GlobalTaskDirectory: the task lookup that monitors driving other tasks use, answered by
// the global task manager of the moment (none: nothing is found). Stateless; one instance
// serves any number of monitors.
#pragma once

#include "engine/TaskDirectory.h"

namespace Kelvo
{
class GlobalTaskDirectory final : public ITaskDirectory
{
  public:
    [[nodiscard]] HRESULT FindTasks(std::span<const ULONG> ids,
                                    std::vector<com_ptr<CTask>>& tasks) const noexcept override;
};
} // namespace Kelvo
