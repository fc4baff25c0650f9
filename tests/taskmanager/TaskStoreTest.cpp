// The task store: loading entries from one root, the start-up load with its counter rule,
// removal of empty keys, and the machine view over other users' hives (loaded from hive
// files made by the test, refused, already loaded, and without the privileges).
#include "TestHive.h"

#include "engine/Blocks.h"
#include "engine/Monitor.h"
#include "taskmanager/TaskRegistry.h"
#include "taskmanager/UserToken.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
constexpr wchar_t kConfiguration[] = L"Software\\Ulmera\\Configuration";
constexpr wchar_t kChildVariable[] = L"KELVO_TEST_PRIVILEGE_CHILD";

class TaskStoreTest : public TaskManagerTest
{
  protected:
    void SetUp() override
    {
        // A child started by the privilege test runs under its parent's lock.
        if (::GetEnvironmentVariableW(kChildVariable, nullptr, 0) == 0)
        {
            m_usersLock = std::make_unique<HkeyUsersLock>();
            ASSERT_TRUE(m_usersLock->Owned());
        }
        TaskManagerTest::SetUp();
    }
    void TearDown() override
    {
        TaskManagerTest::TearDown();
        m_usersLock.reset();
    }

    std::vector<ULONG> Ids(CTaskManager& manager) { return Enum(&manager, 0); }
    // A new global task manager, as a new start of the server makes it.
    void Restart()
    {
        m_global->StopTasks();
        m_global->ReleaseTasks();
        m_global.reset();
        GlobalTaskManager::Release();
        ASSERT_EQ(GlobalTaskManager::Create(&m_factory), S_OK);
        m_global = GlobalTaskManager::Get();
    }
    void MakeProfileList()
    {
        unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProfileListKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
    }

    std::unique_ptr<HkeyUsersLock> m_usersLock;
};

std::vector<BYTE> TypedMonitor(USHORT type)
{
    return Blocks(type).monitor;
}

