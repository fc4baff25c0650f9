// kelvoctl.exe: a command-line client of the Kelvo server. It reaches the server through COM
// like any other client (the server starts on the first request) and prints what it did.
#include "KelvoSrv.h"
#include "common/TextConv.h"
#include "common/UniqueResource.h"
#include "tools/DebugOutputReader.h"
#include "tools/PrinterCommands.h"
#include "tools/TaskArguments.h"
#include "tools/TaskData.h"
#include "tools/TaskDescription.h"
#include "tools/TrapWatch.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using Kelvo::com_ptr;
using namespace KelvoCtl;

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

void Write(FILE* stream, const std::wstring& text)
{
    const std::string bytes = Kelvo::WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

std::wstring HrText(HRESULT hr)
{
    wchar_t code[16];
    ::wsprintfW(code, L"0x%08X", static_cast<unsigned>(hr));
    switch (hr)
    {
    case HRESULT_FROM_WIN32(ERROR_NOT_FOUND):
        return std::wstring(code) + L", no such task";
    case HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING):
        return std::wstring(code) + L", the task runs already";
    case HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE):
        return std::wstring(code) + L", the task is not running";
    case E_INVALIDARG:
        return std::wstring(code) + L", a block or argument was refused";
    case E_FAIL:
        return std::wstring(code) + L", the server could not do it";
    default:
        break;
    }
    wchar_t* message = nullptr;
    std::wstring text = code;
    if (::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr) &&
        message)
    {
        std::wstring m = message;
        while (!m.empty() && (m.back() == L'\n' || m.back() == L'\r' || m.back() == L' '))
            m.pop_back();
        text += L", " + m;
        ::LocalFree(message);
    }
    return text;
}

int Failed(const std::wstring& what, HRESULT hr)
{
    Write(stderr, L"kelvoctl: " + what + L" failed (" + HrText(hr) + L")\n");
    return kExitFailed;
}

// The first offer of a block read: the smallest block of its kind. A custom monitor (header
// and class id, 28 bytes) or custom action (44 bytes) refuses anything smaller without saying
// how much it needs; every other block answers "too small" with its size.
constexpr ULONG kSmallestMonitorBlock = 28;
constexpr ULONG kSmallestActionBlock = 44;
// More than any block or data buffer a task keeps; a component may claim any size, and a
// claim above this is not allocated.
constexpr ULONG kLargestRead = 1024 * 1024;
constexpr HRESULT kTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// Reads a size-negotiated block of a task: the smallest block first, then the size the task
// asks for (it may change between the calls).
HRESULT ReadBlock(IKelvoTaskInfo* task, bool monitor, std::vector<BYTE>& block)
{
    ULONG offer = monitor ? kSmallestMonitorBlock : kSmallestActionBlock;
    HRESULT hr = kTooSmall;
    for (int attempt = 0; attempt < 5 && hr == kTooSmall; ++attempt)
    {
        block.assign(offer, 0);
        ULONG size = 0;
        hr = monitor ? task->GetMonitor(offer, block.data(), &size) : task->GetAction(offer, block.data(), &size);
        if (SUCCEEDED(hr))
        {
            if (size > offer)
                return E_UNEXPECTED;
            block.resize(size);
            return hr;
        }
        if (hr != kTooSmall || size <= offer)
            return hr == kTooSmall ? E_UNEXPECTED : hr;
        if (size > kLargestRead)
            return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        offer = size;
    }
    return hr;
}

HRESULT EnumAll(IKelvoTaskManager* tasks, ULONG flags, const GUID* component, std::vector<ULONG>& ids)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ULONG count = 0;
        ids.assign(ids.size() + 16, 0);
        const HRESULT hr =
            tasks->EnumTasks(flags, component, static_cast<ULONG>(ids.size()), ids.data(), &count);
        if (SUCCEEDED(hr))
        {
            ids.resize(count);
            return hr;
        }
        if (hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            return hr;
        ids.resize(count); // grown by 16 on the next attempt
    }
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

