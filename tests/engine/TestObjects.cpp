// Test-only monitor, action and creation table.
#include "creation/CreationTable.h"
#include "tray/TrayManager.h"
#include "engine/MessageTableInterface.h"
#include "engine/TaskDirectory.h"
#include "support/FakeDeviceAccess.h"
#include "support/NoPrinterSpool.h"
#include "TestObjects.h"

#include "engine/Task.h"

using namespace Kelvo;

namespace KelvoTest
{
// Only the low byte of value counts: 62 gives 1 + (62 % 61) * 64 = 65 bytes of 62, and 256 gives
// the same single zero byte as 0.
std::vector<BYTE> PatternFor(ULONG value)
{
    const BYTE b = static_cast<BYTE>(value);
    return std::vector<BYTE>(1u + (b % 61u) * 64u, b);
}

// The expected length is worked out again from the first byte, so a buffer that pairs the size of
// one pattern with the bytes of another fails, as does one that mixes two patterns.
bool IsPattern(const BYTE* data, ULONG size)
{
    // This has to come before data[0] is read, since an empty buffer has no first byte.
    if (size == 0)
        return false;
    if (size != 1u + (data[0] % 61u) * 64u)
        return false;
    for (ULONG i = 1; i < size; ++i)
        if (data[i] != data[0])
            return false;
    return true;
}

// ---- TestMonitor ----

TestMonitor::TestMonitor(CTask* task, USHORT type, TestLog* log) noexcept
    : CMonitor(task), m_type(type), m_log(log)
{
}

bool TestMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!pnSize)
        return false;
    // A null or short buffer is a size query: the caller gets 28 in *pnSize, the result is false
    // and nothing is written to the block.
    if (!pBlock || *pnSize < kTestMonitorSize)
    {
        *pnSize = kTestMonitorSize;
        return false;
    }
    if (!CMonitor::GetBlock(pBlock, pnSize))
        return false;
    // ParamLock is a plain mutex that its owner must not lock again, so it is taken only once the
    // base call has returned. Under it the four fields come from one SetBlock.
    std::lock_guard<std::mutex> lock(ParamLock());
    WriteU32(pBlock, 12, static_cast<ULONG>(m_mode));
    WriteU32(pBlock, 16, m_times.pollsPerCycle);
    WriteU32(pBlock, 20, m_times.cycleInterval);
    WriteU32(pBlock, 24, m_times.pollInterval);
    *pnSize = kTestMonitorSize;
    return true;
}

bool TestMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    // The type code is checked before the base class sees the block, so a block of another type
    // changes neither the base's state nor the fields here.
    if (!pBlock || nSize < kTestMonitorSize || ReadU16(pBlock, kOffType) != m_type)
        return false;
    if (!CMonitor::SetBlock(pBlock, nSize))
        return false;
    std::lock_guard<std::mutex> lock(ParamLock());
    // The number is stored unchecked; one outside the enum makes Run wait for the stop event
    // through its default label.
    m_mode = static_cast<TestMonitorMode>(ReadU32(pBlock, 12));
    m_times.pollsPerCycle = ReadU32(pBlock, 16);
    m_times.cycleInterval = ReadU32(pBlock, 20);
    m_times.pollInterval = ReadU32(pBlock, 24);
    return true;
}

CMonitor::PollTimes TestMonitor::GetPollTimes() const noexcept
{
    // Returns a copy made under the lock SetBlock writes under, so the three values belong
    // together.
    std::lock_guard<std::mutex> lock(ParamLock());
    return m_times;
}

bool TestMonitor::OpenPoll(const PollSchedule* pSchedule) noexcept
{
    TestMonitorMode mode;
    {
        // The mode is copied in a scope of its own, so that ParamLock is free again before the
        // log's lock is taken.
        std::lock_guard<std::mutex> lock(ParamLock());
        mode = m_mode;
    }
    // A refused opening is logged too, so a test can count attempts in OpenFails mode. pSchedule
    // is dereferenced and must not be null.
    m_log->Update([&](TestLog& l) {
        ++l.openPolls;
        l.lastSchedule = *pSchedule;
    });
    return mode != TestMonitorMode::OpenFails;
}

bool TestMonitor::Poll(ULONG nPhase) noexcept
{
    m_log->Update([&](TestLog& l) { l.phases.push_back(nPhase); });
    return true;
}

bool TestMonitor::ClosePoll() noexcept
{
    m_log->Update([](TestLog& l) { ++l.closePolls; });
    return true;
}

