// CTaskMergeMonitor: the monitor of MonitorType 6. It runs the polling of several other tasks
// on one schedule and one worker thread: each time it starts it looks its task ids up in the
// global task manager and drives the polling hooks (OpenPoll, Poll, ClosePoll) of the merged
// tasks' monitors with its own schedule, in ascending task id order, so that many devices are
// polled in step. The merged monitors fire their own tasks on this thread; the merge monitor
// itself never fires.
//
// Block (little-endian), P = 0 for version 0x10000 and 40 for version 0x10001:
//   0 header (type 6; subtype and options unused)
//   12 32 reserved bytes, 44 polls per cycle, 48 cycle interval   (version 0x10001 only)
//   P+12 poll interval (below 100 taken as 100), P+16 task count K (at most 256),
//   P+20 256 task ids, of which the first K are used.
// 1044 bytes in version 0x10000 (no cycle: every poll has phase 0), 1084 in 0x10001.
//
// Threads: the block's fields are guarded by the parameter lock (SetBlock and GetBlock on the
// main thread, the schedule and OpenPoll on the worker). The merged-task map belongs to the
// worker thread alone and exists only between OpenPoll and ClosePoll; its references keep a
// merged task alive even when it is deleted meanwhile. The lookup never takes the task
// manager's lock, which the main thread holds while it stops this monitor.
//
// A merged monitor's polling session belongs to one party at a time (CMonitor::ClaimPolling):
// a monitor whose own worker polls it is skipped, and claimed at a later tick once that worker
// has let go; the merged monitor's own worker likewise idles while this monitor holds it. So
// its hooks never run on two threads at once.
//
// Other merge tasks (this one included) are never merged: their hooks drive further tasks,
// and a task that reached itself again through them would recurse without end.
#pragma once

#include <windows.h>

#include <map>
#include <vector>

#include "common/UniqueResource.h"
#include "engine/Monitor.h"
#include "engine/TaskDirectory.h"

namespace Kelvo
{
inline constexpr ULONG kTaskMergeBlockSize = 1044;
inline constexpr ULONG kTaskMergeBlockSizeEx = 1084;
inline constexpr ULONG kTaskMergeMaxTasks = 256;
inline constexpr ULONG kTaskMergeMinPollInterval = 100;

class CTaskMergeMonitor final : public CMonitor
{
  public:
    // The directory finds the merged tasks at each start and outlives the monitor.
    CTaskMergeMonitor(CTask* task, const ITaskDirectory& tasks) noexcept;
    ~CTaskMergeMonitor() override;

    // Without a buffer or with one smaller than the version's size (1044 or 1084): *pnSize =
    // that size and false. Else the zeroed block with the header and the current fields.
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // Needs type 6, a known version, the version's size and K <= 256; anything else is
    // refused and leaves the monitor as it was, but for an unknown version, which is kept.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // Looks the tasks up afresh and opens the poll of each merged monitor; false when no task
    // is there to merge (the worker thread then ends at once).
    [[nodiscard]] bool OpenPoll(const PollSchedule* pSchedule) noexcept override;
    // Polls each merged monitor with the phase; results of the merged hooks are ignored.
    [[nodiscard]] bool Poll(ULONG nPhase) noexcept override;
    // Closes the poll of each merged monitor and lets go of the merged tasks.
    [[nodiscard]] bool ClosePoll() noexcept override;
    // The shared polling schedule with this monitor's timing.
    bool Run() noexcept override;

  protected:
    [[nodiscard]] PollTimes GetPollTimes() const noexcept override;

  private:
    // Guarded by ParamLock().
    const ITaskDirectory& m_tasks;
    ULONG m_pollsPerCycle = 0;
    ULONG m_cycleInterval = 0;
    ULONG m_pollInterval = kTaskMergeMinPollInterval;
    std::vector<ULONG> m_taskIds;
    // Worker thread only. open: this monitor holds the merged monitor's session and has
    // opened its poll.
    struct Merged
    {
        com_ptr<CTask> task;
        bool open = false;
    };
    std::map<ULONG, Merged> m_merged;
    PollSchedule m_schedule = {};
    // Claims the merged monitor's session and opens its poll; false when its own worker
    // holds it.
    bool TryOpen(Merged& merged) noexcept;
    // Whether this monitor has been asked to stop (tested without waiting).
    [[nodiscard]] bool StopRequested() const noexcept;
};
} // namespace Kelvo