int Show(IKelvoTaskManager* tasks, ULONG id)
{
    com_ptr<IKelvoTaskInfoEx> task;
    HRESULT hr = tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void());
    if (FAILED(hr))
        return Failed(L"finding task " + std::to_wstring(id), hr);
    ULONG flags = 0, state = 0;
    std::vector<BYTE> monitor, action;
    if (FAILED(hr = task->GetFlags(&flags)) || FAILED(hr = task->GetState(&state)) ||
        FAILED(hr = ReadBlock(task.get(), true, monitor)) || FAILED(hr = ReadBlock(task.get(), false, action)))
        return Failed(L"reading task " + std::to_wstring(id), hr);
    wchar_t hex[16];
    std::wstring out = L"Task " + std::to_wstring(id) + L"\n";
    ::wsprintfW(hex, L" (0x%X)", state);
    out += L"  state         " + StateNames(state) + hex + L"\n";
    ::wsprintfW(hex, L" (0x%X)", flags);
    out += L"  flags         " + FlagNames(flags) + hex + L"\n";
    out += L"  monitor\n" + DescribeMonitor(monitor, L"    ");
    if (IsStatusMonitor(monitor))
        out += L"    outcome       " + OutcomeText(ReadMonitorOutcome(task.get()), StatusValueLength(monitor)) + L"\n";
    out += L"  action\n" + DescribeAction(action, L"    ");
    Write(stdout, out);
    return kExitDone;
}

// The task's data buffer, read as the started programs read it (IKelvoTaskInfo::GetData), and
// decoded with the monitor block that says what it holds.
int Data(IKelvoTaskManager* tasks, ULONG id)
{
    com_ptr<IKelvoTaskInfoEx> task;
    HRESULT hr = tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void());
    if (FAILED(hr))
        return Failed(L"finding task " + std::to_wstring(id), hr);
    std::vector<BYTE> monitor;
    if (FAILED(hr = ReadBlock(task.get(), true, monitor)))
        return Failed(L"reading task " + std::to_wstring(id), hr);
    std::vector<BYTE> data;
    ULONG size = 0;
    // The buffer may grow between the two calls when the monitor fires.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        hr = task->GetData(static_cast<ULONG>(data.size()), data.empty() ? nullptr : data.data(), &size);
        if (SUCCEEDED(hr))
        {
            data.resize(size);
            break;
        }
        if (hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            return Failed(L"reading the data of task " + std::to_wstring(id), hr);
        if (size > kLargestRead)
            return Failed(L"reading the data of task " + std::to_wstring(id) + L" (it claims " + std::to_wstring(size) +
                              L" bytes, more than the " + std::to_wstring(kLargestRead) + L" kelvoctl reads)",
                          HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
        data.assign(size, 0);
    }
    if (FAILED(hr))
        return Failed(L"reading the data of task " + std::to_wstring(id), hr);
    ULONG last = 0;
    wchar_t hex[16] = L"?";
    if (SUCCEEDED(task->GetMonitorProperty(4, &last)))
        ::wsprintfW(hex, L"0x%X", last);
    std::wstring out = L"Task " + std::to_wstring(id) + L" data (" + MonitorSummary(monitor) + L")\n";
    out += L"  last value    " + std::wstring(hex) + L"\n";
    const MonitorOutcomeReading outcome = ReadMonitorOutcome(task.get());
    out += DescribeData(monitor, data, L"  ", IsStatusMonitor(monitor) ? &outcome : nullptr);
    Write(stdout, out);
    return kExitDone;
}

HANDLE g_traceStop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) noexcept
{
    ::SetEvent(g_traceStop);
    return TRUE;
}