// The outcome line the privilege child hands back to its parent.
void WriteOutcome(const wchar_t* path, const char* text)
{
    unique_file file(::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (file)
        (void)::WriteFile(file.get(), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

std::string ReadOutcome(const std::wstring& path)
{
    unique_file file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    char text[64] = {};
    DWORD read = 0;
    if (file)
        (void)::ReadFile(file.get(), text, sizeof(text) - 1, &read, nullptr);
    return std::string(text, read);
}

// The task key name of an id: eight upper-case hexadecimal digits.
std::wstring KeyName(ULONG id)
{
    wchar_t name[9];
    swprintf(name, 9, L"%.8lX", id);
    return name;
}
} // namespace

// ---- Key names and the registry helpers ----

TEST(TaskRegistry, TaskKeyNamesAskForTheirHexadecimalId)
{
    const struct
    {
        const wchar_t* name;
        ULONG id;
    } cases[] = {
        {L"0000001A", 0x1A}, {L"0000001a", 0x1A},
        {L"1b", 0x1B},       {L"FFFFFFFF", 0xFFFFFFFF},
        {L"00000000", 0},    {L"", 0},
        {L"Stray", 0},       {L"1A ", 0},
        {L"0x1A", 0},        {L"FFFFFFFFF", 0},
        {L"-1", 0},          {L"12G", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseTaskKeyName(c.name), c.id) << testing::PrintToString(std::wstring(c.name));
}

TEST(TaskRegistry, ProfileHivePathExpandsTheProfileFolder)
{
    ::SetEnvironmentVariableW(L"KELVO_TEST_DRIVE", L"D:");
    EXPECT_EQ(ProfileHivePath(L"%KELVO_TEST_DRIVE%\\Users\\b"), L"D:\\Users\\b\\ntuser.dat");
    EXPECT_EQ(ProfileHivePath(L"C:\\Users\\a"), L"C:\\Users\\a\\ntuser.dat");
    EXPECT_EQ(ProfileHivePath(L""), L"");
    EXPECT_EQ(ProfileHivePath(std::wstring(300, L'x')), L""); // does not fit a path
}

// ---- LoadTasks ----

TEST_F(TaskStoreTest, LoadTasksTakesIdsFromKeyNamesAndSkipsWhatCannotLoad)
{
    const TaskBlocks good = Blocks(MONITOR_SPOOL);
    // Enumerated in name order: a name too long for a task key comes first and must not hide
    // the entries behind it.
    WriteTaskEntry(HKEY_CURRENT_USER, L"0000000000", 0, good);
    WriteTaskEntry(HKEY_CURRENT_USER, L"0000001A", TF_CONSOLE | TF_NOSTART, Blocks(MONITOR_USB));
    WriteTaskEntry(HKEY_CURRENT_USER, L"00000030", 0, {good.monitor, {}});             // no "Action"
    WriteTaskEntry(HKEY_CURRENT_USER, L"00000031", 0, {TypedMonitor(0), good.action}); // refused block
    WriteTaskEntry(HKEY_CURRENT_USER, L"00000032", 0x1234, good);
    ASSERT_EQ(::RegDeleteKeyValueW(HKEY_CURRENT_USER, TasksPath(L"00000032").c_str(), L"Flags"),
              ERROR_SUCCESS);
    WriteTaskEntry(HKEY_CURRENT_USER, L"1b", 0, good);
    WriteTaskEntry(HKEY_CURRENT_USER, L"FFFFFFFFF", 0, Blocks(MONITOR_SOAP)); // nine characters
    WriteTaskEntry(HKEY_CURRENT_USER, L"Stray", 0, Blocks(MONITOR_SYSTRAY));  // not hexadecimal

    com_ptr<CTaskManager> manager = NewManager();
    ASSERT_TRUE(manager->LoadTasks(HKEY_CURRENT_USER, nullptr));
    // New ids come after the highest id in the table at the time.
    EXPECT_EQ(Ids(*manager.get()), (std::vector<ULONG>{0x1A, 0x1B, 0x32, 0x33, 0x34}));

    com_ptr<CTask> named = manager->Find(0x1A);
    EXPECT_EQ(named->Flags(), ULONG(TF_CONSOLE | TF_NOSTART));
    EXPECT_EQ(named->Monitor()->Type(), MONITOR_USB);
    EXPECT_EQ(named->State(), 0u); // neither started nor created by a client
    EXPECT_EQ(named->RootKey(), HKEY_CURRENT_USER);
    EXPECT_TRUE(named->RootSubkey().empty());
    EXPECT_EQ(MonitorOf(named.get())->initializes.load(), 1);
    EXPECT_EQ(manager->Find(0x32)->Flags(), 0u); // missing "Flags"
    EXPECT_EQ(manager->Find(0x33)->Monitor()->Type(), MONITOR_SOAP);
    EXPECT_EQ(manager->Find(0x34)->Monitor()->Type(), MONITOR_SYSTRAY);

    // Entries that did not load stay; an entry loaded under a new id keeps its key name.
    for (const wchar_t* name : {L"0000000000", L"00000030", L"00000031", L"Stray"})
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, TasksPath(name)))
            << testing::PrintToString(std::wstring(name));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(0x34)));

    // A root without a tasks key, or a user subkey that does not exist, adds nothing.
    com_ptr<CTaskManager> empty = NewManager();
    EXPECT_FALSE(empty->LoadTasks(HKEY_LOCAL_MACHINE, nullptr)); // no tasks key at all
    EXPECT_FALSE(empty->LoadTasks(HKEY_CURRENT_USER, L"NoSuchUser"));
}

