// Test-only monitor and action classes, and the creation table that hands them to a task.
//
// TestMonitor is a concrete CMonitor with a 28-byte block: the header, then
//   offset 12 u32 mode (TestMonitorMode), 16 polls per cycle, 20 cycle interval,
//   24 poll interval.
// It refuses blocks of another type code than the one it was created for, as real monitors
// do. Everything it sees is written to a TestLog that the test owns; the log also carries the
// events the test waits on, so no test depends on timing.
// TestAction is a concrete CAction with a 44-byte block: the header and a class id at 28.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/UniqueResource.h"
#include "engine/Action.h"
#include "engine/Monitor.h"
#include "engine/TaskObjectFactory.h"

namespace KelvoTest
{
enum class TestMonitorMode : ULONG
{
    Idle = 0,      // Run waits for the stop event
    Polling = 1,   // Run is the shared polling schedule
    Firing = 2,    // Run publishes data and fires OnData until stopped
    EndsFirst = 3, // the first Run returns at once; later ones wait for the stop event
    OpenFails = 4, // polling whose OpenPoll refuses
};

inline constexpr ULONG kTestMonitorSize = 28;
inline constexpr ULONG kTestActionSize = 44;
inline constexpr ULONG kMaxPatternSize = 3841;

// Data pattern of the firing monitor and the stress client: with b the low byte of v,
// length 1 + (b % 61) * 64 (up to 3841), every byte b. Long enough that a copy that races a
// replacement would show.
std::vector<BYTE> PatternFor(ULONG value);
bool IsPattern(const BYTE* data, ULONG size);

// What the test objects saw, and a condition variable to wait for it (bounded waits).
class TestLog
{
  public:
    struct Call
    {
        ULONG value;
        DWORD threadId;
    };

    // Waits until pred() holds, at most timeoutMs; true when it held.
    template <typename Pred> bool WaitFor(Pred pred, DWORD timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(*this); });
    }
    template <typename F> auto With(F f)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return f(*this);
    }
    template <typename F> void Update(F f)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            f(*this);
        }
        m_changed.notify_all();
    }

    // Monitor side.
    int runsStarted = 0;
    int runsEnded = 0;
    std::vector<DWORD> runThreads;
    std::vector<bool> stopSeenAtRunStart;
    int openPolls = 0;
    Kelvo::PollSchedule lastSchedule = {};
    std::vector<ULONG> phases;
    int closePolls = 0;
    ULONG fires = 0;
    // Action side.
    std::vector<Call> data;
    std::vector<Call> statuses;

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

class TestMonitor : public Kelvo::CMonitor
{
  public:
    TestMonitor(Kelvo::CTask* task, USHORT type, TestLog* log) noexcept;

    bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    bool OpenPoll(const Kelvo::PollSchedule* pSchedule) noexcept override;
    bool Poll(ULONG nPhase) noexcept override;
    bool ClosePoll() noexcept override;
    bool Run() noexcept override;
    bool GetClassGuid(GUID* pGuid) const noexcept override;
    bool SetClassGuid(const GUID& guid) noexcept override;

  protected:
    PollTimes GetPollTimes() const noexcept override;

  private:
    bool RunFiring() noexcept;

    const USHORT m_type;
    TestLog* const m_log;
    TestMonitorMode m_mode = TestMonitorMode::Idle;
    PollTimes m_times;
    GUID m_classId = {};
};

class TestAction : public Kelvo::CAction
{
  public:
    TestAction(Kelvo::CTask* task, USHORT type, TestLog* log) noexcept;

    bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    bool OnData(ULONG ulData) noexcept override;
    bool OnStatus(ULONG ulStatus) noexcept override;
    bool GetClassGuid(GUID* pGuid) const noexcept override;
    bool SetClassGuid(const GUID& guid) noexcept override;

  private:
    const USHORT m_type;
    TestLog* const m_log;
    GUID m_classId = {};
};

// Makes a TestMonitor for every monitor type code and a TestAction for every action type
// code except 0, which gets the engine's do-nothing action.
class TestFactory : public Kelvo::TaskObjectFactory
{
  public:
    explicit TestFactory(TestLog* log) noexcept : m_log(log) {}
    HRESULT CreateMonitor(USHORT type, Kelvo::CTask* task,
                          std::unique_ptr<Kelvo::CMonitor>& monitor) const noexcept override;
    HRESULT CreateAction(USHORT type, Kelvo::CTask* task,
                         std::unique_ptr<Kelvo::CAction>& action) const noexcept override;

  private:
    TestLog* m_log;
};

// Block builders.
std::vector<BYTE> MonitorBlock(USHORT type, TestMonitorMode mode = TestMonitorMode::Idle,
                               ULONG pollsPerCycle = 0, ULONG cycleInterval = 1, ULONG pollInterval = 1,
                               ULONG version = 0x10000, USHORT subtype = 0, ULONG options = 0);
// Size 0: 28 bytes for type 0, kTestActionSize for the others.
std::vector<BYTE> ActionBlock(USHORT type, const GUID& component = GUID_NULL, const GUID& classId = GUID_NULL,
                              USHORT subtype = 0, ULONG options = 0, ULONG size = 0);

// A task made with a factory, holding one reference.
// A task made by the factory; null means the creation table (CreationTableForTests).
Kelvo::com_ptr<Kelvo::CTask> MakeTask(const Kelvo::TaskObjectFactory* factory);
// The server's creation table, with a message table and a task lookup that answer nothing.
const Kelvo::TaskObjectFactory& CreationTableForTests();
} // namespace KelvoTest
