// The task table: ids and the task counter, creation, deletion, enumeration, lookup, the bulk
// operations, device changes, machine views beside the global task manager, and FindTasks
// from worker threads while the main thread changes the table.
#include "TaskManagerFixture.h"

#include <algorithm>
#include <thread>

#include "common/ModuleLock.h"
#include "engine/Blocks.h"
#include "engine/Monitor.h"
#include "taskmanager/TaskRegistry.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
// Drives CTaskManager through its table of tasks and checks ids, stored values, states and
// reference counts after each step. NewTask goes through CreateTask, which also saves and starts,
// while Add calls AddTask directly and only puts a task in a table. Scripted monitors and actions
// make a chosen step fail, and the factory's tally still counts their calls once the objects are
// gone. The fixture's global manager is shared by a test's steps, so ids count up within a test
// and later expectations rest on the tasks made earlier.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
constexpr wchar_t kConfiguration[] = L"Software\\Ulmera\\Configuration";
constexpr wchar_t kUlmera[] = L"Software\\Ulmera";

// The id works both ways: zero asks the manager for a new id, which is written back, and any other
// value requests exactly that id. No flags are passed, so a test that needs them sets them on the
// task afterwards.
HRESULT Add(CTaskManager& manager, ULONG* id, const TaskBlocks& blocks, com_ptr<CTask>& task)
{
    return manager.AddTask(id, static_cast<ULONG>(blocks.monitor.size()), blocks.monitor.data(),
                           static_cast<ULONG>(blocks.action.size()), blocks.action.data(), task);
}

// A null task reads as state 0, so an id that is not in the table counts as not started instead of
// crashing the caller.
ULONG StateOf(const com_ptr<CTask>& task)
{
    return task ? task->State() : 0;
}

// The result keeps the order of the given ids, not the order of the table, so an expected list
// must follow the order of the argument.
std::vector<ULONG> Started(CTaskManager& manager, std::initializer_list<ULONG> ids)
{
    std::vector<ULONG> started;
    for (ULONG id : ids)
    {
        if (StateOf(manager.Find(id)) & TS_STARTED)
            started.push_back(id);
    }
    return started;
}
} // namespace

// ---- Ids and the task counter ----

TEST_F(TaskManagerTest, FirstIdOnAnEmptyRegistryIsOneAndOnlyTheConfigurationPlaceIsWritten)
{
    EXPECT_EQ(m_global->LastTaskID(), 0u);
    EXPECT_EQ(NewTask(TF_NOSAVE | TF_NOSTART), 1u);
    EXPECT_EQ(m_global->LastTaskID(), 1u);
    ULONG stored = 0;
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, &stored));
    EXPECT_EQ(stored, 1u);
    // The two older places are read when counting but must not be written: the read has to fail
    // because the value was never created there.
    EXPECT_FALSE(ReadDword(HKEY_LOCAL_MACHINE, kUlmera, kLastTaskIDValue, &stored));
    EXPECT_FALSE(ReadDword(HKEY_CURRENT_USER, kUlmera, kLastTaskIDValue, &stored));
}

// Each case plants values in up to three registry places and builds a new manager on them. For {4,
// 12, 6} the largest is 12, so the manager reports 12 as its last id, hands out 13 and stores 13
// in the Configuration key.
TEST_F(TaskManagerTest, NewManagerCountsOnFromTheHighestOfTheThreePlaces)
{
    struct Case
    {
        ULONG hklmOld, hkcuOld, configuration; // 0: value absent
        ULONG firstId;
    };
    const Case cases[] = {
        {7, 0, 0, 8},   // older machine place
        {0, 9, 0, 10},  // older user place
        {0, 0, 5, 6},   // current place
        {4, 12, 6, 13}, // the largest wins
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "firstId " << c.firstId);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUlmera);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kUlmera);
        // Zero stands for an absent value, so nothing is written and the key may not even exist.
        // The trees were deleted above, since values left by the previous case would otherwise
        // take part in the maximum.
        if (c.hklmOld)
            WriteDword(HKEY_LOCAL_MACHINE, kUlmera, kLastTaskIDValue, c.hklmOld);
        if (c.hkcuOld)
            WriteDword(HKEY_CURRENT_USER, kUlmera, kLastTaskIDValue, c.hkcuOld);
        if (c.configuration)
            WriteDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, c.configuration);

        com_ptr<CTaskManager> manager = NewManager();
        // Checked before any task is added: the stored values must already be counted when the
        // manager is handed over, not only at the first new id.
        EXPECT_EQ(manager->LastTaskID(), c.firstId - 1);
        ULONG id = 0;
        com_ptr<CTask> task;
        ASSERT_EQ(Add(*manager.get(), &id, Blocks(), task), S_OK);
        EXPECT_EQ(id, c.firstId);
        EXPECT_EQ(task->Id(), c.firstId);
        ULONG stored = 0;
        EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, &stored));
        EXPECT_EQ(stored, c.firstId);
    }
}