// A task remembers the key it was loaded from. Whatever that key's name, the task's flags,
// its entry and its removal go to that key, never to the key its id would be written as,
// which may hold another stored entry.
TEST_F(TaskStoreTest, ATaskKeepsUsingTheKeyItWasLoadedFrom)
{
    const wchar_t* const names[] = {L"Orphan", L"00000000", L"0000011G", L"FFFFFFFFF", L"1b"};
    for (const wchar_t* name : names)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ulmera");
        WriteTaskEntry(HKEY_CURRENT_USER, name, TF_NOSTART, Blocks(MONITOR_USB));
        com_ptr<CTaskManager> manager = NewManager();
        ASSERT_TRUE(manager->LoadTasks(HKEY_CURRENT_USER, nullptr));
        const std::vector<ULONG> ids = Ids(*manager.get());
        ASSERT_EQ(ids.size(), 1u);
        const ULONG id = ids[0];
        com_ptr<CTask> task = manager->Find(id);
        // Another stored entry under the name that the task's id makes.
        const std::wstring other = KeyName(id);
        ASSERT_NE(::CompareStringOrdinal(other.c_str(), -1, name, -1, TRUE), CSTR_EQUAL);
        WriteTaskEntry(HKEY_CURRENT_USER, other, TF_NOSTART, Blocks(MONITOR_SOAP));

        ASSERT_EQ(task->SetFlags(TF_NOSTART | TF_CONSOLE), S_OK);
        ULONG flags = 0;
        EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, TasksPath(name), L"Flags", &flags));
        EXPECT_EQ(flags, ULONG(TF_NOSTART | TF_CONSOLE));
        ASSERT_TRUE(MonitorOf(task.get())->SetProperty(3, 0x70));
        ASSERT_EQ(task->Save(), S_OK);
        ASSERT_EQ(task->Load(), S_OK);
        EXPECT_EQ(task->Monitor()->Options(), 0x70u);
        // Out of the store and back: the same key goes and comes again.
        ASSERT_EQ(task->SetFlags(TF_NOSAVE), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, TasksPath(name)));
        ASSERT_EQ(task->SetFlags(TF_NOSTART), S_OK);
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, TasksPath(name)));

        EXPECT_EQ(manager->DeleteTask(id), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, TasksPath(name)));
        // The other entry was never touched.
        EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, TasksPath(other), L"Flags", &flags));
        EXPECT_EQ(flags, ULONG(TF_NOSTART));
        com_ptr<CTaskManager> next = NewManager();
        ASSERT_TRUE(next->LoadTasks(HKEY_CURRENT_USER, nullptr));
        ASSERT_EQ(Ids(*next.get()), std::vector<ULONG>{id});
        EXPECT_EQ(next->Find(id)->Monitor()->Type(), MONITOR_SOAP);
    }
}

// ---- LoadAllTasks ----

