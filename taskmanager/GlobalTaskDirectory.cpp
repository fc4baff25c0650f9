// GlobalTaskDirectory: task lookups through the global task manager.
#include "taskmanager/GlobalTaskDirectory.h"

#include "taskmanager/GlobalTaskManager.h"

namespace Kelvo
{
HRESULT GlobalTaskDirectory::FindTasks(std::span<const ULONG> ids,
                                       std::vector<com_ptr<CTask>>& tasks) const noexcept
{
    return GlobalTaskManager::FindTasks(ids, tasks);
}
} // namespace Kelvo