TEST_F(TaskManagerTest, NewIdsLieAboveTheTableTheCounterAndTheStoredValue)
{
    com_ptr<CTask> task;
    ULONG id = 100; // a requested id
    ASSERT_EQ(Add(*m_global.get(), &id, Blocks(), task), S_OK);
    EXPECT_EQ(NewTask(TF_NOSAVE | TF_NOSTART), 101u); // above the highest id in the table

    // Another server of the machine handed out ids meanwhile.
    WriteDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, 500);
    // The stored 500 beats both the manager's own count and the highest id in the table, which are
    // 101, so the next id is 501. This keeps several managers on one machine from handing out the
    // same id.
    EXPECT_EQ(NewTask(TF_NOSAVE | TF_NOSTART), 501u);

    // A freed id is not handed out again, and a lower stored value does not lower the count.
    ASSERT_EQ(m_global->DeleteTask(501), S_OK);
    WriteDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, 3);
    // Task 501 is gone and the registry says 3, but the manager itself still remembers 501. The
    // largest of the three sources wins again, which gives 502.
    EXPECT_EQ(NewTask(TF_NOSAVE | TF_NOSTART), 502u);
}

TEST_F(TaskManagerTest, ExhaustedCounterRefusesInsteadOfHandingOutIdZero)
{
    // One more than 0xFFFFFFFF wraps to 0 in a ULONG, and 0 is the value that asks for a new id,
    // so it can never name a task. The add has to fail and leave both the id and the table as they
    // were.
    WriteDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, 0xFFFFFFFF);
    ULONG id = 0;
    com_ptr<CTask> task;
    EXPECT_EQ(Add(*m_global.get(), &id, Blocks(), task), E_FAIL);
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(task);
    EXPECT_EQ(m_global->TaskCount(), 0u);
}

// ---- AddTask ----

TEST_F(TaskManagerTest, AddTaskWithAnIdInUseFailsAndLeavesTheExistingTaskAlone)
{
    com_ptr<CTask> first;
    ULONG id = 5;
    ASSERT_EQ(Add(*m_global.get(), &id, Blocks(MONITOR_SPOOL), first), S_OK);
    // Taken after the first add, so that the comparison at the end sees only what the refused
    // second add did.
    const int initializes = m_factory.tally.monitorInitializes.load();

    com_ptr<CTask> second;
    id = 5;
    EXPECT_EQ(Add(*m_global.get(), &id, Blocks(MONITOR_USB), second), E_FAIL);
    EXPECT_FALSE(second);
    EXPECT_EQ(m_global->TaskCount(), 1u);
    EXPECT_EQ(m_global->Find(5).get(), first.get());
    EXPECT_EQ(first->Monitor()->Type(), MONITOR_SPOOL);
    EXPECT_EQ(first->Id(), 5u);
    // The refused task never got as far as its monitor's Initialize.
    EXPECT_EQ(m_factory.tally.monitorInitializes.load(), initializes);
}

// The last column shows the rule for undoing a half-made task: a monitor whose own Initialize
// failed gets no Terminate, but one that had initialised before the action failed gets exactly
// one.
TEST_F(TaskManagerTest, AddTaskFailuresLeaveNoTaskBehind)
{
    struct Case
    {
        const char* what;
        TaskBlocks blocks;
        HRESULT expected;
        int monitorTerminates; // Terminate calls the failure makes
    };
    const TaskBlocks good = Blocks();
    std::vector<BYTE> noType = good.monitor;
    WriteU16(noType.data(), kOffType, 0);
    const std::vector<BYTE> shortAction(good.action.begin(), good.action.end() - 1);
    const Case cases[] = {
        {"monitor type 0", {noType, good.action}, E_INVALIDARG, 0},
        {"short action block", {good.monitor, shortAction}, E_INVALIDARG, 0},
        {"monitor Initialize fails", Blocks(MONITOR_SPOOL, kFailInitialize), E_FAIL, 0},
        {"action Initialize fails",
         Blocks(MONITOR_SPOOL, 0, GUID_NULL, ACTION_NONE, GUID_NULL, kFailInitialize), E_FAIL, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The difference is taken from the factory's tally because the failed task and its monitor
        // no longer exist to be asked, and because the tally runs on over all cases.
        const int terminates = m_factory.tally.monitorTerminates.load();
        ULONG id = 0;
        com_ptr<CTask> task;
        EXPECT_EQ(Add(*m_global.get(), &id, c.blocks, task), c.expected);
        EXPECT_FALSE(task);
        EXPECT_EQ(m_global->TaskCount(), 0u);
        EXPECT_EQ(m_factory.tally.monitorTerminates.load() - terminates, c.monitorTerminates);
    }
    EXPECT_EQ(m_factory.tally.actionInitializes.load(), 1); // only after a monitor that initialised
}

// ---- CreateTask ----

TEST_F(TaskManagerTest, CreateTaskSavesAndStartsAsTheFlagsSay)
{
    struct Case
    {
        ULONG flags;
        HKEY savedIn; // null: no entry anywhere
        bool started;
    };
    // The tasks stay in the table from case to case, so the five cases get the ids 1 to 5. The
    // enumeration after the loop relies on this: 2, 3 and 4 are the ones created with TF_NOSTART.
    const Case cases[] = {
        {0, HKEY_CURRENT_USER, true},
        {TF_NOSTART | TF_CONSOLE, HKEY_CURRENT_USER, false},
        {TF_MACHINE | TF_NOSTART, HKEY_LOCAL_MACHINE, false},
        {TF_NOSAVE | TF_NOSTART, nullptr, false},
        {TF_NOSAVE, nullptr, true},
    };
    const TaskBlocks blocks = Blocks(MONITOR_SOAP);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        const ULONG id = NewTask(c.flags, blocks);
        com_ptr<CTask> task = m_global->Find(id);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->Flags(), c.flags);
        // Compares the whole state, not single bits, so an unexpected extra bit fails the test as
        // well.
        EXPECT_EQ(task->State(), ULONG(TS_CREATED) | (c.started ? ULONG(TS_STARTED) : 0u));
        // The root follows TF_MACHINE alone. A task with TF_NOSAVE still has a root key, although
        // nothing is written below it.
        EXPECT_EQ(task->RootKey(), (c.flags & TF_MACHINE) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
        const std::wstring path = CTask::TaskKeyPath(id);
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            EXPECT_EQ(KeyExists(root, path), root == c.savedIn);
        if (c.savedIn)
        {
            ULONG flags = 0;
            EXPECT_TRUE(ReadDword(c.savedIn, path, L"Flags", &flags));
            EXPECT_EQ(flags, c.flags);
            std::vector<BYTE> monitor(4096);
            DWORD size = static_cast<DWORD>(monitor.size());
            ASSERT_EQ(::RegGetValueW(c.savedIn, path.c_str(), L"Monitor", RRF_RT_REG_BINARY, nullptr,
                                     monitor.data(), &size),
                      ERROR_SUCCESS);
            // RegGetValueW has put the real length into size. The buffer must shrink from 4096
            // bytes to that length, or the vectors would differ in size and never compare equal.
            monitor.resize(size);
            EXPECT_EQ(monitor, blocks.monitor);
        }
    }
    EXPECT_EQ(Enum(m_global.get(), EF_STOPPED), (std::vector<ULONG>{2, 3, 4}));
}