TEST_F(TaskStoreTest, StartUpLoadPrefersTheMachineEntryOfAnIdAndKeepsEachTasksRoot)
{
    EXPECT_FALSE(m_global->LoadAllTasks()); // nothing stored

    WriteTaskEntry(HKEY_LOCAL_MACHINE, L"00000005", TF_MACHINE | TF_NOSTART, Blocks(MONITOR_SPOOL));
    WriteTaskEntry(HKEY_CURRENT_USER, L"00000005", TF_NOSTART, Blocks(MONITOR_USB));
    WriteTaskEntry(HKEY_CURRENT_USER, L"00000006", TF_NOSTART, Blocks(MONITOR_SOAP));
    ASSERT_TRUE(m_global->LoadAllTasks());
    EXPECT_EQ(Ids(*m_global.get()), (std::vector<ULONG>{5, 6}));
    com_ptr<CTask> machine = m_global->Find(5);
    EXPECT_EQ(machine->RootKey(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(machine->Monitor()->Type(), MONITOR_SPOOL);
    EXPECT_EQ(machine->Flags(), ULONG(TF_MACHINE | TF_NOSTART));
    EXPECT_EQ(m_global->Find(6)->RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(m_global->Find(6)->State(), 0u);

    // Each task removes its own entry: deleting 5 removes the machine's key only.
    EXPECT_EQ(m_global->DeleteTask(5), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, TasksPath(L"00000005")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, TasksPath(L"00000005")));
}

TEST_F(TaskStoreTest, StartUpSetsTheCounterToTheHighestIdOnTheMachine)
{
    struct Case
    {
        const char* what;
        bool profileList; // without it the machine view fails and the counter stays
        ULONG nextId;
    };
    const Case cases[] = {{"machine view fails", false, 101}, {"machine view succeeds", true, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_global->ReleaseTasks();
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE");
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software");
        WriteDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, 100);
        WriteTaskEntry(HKEY_CURRENT_USER, L"00000003", TF_NOSTART, Blocks());
        WriteTaskEntry(HKEY_LOCAL_MACHINE, L"00000007", TF_NOSTART | TF_MACHINE, Blocks());
        if (c.profileList)
            MakeProfileList();

        ASSERT_TRUE(m_global->LoadAllTasks());
        ULONG stored = 0;
        EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, &stored));
        EXPECT_EQ(stored, c.nextId - 1);
        EXPECT_EQ(NewTask(TF_NOSAVE | TF_NOSTART), c.nextId);
        EXPECT_EQ(m_global->LastTaskID(), c.nextId);
    }
}

// Entries that this build cannot load keep their ids: the counter never goes below the
// highest id of any entry in the store, and a new task never takes the id of an entry that
// exists, so a task of a type that a later build knows survives a start of this one.
TEST_F(TaskStoreTest, IdsOfEntriesThatDoNotLoadAreNeverHandedOut)
{
    std::vector<BYTE> refusedVersion = Blocks().monitor;
    WriteU32(refusedVersion.data(), kOffVersion, 0xFFFF);
    const TaskBlocks refused = {refusedVersion, Blocks().action};
    const TaskBlocks later = {TypedMonitor(8), Blocks().action}; // a type code this build does not know
    struct Case
    {
        const char* what;
        bool profileList; // without it the machine view fails
        ULONG storedCounter;
        bool newIdEntry; // an entry whose name asks for a new id, enumerated first
        std::vector<ULONG> loaded;
        ULONG counter; // after the start
    };
    const Case cases[] = {{"machine view succeeds", true, 6, false, {1}, 6},
                          {"machine view fails", false, 0, true, {1, 7}, 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE");
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software");
        if (c.profileList)
            MakeProfileList();
        if (c.storedCounter)
            WriteDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, c.storedCounter);
        WriteTaskEntry(HKEY_CURRENT_USER, L"00000001", TF_NOSTART, Blocks());
        WriteTaskEntry(HKEY_CURRENT_USER, L"00000005", TF_NOSTART, refused);
        WriteTaskEntry(HKEY_LOCAL_MACHINE, L"00000006", TF_NOSTART | TF_MACHINE, later);
        // Its new id is chosen once every entry of the root has been seen.
        if (c.newIdEntry)
            WriteTaskEntry(HKEY_CURRENT_USER, L"00000000", TF_NOSTART, Blocks(MONITOR_SOAP));

        Restart();
        ASSERT_TRUE(m_global->LoadAllTasks());
        EXPECT_EQ(Ids(*m_global.get()), c.loaded);
        ULONG stored = 0;
        EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kConfiguration, kLastTaskIDValue, &stored));
        EXPECT_EQ(stored, c.counter);
        const ULONG first = NewTask(0);
        EXPECT_EQ(first, stored + 1);

        // An entry that turns up above the counter (another writer) is stepped over too.
        WriteTaskEntry(HKEY_LOCAL_MACHINE, KeyName(first + 1), TF_NOSTART | TF_MACHINE, later);
        EXPECT_EQ(NewTask(TF_MACHINE), first + 2);

        // The entries that did not load are as they were written.
        std::vector<BYTE> block;
        unique_hkey key;
        ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, TasksPath(L"00000005").c_str(), 0, KEY_READ, key.put()),
                  ERROR_SUCCESS);
        ASSERT_TRUE(ReadBinaryValue(key.get(), L"Monitor", block));
        EXPECT_EQ(block, refused.monitor);
        ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, TasksPath(L"00000006").c_str(), 0, KEY_READ, key.put()),
                  ERROR_SUCCESS);
        ASSERT_TRUE(ReadBinaryValue(key.get(), L"Monitor", block));
        EXPECT_EQ(block, later.monitor);
    }
}

