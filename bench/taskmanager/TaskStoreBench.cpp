// Saved tasks: N tasks created through the task manager (each saved to the registry) and
// loaded again as the server's start-up does (LoadAllTasks, with the machine view that sets
// the counter), against the floor of the same registry work done with bare registry calls:
// the same task keys with the same three values written, then enumerated and read back.
//
// Usage (under Wine): taskmanager_bench.exe [tasks=10000] [rounds=3]
// Every round runs the four phases on the same registry state, the two sides one after the
// other (the side that goes first alternates). Each round gives a ratio of the task manager to
// the floor, so that both sides of a ratio met the same load of the machine; the minimum,
// median and maximum of the rounds' ratios are reported, with the best time per task.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/common/BenchReport.h"
#include "engine/Action.h"
#include "engine/Blocks.h"
#include "engine/Monitor.h"
#include "engine/Task.h"
#include "engine/TaskObjectFactory.h"
#include "server/ServerCreationTable.h"
#include "support/RegistrySandbox.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"
#include "taskmanager/TaskRegistry.h"
#include "taskmanager/UserToken.h"

using namespace Kelvo;

namespace
{
// A monitor block as large as the USB monitor's (the largest common one) and the 28-byte
// action header of the do-nothing action.
constexpr ULONG kMonitorSize = 1844;
constexpr ULONG kActionSize = kActionHeaderSize;

// A monitor that keeps its parameter area as bytes; it is never started here.
class BenchMonitor final : public CMonitor
{
  public:
    explicit BenchMonitor(CTask* task) noexcept : CMonitor(task) {}

    bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override
    {
        // Before SetBlock has stored anything this is the header size alone. After a 1844-byte
        // block has been set it is 1844 again, because m_params holds just what followed the
        // header.
        const ULONG size = kMonitorHeaderSize + static_cast<ULONG>(m_params.size());
        if (!pnSize)
            return false;
        // A null or too small buffer is a size query: the needed size goes to *pnSize and the
        // result is false, so the caller can allocate and call again.
        if (!pBlock || *pnSize < size)
        {
            *pnSize = size;
            return false;
        }
        // The base call gets the same pnSize pointer, so the full size is stored again after the
        // parameters are copied behind the header.
        if (!CMonitor::GetBlock(pBlock, pnSize))
            return false;
        std::memcpy(static_cast<BYTE*>(pBlock) + kMonitorHeaderSize, m_params.data(), m_params.size());
        *pnSize = size;
        return true;
    }
    bool SetBlock(const void* pBlock, ULONG nSize) noexcept override
    {
        // The base sees the block first, and a block it rejects leaves m_params as it was. The
        // copy below needs nSize to be at least kMonitorHeaderSize; at exactly that size m_params
        // becomes empty.
        if (!CMonitor::SetBlock(pBlock, nSize))
            return false;
        // assign may throw when memory runs out, and an exception leaving a noexcept method would
        // end the process, so it becomes a false result.
        try
        {
            const BYTE* p = static_cast<const BYTE*>(pBlock);
            m_params.assign(p + kMonitorHeaderSize, p + nSize);
        }
        catch (...)
        {
            return false;
        }
        return true;
    }
    bool Run() noexcept override { return !WaitForStop(INFINITE); }

