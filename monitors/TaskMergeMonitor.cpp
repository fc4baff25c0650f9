// CTaskMergeMonitor: its block, the lookup of the merged tasks and the polling of their
// monitors on this monitor's schedule.
#include "monitors/TaskMergeMonitor.h"

#include <algorithm>
#include <cstring>

#include "engine/Task.h"

namespace Kelvo
{
namespace
{
// Where the version 0x10001 layout keeps its cycle fields, and how far it moves the rest.
constexpr size_t kOffPollsPerCycle = 44;
constexpr size_t kOffCycleInterval = 48;
constexpr size_t kCycleAreaSize = 40;
// Offsets of the remaining fields behind the header, before the move.
constexpr size_t kOffPollInterval = 12;
constexpr size_t kOffTaskCount = 16;
constexpr size_t kOffTaskIds = 20;

[[nodiscard]] constexpr ULONG BlockSizeFor(ULONG version) noexcept
{
    return version == kMonitorVersionEx ? kTaskMergeBlockSizeEx : kTaskMergeBlockSize;
}

[[nodiscard]] constexpr size_t ShiftFor(ULONG version) noexcept
{
    return version == kMonitorVersionEx ? kCycleAreaSize : 0;
}

// The merged monitor of a task found by the lookup, or null when it does not take part.
[[nodiscard]] CMonitor* MergedMonitorOf(const com_ptr<CTask>& task, const CTask* self) noexcept
{
    if (!task || task.get() == self)
        return nullptr;
    CMonitor* monitor = task->Monitor();
    // A merge monitor's hooks drive tasks of their own; merging one could lead back here.
    // A tray monitor has no polls and belongs to the tray's thread: held here, its task's
    // last release (and the next icon owner's start) would run on this worker.
    if (!monitor || monitor->Type() == MONITOR_TASKMERGE || monitor->Type() == MONITOR_SYSTRAY)
        return nullptr;
    return monitor;
}
} // namespace

CTaskMergeMonitor::CTaskMergeMonitor(CTask* task, const ITaskDirectory& tasks) noexcept
    : CMonitor(task), m_tasks(tasks)
{
}

// The map is empty unless the worker ended without its ClosePoll; its references go here.
CTaskMergeMonitor::~CTaskMergeMonitor() = default;

bool CTaskMergeMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    const ULONG version = Version();
    const ULONG size = BlockSizeFor(version);
    if (!BlockBufferFits(pBlock, pnSize, size))
        return false;
    std::memset(pBlock, 0, size);
    ULONG headerSize = size;
    if (!CMonitor::GetBlock(pBlock, &headerSize))
        return false;
    const size_t shift = ShiftFor(version);
    std::lock_guard<std::mutex> guard(ParamLock());
    if (version == kMonitorVersionEx)
    {
        WriteU32(pBlock, kOffPollsPerCycle, m_pollsPerCycle);
        WriteU32(pBlock, kOffCycleInterval, m_cycleInterval);
    }
    WriteU32(pBlock, shift + kOffPollInterval, std::max(m_pollInterval, kTaskMergeMinPollInterval));
    WriteU32(pBlock, shift + kOffTaskCount, static_cast<ULONG>(m_taskIds.size()));
    for (size_t i = 0; i < m_taskIds.size(); ++i)
        WriteU32(pBlock, shift + kOffTaskIds + 4 * i, m_taskIds[i]);
    *pnSize = size;
    return true;
}