TEST_F(TaskManagerTest, CreateTaskFailuresRemoveTheTaskAgain)
{
    // The id pointer is required here: with null the call is refused before any of the cases below
    // run.
    ULONG id = 0;
    const TaskBlocks ok = Blocks();
    EXPECT_EQ(m_global->CreateTask(0, static_cast<ULONG>(ok.monitor.size()), ok.monitor.data(),
                                   static_cast<ULONG>(ok.action.size()), ok.action.data(), nullptr),
              E_INVALIDARG);

    struct Case
    {
        const char* what;
        TaskBlocks blocks;
        ULONG flags;
        HRESULT expected;
    };
    // The cases fail at different depths. The first breaks while saving, since GetBlock cannot
    // deliver the monitor's data; the second has already written its entry when Start fails, so
    // that entry must be taken back; the third has nothing saved; the last is refused for its
    // type.
    const Case cases[] = {
        {"Save fails", Blocks(MONITOR_SPOOL, kFailGetBlock), 0, E_FAIL},
        {"Start fails after Save", Blocks(MONITOR_SPOOL, kFailStart), 0, E_FAIL},
        {"Start fails", Blocks(MONITOR_SPOOL, kFailStart), TF_NOSAVE, E_FAIL},
        {"unknown monitor type", Blocks(8), 0, E_INVALIDARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int terminates = m_factory.tally.monitorTerminates.load();
        id = 0;
        EXPECT_EQ(m_global->CreateTask(c.flags, static_cast<ULONG>(c.blocks.monitor.size()),
                                       c.blocks.monitor.data(), static_cast<ULONG>(c.blocks.action.size()),
                                       c.blocks.action.data(), &id),
                  c.expected);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(m_global->TaskCount(), 0u);
        // Nothing stays in the registry.
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::s_tasksKeyPath));
        // A task that had an id was deleted the ordinary way, monitor terminated.
        if (c.expected == E_FAIL)
        {
            // Exactly one Terminate per failed creation: none would leave an initialised monitor
            // behind, and two would mean the clean-up ran twice.
            EXPECT_EQ(m_factory.tally.monitorTerminates.load() - terminates, 1);
        }
    }
}

// ---- DeleteTask ----

TEST_F(TaskManagerTest, DeleteTaskStopsTerminatesAndRemovesTheEntry)
{
    const ULONG id = NewTask(0);
    com_ptr<CTask> task = m_global->Find(id); // keeps the object for inspection
    ASSERT_TRUE(task->State() & TS_STARTED);
    ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(id)));

    EXPECT_EQ(m_global->DeleteTask(id), S_OK);
    EXPECT_FALSE(m_global->Find(id));
    // Masking both bits and comparing with one checks two things at once: TS_DELETING is set and
    // TS_STARTED is cleared.
    EXPECT_EQ(task->State() & (TS_STARTED | TS_DELETING), TS_DELETING);
    EXPECT_EQ(MonitorOf(task.get())->terminates.load(), 1);
    EXPECT_EQ(ActionOf(task.get())->terminates.load(), 1);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(id)));
}

