// The task's own registry entry against the real registry (isolated per test): Save, Load,
// SetFlags and RemoveEntry, with the root key and root subkey.
#include <gtest/gtest.h>

#include "TestObjects.h"
#include "engine/Task.h"
#include "support/RegistrySandbox.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
const GUID kClassId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

class TaskEntryTest : public ::testing::Test
{
  protected:
    com_ptr<CTask> NewTask(ULONG id, ULONG flags, ULONG options = 0)
    {
        com_ptr<CTask> task = MakeTask(&m_factory);
        const std::vector<BYTE> monitor =
            MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Polling, 4, 1000, 250, 0x10001, 0, options);
        const std::vector<BYTE> action = ActionBlock(ACTION_INVOKE, GUID_NULL, kClassId, 0, options);
        EXPECT_EQ(S_OK, task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data()));
        EXPECT_EQ(S_OK, task->SetAction(static_cast<ULONG>(action.size()), action.data()));
        task->SetId(id);
        task->StoreFlags(flags);
        return task;
    }
    static bool KeyExists(HKEY root, const std::wstring& path)
    {
        unique_hkey key;
        return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }
    // A value of a task key; empty when missing.
    static std::vector<BYTE> Value(HKEY root, ULONG id, const wchar_t* name, DWORD* type = nullptr)
    {
        DWORD size = 0;
        if (::RegGetValueW(root, CTask::TaskKeyPath(id).c_str(), name, RRF_RT_ANY, type, nullptr, &size) !=
            ERROR_SUCCESS)
            return {};
        std::vector<BYTE> value(size);
        if (::RegGetValueW(root, CTask::TaskKeyPath(id).c_str(), name, RRF_RT_ANY, type, value.data(),
                           &size) != ERROR_SUCCESS)
            return {};
        value.resize(size);
        return value;
    }
    static void WriteValue(HKEY root, ULONG id, const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        unique_hkey key;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(root, CTask::TaskKeyPath(id).c_str(), 0, nullptr, 0,
                                                   KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
        ASSERT_EQ(ERROR_SUCCESS,
                  ::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size));
    }
    static std::vector<BYTE> Block(CTask* task, bool monitor)
    {
        std::vector<BYTE> block(4096);
        ULONG size = static_cast<ULONG>(block.size());
        const HRESULT hr = monitor ? task->GetMonitor(size, block.data(), &size)
                                   : task->GetAction(size, block.data(), &size);
        EXPECT_EQ(S_OK, hr);
        block.resize(SUCCEEDED(hr) ? size : 0);
        return block;
    }

    RegistrySandbox m_registry;
    TestLog m_log;
    TestFactory m_factory{&m_log};
};

DWORD AsDword(const std::vector<BYTE>& v)
{
    return v.size() == 4 ? ReadU32(v.data(), 0) : 0xFFFFFFFF;
}
} // namespace

TEST_F(TaskEntryTest, SaveWritesTheEntryAndLoadReadsItBack)
{
    // Bit 0x10 and bits above 0x80 are kept as they are.
    const ULONG flags = TF_NOTIFYEND | 0x10 | 0x1000;
    com_ptr<CTask> saved = NewTask(0x1A, flags, 0x77);
    ASSERT_EQ(S_OK, saved->Save());
    DWORD type = 0;
    EXPECT_EQ(flags, AsDword(Value(HKEY_CURRENT_USER, 0x1A, L"Flags", &type)));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(Block(saved.get(), true), Value(HKEY_CURRENT_USER, 0x1A, L"Monitor", &type));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ(Block(saved.get(), false), Value(HKEY_CURRENT_USER, 0x1A, L"Action", &type));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    // The sandbox root really holds it.
    EXPECT_TRUE(KeyExists(m_registry.CurrentUser(), L"Software\\Ulmera\\Tasks\\0000001A"));

    com_ptr<CTask> loaded = MakeTask(&m_factory);
    loaded->SetId(0x1A);
    ASSERT_EQ(S_OK, loaded->Load());
    EXPECT_EQ(flags, loaded->Flags());
    EXPECT_EQ(Block(saved.get(), true), Block(loaded.get(), true));
    EXPECT_EQ(Block(saved.get(), false), Block(loaded.get(), false));
    // Saving an existing entry again rewrites it in place.
    loaded->StoreFlags(TF_NOTIFYSTART);
    ASSERT_EQ(S_OK, loaded->Save());
    EXPECT_EQ(static_cast<DWORD>(TF_NOTIFYSTART), AsDword(Value(HKEY_CURRENT_USER, 0x1A, L"Flags")));
}

