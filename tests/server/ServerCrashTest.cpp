// The task store across crashes of the server: a client creates and deletes saved tasks while
// the server process is ended abruptly (TerminateProcess, the kill -9 of Windows) at a random
// moment, and COM starts the server again, 50 times. After each start:
//  - every task whose creation answered S_OK and that was not deleted is back, with the same
//    blocks and flags;
//  - no task appears that was never asked for (a creation or deletion that the kill cut off
//    may have happened or not: its task may be there or not, and nothing else);
//  - no id that is still in use is handed out again (ids of live tasks, and of a stored entry
//    that this build cannot load, which must survive every start).
// The kill moments come from a seed that is printed (KELVO_CRASH_SEED sets it), so a failing
// run can be repeated; what is asserted does not depend on where the kills land.
//
// The test ends the prefix's rpcss after each kill: Wine's rpcss keeps a dead server's class
// registration until it restarts, and COM starts it again on the next activation. That is
// only safe in a prefix where nothing else runs, which own-prefix.sh provides.
#include "ServerTestClient.h"
#include "TestBlocks.h"

#include "engine/Blocks.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{
using Kelvo::com_ptr;
using Kelvo::unique_handle;
using namespace KelvoTest;

constexpr int kRounds = 50;
constexpr ULONG kMaxKillDelayMs = 300;
constexpr int kMaxOpsPerRound = 1000;
constexpr ULONG kMaxLiveTasks = 12;
constexpr wchar_t kTasksKey[] = L"Software\\Ulmera\\Tasks";

// What a created task must look like: its blocks are made from a sequence number that is
// unique to the creation, so a task found after a start tells which creation it came from.
struct Expected
{
    ULONG seq = 0;
    ULONG flags = 0;
};

std::vector<BYTE> MonitorFor(ULONG seq)
{
    return MessageMonitorBlock(WM_APP + (seq & 0x3FFF));
}

std::vector<BYTE> ActionFor(ULONG seq)
{
    const GUID component = {0xC4A5C000 | seq, 0x5EED, 0x7A5C, {1, 2, 3, 4, 5, 6, 7, 8}};
    return NoActionBlock(component);
}

std::wstring KeyName(ULONG id)
{
    wchar_t name[9];
    swprintf(name, 9, L"%.8lX", id);
    return name;
}

DWORD FindProcess(const wchar_t* image)
{
    unique_handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
    {
        if (::CompareStringOrdinal(entry.szExeFile, -1, image, -1, TRUE) == CSTR_EQUAL)
            return entry.th32ProcessID;
    }
    return 0;
}

// Ends a process of this prefix and waits for it; true when it is gone.
bool EndProcess(DWORD pid, DWORD timeoutMs = 20000)
{
    unique_handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!process)
        return true;
    ::TerminateProcess(process.get(), 9);
    return WaitForExit(process.get(), timeoutMs);
}