// ---- Removal of entries ----

TEST_F(TaskStoreTest, DeletingTheLastTaskRemovesTheKeysLeftEmpty)
{
    struct Case
    {
        const char* what;
        ULONG flags;
        HKEY root;
        bool otherValue; // "Software\Ulmera" holds something else
        bool ulmeraStays;
    };
    const Case cases[] = {
        {"user hive", 0, HKEY_CURRENT_USER, false, false},
        {"user hive with other data", 0, HKEY_CURRENT_USER, true, true},
        {"machine hive", TF_MACHINE, HKEY_LOCAL_MACHINE, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ::RegDeleteTreeW(c.root, L"Software\\Ulmera");
        if (c.otherValue)
            WriteDword(c.root, L"Software\\Ulmera", L"Other", 1);
        const ULONG first = NewTask(c.flags | TF_NOSTART);
        const ULONG second = NewTask(c.flags | TF_NOSTART);
        ASSERT_EQ(m_global->DeleteTask(first), S_OK);
        EXPECT_TRUE(KeyExists(c.root, CTask::s_tasksKeyPath)); // still holds the second
        // Below HKEY_LOCAL_MACHINE "Software\Ulmera" is kept even with nothing else in it.
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kConfiguration);
        ASSERT_EQ(m_global->DeleteTask(second), S_OK);
        EXPECT_FALSE(KeyExists(c.root, CTask::s_tasksKeyPath));
        EXPECT_EQ(KeyExists(c.root, L"Software\\Ulmera"), c.ulmeraStays);
    }
}

// ---- The machine view ----

TEST_F(TaskStoreTest, MachineViewLoadsAnotherUsersHiveAndSharesTheServerUsersTasks)
{
    MakeProfileList();
    TestHive other(1);
    other.AddTask(L"00000040", TF_NOSTART, Blocks(MONITOR_USB));
    other.AddTask(L"00000041", 0, Blocks(MONITOR_SOAP));
    other.Save();
    other.Register();
    const ULONG mine = NewTask(TF_NOSAVE);

    com_ptr<CTaskManager> view = NewManager();
    ASSERT_TRUE(view->LoadMachineTasks());
    EXPECT_EQ(view->LoadedHives(), std::vector<std::wstring>{other.Sid()});
    EXPECT_TRUE(other.Loaded());
    EXPECT_EQ(Ids(*view.get()), (std::vector<ULONG>{mine, 0x40, 0x41}));
    // The server user's tasks are the running objects of the global task manager.
    EXPECT_EQ(view->Find(mine).get(), m_global->Find(mine).get());
    // The other user's tasks are created and initialised, never started, and remember where
    // they came from; the global task manager does not hold them.
    com_ptr<CTask> theirs = view->Find(0x40);
    EXPECT_EQ(theirs->RootKey(), HKEY_USERS);
    EXPECT_EQ(theirs->RootSubkey(), other.Sid());
    EXPECT_EQ(theirs->State(), 0u);
    EXPECT_EQ(MonitorOf(theirs.get())->initializes.load(), 1);
    EXPECT_FALSE(m_global->Find(0x40));

    // Changes through the view go to the loaded hive.
    EXPECT_EQ(theirs->SetFlags(TF_NOSTART | TF_CONSOLE), S_OK);
    ULONG flags = 0;
    EXPECT_TRUE(ReadDword(HKEY_USERS, other.LoadedTaskPath(L"00000040"), L"Flags", &flags));
    EXPECT_EQ(flags, ULONG(TF_NOSTART | TF_CONSOLE));
    EXPECT_EQ(view->DeleteTask(0x41), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_USERS, other.LoadedTaskPath(L"00000041")));

    // The view's end unloads the hive it loaded.
    theirs.reset();
    view.reset();
    EXPECT_FALSE(other.Loaded());
    EXPECT_TRUE(m_global->Find(mine));
}

