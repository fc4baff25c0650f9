// Scripted test objects and the task manager fixture.
#include "TaskManagerFixture.h"

#include "engine/Blocks.h"
#include "engine/Task.h"

using namespace Kelvo;

namespace KelvoTest
{
// ---- ScriptedMonitor ----

ScriptedMonitor::ScriptedMonitor(CTask* task, USHORT type, TestLog* log, Tally* tally) noexcept
    : TestMonitor(task, type, log), m_tally(tally), m_findNow(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_findStarted(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

bool ScriptedMonitor::Initialize() noexcept
{
    // Counted before the outcome is known, so a refused Initialize counts too. The object's own
    // counter dies with it, while the factory's tally can still be read after a failed AddTask has
    // dropped the task.
    ++initializes;
    ++m_tally->monitorInitializes;
    return !(Options() & kFailInitialize);
}

bool ScriptedMonitor::Terminate() noexcept
{
    ++terminates;
    ++m_tally->monitorTerminates;
    return true;
}

bool ScriptedMonitor::Start() noexcept
{
    if (Options() & kFailStart)
        return false;
    return TestMonitor::Start();
}

// Both events are auto-reset, so one stop consumes one signal of each and the monitor can be
// started and stopped repeatedly. With ThreadId() zero the handshake is skipped: no worker would
// answer, the wait would run its full 120000 ms, and m_findNow would stay set for the next run.
bool ScriptedMonitor::Stop() noexcept
{
    // A finder looks the tasks up while this thread (holding the task manager's lock) is on
    // its way to wait for the worker. It is told to, and is known to have begun, before the
    // wait: a lookup that waited for the lock would never end, and neither would this stop.
    if ((Options() & kFindOnStop) && ThreadId() != 0)
    {
        ::SetEvent(m_findNow.get());
        // The finder wakes on an event; the cap only keeps a fault from hanging the run.
        (void)::WaitForSingleObject(m_findStarted.get(), 120000);
    }
    return TestMonitor::Stop();
}

bool ScriptedMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (Options() & kFailGetBlock)
        return false;
    return TestMonitor::GetBlock(pBlock, pnSize);
}

bool ScriptedMonitor::Run() noexcept
{
    if (!(Options() & kFindOnStop))
        return TestMonitor::Run();
    // If both handles are signalled, WaitForMultipleObjects reports the lower index, so a stop
    // takes precedence over a further lookup.
    const HANDLE events[] = {StopEvent(), m_findNow.get()};
    for (;;)
    {
        const DWORD wait = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
        // A failed wait ends the loop as well, so a bad handle cannot make it spin.
        if (wait != WAIT_OBJECT_0 + 1)
            return true;
        ::SetEvent(m_findStarted.get());
        // The monitor's own id should be found and the second id belongs to no task here, so a
        // correct lookup yields exactly one entry.
        const ULONG ids[] = {Task()->Id(), 0xFFFFFFF0};
        std::vector<com_ptr<CTask>> found;
        const HRESULT hr = GlobalTaskManager::FindTasks(ids, found);
        // Taken after FindTasks has returned, so m_lock is not held during the lookup. Being
        // declared after found, it is also released before the task references are dropped.
        std::lock_guard<std::mutex> lock(m_lock);
        m_findResult = hr;
        m_found.clear();
        for (const auto& task : found)
            m_found.push_back(task->Id());
    }
}

void ScriptedMonitor::OnDeviceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W*) noexcept
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_deviceEvents.push_back(event);
}

std::vector<WPARAM> ScriptedMonitor::DeviceEvents() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_deviceEvents;
}

std::vector<ULONG> ScriptedMonitor::FoundAtStop() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_found;
}

HRESULT ScriptedMonitor::FindResult() const
{
    // Stays E_PENDING until the worker has stored a lookup, which tells a finder that never ran
    // from one that succeeded with S_OK.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_findResult;
}

// ---- ScriptedAction ----

bool ScriptedAction::Initialize() noexcept
{
    ++initializes;
    ++m_tally->actionInitializes;
    return !(Options() & kFailInitialize);
}

bool ScriptedAction::Terminate() noexcept
{
    ++terminates;
    ++m_tally->actionTerminates;
    return true;
}

// ---- ScriptedFactory ----

HRESULT ScriptedFactory::CreateMonitor(USHORT type, CTask* task,
                                       std::unique_ptr<CMonitor>& monitor) const noexcept
{
    // The objects keep a pointer to the tally, so the factory must outlive its tasks; the fixture
    // declares m_factory ahead of m_global for that order of destruction. Plain new could throw,
    // which a noexcept method must not let out.
    monitor.reset(new (std::nothrow) ScriptedMonitor(task, type, m_log, &tally));
    return monitor ? S_OK : E_OUTOFMEMORY;
}