bool CTaskMergeMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    // Everything is checked before anything is stored, so a refused block changes nothing,
    // except the version: the base header parsing keeps a version that it refuses, and a
    // block of this type with an unknown version goes to it (which of the two layouts would
    // give the size is unknown then).
    if (!pBlock || nSize < kMonitorHeaderSize || ReadU16(pBlock, kOffType) != MONITOR_TASKMERGE)
        return false;
    const ULONG version = ReadU32(pBlock, kOffVersion);
    if (version != kMonitorVersion && version != kMonitorVersionEx)
    {
        (void)CMonitor::SetBlock(pBlock, nSize); // stores the version and refuses it
        return false;
    }
    if (nSize < BlockSizeFor(version))
        return false;
    const size_t shift = ShiftFor(version);
    const ULONG count = ReadU32(pBlock, shift + kOffTaskCount);
    // The id array holds 256 entries; a larger count would read past it.
    if (count > kTaskMergeMaxTasks)
        return false;
    try
    {
        std::vector<ULONG> ids(count);
        for (ULONG i = 0; i < count; ++i)
            ids[i] = ReadU32(pBlock, shift + kOffTaskIds + 4 * i);

        std::lock_guard<std::mutex> guard(ParamLock());
        if (!CMonitor::SetBlock(pBlock, nSize))
            return false;
        if (version == kMonitorVersionEx)
        {
            m_pollsPerCycle = ReadU32(pBlock, kOffPollsPerCycle);
            m_cycleInterval = ReadU32(pBlock, kOffCycleInterval);
        }
        else
        {
            m_pollsPerCycle = 0;
            m_cycleInterval = 0;
        }
        m_pollInterval = std::max(ReadU32(pBlock, shift + kOffPollInterval), kTaskMergeMinPollInterval);
        m_taskIds.swap(ids);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

CMonitor::PollTimes CTaskMergeMonitor::GetPollTimes() const noexcept
{
    std::lock_guard<std::mutex> guard(ParamLock());
    return {m_pollsPerCycle, m_cycleInterval, std::max(m_pollInterval, kTaskMergeMinPollInterval)};
}

bool CTaskMergeMonitor::OpenPoll(const PollSchedule* pSchedule) noexcept
{
    m_merged.clear();
    if (!pSchedule)
        return false;
    try
    {
        std::vector<ULONG> ids;
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            ids = m_taskIds;
        }
        // The global table's own guard only: the manager's lock may be held by the main
        // thread while it waits for this thread to end.
        std::vector<com_ptr<CTask>> found;
        if (FAILED(m_tasks.FindTasks(ids, found)))
            return false;
        for (com_ptr<CTask>& task : found)
        {
            if (MergedMonitorOf(task, Task()))
            {
                const ULONG id = task->Id();
                m_merged.emplace(id, Merged{std::move(task), false});
            }
        }
    }
    catch (...)
    {
        m_merged.clear();
        return false;
    }
    if (m_merged.empty())
        return false;
    m_schedule = *pSchedule;
    for (auto& entry : m_merged)
    {
        // A Stop meanwhile ends the sweep; ClosePoll closes what was opened.
        if (StopRequested())
            break;
        (void)TryOpen(entry.second);
    }
    return true;
}

bool CTaskMergeMonitor::StopRequested() const noexcept
{
    return ::WaitForSingleObject(StopRequestEvent(), 0) != WAIT_TIMEOUT;
}

bool CTaskMergeMonitor::TryOpen(Merged& merged) noexcept
{
    CMonitor* monitor = merged.task->Monitor();
    // The merged monitor's waits watch this monitor's stop request, so that Stop of the
    // merge task also ends a merged poll in flight.
    if (!monitor->ClaimPolling(this, StopRequestEvent(), Task()))
        return false;
    (void)monitor->OpenPoll(&m_schedule);
    merged.open = true;
    return true;
}

bool CTaskMergeMonitor::Poll(ULONG nPhase) noexcept
{
    for (auto& entry : m_merged)
    {
        // Stop waits for this thread: the rest of the sweep would make it wait for every
        // silent agent in turn.
        if (StopRequested())
            break;
        // A monitor whose own worker polled it joins once that worker has let go.
        if (entry.second.open || TryOpen(entry.second))
            (void)entry.second.task->Monitor()->Poll(nPhase);
    }
    return true;
}

bool CTaskMergeMonitor::ClosePoll() noexcept
{
    for (auto& entry : m_merged)
    {
        if (!entry.second.open)
            continue;
        CMonitor* monitor = entry.second.task->Monitor();
        (void)monitor->ClosePoll();
        monitor->ReleasePolling(this);
        entry.second.open = false;
    }
    // A task deleted while it was merged goes with this, on this thread.
    std::map<ULONG, Merged> merged;
    merged.swap(m_merged);
    merged.clear();
    return true;
}

bool CTaskMergeMonitor::Run() noexcept
{
    return RunPollSchedule();
}
} // namespace Kelvo