TEST_F(TaskEntryTest, SaveRefusals)
{
    com_ptr<CTask> task = NewTask(0, 0);
    EXPECT_EQ(E_FAIL, task->Save()); // no id
    com_ptr<CTask> noAction = MakeTask(&m_factory);
    noAction->SetId(3);
    ASSERT_EQ(S_OK, noAction->SetMonitor(kTestMonitorSize, MonitorBlock(MONITOR_MESSAGE).data()));
    EXPECT_EQ(E_FAIL, noAction->Save());

    com_ptr<CTask> noSave = NewTask(4, TF_NOSAVE);
    EXPECT_EQ(KELVO_E_NOSAVE_TASK, noSave->Save());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::s_ulmeraKeyPath));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(3)));
}

TEST_F(TaskEntryTest, RootKeyAndRootSubkey)
{
    com_ptr<CTask> machine = NewTask(5, TF_MACHINE);
    machine->SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(S_OK, machine->Save());
    EXPECT_TRUE(KeyExists(m_registry.LocalMachine(), CTask::TaskKeyPath(5)));
    EXPECT_FALSE(KeyExists(m_registry.CurrentUser(), CTask::TaskKeyPath(5)));

    // Another user's hive: the subkey must exist below the root.
    com_ptr<CTask> other = NewTask(6, 0);
    ASSERT_TRUE(other->SetRootSubkey(L"S-1-5-21-1-2-3-1001"));
    EXPECT_EQ(E_FAIL, other->Save());
    EXPECT_EQ(E_FAIL, other->Load());
    unique_hkey hive;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, L"S-1-5-21-1-2-3-1001", 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, hive.put(), nullptr));
    ASSERT_EQ(S_OK, other->Save());
    EXPECT_TRUE(KeyExists(hive.get(), CTask::TaskKeyPath(6)));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(6)));
    ASSERT_EQ(S_OK, other->SetFlags(TF_NOTIFYSTART));
    EXPECT_EQ(static_cast<DWORD>(TF_NOTIFYSTART), AsDword(Value(hive.get(), 6, L"Flags")));
    EXPECT_TRUE(other->RemoveEntry());
    EXPECT_FALSE(KeyExists(hive.get(), CTask::s_ulmeraKeyPath));
}

TEST_F(TaskEntryTest, LoadOfMissingOrBadEntries)
{
    com_ptr<CTask> task = MakeTask(&m_factory);
    EXPECT_EQ(E_FAIL, task->Load()); // id 0
    task->SetId(7);
    EXPECT_EQ(E_FAIL, task->Load()); // no key

    // A key with only flags: loaded, nothing else created.
    const DWORD flags = TF_NOTIFYEND;
    WriteValue(HKEY_CURRENT_USER, 7, L"Flags", REG_DWORD, &flags, sizeof(flags));
    ASSERT_EQ(S_OK, task->Load());
    EXPECT_EQ(flags, task->Flags());
    EXPECT_EQ(nullptr, task->Monitor());
    EXPECT_EQ(nullptr, task->Action());

    // A stored block that the task refuses fails the load.
    const std::vector<BYTE> bad = MonitorBlock(0);
    WriteValue(HKEY_CURRENT_USER, 7, L"Monitor", REG_BINARY, bad.data(), static_cast<DWORD>(bad.size()));
    EXPECT_EQ(E_FAIL, task->Load());
}