// Prints the debugger output of the session's processes, line by line, until Ctrl+C or the
// time bound.
int Trace(ULONG seconds)
{
    Kelvo::unique_handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop)
        return Failed(L"preparing the trace", HRESULT_FROM_WIN32(::GetLastError()));
    g_traceStop = stop.get();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    DebugOutputReader reader;
    HRESULT hr = reader.Open();
    if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
    {
        Write(stderr, L"kelvoctl: another debug output viewer is running\n");
        return kExitFailed;
    }
    if (FAILED(hr))
        return Failed(L"opening the debugger output", hr);
    Write(stdout, seconds ? L"Tracing for " + std::to_wstring(seconds) + L" s\n"
                          : std::wstring(L"Tracing until Ctrl+C\n"));
    auto print = [](const std::vector<DebugOutputReader::Line>& lines) {
        std::wstring out;
        for (const auto& line : lines)
            out += L"[" + std::to_wstring(line.processId) + L"] " + Kelvo::AnsiToWide(line.text) + L"\n";
        if (!out.empty())
            Write(stdout, out);
    };
    const ULONGLONG end = ::GetTickCount64() + 1000ull * seconds;
    std::vector<DebugOutputReader::Line> lines;
    for (;;)
    {
        DWORD wait = INFINITE;
        if (seconds)
        {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= end)
                break;
            wait = static_cast<DWORD>(end - now);
        }
        const auto result = reader.Next(wait, stop.get(), lines);
        if (result == DebugOutputReader::Result::Failed)
            return Failed(L"reading the debugger output", HRESULT_FROM_WIN32(::GetLastError()));
        if (result == DebugOutputReader::Result::Stopped)
            break;
        print(lines);
    }
    print(reader.Flush());
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    return kExitDone;
}

int Query(IKelvoTaskManager* tasks, const Request& r)
{
    std::vector<ULONG> ids;
    const HRESULT hr = EnumAll(tasks, r.enumFlags, r.hasComponent ? &r.component : nullptr, ids);
    if (FAILED(hr))
        return Failed(L"listing the tasks", hr);
    std::wstring out = L"ID          STATE     FLAGS                 MONITOR               ACTION\n";
    for (ULONG id : ids)
    {
        com_ptr<IKelvoTaskInfoEx> task;
        ULONG flags = 0, state = 0;
        std::vector<BYTE> monitor, action;
        if (FAILED(tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void())) || FAILED(task->GetFlags(&flags)) ||
            FAILED(task->GetState(&state)))
            continue; // deleted meanwhile
        (void)ReadBlock(task.get(), true, monitor);
        (void)ReadBlock(task.get(), false, action);
        auto column = [](std::wstring text, size_t width) {
            text.resize(std::max(text.size() + 1, width), L' ');
            return text;
        };
        out += column(std::to_wstring(id), 12) + column((state & TS_STARTED) ? L"started" : L"stopped", 10) +
               column(FlagNames(flags), 22) + column(MonitorSummary(monitor), 22) + ActionSummary(action) + L"\n";
    }
    out += std::to_wstring(ids.size()) + (ids.size() == 1 ? L" task\n" : L" tasks\n");
    Write(stdout, out);
    return kExitDone;
}

