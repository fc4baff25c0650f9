// Cross-process cost of the task manager calls of the server, each as a ratio to a null
// call (GetVersion) measured in the same run, and the time from activation to the first
// answered call with 1,000 stored tasks. Run under Wine with the build's prefix:
//   wine server_bench.exe [calls] [tasks-for-activation]
// It registers this build's server, and removes the tasks and entries it made.
//
// Beside the calls on a small table, the calls as users meet them: a task created saved and
// started (a registry entry and a monitor thread), GetTaskInfo together with the release of the
// object it hands out, DeleteTask of a started task (its monitor thread stopped), and EnumTasks
// over a table of 1,000 tasks.
#include "ServerTestClient.h"
#include "TestBlocks.h"
#include "bench/common/BenchReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Kelvo::com_ptr;
using namespace KelvoTest;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void EndServer(com_ptr<IKelvoServer>& server)
{
    Kelvo::unique_handle process = ServerProcessOf(server.get());
    server->Shutdown();
    server.reset();
    if (process)
        WaitForExit(process.get(), 60000);
}

struct Figure
{
    const char* name;
    double perCall;
};

void StoreTasks(int count, const std::vector<BYTE>& monitor, const std::vector<BYTE>& action)
{
    for (int i = 0; i < count; ++i)
    {
        wchar_t key[64];
        ::wsprintfW(key, L"Software\\Ulmera\\Tasks\\%08X", 0x100000 + i);
        const DWORD flags = 0;
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Flags", REG_DWORD, &flags, sizeof flags);
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Monitor", REG_BINARY, monitor.data(),
                          static_cast<DWORD>(monitor.size()));
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Action", REG_BINARY, action.data(),
                          static_cast<DWORD>(action.size()));
    }
}