  private:
    std::vector<BYTE> m_params;
};

// Gives the task manager a BenchMonitor for whatever monitor type a block names, while actions
// still come from the server's own creation table.
class BenchFactory final : public TaskObjectFactory
{
  public:
    HRESULT CreateMonitor(USHORT, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        // The method is noexcept, so the allocation must not throw: a null result is reported as
        // E_OUTOFMEMORY.
        monitor.reset(new (std::nothrow) BenchMonitor(task));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateAction(USHORT type, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        return ServerCreationTable().CreateAction(type, task, action);
    }
};

// The one pair of blocks that both sides write. It is built before any timing starts, so the
// manager and the floor store the same bytes and neither pays for making them.
struct Blocks
{
    // Both vectors start zeroed, so header fields the constructor doesn't set are stored as zero.
    std::vector<BYTE> monitor = std::vector<BYTE>(kMonitorSize);
    std::vector<BYTE> action = std::vector<BYTE>(kActionSize);
    Blocks()
    {
        WriteU32(monitor.data(), kOffVersion, kMonitorVersion);
        WriteU16(monitor.data(), kOffType, MONITOR_USB);
        // Fills the parameters with a repeating pattern and starts past the header to keep the
        // version and type. The cast keeps the low byte: the last index, 1843, gives 12901, stored
        // as 101.
        for (ULONG i = kMonitorHeaderSize; i < kMonitorSize; ++i)
            monitor[i] = static_cast<BYTE>(i * 7);
        WriteU32(action.data(), kOffVersion, kActionVersion);
        WriteU16(action.data(), kOffType, ACTION_NONE);
        const GUID component = {0x1234ABCD, 0x11, 0x22, {1, 2, 3, 4, 5, 6, 7, 8}};
        WriteGuid(action.data(), kOffComponent, component);
    }
};

using Clock = std::chrono::steady_clock;
// The steady clock never goes back, so a change of the system time during a phase can't distort
// the result.
double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Exit code 2 tells a failed run from the 1 that main returns for unusable arguments. The code is
// printed in hex even when it is a count, so 10000 shows as 0x00002710.
[[noreturn]] void Fail(const char* what, long code)
{
    std::fprintf(stderr, "taskmanager_bench: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(code));
    std::exit(2);
}

// Gives each side an empty store. The results are ignored because the keys may not exist yet, as
// before the first round. main calls this only once the RegistrySandbox exists, since whole trees
// are deleted.
void ClearStore()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ulmera");
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kConfigurationKeyPath);
}

// ---- Through the task manager ----

double CreateThroughManager(const BenchFactory& factory, const Blocks& blocks, ULONG count)
{
    // The manager is created before the clock starts, so only the CreateTask calls are timed.
    if (FAILED(GlobalTaskManager::Create(&factory)))
        Fail("GlobalTaskManager::Create", 0);
    com_ptr<CTaskManager> manager = GlobalTaskManager::Get();
    const auto start = Clock::now();
    for (ULONG i = 0; i < count; ++i)
    {
        ULONG id = 0;
        const HRESULT hr = manager->CreateTask(TF_NOSTART, kMonitorSize, blocks.monitor.data(), kActionSize,
                                               blocks.action.data(), &id);
        if (FAILED(hr))
            Fail("CreateTask", hr);
    }
    // Taken before the teardown, which would otherwise count as creation time. The tasks' registry
    // entries must outlive that teardown, because LoadThroughManager reads them next.
    const double elapsed = Seconds(start);
    manager->ReleaseTasks();
    manager.reset();
    GlobalTaskManager::Release();
    return elapsed;
}

// Must follow CreateThroughManager with the same count and no ClearStore in between. It makes a
// new global manager, so the tasks come from the registry and not from memory.
double LoadThroughManager(const BenchFactory& factory, ULONG count)
{
    if (FAILED(GlobalTaskManager::Create(&factory)))
        Fail("GlobalTaskManager::Create", 0);
    com_ptr<CTaskManager> manager = GlobalTaskManager::Get();
    const auto start = Clock::now();
    if (!manager->LoadAllTasks())
        Fail("LoadAllTasks", 0);
    const double elapsed = Seconds(start);
    // A load that skipped tasks would look fast, so the count is checked. Creation from an empty
    // store numbers the tasks from 1, so 10000 tasks must also give 10000 as the last ID.
    if (manager->TaskCount() != count || manager->LastTaskID() != count)
        Fail("LoadAllTasks count", static_cast<long>(manager->TaskCount()));
    manager->ReleaseTasks();
    manager.reset();
    GlobalTaskManager::Release();
    return elapsed;
}

// ---- The floor: bare registry calls on the same keys and values ----

double FloorWrite(const Blocks& blocks, ULONG count)
{
    const auto start = Clock::now();
    HKEY tasks = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, CTask::s_tasksKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &tasks, nullptr) != ERROR_SUCCESS)
        Fail("RegCreateKeyExW", 0);
    const DWORD flags = TF_NOSTART;
    // IDs run from 1 to count, which leaves the same last ID as the manager's side.
    for (ULONG id = 1; id <= count; ++id)
    {
        wchar_t name[16];
        // Eight upper-case hex digits with leading zeros: task 10 becomes 0000000A and task 10000
        // becomes 00002710.
        std::swprintf(name, 16, L"%.8lX", id);
        HKEY key = nullptr;
        if (::RegCreateKeyExW(tasks, name, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            Fail("RegCreateKeyExW", id);
        ::RegSetValueExW(key, L"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof(flags));
        ::RegSetValueExW(key, L"Monitor", 0, REG_BINARY, blocks.monitor.data(), kMonitorSize);
        ::RegSetValueExW(key, L"Action", 0, REG_BINARY, blocks.action.data(), kActionSize);
        ::RegCloseKey(key);
    }
    ::RegCloseKey(tasks);
    // The counter is written once, after the last task, but still inside the measured time.
    WriteLastTaskID(count);
    return Seconds(start);
}

double FloorRead(ULONG count)
{
    const auto start = Clock::now();
    HKEY tasks = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, CTask::s_tasksKeyPath, 0, KEY_READ, &tasks) != ERROR_SUCCESS)
        Fail("RegOpenKeyExW", 0);
    // Both buffers are larger than the blocks written and are reused, so the loop needs no size
    // query and no allocation per task.
    std::vector<BYTE> monitor(4096);
    std::vector<BYTE> action(2048);
    ULONG read = 0;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        // The call overwrites length with the length of the name it found, so it must be reset on
        // each pass or a longer name would no longer fit.
        DWORD length = 256;
        // Any result but success ends the loop, normally the one for no more keys. An early end
        // from another error shows up in the count check below.
        if (::RegEnumKeyExW(tasks, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (::RegOpenKeyExW(tasks, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        DWORD flags = 0;
        DWORD size = sizeof(flags);
        ::RegQueryValueExW(key, L"Flags", nullptr, nullptr, reinterpret_cast<BYTE*>(&flags), &size);
        // These sizes go in as buffer capacity and come back as bytes read, so they too are set
        // afresh for each key.
        DWORD monitorSize = static_cast<DWORD>(monitor.size());
        DWORD actionSize = static_cast<DWORD>(action.size());
        // A task counts only when both blocks were read; a missing value or one too large for its
        // buffer leaves read short of count.
        if (::RegQueryValueExW(key, L"Monitor", nullptr, nullptr, monitor.data(), &monitorSize) ==
                ERROR_SUCCESS &&
            ::RegQueryValueExW(key, L"Action", nullptr, nullptr, action.data(), &actionSize) == ERROR_SUCCESS)
            ++read;
        ::RegCloseKey(key);
    }
    ::RegCloseKey(tasks);
    const double elapsed = Seconds(start);
    if (read != count)
        Fail("floor read count", read);
    return elapsed;
}

struct Phase
{
    std::vector<double> manager;
    std::vector<double> floor;
};

void Report(const char* phase, const char* target, const Phase& p, ULONG count)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < p.manager.size() && i < p.floor.size(); ++i)
        ratios.push_back(p.manager[i] / p.floor[i]);
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                            : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    std::printf("%-7s task manager %8.2f us/task   floor %8.2f us/task (best rounds)   ratio min %.2f median %.2f "
                "max %.2f (target <= %s)\n",
                phase, *std::min_element(p.manager.begin(), p.manager.end()) * 1e6 / count,
                *std::min_element(p.floor.begin(), p.floor.end()) * 1e6 / count, ratios.front(), median,
                ratios.back(), target);
    KelvoBench::ReportRatio(
        (std::string(phase) + " of saved tasks: task manager / bare registry (target <= " + target + ")").c_str(),
        median);
}
} // namespace

