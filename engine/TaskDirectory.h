// What a monitor that drives other tasks (the task merge monitor) sees of the task manager:
// counted references to tasks by id, from its own worker thread. The task manager implements
// the lookup (taskmanager/GlobalTaskDirectory.h); monitors get it through the creation table.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

#include "common/UniqueResource.h"

namespace Kelvo
{
class CTask;

class ITaskDirectory
{
  public:
    // A counted reference to each listed task that exists, in ascending id order, each task
    // once. Safe on any thread; never waits for the main thread.
    [[nodiscard]] virtual HRESULT FindTasks(std::span<const ULONG> ids,
                                            std::vector<com_ptr<CTask>>& tasks) const noexcept = 0;

  protected:
    ~ITaskDirectory() = default;
};
} // namespace Kelvo