// Covers the result codes of a deletion. A registry entry that cannot be removed gives E_FAIL, yet
// the task still leaves the table, so a caller must not take E_FAIL to mean that the task is still
// there.
TEST_F(TaskManagerTest, DeleteTaskResults)
{
    const ULONG unsaved = NewTask(TF_NOSAVE);
    const ULONG saved = NewTask(TF_NOSTART);
    const ULONG orphan = NewTask(TF_NOSTART);
    // The entry of this one disappears behind the task's back: it cannot be removed.
    ASSERT_EQ(::RegDeleteKeyW(HKEY_CURRENT_USER, CTask::TaskKeyPath(orphan).c_str()), ERROR_SUCCESS);

    struct Case
    {
        ULONG id;
        HRESULT expected;
    };
    // The order matters: saved appears twice, first as a normal deletion and at the end as an id
    // that is no longer known.
    const Case cases[] = {
        {999, kNotFound}, {unsaved, S_OK}, {saved, S_OK}, {orphan, E_FAIL}, {saved, kNotFound}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "id " << c.id);
        EXPECT_EQ(m_global->DeleteTask(c.id), c.expected);
        EXPECT_FALSE(m_global->Find(c.id)); // gone from the table in every case
    }
    EXPECT_EQ(m_global->TaskCount(), 0u);
}

// ---- EnumTasks ----

