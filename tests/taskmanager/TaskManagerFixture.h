// Fixtures and test objects of the task manager tests.
//
// ScriptedMonitor is the engine's TestMonitor with behaviour chosen by option bits of its
// MonitorBlock header, so that one task can be made to fail a step while its neighbours
// work: Initialize, Start or GetBlock can fail, and a "finder" runs FindTasks on the global
// task manager from its worker thread at the moment the main thread stops it (holding the
// task manager's lock). It also hears device changes. ScriptedAction is the do-nothing
// action (type 0) whose Initialize can fail. Both count their Initialize/Terminate calls.
//
// TaskManagerTest gives every test a registry sandbox and a global task manager made with
// the scripted factory; it stops, terminates and releases everything at the end.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/UniqueResource.h"
#include "engine/TestObjects.h"
#include "support/RegistrySandbox.h"
#include "engine/DeviceChangeSink.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

namespace KelvoTest
{
// Option bits of a scripted MonitorBlock (header offset 8).
inline constexpr ULONG kFailInitialize = 0x1;
inline constexpr ULONG kFailStart = 0x2;
inline constexpr ULONG kFailGetBlock = 0x4;
inline constexpr ULONG kFindOnStop = 0x8;

// Calls counted over every scripted object of one factory, also after the objects are gone.
struct Tally
{
    std::atomic<int> monitorInitializes{0};
    std::atomic<int> monitorTerminates{0};
    std::atomic<int> actionInitializes{0};
    std::atomic<int> actionTerminates{0};
};

class ScriptedMonitor final : public TestMonitor, public Kelvo::IDeviceChangeSink
{
  public:
    ScriptedMonitor(Kelvo::CTask* task, USHORT type, TestLog* log, Tally* tally) noexcept;

    bool Initialize() noexcept override;
    bool Terminate() noexcept override;
    bool Start() noexcept override;
    bool Stop() noexcept override;
    bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    bool Run() noexcept override;
    void OnDeviceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) noexcept override;

    std::atomic<int> initializes{0};
    std::atomic<int> terminates{0};
    std::vector<WPARAM> DeviceEvents() const;
    // Finder: the ids FindTasks returned during the last stop, and its result.
    std::vector<ULONG> FoundAtStop() const;
    HRESULT FindResult() const;

  private:
    Tally* const m_tally;
    Kelvo::unique_handle m_findNow;
    Kelvo::unique_handle m_findStarted;
    mutable std::mutex m_lock;
    std::vector<WPARAM> m_deviceEvents;
    std::vector<ULONG> m_found;
    HRESULT m_findResult = E_PENDING;
};

class ScriptedAction final : public Kelvo::CAction
{
  public:
    ScriptedAction(Kelvo::CTask* task, Tally* tally) noexcept : CAction(task), m_tally(tally) {}
    bool Initialize() noexcept override;
    bool Terminate() noexcept override;

    std::atomic<int> initializes{0};
    std::atomic<int> terminates{0};

  private:
    Tally* const m_tally;
};

// ScriptedMonitor for every monitor type, ScriptedAction for type 0, the engine's
// TestAction (with its class id) for the others.
class ScriptedFactory final : public TestFactory
{
  public:
    explicit ScriptedFactory(TestLog* log) noexcept : TestFactory(log), m_log(log) {}
    HRESULT CreateMonitor(USHORT type, Kelvo::CTask* task,
                          std::unique_ptr<Kelvo::CMonitor>& monitor) const noexcept override;
    HRESULT CreateAction(USHORT type, Kelvo::CTask* task,
                         std::unique_ptr<Kelvo::CAction>& action) const noexcept override;

    mutable Tally tally;

  private:
    TestLog* m_log;
};

ScriptedMonitor* MonitorOf(Kelvo::CTask* task);
ScriptedAction* ActionOf(Kelvo::CTask* task);

// A task definition for CreateTask/AddTask.
struct TaskBlocks
{
    std::vector<BYTE> monitor;
    std::vector<BYTE> action;
};
TaskBlocks Blocks(USHORT monitorType = MONITOR_SPOOL, ULONG monitorOptions = 0,
                  const GUID& component = GUID_NULL, USHORT actionType = ACTION_NONE,
                  const GUID& classId = GUID_NULL, ULONG actionOptions = 0);

// Registry helpers (paths below a root, values of task entries).
bool KeyExists(HKEY root, const std::wstring& path);
bool ReadDword(HKEY root, const std::wstring& path, const wchar_t* name, ULONG* value);
void WriteDword(HKEY root, const std::wstring& path, const wchar_t* name, ULONG value);
// Writes a task entry Software\Ulmera\Tasks\<name> below root; an empty action is left out.
void WriteTaskEntry(HKEY root, const std::wstring& name, ULONG flags, const TaskBlocks& blocks);
std::wstring TasksPath(const std::wstring& name);

class TaskManagerTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // CreateTask on `manager` (the global task manager when null); asserts success.
    ULONG NewTask(ULONG flags, const TaskBlocks& blocks = Blocks(), Kelvo::CTaskManager* manager = nullptr);
    // A second, non-global manager with the scripted factory.
    Kelvo::com_ptr<Kelvo::CTaskManager> NewManager();
    std::vector<ULONG> Enum(Kelvo::CTaskManager* manager, ULONG flags, const GUID* component = nullptr);

    RegistrySandbox m_sandbox;
    TestLog m_log;
    ScriptedFactory m_factory{&m_log};
    Kelvo::com_ptr<Kelvo::CTaskManager> m_global;
};
} // namespace KelvoTest
