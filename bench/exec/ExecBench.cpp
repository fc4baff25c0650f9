// Exec benchmark: the time from posting a window message to the server window until the
// program that a message task's exec action starts is running, against the time from
// CreateProcess of the same program until it runs, measured alternately in the same run.
// Prints both medians and their ratio.
//
//   exec_bench [ROUNDS]     (default 40, after 5 rounds of warm-up)
//
// It registers this build's server, creates one task through COM (not saved), and ends the
// server afterwards.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/BenchTiming.h"
#include "ServerTestClient.h"
#include "bench/common/BenchReport.h"
#include "actions/ExecBlocks.h"
#include "actions/Recording.h"
#include "monitors/MsgBlocks.h"

using namespace KelvoTest;

using KelvoBench::Median;
using KelvoBench::NowMs;

namespace
{
constexpr UINT kMessage = WM_APP + 0x3456;
constexpr DWORD kTimeoutMs = 30000;

// CreateProcess of the program until it has signalled.
bool TimeCreateProcess(const std::wstring& ping, const std::wstring& eventName, HANDLE event, double& ms)
{
    std::wstring commandLine = L"\"" + ping + L"\" " + eventName;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const double start = NowMs();
    if (!::CreateProcessW(ping.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    const bool ok = ::WaitForSingleObject(event, kTimeoutMs) == WAIT_OBJECT_0;
    ms = NowMs() - start;
    ::WaitForSingleObject(pi.hProcess, kTimeoutMs);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return ok;
}

// PostMessage to the server window until the task's program has signalled.
bool TimeRoad(HWND server, HANDLE event, double& ms)
{
    const double start = NowMs();
    if (!::PostMessageW(server, kMessage, 0, 0))
        return false;
    const bool ok = ::WaitForSingleObject(event, kTimeoutMs) == WAIT_OBJECT_0;
    ms = NowMs() - start;
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    constexpr int kWarmUp = 5;
    Kelvo::unique_couninitialize com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.hr()))
        return 1;
    EndRunningServers();
    if (!RegisterBuiltServer())
    {
        std::fprintf(stderr, "exec_bench: registering the server failed\n");
        return 1;
    }
    Kelvo::com_ptr<IKelvoServer> server;
    Kelvo::com_ptr<IKelvoTaskManager> tasks;
    HWND window = nullptr;
    if (FAILED(Activate(server)) || FAILED(server.query(IID_IKelvoTaskManager, tasks)) ||
        FAILED(server->GetWindow(&window)) || !window)
    {
        std::fprintf(stderr, "exec_bench: the server could not be reached\n");
        return 1;
    }

    const std::wstring eventName = L"KelvoExecBench." + std::to_wstring(::GetCurrentProcessId());
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
    const std::wstring ping = WindowsPathOf(KELVO_PING_EXE);
    const auto monitor = MakeMsgBlock(0, 0, kMessage);
    const auto action = MakeExecBlock(1, 0, L"open", ping, eventName, L"");
    ULONG id = 0;
    if (!event || FAILED(tasks->CreateTask(TF_NOSAVE, static_cast<ULONG>(monitor.size()), monitor.data(),
                                           static_cast<ULONG>(action.size()), action.data(), &id)))
    {
        std::fprintf(stderr, "exec_bench: the task could not be created\n");
        return 1;
    }

    std::vector<double> direct;
    std::vector<double> road;
    bool ok = true;
    for (int i = 0; i < kWarmUp + rounds && ok; ++i)
    {
        double a = 0;
        double b = 0;
        ok = TimeCreateProcess(ping, eventName, event, a) && TimeRoad(window, event, b);
        if (i >= kWarmUp)
        {
            direct.push_back(a);
            road.push_back(b);
        }
    }
    (void)tasks->DeleteTask(id);
    tasks.reset();
    server.reset();
    EndRunningServers();
    ::CloseHandle(event);
    if (!ok)
    {
        std::fprintf(stderr, "exec_bench: a program did not signal within %lu ms\n", kTimeoutMs);
        return 1;
    }
    const double d = Median(direct);
    const double r = Median(road);
    std::printf("exec_bench: %d rounds\n", rounds);
    std::printf("  CreateProcess until the program runs:        median %.2f ms (min %.2f)\n", d,
                *std::min_element(direct.begin(), direct.end()));
    std::printf("  PostMessage until the task's program runs:   median %.2f ms (min %.2f)\n", r,
                *std::min_element(road.begin(), road.end()));
    std::printf("  ratio (message road / CreateProcess):        %.2fx\n", r / d);
    KelvoBench::ReportRatio("PostMessage to the task's program running / CreateProcess to it running", r / d);
    return 0;
}