TEST_F(TaskStoreTest, MachineViewUsesAHiveThatIsLoadedAlreadyAndLeavesItLoaded)
{
    MakeProfileList();
    TestHive other(1);
    other.AddTask(L"00000040", TF_NOSTART, Blocks());
    other.Save();
    other.Register();
    other.Load();

    com_ptr<CTaskManager> view = NewManager();
    ASSERT_TRUE(view->LoadMachineTasks());
    EXPECT_TRUE(view->LoadedHives().empty());
    EXPECT_EQ(Ids(*view.get()), std::vector<ULONG>{0x40});
    view.reset();
    EXPECT_TRUE(other.Loaded());
}

TEST_F(TaskStoreTest, MachineViewFailsWhenTheFirstHiveThatNeedsLoadingCannotBeLoaded)
{
    com_ptr<CTaskManager> view = NewManager();
    EXPECT_FALSE(view->LoadMachineTasks()); // no profile list at all

    MakeProfileList();
    TestHive missing(1); // sorts first; its folder holds no hive file
    missing.Register(true);
    TestHive good(2);
    good.AddTask(L"00000040", TF_NOSTART, Blocks());
    good.Save();
    good.Register();

    view = NewManager();
    EXPECT_FALSE(view->LoadMachineTasks());
    EXPECT_TRUE(view->LoadedHives().empty());
    EXPECT_FALSE(good.Loaded());
    EXPECT_EQ(view->TaskCount(), 0u);

    // Once one hive has loaded, a later failure only skips that profile.
    missing.Unregister();
    TestHive late(3);
    late.Register(true);
    view = NewManager();
    EXPECT_TRUE(view->LoadMachineTasks());
    EXPECT_EQ(view->LoadedHives(), std::vector<std::wstring>{good.Sid()});
    EXPECT_EQ(Ids(*view.get()), std::vector<ULONG>{0x40});
    view.reset();
    EXPECT_FALSE(good.Loaded());
}

TEST_F(TaskStoreTest, DeletingAnotherUsersTaskSparesTheServerUsersTaskOfTheSameId)
{
    MakeProfileList();
    const ULONG mine = NewTask(TF_NOSAVE, Blocks(MONITOR_SPOOL));
    TestHive other(1); // its SID sorts before the server user's: its task enters the view first
    other.AddTask(KeyName(mine), TF_NOSTART, Blocks(MONITOR_USB));
    other.Save();
    other.Register();

    com_ptr<CTaskManager> view = NewManager();
    ASSERT_TRUE(view->LoadMachineTasks());
    com_ptr<CTask> inView = view->Find(mine);
    ASSERT_TRUE(inView);
    ASSERT_EQ(inView->RootSubkey(), other.Sid());

    EXPECT_EQ(view->DeleteTask(mine), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_USERS, other.LoadedTaskPath(KeyName(mine))));
    com_ptr<CTask> running = m_global->Find(mine);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->Monitor()->Type(), MONITOR_SPOOL);
    EXPECT_TRUE(running->State() & TS_STARTED);
}