bool ReadValue(HKEY key, const wchar_t* name, std::vector<BYTE>& data)
{
    DWORD size = 0;
    if (::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    data.resize(size);
    if (::RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return false;
    data.resize(size);
    return true;
}

// The names of the task keys below one root.
std::vector<std::wstring> StoredEntries(HKEY root)
{
    std::vector<std::wstring> names;
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(root, kTasksKey, 0, KEY_READ, &raw) != ERROR_SUCCESS)
        return names;
    Kelvo::unique_hkey key(raw);
    wchar_t name[256];
    for (DWORD i = 0;; ++i)
    {
        DWORD length = 256;
        if (::RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

bool IsComplete(HKEY root, const std::wstring& name)
{
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(root, (std::wstring(kTasksKey) + L"\\" + name).c_str(), 0, KEY_READ, &raw) !=
        ERROR_SUCCESS)
        return false;
    Kelvo::unique_hkey key(raw);
    std::vector<BYTE> value;
    return ReadValue(key.get(), L"Monitor", value) && ReadValue(key.get(), L"Action", value);
}

class ServerCrash : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (::GetEnvironmentVariableW(L"KELVO_OWN_PREFIX", nullptr, 0) == 0)
            GTEST_SKIP() << "ends the prefix's rpcss: runs only in a prefix of its own (own-prefix.sh)";
        ASSERT_TRUE(SUCCEEDED(m_com.hr()));
        EndRunningServers();
        ClearStoredTasks();
        // The prefix's wineserver has just been started and its services are still coming up;
        // a registration refused then is tried again (bounded), and every refusal is shown.
        ProgramResult registration;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            registration = RunProgram(ServerExe(), L"/RegServer");
            if (registration.exitCode == 0)
                break;
            std::printf("registration attempt %d ended with 0x%08lX: %s\n", attempt + 1, registration.exitCode,
                        registration.output.c_str());
            ::Sleep(1000);
        }
        ASSERT_EQ(registration.exitCode, 0u) << registration.output;
    }

    void TearDown() override
    {
        m_tasks.reset();
        m_server.reset();
        EndRunningServers();
        ClearStoredTasks();
    }

    // Activation as a client makes it; a start that follows a kill may need a few tries while
    // the new rpcss comes up.
    HRESULT Start()
    {
        m_tasks.reset();
        m_server.reset();
        const ULONGLONG end = ::GetTickCount64() + 60000;
        HRESULT hr = E_FAIL;
        do
        {
            hr = Activate(m_server);
            if (SUCCEEDED(hr))
                hr = m_server.query(IID_IKelvoTaskManager, m_tasks);
            if (SUCCEEDED(hr))
                return hr;
            m_server.reset();
            ::Sleep(100);
        } while (::GetTickCount64() < end);
        return hr;
    }

    DWORD ServerPid()
    {
        HWND hwnd = nullptr;
        if (FAILED(m_server->GetWindow(&hwnd)) || !hwnd)
            return 0;
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        return pid;
    }

    // The tasks the server holds, each with the sequence number its blocks name (0 when the
    // blocks match no creation of this test) and its flags.
    std::map<ULONG, Expected> Snapshot()
    {
        std::map<ULONG, Expected> found;
        std::vector<ULONG> ids(256);
        ULONG count = 0;
        EXPECT_EQ(m_tasks->EnumTasks(0, nullptr, static_cast<ULONG>(ids.size()), ids.data(), &count), S_OK);
        ids.resize(count);
        for (ULONG id : ids)
        {
            com_ptr<IKelvoTaskInfoEx> task;
            Expected seen;
            if (FAILED(m_tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void())))
                continue;
            EXPECT_EQ(task->GetFlags(&seen.flags), S_OK);
            std::vector<BYTE> monitor(4096), action(4096);
            ULONG monitorSize = 0, actionSize = 0;
            EXPECT_EQ(task->GetMonitor(static_cast<ULONG>(monitor.size()), monitor.data(), &monitorSize), S_OK);
            EXPECT_EQ(task->GetAction(static_cast<ULONG>(action.size()), action.data(), &actionSize), S_OK);
            monitor.resize(monitorSize);
            action.resize(actionSize);
            const ULONG seq = actionSize >= Kelvo::kActionHeaderSize
                                  ? Kelvo::ReadU32(action.data(), Kelvo::kOffComponent) & 0x3FFF
                                  : 0;
            if (seq != 0 && monitor == MonitorFor(seq) && action == ActionFor(seq))
                seen.seq = seq;
            found[id] = seen;
        }
        return found;
    }

    Kelvo::unique_couninitialize m_com{COINIT_APARTMENTTHREADED};
    com_ptr<IKelvoServer> m_server;
    com_ptr<IKelvoTaskManager> m_tasks;
};