HRESULT ScriptedFactory::CreateAction(USHORT type, CTask* task,
                                      std::unique_ptr<CAction>& action) const noexcept
{
    if (type != ACTION_NONE)
        return TestFactory::CreateAction(type, task, action);
    action.reset(new (std::nothrow) ScriptedAction(task, &tally));
    return action ? S_OK : E_OUTOFMEMORY;
}

ScriptedMonitor* MonitorOf(CTask* task)
{
    return task ? dynamic_cast<ScriptedMonitor*>(task->Monitor()) : nullptr;
}

ScriptedAction* ActionOf(CTask* task)
{
    return task ? dynamic_cast<ScriptedAction*>(task->Action()) : nullptr;
}

TaskBlocks Blocks(USHORT monitorType, ULONG monitorOptions, const GUID& component, USHORT actionType,
                  const GUID& classId, ULONG actionOptions)
{
    // The component is placed in the action block along with the class id; the monitor block
    // varies in its type and options.
    return {MonitorBlock(monitorType, TestMonitorMode::Idle, 0, 1, 1, 0x10000, 0, monitorOptions),
            ActionBlock(actionType, component, classId, 0, actionOptions)};
}

// ---- Registry helpers ----

bool KeyExists(HKEY root, const std::wstring& path)
{
    unique_hkey key;
    return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

bool ReadDword(HKEY root, const std::wstring& path, const wchar_t* name, ULONG* value)
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    // The type filter makes a value of another type fail, and on failure *value is left as it was.
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
        return false;
    *value = data;
    return true;
}

void WriteDword(HKEY root, const std::wstring& path, const wchar_t* name, ULONG value)
{
    unique_hkey key;
    // On failure ASSERT_EQ leaves this helper alone; the calling test is marked as failed but runs
    // on.
    ASSERT_EQ(
        ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    const DWORD data = value;
    ASSERT_EQ(
        ::RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)),
        ERROR_SUCCESS);
}

std::wstring TasksPath(const std::wstring& name)
{
    return std::wstring(CTask::s_tasksKeyPath) + L"\\" + name;
}

void WriteTaskEntry(HKEY root, const std::wstring& name, ULONG flags, const TaskBlocks& blocks)
{
    unique_hkey key;
    ASSERT_EQ(::RegCreateKeyExW(root, TasksPath(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD data = flags;
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Monitor", 0, REG_BINARY, blocks.monitor.data(),
                               static_cast<DWORD>(blocks.monitor.size())),
              ERROR_SUCCESS);
    if (!blocks.action.empty())
    {
        ASSERT_EQ(::RegSetValueExW(key.get(), L"Action", 0, REG_BINARY, blocks.action.data(),
                                   static_cast<DWORD>(blocks.action.size())),
                  ERROR_SUCCESS);
    }
}

// ---- TaskManagerTest ----

void TaskManagerTest::SetUp()
{
    ASSERT_EQ(GlobalTaskManager::Create(&m_factory), S_OK);
    m_global = GlobalTaskManager::Get();
    ASSERT_TRUE(m_global);
}

void TaskManagerTest::TearDown()
{
    // GoogleTest calls TearDown even when SetUp failed fatally, and m_global may then be null.
    if (m_global)
    {
        m_global->StopTasks();
        m_global->ReleaseTasks();
    }
    // The fixture's reference goes before the slot's, so that the manager can end in Release
    // unless something else still holds it.
    m_global.reset();
    GlobalTaskManager::Release();
}

ULONG TaskManagerTest::NewTask(ULONG flags, const TaskBlocks& blocks, CTaskManager* manager)
{
    if (!manager)
        manager = m_global.get();
    ULONG id = 0;
    const HRESULT hr =
        manager->CreateTask(flags, static_cast<ULONG>(blocks.monitor.size()), blocks.monitor.data(),
                            static_cast<ULONG>(blocks.action.size()), blocks.action.data(), &id);
    // EXPECT is used because ASSERT cannot return from a function with a result; after a failure
    // the caller still gets an id and goes on.
    EXPECT_EQ(hr, S_OK);
    EXPECT_NE(id, 0u);
    return id;
}

com_ptr<CTaskManager> TaskManagerTest::NewManager()
{
    com_ptr<CTaskManager> manager;
    EXPECT_EQ(CTaskManager::Create(manager, &m_factory), S_OK);
    return manager;
}

std::vector<ULONG> TaskManagerTest::Enum(CTaskManager* manager, ULONG flags, const GUID* component)
{
    // One spare slot keeps the array from being empty when there are no tasks: data() of an empty
    // vector may be null, and EnumTasks refuses a null array. Filters can only lower the count, so
    // the size suffices.
    std::vector<ULONG> ids(manager->TaskCount() + 1);
    ULONG count = 0;
    const HRESULT hr =
        manager->EnumTasks(flags, component, static_cast<ULONG>(ids.size()), ids.data(), &count);
    EXPECT_EQ(hr, S_OK);
    ids.resize(SUCCEEDED(hr) ? count : 0);
    return ids;
}
} // namespace KelvoTest