TEST_F(TaskStoreTest, StartUpCountsTheTasksOfOtherUsersAndUnloadsTheirHives)
{
    MakeProfileList();
    TestHive other(1);
    other.AddTask(L"00000040", TF_NOSTART, Blocks());
    other.Save();
    other.Register();
    WriteTaskEntry(HKEY_CURRENT_USER, L"00000003", TF_NOSTART, Blocks());

    ASSERT_TRUE(m_global->LoadAllTasks());
    EXPECT_EQ(Ids(*m_global.get()), std::vector<ULONG>{3});
    EXPECT_EQ(m_global->LastTaskID(), 0x40u);
    EXPECT_FALSE(other.Loaded());
}

// Without the backup and restore privileges no hive can be loaded. Removing them from a
// token cannot be undone, so a child process of this test program does it (the test below,
// which skips unless it is that child).
TEST_F(TaskStoreTest, WithoutPrivilegesTheMachineViewFailsAndLoadsNothing)
{
    wchar_t exe[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring report =
        std::wstring(temp) + L"kelvo-privilege-child-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    ::DeleteFileW(report.c_str());
    std::wstring command = std::wstring(L"\"") + exe + L"\" --gtest_filter=TaskStoreTest.PrivilegeChild";
    ASSERT_TRUE(::SetEnvironmentVariableW(kChildVariable, report.c_str()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    const BOOL created = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    ASSERT_TRUE(created);
    unique_handle child(process.hProcess);
    unique_handle thread(process.hThread);
    const DWORD wait = ::WaitForSingleObject(child.get(), 90000);
    if (wait != WAIT_OBJECT_0)
        ::TerminateProcess(child.get(), 1);
    DWORD exitCode = 1;
    ::GetExitCodeProcess(child.get(), &exitCode);
    // The child could not unload the hive it preloaded without its privileges.
    for (int n = 1; n <= 2; ++n)
        TestHive::CleanUpAfter(process.dwProcessId, n);

    ASSERT_EQ(wait, WAIT_OBJECT_0);
    const std::string outcome = ReadOutcome(report);
    ::DeleteFileW(report.c_str());
    EXPECT_EQ(outcome, "passed");
    EXPECT_EQ(exitCode, 0u);
    // This process kept its privileges.
    TestHive own(1);
    own.Save();
}

TEST_F(TaskStoreTest, PrivilegeChild)
{
    wchar_t report[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(kChildVariable, report, MAX_PATH) == 0)
        GTEST_SKIP() << "runs as the child of WithoutPrivilegesTheMachineViewFailsAndLoadsNothing";
    MakeProfileList();
    TestHive pending(1);
    pending.AddTask(L"00000040", TF_NOSTART, Blocks());
    pending.Save();
    pending.Register();
    TestHive preloaded(2);
    preloaded.AddTask(L"00000050", TF_NOSTART, Blocks());
    preloaded.Save();
    preloaded.Register();
    preloaded.Load();

    // Drop both privileges from this process's token for good.
    {
        unique_handle token;
        ASSERT_TRUE(
            ::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()));
        for (const wchar_t* name : {SE_RESTORE_NAME, SE_BACKUP_NAME})
        {
            TOKEN_PRIVILEGES privileges = {};
            privileges.PrivilegeCount = 1;
            ASSERT_TRUE(::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
            privileges.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
            ASSERT_TRUE(::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr));
        }
    }
    // The adjustment itself still succeeds; the loads are what fail.
    EXPECT_TRUE(EnableBackupPrivileges(true));

    com_ptr<CTaskManager> view = NewManager();
    EXPECT_FALSE(view->LoadMachineTasks());
    EXPECT_TRUE(view->LoadedHives().empty());
    EXPECT_FALSE(pending.Loaded());

    // With every profile's hive loaded already there is nothing to load, and it succeeds.
    pending.Unregister();
    view = NewManager();
    EXPECT_TRUE(view->LoadMachineTasks());
    EXPECT_TRUE(view->LoadedHives().empty());
    EXPECT_EQ(Ids(*view.get()), std::vector<ULONG>{0x50});
    view.reset();

    WriteOutcome(report, HasFailure() ? "failed" : "passed");
}