// A stored "Monitor" value larger than the 4096-byte buffer is skipped: the action and the
// flags load, the monitor stays as it was.
TEST_F(TaskEntryTest, OversizedMonitorValueIsSkipped)
{
    com_ptr<CTask> task = MakeTask(&m_factory);
    task->SetId(8);
    ASSERT_EQ(S_OK, task->SetMonitor(
                        kTestMonitorSize,
                        MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Idle, 0, 1, 1, 0x10000, 0, 1).data()));

    std::vector<BYTE> huge = MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Idle, 0, 1, 1, 0x10000, 0, 2);
    huge.resize(4097, 0xAB);
    WriteValue(HKEY_CURRENT_USER, 8, L"Monitor", REG_BINARY, huge.data(), static_cast<DWORD>(huge.size()));
    const std::vector<BYTE> action = ActionBlock(ACTION_INVOKE, GUID_NULL, kClassId, 0, 0x33);
    WriteValue(HKEY_CURRENT_USER, 8, L"Action", REG_BINARY, action.data(), static_cast<DWORD>(action.size()));
    const DWORD flags = TF_NOTIFYSTART | TF_NOSTART;
    WriteValue(HKEY_CURRENT_USER, 8, L"Flags", REG_DWORD, &flags, sizeof(flags));

    ASSERT_EQ(S_OK, task->Load());
    EXPECT_EQ(flags, task->Flags());
    EXPECT_EQ(1u, task->Monitor()->Options());
    ASSERT_NE(nullptr, task->Action());
    EXPECT_EQ(0x33u, task->Action()->Options());
    EXPECT_EQ(action, Block(task.get(), false));

    // Exactly 4096 bytes still fit.
    huge.resize(4096);
    WriteValue(HKEY_CURRENT_USER, 8, L"Monitor", REG_BINARY, huge.data(), static_cast<DWORD>(huge.size()));
    ASSERT_EQ(S_OK, task->Load());
    EXPECT_EQ(2u, task->Monitor()->Options());
}

TEST_F(TaskEntryTest, SetFlagsKeepsTheEntryInStep)
{
    com_ptr<CTask> task = NewTask(9, 0);
    // No entry yet: the flags are taken, but there is no key to write them to.
    EXPECT_EQ(E_FAIL, task->SetFlags(TF_NOTIFYEND));
    EXPECT_EQ(static_cast<ULONG>(TF_NOTIFYEND), task->Flags());

    ASSERT_EQ(S_OK, task->Save());
    // Only "Flags" is rewritten.
    ASSERT_TRUE(task->Monitor()->SetProperty(3, 0x5555));
    ASSERT_EQ(S_OK, task->SetFlags(TF_NOTIFYSTART | 0x10));
    EXPECT_EQ(static_cast<DWORD>(TF_NOTIFYSTART | 0x10), AsDword(Value(HKEY_CURRENT_USER, 9, L"Flags")));
    EXPECT_EQ(0u, ReadU32(Value(HKEY_CURRENT_USER, 9, L"Monitor").data(), kOffOptions));

    // Into TF_NOSAVE: the key goes.
    ASSERT_EQ(S_OK, task->SetFlags(TF_NOSAVE | TF_NOTIFYSTART));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(9)));
    EXPECT_TRUE(task->RemoveEntry()); // nothing left to remove
    // Changing flags of a TF_NOSAVE task writes nothing.
    ASSERT_EQ(S_OK, task->SetFlags(TF_NOSAVE));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(9)));
    // Out of TF_NOSAVE: the whole entry, with the live blocks.
    ASSERT_EQ(S_OK, task->SetFlags(TF_NOTIFYEND));
    EXPECT_EQ(static_cast<DWORD>(TF_NOTIFYEND), AsDword(Value(HKEY_CURRENT_USER, 9, L"Flags")));
    EXPECT_EQ(0x5555u, ReadU32(Value(HKEY_CURRENT_USER, 9, L"Monitor").data(), kOffOptions));
    EXPECT_EQ(Block(task.get(), false), Value(HKEY_CURRENT_USER, 9, L"Action"));
}