bool TestMonitor::Run() noexcept
{
    TestMonitorMode mode;
    {
        // The mode is read once per run; a SetBlock during a run changes the branch taken only
        // from the next run on.
        std::lock_guard<std::mutex> lock(ParamLock());
        mode = m_mode;
    }
    // Whether the stop event was already set when this run began (it must not be).
    const bool stopSet = ::WaitForSingleObject(StopEvent(), 0) == WAIT_OBJECT_0;
    // A successful wait clears an auto-reset event, so without this the probe above could swallow
    // a stop request and leave the run waiting forever.
    if (stopSet)
        ::SetEvent(StopEvent()); // keep the state for the run's own wait
    // The run number is taken under the log's lock. It counts the runs of every monitor that
    // shares the log, not of this object alone.
    int run = 0;
    m_log->Update([&](TestLog& l) {
        run = ++l.runsStarted;
        l.runThreads.push_back(::GetCurrentThreadId());
        l.stopSeenAtRunStart.push_back(stopSet);
    });
    bool result = true;
    switch (mode)
    {
    // Both modes take the same path; they differ only in what OpenPoll returns.
    case TestMonitorMode::Polling:
    case TestMonitorMode::OpenFails:
        result = RunPollSchedule();
        break;
    case TestMonitorMode::Firing:
        result = RunFiring();
        break;
    // Run 1 returns true at once and run 2 onwards waits. A second monitor on the same log
    // therefore starts at run 2 and waits at its first run.
    case TestMonitorMode::EndsFirst:
        if (run > 1)
            (void)WaitForStop(INFINITE);
        break;
    case TestMonitorMode::Idle:
    default:
        (void)WaitForStop(INFINITE);
        break;
    }
    // Reached from every branch, so runsEnded also counts runs that failed.
    m_log->Update([](TestLog& l) { ++l.runsEnded; });
    return result;
}

bool TestMonitor::RunFiring() noexcept
{
    // The zero timeout only polls the stop event, so patterns follow one another without pause.
    // Value 1 gives 65 bytes, value 2 gives 129.
    for (ULONG value = 1; !WaitForStop(0); ++value)
    {
        const std::vector<BYTE> pattern = PatternFor(value);
        // A refused SetData ends the run with false, which Run passes on after counting the run as
        // ended.
        if (!SetData(pattern.data(), static_cast<ULONG>(pattern.size())))
            return false;
        // The pattern and its value are both stored before FireData announces them. The fire is
        // counted whatever FireData returns.
        SetLastData(value);
        (void)FireData(value);
        m_log->Update([](TestLog& l) { ++l.fires; });
    }
    return true;
}

bool TestMonitor::GetClassGuid(GUID* pGuid) const noexcept
{
    // A GUID is 16 bytes and is not copied in one step; the lock keeps a reader from getting
    // halves of two ids.
    std::lock_guard<std::mutex> lock(ParamLock());
    *pGuid = m_classId;
    return true;
}

bool TestMonitor::SetClassGuid(const GUID& guid) noexcept
{
    std::lock_guard<std::mutex> lock(ParamLock());
    m_classId = guid;
    return true;
}

// ---- TestAction ----

TestAction::TestAction(CTask* task, USHORT type, TestLog* log) noexcept
    : CAction(task), m_type(type), m_log(log)
{
}

bool TestAction::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!pnSize)
        return false;
    if (!pBlock || *pnSize < kTestActionSize)
    {
        *pnSize = kTestActionSize;
        return false;
    }
    if (!CAction::GetBlock(pBlock, pnSize))
        return false;
    // GetClassGuid takes ParamLock itself, so this method must not hold it here. The id fills
    // bytes 28 to 43, the end of the 44-byte block.
    GUID classId;
    (void)GetClassGuid(&classId);
    WriteGuid(pBlock, 28, classId);
    *pnSize = kTestActionSize;
    return true;
}

bool TestAction::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kTestActionSize || ReadU16(pBlock, kOffType) != m_type)
        return false;
    if (!CAction::SetBlock(pBlock, nSize))
        return false;
    // Called without ParamLock held, because SetClassGuid locks it. The class id changes only
    // after the base class has accepted the block.
    return SetClassGuid(ReadGuid(pBlock, 28));
}

bool TestAction::OnData(ULONG ulData) noexcept
{
    // Update runs the lambda on the calling thread, so the id logged is that of the thread that
    // delivered the data.
    m_log->Update([&](TestLog& l) { l.data.push_back({ulData, ::GetCurrentThreadId()}); });
    return true;
}

bool TestAction::OnStatus(ULONG ulStatus) noexcept
{
    m_log->Update([&](TestLog& l) { l.statuses.push_back({ulStatus, ::GetCurrentThreadId()}); });
    return true;
}

