// The SNMP agent monitor in numbers, under Wine inside the namespaces that
// scripts/bench-snmp-merge.sh makes (agents answering on N addresses at once):
//  - one merged poll: N SNMP agent tasks of a real task manager whose polling hooks one thread
//    drives, as a task merge monitor does (OpenPoll for all, then rounds of one Poll each);
//    wall and CPU time of a round, per get. A merge monitor takes at most 256 tasks, so this
//    program drives the hooks itself to put all N on one thread;
//  - memory and threads of the process with the N tasks created, started separately (a worker
//    each) and started merged (N / 250 merge tasks).
// Prints "name value" lines for the script. Usage: snmp_merge_poll.exe [N] [rounds]
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Blocks.h"
#include "engine/Monitor.h"
#include "engine/Task.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "monitors/SnmpAgentBlocks.h"
#include "server/ServerCreationTable.h"
#include "support/RegistrySandbox.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

using namespace Kelvo;

namespace
{
std::string AgentAddress(int i)
{
    return "10.9." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250);
}

double Now()
{
    LARGE_INTEGER f, c;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

double ProcessCpu()
{
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

// The wineserver's CPU seconds (it carries every socket call of a Wine program), read from
// its /proc entry when the script gives its pid.
double WineserverCpu()
{
    const char* pid = std::getenv("KELVO_WINESERVER_PID");
    if (!pid || !*pid)
        return 0;
    const std::string path = std::string("Z:\\proc\\") + pid + "\\stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char line[1024] = {};
    const size_t got = std::fread(line, 1, sizeof(line) - 1, f);
    std::fclose(f);
    line[got] = '\0';
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const char* p = std::strrchr(line, ')');
    if (!p)
        return 0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / 100.0; // USER_HZ
}

struct Footprint
{
    double privateMiB = 0;
    double workingSetMiB = 0;
    int threads = 0;
};

Footprint Measure()
{
    Footprint f;
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof(counters)))
    {
        f.privateMiB = static_cast<double>(counters.PrivateUsage) / (1024.0 * 1024.0);
        f.workingSetMiB = static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
    }
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE)
    {
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
                ++f.threads;
        ::CloseHandle(snapshot);
    }
    return f;
}

void Print(const char* name, double value)
{
    std::printf("%s %.6g\n", name, value);
}

void PrintFootprint(const char* what, const Footprint& f, const Footprint& base, int tasks)
{
    std::printf("%s-threads %d\n", what, f.threads);
    std::printf("%s-private-KiB-per-task %.2f\n", what, (f.privateMiB - base.privateMiB) * 1024.0 / tasks);
    std::printf("%s-workingset-KiB-per-task %.2f\n", what, (f.workingSetMiB - base.workingSetMiB) * 1024.0 / tasks);
}

// Lets the workers just started open their polls and reach their first wait, pumping this
// thread's messages meanwhile, before the footprint is taken.
void Settle(DWORD ms)
{
    MSG msg;
    const DWORD end = ::GetTickCount() + ms;
    while (static_cast<LONG>(end - ::GetTickCount()) > 0)
    {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        ::Sleep(50);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("KELVO_NETNS"))
    {
        std::printf("snmp_merge_poll: runs only inside the namespaces of scripts/bench-snmp-merge.sh\n");
        return 0;
    }
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    KelvoTest::RegistrySandbox sandbox;
    if (GlobalTaskManager::Create(&ServerCreationTable()) != S_OK)
        return 1;
    com_ptr<CTaskManager> manager = GlobalTaskManager::Get();
    const Footprint base = Measure();

    const KelvoSnmpTest::Bytes action = KelvoSnmpTest::NoneActionBlock();
    std::vector<ULONG> ids;
    for (int i = 0; i < count; ++i)
    {
        KelvoSnmpTest::SnmpBlockFields s;
        s.agent = AgentAddress(i);
        s.objectId = "1.3.6.1.2.1.25.3.5.1.2.1";
        s.pollInterval = 600000; // the tasks started below must not poll while measured
        s.timeout = 20;
        const KelvoSnmpTest::Bytes monitor = KelvoSnmpTest::SnmpBlock(s);
        ULONG id = 0;
        if (manager->CreateTask(TF_NOSAVE | TF_NOSTART, static_cast<ULONG>(monitor.size()), monitor.data(),
                                static_cast<ULONG>(action.size()), action.data(), &id) != S_OK)
        {
            std::fprintf(stderr, "task %d not created\n", i);
            return 1;
        }
        ids.push_back(id);
    }
    const Footprint created = Measure();
    PrintFootprint("created", created, base, count);

    // One thread drives every task's hooks, as a merge monitor does.
    std::vector<CMonitor*> monitors;
    for (ULONG id : ids)
        monitors.push_back(manager->Find(id)->Monitor());
    const PollSchedule schedule = {0, 0, 0, 600000};
    double t0 = Now();
    for (CMonitor* m : monitors)
        if (!m->OpenPoll(&schedule))
            return 1;
    Print("open-all-ms", (Now() - t0) * 1e3);
    std::vector<double> walls, cpus, servers;
    for (int r = 0; r < rounds; ++r)
    {
        const double w0 = Now(), c0 = ProcessCpu(), s0 = WineserverCpu();
        int failed = 0;
        for (CMonitor* m : monitors)
            failed += m->Poll(kPollPhaseMiddle) ? 0 : 1;
        walls.push_back((Now() - w0) / count);
        cpus.push_back((ProcessCpu() - c0) / count);
        servers.push_back((WineserverCpu() - s0) / count);
        if (failed)
        {
            std::fprintf(stderr, "round %d: %d polls failed\n", r, failed);
            return 1;
        }
    }
    for (CMonitor* m : monitors)
        (void)m->ClosePoll();
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Print("merged-poll-round-ms", median(walls) * count * 1e3);
    Print("merged-wall-us-per-get", median(walls) * 1e6);
    Print("merged-cpu-us-per-get", median(cpus) * 1e6);
    Print("merged-wineserver-cpu-us-per-get", median(servers) * 1e6);

    // Every task on a worker of its own.
    for (ULONG id : ids)
        (void)manager->Find(id)->Start();
    Settle(2000);
    PrintFootprint("separate", Measure(), base, count);
    for (ULONG id : ids)
        (void)manager->Find(id)->Stop();

    // The same tasks merged: one merge task per 250.
    std::vector<ULONG> merges;
    for (int first = 0; first < count; first += 250)
    {
        const int n = std::min(250, count - first);
        KelvoSnmpTest::Bytes block(1044, 0);
        WriteU32(block.data(), kOffVersion, kMonitorVersion);
        WriteU16(block.data(), kOffType, MONITOR_TASKMERGE);
        WriteU32(block.data(), 12, 600000);
        WriteU32(block.data(), 16, static_cast<ULONG>(n));
        for (int i = 0; i < n; ++i)
            WriteU32(block.data(), 20 + 4 * i, ids[first + i]);
        ULONG id = 0;
        if (manager->CreateTask(TF_NOSAVE, static_cast<ULONG>(block.size()), block.data(),
                                static_cast<ULONG>(action.size()), action.data(), &id) != S_OK)
            return 1;
        merges.push_back(id);
    }
    Settle(2000);
    PrintFootprint("merged", Measure(), base, count);
    Print("merge-tasks", static_cast<double>(merges.size()));

    manager->StopTasks();
    manager->ReleaseTasks();
    manager.reset();
    GlobalTaskManager::Release();
    ::CoUninitialize();
    return 0;
}