TEST_F(TaskEntryTest, RemoveEntryTidiesEmptyParents)
{
    com_ptr<CTask> a = NewTask(0x10, 0);
    com_ptr<CTask> b = NewTask(0x11, 0);
    ASSERT_EQ(S_OK, a->Save());
    ASSERT_EQ(S_OK, b->Save());
    ASSERT_TRUE(a->RemoveEntry());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(0x10)));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, CTask::s_tasksKeyPath));
    EXPECT_FALSE(a->RemoveEntry()); // already gone
    ASSERT_TRUE(b->RemoveEntry());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::s_ulmeraKeyPath));

    // "Software\Ulmera" with something else in it stays.
    unique_hkey config;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ulmera\\Configuration", 0,
                                               nullptr, 0, KEY_ALL_ACCESS, nullptr, config.put(), nullptr));
    ASSERT_EQ(S_OK, a->Save());
    ASSERT_TRUE(a->RemoveEntry());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::s_tasksKeyPath));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, CTask::s_ulmeraKeyPath));

    // Below HKEY_LOCAL_MACHINE "Software\Ulmera" stays even when empty.
    com_ptr<CTask> machine = NewTask(0x12, TF_MACHINE);
    machine->SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(S_OK, machine->Save());
    ASSERT_TRUE(machine->RemoveEntry());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, CTask::s_tasksKeyPath));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, CTask::s_ulmeraKeyPath));

    com_ptr<CTask> noId = NewTask(0, 0);
    EXPECT_FALSE(noId->RemoveEntry());
    com_ptr<CTask> noSave = NewTask(0, TF_NOSAVE);
    EXPECT_TRUE(noSave->RemoveEntry());
}

// A task that Save reports as saved comes back at the next start. A change that leaves a block
// the loader refuses (a monitor keeps a version it refused; the do-nothing action takes the
// header of another action type) is not written: Save fails and the stored entry stays the
// last one that loads, and a move out of TF_NOSAVE that cannot be saved is refused.
TEST_F(TaskEntryTest, SaveNeverWritesAnEntryThatLoadingRefuses)
{
    struct Case
    {
        const char* what;
        std::vector<BYTE> block;
        bool monitor;
        HRESULT setResult;
    };
    const Case cases[] = {
        {"refused monitor version",
         MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Idle, 0, 1, 1, 0xFFFF), true, E_FAIL},
        {"header of another action type", ActionBlock(ACTION_EXEC, GUID_NULL, GUID_NULL, 0, 0, 28), false,
         S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        com_ptr<CTask> task = MakeTask(&m_factory);
        const std::vector<BYTE> monitor = MonitorBlock(MONITOR_MESSAGE);
        const std::vector<BYTE> action = ActionBlock(ACTION_NONE);
        ASSERT_EQ(S_OK, task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data()));
        ASSERT_EQ(S_OK, task->SetAction(static_cast<ULONG>(action.size()), action.data()));
        task->SetId(0x20);
        ASSERT_EQ(S_OK, task->Save());

        const ULONG size = static_cast<ULONG>(c.block.size());
        EXPECT_EQ(c.setResult, c.monitor ? task->SetMonitor(size, c.block.data())
                                         : task->SetAction(size, c.block.data()));
        // What the client reads back is unchanged by the fix.
        EXPECT_EQ(c.block, Block(task.get(), c.monitor));

        EXPECT_NE(S_OK, task->Save());
        EXPECT_EQ(monitor, Value(HKEY_CURRENT_USER, 0x20, L"Monitor"));
        EXPECT_EQ(action, Value(HKEY_CURRENT_USER, 0x20, L"Action"));
        com_ptr<CTask> next = MakeTask(&m_factory);
        next->SetId(0x20);
        EXPECT_EQ(S_OK, next->Load());
        if (next->Monitor() && next->Action())
        {
            EXPECT_EQ(monitor, Block(next.get(), true));
            EXPECT_EQ(action, Block(next.get(), false));
        }

        ASSERT_EQ(S_OK, task->SetFlags(TF_NOSAVE));
        EXPECT_NE(S_OK, task->SetFlags(0));
        EXPECT_EQ(static_cast<ULONG>(TF_NOSAVE), task->Flags());
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, CTask::TaskKeyPath(0x20)));
    }
}