int Run(const Request& r)
{
    com_ptr<IKelvoServer> server;
    HRESULT hr = ::CoCreateInstance(CLSID_KelvoServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelvoServer,
                                    server.put_void());
    if (FAILED(hr))
        return Failed(L"reaching the server", hr);
    com_ptr<IKelvoTaskManager> tasks;
    if (FAILED(hr = server.query(IID_IKelvoTaskManager, tasks)))
        return Failed(L"reaching the task manager", hr);

    const std::wstring task = L"task " + std::to_wstring(r.taskId);
    switch (r.command)
    {
    case Command::Version: {
        ULONG version = 0;
        if (FAILED(hr = server->GetVersion(0, &version)))
            return Failed(L"reading the version", hr);
        Write(stdout, L"Kelvo server version " + std::to_wstring(version >> 24) + L"." +
                          std::to_wstring((version >> 16) & 0xFF) + L"\n");
        return kExitDone;
    }
    case Command::Create: {
        if (const std::optional<std::wstring> warning = CheckSnmpTaskAgent(r.monitor))
            Write(stderr, L"kelvoctl: warning: " + *warning + L"\n");
        ULONG id = 0;
        if (FAILED(hr = tasks->CreateTask(r.flags, static_cast<ULONG>(r.monitor.size()), r.monitor.data(),
                                          static_cast<ULONG>(r.action.size()), r.action.data(), &id)))
            return Failed(L"creating the task", hr);
        Write(stdout, L"Created task " + std::to_wstring(id) + L"\n");
        return kExitDone;
    }
    case Command::Query:
        return Query(tasks.get(), r);
    case Command::Show:
        return Show(tasks.get(), r.taskId);
    case Command::Data:
        return Data(tasks.get(), r.taskId);
    case Command::Start:
    case Command::Stop:
    case Command::Change: {
        com_ptr<IKelvoTaskInfoEx> info;
        if (FAILED(hr = tasks->GetTask(r.taskId, IID_IKelvoTaskInfoEx, info.put_void())))
            return Failed(L"finding " + task, hr);
        if (r.command == Command::Start)
            hr = info->Start();
        else if (r.command == Command::Stop)
            hr = info->Stop();
        else
            hr = info->SetFlags(r.flags);
        const bool start = r.command == Command::Start, stop = r.command == Command::Stop;
        if (FAILED(hr))
            return Failed(std::wstring(start ? L"starting " : stop ? L"stopping " : L"changing the flags of ") + task,
                          hr);
        Write(stdout, std::wstring(start ? L"Started " : stop ? L"Stopped " : L"Changed the flags of ") + task +
                          (start || stop ? L"" : L" to " + FlagNames(r.flags)) + L"\n");
        return kExitDone;
    }
    case Command::Delete:
        if (FAILED(hr = tasks->DeleteTask(r.taskId)))
            return Failed(L"deleting " + task, hr);
        Write(stdout, L"Deleted " + task + L"\n");
        return kExitDone;
    case Command::Shutdown:
        if (FAILED(hr = server->Shutdown()))
            return Failed(L"ending the server", hr);
        Write(stdout, L"The server is ending\n");
        return kExitDone;
    case Command::Balloon: {
        com_ptr<IKelvoSystemTray> tray;
        if (FAILED(hr = server.query(IID_IKelvoSystemTray, tray)))
            return Failed(L"reaching the tray", hr);
        const BalloonRequest& b = r.balloon;
        if (FAILED(hr = b.text.empty() ? tray->ClearBalloon(b.iconId)
                                       : tray->SetBalloon(b.iconId, b.timeoutMs, b.infoFlags, b.data, &b.component,
                                                          &b.clsid, b.text.c_str(), b.title.c_str())))
            return Failed(L"showing the balloon on icon " + std::to_wstring(b.iconId), hr);
        Write(stdout, std::wstring(b.text.empty() ? L"Hid the balloon of icon " : L"Showed a balloon on icon ") +
                          std::to_wstring(b.iconId) + L"\n");
        return kExitDone;
    }
    case Command::Help:
    case Command::Trace:
        break;
    }
    return kExitDone;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (const std::optional<int> printer = RunPrinterCommand(args, stdout, stderr))
        return *printer; // no server needed
    if (TrapWatch::IsTrapsCommand(args))
        return TrapWatch::Run(args); // its own arguments; no server needed
    const ParseResult parsed = ParseArguments(args);
    if (!parsed.ok)
    {
        Write(stderr, L"kelvoctl: " + parsed.error + L"\n");
        return kExitUsage;
    }
    if (parsed.request.command == Command::Help)
    {
        Write(stdout, UsageText() + L"\n" + PrinterCommandsHelp());
        return kExitDone;
    }
    if (parsed.request.command == Command::Trace)
        return Trace(parsed.request.seconds); // no server needed
    Kelvo::unique_couninitialize com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.hr()))
        return Failed(L"entering COM", com.hr());
    return Run(parsed.request);
}