// Activation to the first answered call, in milliseconds (-1 on failure), and how many
// started tasks the server holds then.
double TimeToFirstAnswer(ULONG* started)
{
    const auto begin = Clock::now();
    com_ptr<IKelvoServer> server;
    ULONG version = 0;
    if (FAILED(Activate(server)) || FAILED(server->GetVersion(0, &version)))
        return -1;
    const double ms = Microseconds(Clock::now() - begin) / 1000.0;
    com_ptr<IKelvoTaskManager> tasks;
    std::vector<ULONG> ids(4096);
    *started = 0;
    if (SUCCEEDED(server.query(IID_IKelvoTaskManager, tasks)))
        tasks->EnumTasks(EF_STARTED, nullptr, static_cast<ULONG>(ids.size()), ids.data(), started);
    tasks.reset();
    EndServer(server);
    return ms;
}
} // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    const int stored = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    Kelvo::unique_couninitialize com(COINIT_APARTMENTTHREADED);
    EndRunningServers();
    ClearStoredTasks();
    if (!RegisterBuiltServer())
    {
        std::fprintf(stderr, "registering the server failed\n");
        return 1;
    }

    com_ptr<IKelvoServer> server;
    com_ptr<IKelvoTaskManager> tasks;
    if (FAILED(Activate(server)) || FAILED(server.query(IID_IKelvoTaskManager, tasks)))
    {
        std::fprintf(stderr, "activation failed\n");
        return 1;
    }
    const auto monitor = MessageMonitorBlock(WM_APP + 1);
    const auto action = NoActionBlock();
    ULONG version = 0;
    for (int i = 0; i < 200; ++i) // warm up the channel
        server->GetVersion(0, &version);

    // The calls are measured in interleaved batches, each kind once per round, so that a
    // change in the machine's load during the run touches every kind alike; the figure of a
    // kind is the median of its batches.
    constexpr int kRounds = 10;
    const int batch = std::max(1, calls / kRounds);
    enum Kind
    {
        kNull,
        kCreateSaved,
        kEnumSmall,
        kInfoFirst,
        kInfoAgain,
        kDeleteSaved,
        kCreateUnsaved,
        kCreateSavedStarted,
        kInfoReleased,
        kDeleteStarted,
        kEnumThousand,
        kReleaseInfo,
        kKinds
    };
    const char* names[kKinds] = {"GetVersion (null call)",
                                 "CreateTask (saved, not started)",
                                 "EnumTasks (all ids)",
                                 "GetTaskInfo (first time per task)",
                                 "GetTaskInfo (task seen before)",
                                 "DeleteTask (saved task)",
                                 "CreateTask (not saved, started)",
                                 "CreateTask (saved and started)",
                                 "GetTaskInfo + Release of it",
                                 "DeleteTask (started task)",
                                 "EnumTasks (1,000 tasks)",
                                 "Release of a GetTaskInfo object"};
    std::vector<double> samples[kKinds];
    int failures = 0;
    auto timed = [&](int kind, auto&& call) {
        const auto begin = Clock::now();
        for (int i = 0; i < batch; ++i)
            call(i);
        samples[kind].push_back(Microseconds(Clock::now() - begin) / batch);
    };
    auto create = [&](ULONG flags, ULONG& id) {
        id = 0;
        if (FAILED(tasks->CreateTask(flags, static_cast<ULONG>(monitor.size()), monitor.data(),
                                     static_cast<ULONG>(action.size()), action.data(), &id)))
            ++failures;
    };
    auto remove = [&](ULONG id) {
        if (FAILED(tasks->DeleteTask(id)))
            ++failures;
    };
    std::vector<ULONG> ids(batch, 0), buffer(batch + 16);
    std::vector<com_ptr<IKelvoTaskInfo>> infos(batch);
    for (int round = 0; round < kRounds; ++round)
    {
        timed(kNull, [&](int) { server->GetVersion(0, &version); });
        timed(kCreateSaved, [&](int i) { create(TF_NOSTART, ids[i]); });
        timed(kEnumSmall, [&](int) {
            ULONG count = 0;
            if (FAILED(tasks->EnumTasks(0, nullptr, static_cast<ULONG>(buffer.size()), buffer.data(), &count)))
                ++failures;
        });
        timed(kInfoFirst, [&](int i) {
            if (FAILED(tasks->GetTaskInfo(ids[i], infos[i].put())))
                ++failures;
        });
        std::vector<com_ptr<IKelvoTaskInfo>> again(batch);
        timed(kInfoAgain, [&](int i) {
            if (FAILED(tasks->GetTaskInfo(ids[i], again[i].put())))
                ++failures;
        });
        again.clear();
        timed(kReleaseInfo, [&](int i) { infos[i].reset(); });
        timed(kDeleteSaved, [&](int i) { remove(ids[i]); });
        timed(kNull, [&](int) { server->GetVersion(0, &version); });
        timed(kCreateUnsaved, [&](int i) { create(TF_NOSAVE, ids[i]); });
        for (ULONG id : ids)
            remove(id);
        timed(kCreateSavedStarted, [&](int i) { create(0, ids[i]); });
        timed(kInfoReleased, [&](int i) {
            IKelvoTaskInfo* info = nullptr;
            if (FAILED(tasks->GetTaskInfo(ids[i], &info)) || !info)
                ++failures;
            else
                info->Release();
        });
        timed(kNull, [&](int) { server->GetVersion(0, &version); });
        timed(kDeleteStarted, [&](int i) { remove(ids[i]); });
    }

    // EnumTasks over a table of 1,000 tasks (neither saved nor started: only the table counts),
    // interleaved with null calls in the same way.
    constexpr ULONG kLargeTable = 1000;
    std::vector<ULONG> large(kLargeTable, 0), all(kLargeTable + 16);
    for (ULONG& id : large)
        create(TF_NOSAVE | TF_NOSTART, id);
    for (int round = 0; round < kRounds; ++round)
    {
        timed(kNull, [&](int) { server->GetVersion(0, &version); });
        timed(kEnumThousand, [&](int) {
            ULONG count = 0;
            if (FAILED(tasks->EnumTasks(0, nullptr, static_cast<ULONG>(all.size()), all.data(), &count)) ||
                count < kLargeTable)
                ++failures;
        });
    }
    for (ULONG id : large)
        remove(id);
    tasks.reset();
    EndServer(server);

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<Figure> figures;
    for (int k = 0; k < kKinds; ++k)
        figures.push_back({names[k], median(samples[k])});
    const double null = figures.front().perCall;
    std::printf("%d rounds of %d calls of each kind (tables of %d tasks; EnumTasks also over %lu), %d failed\n",
                kRounds, batch, batch, static_cast<unsigned long>(kLargeTable), failures);
    std::printf("%-36s %12s %8s\n", "call", "us/call", "ratio");
    for (const Figure& f : figures)
        std::printf("%-36s %12.1f %8.2f\n", f.name, f.perCall, f.perCall / null);
    for (std::size_t k = 1; k < figures.size(); ++k)
        KelvoBench::ReportRatio((std::string(figures[k].name) + " / null call").c_str(), figures[k].perCall / null);

    // Activation to the first answer: without stored tasks, then with `stored` started ones.
    double empty[3], full[3];
    ULONG startedEmpty = 0, startedFull = 0;
    for (double& t : empty)
        t = TimeToFirstAnswer(&startedEmpty);
    StoreTasks(stored, monitor, action);
    for (double& t : full)
        t = TimeToFirstAnswer(&startedFull);
    ClearStoredTasks();
    std::sort(empty, empty + 3);
    std::sort(full, full + 3);
    std::printf("activation to first answer, no stored task:   median %.0f ms (min %.0f, max %.0f)\n", empty[1],
                empty[0], empty[2]);
    std::printf("activation to first answer, %d stored tasks: median %.0f ms (min %.0f, max %.0f), %lu started\n",
                stored, full[1], full[0], full[2], startedFull);
    KelvoBench::ReportRatio(("activation to first answer, " + std::to_string(stored) +
                             " stored tasks / no stored task")
                                .c_str(),
                            full[1] / empty[1]);
    if (startedEmpty != 0 || startedFull != static_cast<ULONG>(stored))
        ++failures;
    return failures == 0 ? 0 : 1;
}