bool TestAction::GetClassGuid(GUID* pGuid) const noexcept
{
    std::lock_guard<std::mutex> lock(ParamLock());
    *pGuid = m_classId;
    return true;
}

bool TestAction::SetClassGuid(const GUID& guid) noexcept
{
    std::lock_guard<std::mutex> lock(ParamLock());
    m_classId = guid;
    return true;
}

// ---- TestFactory ----

HRESULT TestFactory::CreateMonitor(USHORT type, CTask* task,
                                   std::unique_ptr<CMonitor>& monitor) const noexcept
{
    // The method is noexcept, so a failed allocation must come back as null and not as an
    // exception; the caller's pointer is then empty.
    monitor.reset(new (std::nothrow) TestMonitor(task, type, m_log));
    return monitor ? S_OK : E_OUTOFMEMORY;
}

HRESULT TestFactory::CreateAction(USHORT type, CTask* task, std::unique_ptr<CAction>& action) const noexcept
{
    if (type == ACTION_NONE)
    {
        action.reset(new (std::nothrow) CAction(task));
        return action ? S_OK : E_OUTOFMEMORY;
    }
    action.reset(new (std::nothrow) TestAction(task, type, m_log));
    return action ? S_OK : E_OUTOFMEMORY;
}

// ---- Builders ----

std::vector<BYTE> MonitorBlock(USHORT type, TestMonitorMode mode, ULONG pollsPerCycle, ULONG cycleInterval,
                               ULONG pollInterval, ULONG version, USHORT subtype, ULONG options)
{
    std::vector<BYTE> block(kTestMonitorSize);
    WriteU32(block.data(), kOffVersion, version);
    WriteU16(block.data(), kOffSubtype, subtype);
    WriteU16(block.data(), kOffType, type);
    WriteU32(block.data(), kOffOptions, options);
    WriteU32(block.data(), 12, static_cast<ULONG>(mode));
    WriteU32(block.data(), 16, pollsPerCycle);
    WriteU32(block.data(), 20, cycleInterval);
    WriteU32(block.data(), 24, pollInterval);
    return block;
}

std::vector<BYTE> ActionBlock(USHORT type, const GUID& component, const GUID& classId, USHORT subtype,
                              ULONG options, ULONG size)
{
    if (size == 0)
        size = type == ACTION_NONE ? kActionHeaderSize : kTestActionSize;
    // The buffer is built with at least 44 bytes so that the class id at 28 fits, then cut to the
    // requested size. Size 28 drops the class id, size 10 leaves a truncated header, and size 100
    // ends in 56 zero bytes.
    std::vector<BYTE> block(size < kTestActionSize ? kTestActionSize : size);
    WriteU32(block.data(), kOffVersion, kActionVersion);
    WriteU16(block.data(), kOffSubtype, subtype);
    WriteU16(block.data(), kOffType, type);
    WriteU32(block.data(), kOffOptions, options);
    WriteGuid(block.data(), kOffComponent, component);
    WriteGuid(block.data(), 28, classId);
    block.resize(size);
    return block;
}

com_ptr<CTask> MakeTask(const TaskObjectFactory* factory)
{
    com_ptr<CTask> task;
    // On failure the caller gets an empty pointer and has to test for it.
    if (FAILED(CTask::Create(task, factory ? *factory : CreationTableForTests())))
        return {};
    return task;
}

const TaskObjectFactory& CreationTableForTests()
{
    // The server's table with services that no test of the engine reaches.
    struct NoMessages final : IMessageTable
    {
        bool RegisterMessageTask(UINT, IServerMessageTarget*) noexcept override { return false; }
        void UnregisterMessageTask(UINT, IServerMessageTarget*) noexcept override {}
    };
    struct NoTasks final : ITaskDirectory
    {
        HRESULT FindTasks(std::span<const ULONG>, std::vector<com_ptr<CTask>>& tasks) const noexcept override
        {
            tasks.clear();
            return S_OK;
        }
    };
    static NoMessages s_messages;
    static const NoTasks s_tasks;
    struct NoTaskManager final : ITrayTaskHost
    {
        HRESULT DeleteTask(ULONG) noexcept override { return KELVO_E_NOT_FOUND; }
    };
    static FakeDeviceAccess s_devices; // no device at all
    static NoTaskManager s_trayHost;
    static TrayManager s_tray(s_trayHost, nullptr);
    static const CreationTable s_table({s_messages, s_tasks, s_devices, s_tray, NoPrinterSpoolPipe()});
    return s_table;
}
} // namespace KelvoTest