TEST_F(TaskManagerTest, EnumTasksFilters)
{
    const GUID g1 = {0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
    const GUID g2 = {0x22222222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
    const GUID c1 = {0xC1C1C1C1, 1, 1, {0xC1, 1, 1, 1, 1, 1, 1, 1}};
    const GUID c2 = {0xC2C2C2C2, 2, 2, {0xC2, 2, 2, 2, 2, 2, 2, 2}};
    const GUID c3 = {0xC3C3C3C3, 3, 3, {0xC3, 3, 3, 3, 3, 3, 3, 3}};
    // Tasks made with this stay stopped, while those with plain TF_NOSAVE start at once. That
    // splits the eight tasks into t1, t4, t6 (started) and the rest (stopped).
    constexpr ULONG kNoStart = TF_NOSAVE | TF_NOSTART;
    const ULONG t1 = NewTask(TF_NOSAVE | TF_CONSOLE, Blocks(MONITOR_SPOOL, 0, g1));
    const ULONG t2 = NewTask(kNoStart, Blocks(MONITOR_USB, 0, g2));
    const ULONG t3 = NewTask(kNoStart | TF_CONSOLE, Blocks(MONITOR_SNMPAGENT, 0, g1, ACTION_INVOKE, c1));
    const ULONG t4 = NewTask(TF_NOSAVE, Blocks(MONITOR_SOAP, 0, GUID_NULL, ACTION_DISPLAY, c1));
    const ULONG t5 = NewTask(kNoStart, Blocks(MONITOR_SYSTRAY, 0, GUID_NULL, ACTION_EXEC, c1));
    const ULONG t6 = NewTask(TF_NOSAVE, Blocks(MONITOR_TASKMERGE, 0, GUID_NULL, ACTION_CUSTOM, c2));
    const ULONG t7 = NewTask(kNoStart, Blocks(MONITOR_MESSAGE));
    const ULONG t8 = NewTask(kNoStart, Blocks(MONITOR_CUSTOM, 0, c3)); // component c3, monitor class c3
    // The class id of a custom monitor is set separately from the component. Both are c3 here, but
    // EF_CUSTOM_MONITOR has to find the task by the monitor class.
    ASSERT_EQ(m_global->Find(t8)->SetGuid(GUID_CUSTOM_MONITOR, &c3), S_OK);
    const std::vector<ULONG> all = {t1, t2, t3, t4, t5, t6, t7, t8};

    struct Case
    {
        ULONG flags;
        const GUID* component;
        std::vector<ULONG> expected;
    };
    // Conditions are combined with AND, so a task must meet every selected one. TF_CONSOLE |
    // TF_NOSTART drops t1, which has only the first flag, and keeps t3. Pairs that exclude each
    // other, such as started and stopped or two monitor types, give an empty list, not a union.
    // Results are expected in ascending id order.
    const Case cases[] = {
        {0, nullptr, all},
        {TF_NOSAVE, nullptr, all},
        {TF_CONSOLE, nullptr, {t1, t3}},
        {TF_CONSOLE | TF_NOSTART, nullptr, {t3}},
        {EF_STARTED, nullptr, {t1, t4, t6}},
        {EF_STOPPED, nullptr, {t2, t3, t5, t7, t8}},
        {EF_STARTED | EF_STOPPED, nullptr, {}},
        {EF_COMPONENT, &g1, {t1, t3}},
        {EF_COMPONENT | EF_STOPPED | TF_CONSOLE, &g1, {t3}},
        {EF_COMPONENT, &c2, {}},
        {EF_ACTION_CLSID, &c1, {t3, t4}}, // t5 is an exec action with the same class id
        {EF_ACTION_CLSID, &c2, {}},
        {EF_CUSTOM_ACTION, &c2, {t6}},
        {EF_CUSTOM_ACTION, &c1, {}},
        {EF_CUSTOM_MONITOR, &c3, {t8}},
        {EF_CUSTOM_MONITOR, &c1, {}},
        {EF_SPOOL, nullptr, {t1}},
        {EF_USB, nullptr, {t2}},
        {EF_SNMPAGENT, nullptr, {t3}},
        {EF_SOAP, nullptr, {t4}},
        {EF_SYSTRAY, nullptr, {t5}},
        {EF_TASKMERGE, nullptr, {t6}},
        {EF_SPOOL | EF_USB, nullptr, {}},
        {EF_TASKMERGE | EF_STARTED, nullptr, {t6}},
        {0x10000, nullptr, all},    // selects nothing
        {0xE0000000, nullptr, all}, // bits 29 to 31 select nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        EXPECT_EQ(Enum(m_global.get(), c.flags, c.component), c.expected);
    }
}

TEST_F(TaskManagerTest, EnumTasksNegotiatesTheArraySize)
{
    // A braced list is evaluated from left to right, so the ids are stored in ascending order and
    // can be compared directly with the enumeration.
    const ULONG ids[] = {NewTask(TF_NOSAVE | TF_NOSTART), NewTask(TF_NOSAVE | TF_NOSTART),
                         NewTask(TF_NOSAVE | TF_NOSTART)};
    // Distinct marker values show which slots a call wrote. They differ from the ids 1 to 3 that
    // the tasks get here.
    ULONG out[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    ULONG count = 0;
    // Zero and two are both too small for three tasks. The call must report the needed count
    // without writing a partial list, so that the caller can allocate and ask again.
    for (ULONG n : {0u, 2u})
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(m_global->EnumTasks(0, nullptr, n, out, &count), kTooSmall);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(out[0], 0xAAu); // nothing was written
        EXPECT_EQ(out[1], 0xBBu);
        EXPECT_EQ(m_global->EnumTasks(EF_STOPPED, nullptr, n, out, &count), kTooSmall);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(out[0], 0xAAu);
    }
    EXPECT_EQ(m_global->EnumTasks(0, nullptr, 3, out, &count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(std::equal(ids, ids + 3, out));
    // The slot behind the three results keeps its marker, so the call wrote no further than the
    // count it reported.
    EXPECT_EQ(out[3], 0xDDu);

    EXPECT_EQ(m_global->EnumTasks(0, nullptr, 4, nullptr, &count), E_INVALIDARG);
    EXPECT_EQ(m_global->EnumTasks(0, nullptr, 4, out, nullptr), E_INVALIDARG);
    // The component tests need the component.
    for (ULONG test : {EF_COMPONENT, EF_ACTION_CLSID, EF_CUSTOM_ACTION, EF_CUSTOM_MONITOR})
        EXPECT_EQ(m_global->EnumTasks(test, nullptr, 4, out, &count), E_INVALIDARG);
}

// ---- Lookup ----

TEST_F(TaskManagerTest, GetTaskAnswersEachInterface)
{
    const ULONG id = NewTask(TF_NOSAVE | TF_NOSTART, Blocks(MONITOR_SPOOL, 0, GUID_NULL, ACTION_INVOKE));
    com_ptr<CTask> task = m_global->Find(id);
    // AddRef followed by Release returns the count as it was before, which makes the current
    // number of references visible. Only differences from base are compared, so it does not matter
    // who holds the others.
    const auto refs = [&] {
        task->AddRef();
        return task->Release();
    };
    const ULONG base = refs();

    for (const IID* iid : {&IID_IUnknown, &IID_IKelvoTaskInfo, &IID_IKelvoTaskInfoEx})
    {
        void* p = nullptr;
        ASSERT_EQ(m_global->GetTask(id, *iid, &p), S_OK);
        // All three interface ids must give the same pointer, the task's Info object, and each
        // successful call adds one reference on the task that the caller has to release.
        EXPECT_EQ(p, static_cast<void*>(task->Info()));
        EXPECT_EQ(refs(), base + 1);
        static_cast<IUnknown*>(p)->Release();
    }

    void* act = nullptr;
    ASSERT_EQ(m_global->GetTask(id, IID_IKelvoTaskAct, &act), S_OK);
    EXPECT_EQ(act, static_cast<void*>(task->TaskAct()));
    EXPECT_EQ(static_cast<IKelvoTaskAct*>(act)->OnData(42), S_OK);
    static_cast<IKelvoTaskAct*>(act)->Release();
    // The action ran on this thread, synchronously.
    const auto data = m_log.With([](TestLog& l) { return l.data; });
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].value, 42u);
    EXPECT_EQ(data[0].threadId, ::GetCurrentThreadId());

    void* p = reinterpret_cast<void*>(1);
    // The two failures treat the output differently: an interface that the task does not have sets
    // the pointer to null, while an unknown id leaves it as it was.
    EXPECT_EQ(m_global->GetTask(id, IID_IKelvoTaskManager, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_global->GetTask(id + 1, IID_IUnknown, &p), kNotFound);
    EXPECT_EQ(p, reinterpret_cast<void*>(1)); // untouched
    EXPECT_EQ(m_global->GetTask(id, IID_IUnknown, nullptr), E_POINTER);
    // Back at the starting count: each reference given out was released, and the failed calls took
    // none.
    EXPECT_EQ(refs(), base);

    IKelvoTaskInfo* info = nullptr;
    ASSERT_EQ(m_global->GetTaskInfo(id, &info), S_OK);
    EXPECT_EQ(info, static_cast<IKelvoTaskInfo*>(task->Info()));
    EXPECT_EQ(refs(), base + 1);
    info->Release();
    EXPECT_EQ(m_global->GetTaskInfo(id + 1, &info), kNotFound);
    EXPECT_EQ(m_global->GetTaskInfo(id, nullptr), E_POINTER);
}

TEST_F(TaskManagerTest, ManagerAnswersOnlyItsInterfaceAndHoldsAModuleLock)
{
    // The fixture's global manager is alive already, so only the change in the count is checked,
    // not its absolute value.
    const LONG locks = ModuleLock::Count();
    com_ptr<CTaskManager> manager = NewManager();
    EXPECT_EQ(ModuleLock::Count(), locks + 1);

    com_ptr<IUnknown> unknown;
    EXPECT_EQ(manager->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<IKelvoTaskManager*>(manager.get()));
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(manager->QueryInterface(IID_IKelvoTaskInfo, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    EXPECT_EQ(manager->CreateTaskEx(0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(manager->EnumTasksEx(0, 0, nullptr, 0, nullptr, nullptr), E_NOTIMPL);

    // Both pointers refer to the same object, so the manager and its module lock go only when the
    // second one is dropped.
    unknown.reset();
    manager.reset();
    EXPECT_EQ(ModuleLock::Count(), locks);
}

// ---- Bulk operations ----

TEST_F(TaskManagerTest, BulkOperationsActOnTheTasksTheirFlagsSelect)
{
    const ULONG plain = NewTask(TF_NOSAVE);
    const ULONG noStart = NewTask(TF_NOSAVE | TF_NOSTART);
    const ULONG console = NewTask(TF_NOSAVE | TF_CONSOLE);
    const ULONG consoleNoStart = NewTask(TF_NOSAVE | TF_CONSOLE | TF_NOSTART);
    // The four ids in creation order; Started returns its matches in this order, so the expected
    // lists below follow it.
    const auto all = {plain, noStart, console, consoleNoStart};
    CTaskManager& m = *m_global.get();
    using Ids = std::vector<ULONG>;

    EXPECT_EQ(Started(m, all), (Ids{plain, console}));
    m.StopTasks();
    EXPECT_EQ(Started(m, all), Ids{});
    m.StartTasks();
    EXPECT_EQ(Started(m, all), (Ids{plain, console}));
    m.StopConsoleTasks();
    EXPECT_EQ(Started(m, all), Ids{plain});
    // The connect starts what the disconnect stopped, and no TF_NOSTART task that was not running.
    m.StartConsoleTasks();
    EXPECT_EQ(Started(m, all), (Ids{plain, console}));
    // Started by hand, this TF_NOSTART task is now running when the console disconnects. The next
    // StartConsoleTasks must therefore bring it back, unlike in the round before, when it was not
    // running.
    ASSERT_EQ(m.Find(consoleNoStart)->Start(), S_OK);
    m.StopConsoleTasks();
    EXPECT_EQ(Started(m, all), Ids{plain});
    m.StartConsoleTasks();
    EXPECT_EQ(Started(m, all), (Ids{plain, console, consoleNoStart}));
    m.StopTasks();

    // ReleaseTasks empties the table, so these references keep the objects alive long enough to
    // read their Terminate counters.
    std::vector<com_ptr<CTask>> held;
    for (ULONG id : all)
        held.push_back(m.Find(id));
    m.ReleaseTasks();
    EXPECT_EQ(m.TaskCount(), 0u);
    for (const auto& task : held)
    {
        EXPECT_EQ(MonitorOf(task.get())->terminates.load(), 1);
        EXPECT_EQ(ActionOf(task.get())->terminates.load(), 1);
    }
}

// The tasks are created stopped, so a device change must reach a USB monitor even when its task is
// not started. A USB monitor whose GetBlock fails gets no event, just like the spool monitor.
TEST_F(TaskManagerTest, DeviceChangesReachOnlyUsbMonitors)
{
    const ULONG usb = NewTask(TF_NOSAVE | TF_NOSTART, Blocks(MONITOR_USB));
    const ULONG unreadable = NewTask(TF_NOSAVE | TF_NOSTART, Blocks(MONITOR_USB, kFailGetBlock));
    const ULONG spool = NewTask(TF_NOSAVE | TF_NOSTART, Blocks(MONITOR_SPOOL));
    DEV_BROADCAST_DEVICEINTERFACE_W record = {};
    record.dbcc_size = sizeof(record);
    record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;

    m_global->OnDeviceChange(DBT_DEVICEARRIVAL, &record);
    m_global->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, &record);
    EXPECT_EQ(MonitorOf(m_global->Find(usb).get())->DeviceEvents(),
              (std::vector<WPARAM>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}));
    EXPECT_TRUE(MonitorOf(m_global->Find(unreadable).get())->DeviceEvents().empty());
    EXPECT_TRUE(MonitorOf(m_global->Find(spool).get())->DeviceEvents().empty());
}

// ---- Machine views beside the global task manager ----

TEST_F(TaskManagerTest, TaskCreatedThroughAViewRunsInTheGlobalTaskManager)
{
    com_ptr<CTaskManager> view = NewManager();
    const ULONG id = NewTask(TF_NOSAVE, Blocks(), view.get());
    com_ptr<CTask> task = view->Find(id);
    ASSERT_TRUE(task);
    // Both tables hold the very same object, not two tasks with an equal id.
    EXPECT_EQ(m_global->Find(id).get(), task.get());
    EXPECT_TRUE(task->State() & TS_STARTED);

    // Deleting it through the view deletes it in the global task manager too, which repeats
    // the deletion on the same object.
    EXPECT_EQ(view->DeleteTask(id), S_OK);
    EXPECT_FALSE(view->Find(id));
    EXPECT_FALSE(m_global->Find(id));
    // One Terminate comes from the view's deletion and one from the global manager's, so a monitor
    // or action must cope with being terminated a second time.
    EXPECT_EQ(MonitorOf(task.get())->terminates.load(), 2);
    EXPECT_EQ(ActionOf(task.get())->terminates.load(), 2);
    EXPECT_FALSE(task->State() & TS_STARTED);
}

// The deletion passes on to the global manager only when both tables hold the same object; an
// equal id is not enough. Here id 7 names a spool task in one table and a USB task in the other.
TEST_F(TaskManagerTest, DeletingThroughAViewSparesAnotherTaskOfTheSameIdInTheGlobalTaskManager)
{
    com_ptr<CTaskManager> view = NewManager();
    com_ptr<CTask> mine;
    com_ptr<CTask> theirs;
    ULONG id = 7;
    ASSERT_EQ(Add(*m_global.get(), &id, Blocks(MONITOR_SPOOL), mine), S_OK);
    // AddTask wrote no registry entry. TF_NOSAVE tells the deletion not to expect one; otherwise
    // it would end in E_FAIL like the orphan in DeleteTaskResults.
    mine->StoreFlags(TF_NOSAVE);
    ASSERT_EQ(Add(*view.get(), &id, Blocks(MONITOR_USB), theirs), S_OK);
    theirs->StoreFlags(TF_NOSAVE);

    EXPECT_EQ(view->DeleteTask(7), S_OK);
    EXPECT_FALSE(view->Find(7));
    EXPECT_EQ(m_global->Find(7).get(), mine.get());
    EXPECT_EQ(MonitorOf(mine.get())->terminates.load(), 0);

    // A task that only the global task manager holds is not the view's to delete.
    EXPECT_EQ(view->DeleteTask(7), kNotFound);
    EXPECT_EQ(m_global->Find(7).get(), mine.get());
}

// ---- The global slot and FindTasks ----

TEST_F(TaskManagerTest, GlobalSlotCreateGetRelease)
{
    // The fixture has already filled the slot, so a second Create keeps the existing manager and
    // reports S_FALSE.
    EXPECT_EQ(GlobalTaskManager::Create(&m_factory), S_FALSE);
    EXPECT_TRUE(GlobalTaskManager::Is(m_global.get()));
    const ULONG id = NewTask(TF_NOSAVE | TF_NOSTART);

    GlobalTaskManager::Release();
    EXPECT_FALSE(GlobalTaskManager::Get());
    EXPECT_FALSE(GlobalTaskManager::Is(m_global.get()));
    std::vector<com_ptr<CTask>> found;
    const ULONG ids[] = {id};
    // With no global manager a lookup still succeeds and finds nothing, so worker threads need no
    // special case while the slot is empty.
    EXPECT_EQ(GlobalTaskManager::FindTasks(ids, found), S_OK);
    EXPECT_TRUE(found.empty());
    // The manager lives on while it is held.
    EXPECT_TRUE(m_global->Find(id));

    ASSERT_EQ(GlobalTaskManager::Create(&m_factory), S_OK);
    com_ptr<CTaskManager> fresh = GlobalTaskManager::Get();
    EXPECT_NE(fresh.get(), m_global.get());
    EXPECT_EQ(fresh->TaskCount(), 0u);
    // The fixture is about to hold the fresh manager instead, so the old one's task is released
    // here while it can still be reached.
    m_global->ReleaseTasks();
    m_global = fresh;
}

TEST_F(TaskManagerTest, FindTasksYieldsEachExistingTaskOnceInIdOrder)
{
    com_ptr<CTask> task;
    for (ULONG want : {3u, 5u, 9u})
    {
        ULONG id = want;
        ASSERT_EQ(Add(*m_global.get(), &id, Blocks(), task), S_OK);
    }
    // A duplicate, an unknown id and zero in one unsorted request: the second 5 collapses into the
    // first, 99 and 0 are skipped without an error, and the result is 3, 5.
    const ULONG ids[] = {5, 3, 5, 99, 0};
    std::vector<com_ptr<CTask>> found;
    ASSERT_EQ(GlobalTaskManager::FindTasks(ids, found), S_OK);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].get(), m_global->Find(3).get());
    EXPECT_EQ(found[1].get(), m_global->Find(5).get());

    // The vector still holds two tasks from the call before. An empty request must clear it, not
    // append to it or leave it alone.
    ASSERT_EQ(GlobalTaskManager::FindTasks({}, found), S_OK);
    EXPECT_TRUE(found.empty());
}

TEST_F(TaskManagerTest, MonitorThreadFindsTasksWhileTheMainThreadStopsIt)
{
    // Each of these holds the task manager's lock while the monitor's Stop waits for the
    // worker thread, which calls FindTasks at that very moment. A lookup that waited for the
    // lock would never return and this test would not end.
    struct Case
    {
        const char* what;
        ULONG flags;
        void (*stop)(CTaskManager& manager, ULONG id);
    };
    // The third case needs TF_CONSOLE, because StopConsoleTasks leaves other tasks running and the
    // finder would never be triggered.
    const Case cases[] = {
        {"DeleteTask", TF_NOSAVE, [](CTaskManager& m, ULONG id) { EXPECT_EQ(m.DeleteTask(id), S_OK); }},
        {"StopTasks", TF_NOSAVE, [](CTaskManager& m, ULONG) { m.StopTasks(); }},
        {"StopConsoleTasks", TF_NOSAVE | TF_CONSOLE, [](CTaskManager& m, ULONG) { m.StopConsoleTasks(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ULONG id = NewTask(c.flags, Blocks(MONITOR_TASKMERGE, kFindOnStop));
        com_ptr<CTask> task = m_global->Find(id);
        ASSERT_TRUE(task->State() & TS_STARTED);
        c.stop(*m_global.get(), id);
        EXPECT_FALSE(task->State() & TS_STARTED);
        // The result starts as E_PENDING, so S_OK proves that the worker's lookup really ran and
        // came back during the stop.
        EXPECT_EQ(MonitorOf(task.get())->FindResult(), S_OK);
        // The task is still in the table while it is being stopped.
        EXPECT_EQ(MonitorOf(task.get())->FoundAtStop(), std::vector<ULONG>{id});
    }
}

TEST_F(TaskManagerTest, FindTasksFromAWorkerWhileTheMainThreadChangesTheTable)
{
    constexpr int kRounds = 300;
    // On the empty registry the rounds use the ids 1 to 300. The range of 308 covers them all and
    // adds a few ids that never exist, so the worker also asks for missing tasks.
    constexpr ULONG kIdRange = kRounds + 8;
    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    std::atomic<int> faults{0};
    // The rounds begin once the worker is looking tasks up, however late its thread starts.
    Kelvo::unique_handle looking(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(looking);

    std::thread worker([&] {
        std::vector<ULONG> ids;
        // The range must stay even: 308 counts down to 2 and then reaches 0, which ends the loop.
        // From an odd start the unsigned id would step from 1 past zero to a huge value and the
        // loop would not end.
        for (ULONG id = kIdRange; id > 0; id -= 2) // every other id, in descending order
            ids.push_back(id);
        std::vector<com_ptr<CTask>> found;
        // Bounded: ends with the main thread's rounds, or after a fixed number of lookups.
        while (!done.load() && lookups.load() < 2000000)
        {
            if (FAILED(GlobalTaskManager::FindTasks(ids, found)))
                ++faults;
            // Starting at zero lets the check below also reject a task with id 0.
            ULONG previous = 0;
            for (const auto& task : found)
            {
                const ULONG id = task->Id();
                // Ascending, unique, and only ids that were asked for.
                if (id <= previous || id % 2 != kIdRange % 2 || id > kIdRange)
                    ++faults;
                previous = id;
            }
            found.clear(); // drops the references on this thread
            // Only the first finished lookup sets the event. It is a manual-reset event, so it
            // stays set even if the main thread begins to wait later.
            if (++lookups == 1)
                ::SetEvent(looking.get());
        }
    });
    // An EXPECT, not an ASSERT: returning from here would destroy a thread that was not joined,
    // which ends the process. After a timeout the test runs on to the join below.
    EXPECT_EQ(::WaitForSingleObject(looking.get(), 60000), WAIT_OBJECT_0);

    std::vector<ULONG> live;
    for (int round = 0; round < kRounds; ++round)
    {
        // Every fourth task is a finder whose own worker looks tasks up while it is stopped.
        const ULONG options = round % 4 == 0 ? kFindOnStop : 0;
        live.push_back(NewTask(TF_NOSAVE, Blocks(MONITOR_TASKMERGE, options)));
        if (round % 3 == 2)
        {
            // Every third round deletes the oldest task, so the table keeps growing while it
            // shrinks at the front: 300 created and 100 deleted leave the ids 101 to 300.
            EXPECT_EQ(m_global->DeleteTask(live.front()), S_OK);
            live.erase(live.begin());
        }
        if (round % 50 == 49)
        {
            m_global->StopTasks();
            m_global->StartTasks();
        }
    }
    // Has to come before the join, since this flag is what normally ends the worker's loop.
    done = true;
    worker.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(m_global->TaskCount(), live.size());
    // Ids only count up and deletions take the front, so live is already in ascending order and
    // must match the enumeration element by element.
    EXPECT_EQ(Enum(m_global.get(), 0), live);
}