int main(int argc, char** argv)
{
    const ULONG count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (count == 0 || rounds <= 0)
        return 1;

    KelvoTest::RegistrySandbox sandbox;
    // As on a real machine, the profile list names the server user, whose hive is loaded:
    // the start-up's machine view succeeds and sets the counter.
    {
        const std::wstring profile = std::wstring(kProfileListKeyPath) + L"\\" + GetUserSid();
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, profile.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr) != ERROR_SUCCESS)
            Fail("ProfileList", 0);
        const wchar_t path[] = L"C:\\users\\bench";
        ::RegSetValueExW(key, kProfileImagePathValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path),
                         sizeof(path));
        ::RegCloseKey(key);
    }

    const BenchFactory factory;
    const Blocks blocks;
    Phase create, load;
    for (int round = 0; round < rounds; ++round)
    {
        // Alternate which side goes first, so that neither always meets a warmer registry.
        const bool managerFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side)
        {
            ClearStore();
            if ((side == 0) == managerFirst)
            {
                create.manager.push_back(CreateThroughManager(factory, blocks, count));
                load.manager.push_back(LoadThroughManager(factory, count));
            }
            else
            {
                create.floor.push_back(FloorWrite(blocks, count));
                load.floor.push_back(FloorRead(count));
            }
        }
    }
    ClearStore();

    std::printf("%lu saved tasks, %d rounds (monitor block %lu bytes, action block %lu bytes)\n",
                static_cast<unsigned long>(count), rounds, static_cast<unsigned long>(kMonitorSize),
                static_cast<unsigned long>(kActionSize));
    Report("create", "2", create, count);
    Report("load", "1.5", load, count);
    return 0;
}