TEST_F(ServerCrash, StoredTasksSurviveKillsAtRandomMoments)
{
    unsigned seed = std::random_device{}();
    wchar_t seedText[32] = {};
    if (::GetEnvironmentVariableW(L"KELVO_CRASH_SEED", seedText, 32) > 0)
        seed = static_cast<unsigned>(std::wcstoul(seedText, nullptr, 10));
    std::printf("crash test seed %u (KELVO_CRASH_SEED=%u repeats this run)\n", seed, seed);
    std::mt19937 random(seed);
    const ULONGLONG began = ::GetTickCount64();

    // A stored task of a monitor type that this build has no class for, as a later build
    // writes it: it must never load here, never lose its entry, and never lend its id.
    // Its id is low, so that a counter that went below it would soon reach it.
    const ULONG laterId = 7;
    std::vector<BYTE> laterMonitor = MonitorFor(1);
    Kelvo::WriteU16(laterMonitor.data(), Kelvo::kOffType, MONITOR_USB);
    const std::vector<BYTE> laterAction = NoActionBlock();
    {
        const std::wstring path = std::wstring(kTasksKey) + L"\\" + KeyName(laterId);
        const DWORD flags = TF_NOSTART;
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"Flags", REG_DWORD, &flags, sizeof flags),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"Monitor", REG_BINARY, laterMonitor.data(),
                                    static_cast<DWORD>(laterMonitor.size())),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"Action", REG_BINARY, laterAction.data(),
                                    static_cast<DWORD>(laterAction.size())),
                  ERROR_SUCCESS);
    }

    std::map<ULONG, Expected> live; // created with S_OK and not deleted
    ULONG nextSeq = 1;
    int created = 0, deleted = 0, cutCreates = 0, cutCreatesKept = 0, cutDeletes = 0, cutDeletesKept = 0;
    const ULONG flagChoices[] = {0, TF_NOSTART, TF_MACHINE | TF_NOSTART, TF_CONSOLE};

    std::set<ULONG> taken; // ids of stored entries that do not load
    int rounds = 0;
    // The figures, also when a check ends the test early.
    struct Figures
    {
        std::function<void()> print;
        ~Figures() { print(); }
    } figures{[&] {
        std::printf("crash test: %d rounds in %.1f s, seed %u: %d tasks created, %d deleted, %zu live at the end; "
                    "kills cut %d creations (%d of them stored) and %d deletions (%d of them not done); "
                    "%zu incomplete entries seen\n",
                    rounds, (::GetTickCount64() - began) / 1000.0, seed, created, deleted, live.size(), cutCreates,
                    cutCreatesKept, cutDeletes, cutDeletesKept, taken.size());
    }};
    std::optional<Expected> cutCreate;
    std::optional<std::pair<ULONG, Expected>> cutDelete;
    // Each round starts the server, checks what came back, and works until the kill; a last
    // start checks the outcome of the last round.
    for (int round = 0; round <= kRounds; ++round)
    {
        SCOPED_TRACE(testing::Message() << "round " << round << ", seed " << seed);
        ASSERT_EQ(Start(), S_OK);
        std::map<ULONG, Expected> found = Snapshot();

        // ---- The operation that the kill cut off: either outcome, and nothing else ----
        if (cutCreate)
        {
            for (const auto& [id, seen] : found)
            {
                if (!live.count(id) && seen.seq == cutCreate->seq)
                {
                    live[id] = *cutCreate;
                    ++cutCreatesKept;
                    ++created;
                }
            }
        }
        if (cutDelete)
        {
            const auto it = found.find(cutDelete->first);
            if (it != found.end() && it->second.seq == cutDelete->second.seq)
            {
                live[cutDelete->first] = cutDelete->second;
                ++cutDeletesKept;
            }
            else
                ++deleted;
        }
        cutCreate.reset();
        cutDelete.reset();

        // ---- What the start brought back ----
        for (const auto& [id, expected] : live)
        {
            const auto it = found.find(id);
            ASSERT_NE(it, found.end()) << "task " << id << " (creation " << expected.seq << ") is lost";
            EXPECT_EQ(it->second.seq, expected.seq) << "task " << id << " came back with other blocks";
            EXPECT_EQ(it->second.flags, expected.flags) << "task " << id << " came back with other flags";
        }
        EXPECT_EQ(found.count(laterId), 0u);
        for (const auto& [id, seen] : found)
        {
            if (!live.count(id))
                ADD_FAILURE() << "task " << id << " was never created (creation " << seen.seq << ")";
        }

        // ---- The store ----
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        {
            for (const std::wstring& name : StoredEntries(root))
            {
                const ULONG id = std::wcstoul(name.c_str(), nullptr, 16);
                if (id == laterId || found.count(id) || taken.count(id))
                    continue;
                // A creation cut off while its entry was written leaves an entry that lacks a
                // value and never loads; its id stays taken.
                EXPECT_FALSE(IsComplete(root, name))
                    << "entry " << testing::PrintToString(name) << " is complete but did not load";
                taken.insert(id);
            }
        }
        {
            const std::wstring path = std::wstring(kTasksKey) + L"\\" + KeyName(laterId);
            HKEY raw = nullptr;
            ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &raw), ERROR_SUCCESS)
                << "the entry of a later build's task is gone";
            Kelvo::unique_hkey key(raw);
            std::vector<BYTE> value;
            EXPECT_TRUE(ReadValue(key.get(), L"Monitor", value));
            EXPECT_EQ(value, laterMonitor) << "the entry of a later build's task was overwritten";
        }
        if (HasFatalFailure() || round == kRounds)
            break;

        // ---- Work until the server is killed ----
        const DWORD pid = ServerPid();
        ASSERT_NE(pid, 0u);
        const DWORD delay = std::uniform_int_distribution<DWORD>(0, kMaxKillDelayMs)(random);
        std::thread killer([pid, delay] {
            ::Sleep(delay);
            EndProcess(pid);
        });
        for (int op = 0; op < kMaxOpsPerRound && !cutCreate && !cutDelete; ++op)
        {
            const bool create = live.size() <= 2 || (live.size() < kMaxLiveTasks && (random() & 1));
            if (create)
            {
                const Expected want{nextSeq++, flagChoices[random() % std::size(flagChoices)]};
                const auto monitor = MonitorFor(want.seq);
                const auto action = ActionFor(want.seq);
                ULONG id = 0;
                const HRESULT hr = m_tasks->CreateTask(want.flags, static_cast<ULONG>(monitor.size()),
                                                       monitor.data(), static_cast<ULONG>(action.size()),
                                                       action.data(), &id);
                if (FAILED(hr))
                {
                    cutCreate = want;
                    ++cutCreates;
                    continue;
                }
                EXPECT_FALSE(live.count(id)) << "id " << id << " of a live task was handed out again";
                EXPECT_FALSE(id == laterId || taken.count(id)) << "id " << id << " of a stored entry was handed out";
                live[id] = want;
                ++created;
            }
            else
            {
                auto it = live.begin();
                std::advance(it, random() % live.size());
                const auto victim = *it;
                live.erase(it);
                if (FAILED(m_tasks->DeleteTask(victim.first)))
                {
                    cutDelete = victim;
                    ++cutDeletes;
                    continue;
                }
                ++deleted;
            }
        }
        killer.join();
        ++rounds;
        m_tasks.reset();
        m_server.reset();
        ASSERT_TRUE(cutCreate || cutDelete) << "the server was never seen to end";

        // Wine's rpcss answers for the dead server until it is restarted.
        if (const DWORD rpcss = FindProcess(L"rpcss.exe"))
        {
            ASSERT_TRUE(EndProcess(rpcss));
        }
    }

}
} // namespace
