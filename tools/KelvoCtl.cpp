// kelvoctl.exe: a command-line client of the Kelvo server. It reaches the server through COM
// like any other client (the server starts on the first request) and prints what it did.
#include "KelvoSrv.h"
#include "tools/ConsoleOutput.h"
#include "common/TextConv.h"
#include "common/UniqueResource.h"
#include "engine/MonitorProperties.h"
#include "snmp/TrapServerNames.h"
#include "tools/DebugOutputReader.h"
#include "tools/PrinterCommands.h"
#include "tools/RecordWriter.h"
#include "tools/TaskArguments.h"
#include "tools/TaskData.h"
#include "tools/TaskDescription.h"
#include "tools/TaskOutcome.h"
#include "tools/TrapWatch.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace
{
using Kelvo::com_ptr;
using namespace KelvoCtl;

// The exit codes that wmain returns. A question answered with no counts as done (0), because
// nothing went wrong. Code 1 covers arguments that do not parse and, in Change, settings that
// cannot be applied to the task's blocks. Code 2 goes with a message printed by Failed, or with
// Trace finding another viewer.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// Builds "0x........, meaning" for an error. The codes in the switch get a wording of their own,
// since the system's text for them would speak of elements and services, not tasks. Any other code
// gets the system's text, and one the system does not know stays as the bare number.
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
    case REGDB_E_CLASSNOTREG:
        return std::wstring(code) + L", the server is not registered: run KelvoSrv.exe /RegServer";
    default:
        break;
    }
    wchar_t* message = nullptr;
    std::wstring text = code;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and stores its address
    // in message, hence the cast and the LocalFree below. FORMAT_MESSAGE_IGNORE_INSERTS is needed
    // because no arguments are passed: a message containing %1 could not be formatted otherwise.
    if (::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr) &&
        message)
    {
        std::wstring m = message;
        // System messages end in a line break, which would split the line that Failed prints.
        // E_ACCESSDENIED, for example, becomes "0x80070005, Access is denied." with the closing
        // bracket of Failed right behind it.
        while (!m.empty() && (m.back() == L'\n' || m.back() == L'\r' || m.back() == L' '))
            m.pop_back();
        text += L", " + m;
        ::LocalFree(message);
    }
    return text;
}

// Prints the error and returns the exit code, so that a caller can report and leave in one
// statement. Loops that must go on after an error, as in Delete and Uninstall, keep the returned
// value instead and return it at the end.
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
// The answer that drives the size negotiation: ReadBlock takes it as a request to try again with
// the size the task named. Any other failure ends the reading at once.
constexpr HRESULT kTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// Reads a size-negotiated block of a task: the smallest block first, then the size the task
// asks for (it may change between the calls).
HRESULT ReadBlock(IKelvoTaskInfo* task, bool monitor, std::vector<BYTE>& block)
{
    ULONG offer = monitor ? kSmallestMonitorBlock : kSmallestActionBlock;
    // Starting with "too small" lets the loop run its first attempt. Afterwards the same test ends
    // it, so a block that keeps growing is given up after five attempts and the last "too small"
    // goes back to the caller.
    HRESULT hr = kTooSmall;
    for (int attempt = 0; attempt < 5 && hr == kTooSmall; ++attempt)
    {
        // The block is sized anew for each attempt. If 28 bytes are offered and the task answers
        // "too small" with 60, the second attempt offers 60 zeroed bytes, and on success the block
        // is cut to the size actually filled.
        block.assign(offer, 0);
        ULONG size = 0;
        hr = monitor ? task->GetMonitor(offer, block.data(), &size) : task->GetAction(offer, block.data(), &size);
        if (SUCCEEDED(hr))
        {
            // A size above the offer cannot have been written into the buffer. Accepting it would
            // make the resize below add zero bytes that the task never gave.
            if (size > offer)
                return E_UNEXPECTED;
            block.resize(size);
            return hr;
        }
        // A "too small" answer has to name more than was offered. A task that refuses 28 bytes and
        // asks for 28 or fewer would otherwise be asked the same thing again, so this
        // contradiction ends as E_UNEXPECTED.
        if (hr != kTooSmall || size <= offer)
            return hr == kTooSmall ? E_UNEXPECTED : hr;
        if (size > kLargestRead)
            return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        offer = size;
    }
    return hr;
}

// Fills ids with the tasks that match flags and, when component is not null, that component. The
// server reports how many entries it needs when the array is too small, and tasks may be created
// between two calls, so the call is repeated up to five times with a larger array.
HRESULT EnumAll(IKelvoTaskManager* tasks, ULONG flags, const GUID* component, std::vector<ULONG>& ids)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ULONG count = 0;
        // Adds 16 spare entries on top of the last known count. Starting from an empty list, the
        // first attempt offers 16; if the server then answers 40, the next one offers 56, which
        // still suffices when up to 16 tasks were created in between.
        ids.assign(ids.size() + 16, 0);
        const HRESULT hr =
            tasks->EnumTasks(flags, component, static_cast<ULONG>(ids.size()), ids.data(), &count);
        if (SUCCEEDED(hr))
        {
            // Cuts off the spare entries. They are zero and would otherwise be taken for tasks
            // with the id 0 by Delete and Query.
            ids.resize(count);
            return hr;
        }
        if (hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            return hr;
        ids.resize(count); // grown by 16 on the next attempt
    }
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

std::wstring HexValue(ULONG value)
{
    wchar_t hex[16];
    ::wsprintfW(hex, L"0x%X", value);
    return hex;
}

// /V's fields of the monitor: a status monitor's last outcome, and when any task last fired.
RecordWriter::Record OutcomeFields(IKelvoTaskInfoEx* task)
{
    RecordWriter::Record fields =
        TaskOutcomeFields([task](ULONG index, ULONG* value) { return task->GetMonitorProperty(index, value); });
    ULONG fired = 0;
    // A property that cannot be read adds no field, so a missing "Last fired" line is not an
    // error. An empty record is a normal result too: Show tests for it before it prints a heading.
    if (SUCCEEDED(task->GetMonitorProperty(Kelvo::kMonitorPropLastFired, &fired)))
        fields.emplace_back(L"Last fired", ServerTimeText(fired));
    return fields;
}

// Fields as the plain output's "name          value" lines.
std::wstring FieldLines(const RecordWriter::Record& fields, const std::wstring& indent)
{
    std::wstring out;
    for (const auto& [name, value] : fields)
    {
        std::wstring label = name;
        // Pads the name to 14 columns, but keeps at least one space before the value. "Last fired"
        // (10 characters) gets 4 spaces, while a name of 20 characters gets 1 and pushes its value
        // to the right.
        label.resize(std::max<size_t>(14, name.size() + 1), L' ');
        out += indent + label + value + L"\n";
    }
    return out;
}

// Copies fields to the end of a record. The prefix keeps apart labels that both the monitor and
// the action may use: the same label X becomes "Monitor X" and "Action X".
void Append(RecordWriter::Record& to, const RecordWriter::Record& from, const std::wstring& prefix = L"")
{
    for (const auto& [name, value] : from)
        to.emplace_back(prefix + name, value);
}

// The lines of a description ("label         value", labels in 14 columns) as fields; a
// line without a label continues the value before it.
RecordWriter::Record DescriptionFields(const std::wstring& text, size_t indent)
{
    RecordWriter::Record fields;
    size_t pos = 0;
    // Walks the text line by line. A line feed at the very end leaves pos equal to the size, so it
    // adds no empty last line. Without a final line feed the rest of the text is the last line.
    while (pos < text.size())
    {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        pos = end + 1;
        line.erase(0, std::min(indent, line.size()));
        // Splits by column, not by a separator: "state" followed by 9 spaces and "started" gives
        // the label "state" and the value "started". The width must stay equal to the column width
        // the Describe functions use for their labels, or names and values are cut in the wrong
        // place.
        std::wstring label = line.substr(0, std::min<size_t>(14, line.size()));
        std::wstring value = line.size() > 14 ? line.substr(14) : L"";
        while (!label.empty() && label.back() == L' ')
            label.pop_back();
        // Two spaces inside the trimmed label, or one in front, show that the 14 columns hold
        // running text and not a name. For "a  b" the whole line then becomes the value, so that
        // its first 14 characters are not lost.
        if (label.find(L"  ") != std::wstring::npos || (!label.empty() && label[0] == L' '))
        {
            value = line; // not in label form
            label.clear();
        }
        // A continuation is joined to the field before it with a line feed. When there is no field
        // yet it has nothing to belong to and is dropped.
        if (label.empty() && !fields.empty())
            fields.back().second += L"\n" + value;
        else if (!label.empty())
            fields.emplace_back(label, value);
    }
    return fields;
}

// Prints one task in full. Everything is read from the server before the first output, so a task
// that cannot be read gives an error and no half-printed description. The default format is
// indented text; the other formats get the same facts as one record.
int Show(IKelvoTaskManager* tasks, const Request& r)
{
    const ULONG id = r.taskId;
    com_ptr<IKelvoTaskInfoEx> task;
    HRESULT hr = tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void());
    if (FAILED(hr))
        return Failed(L"finding task " + std::to_wstring(id), hr);
    ULONG flags = 0, state = 0;
    std::vector<BYTE> monitor, action;
    if (FAILED(hr = task->GetFlags(&flags)) || FAILED(hr = task->GetState(&state)) ||
        FAILED(hr = ReadBlock(task.get(), true, monitor)) || FAILED(hr = ReadBlock(task.get(), false, action)))
        return Failed(L"reading task " + std::to_wstring(id), hr);
    // Without /V the record stays empty, which makes the "last outcome" section and the last
    // Append below vanish without further tests.
    const RecordWriter::Record outcome = r.verbose ? OutcomeFields(task.get()) : RecordWriter::Record{};
    if (r.format == OutputFormat::Default)
    {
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
        if (!outcome.empty())
            out += L"  last outcome\n" + FieldLines(outcome, L"    ");
        Write(stdout, out);
        return kExitDone;
    }
    RecordWriter::Record record = {{L"ID", std::to_wstring(id)},
                                   {L"State", StateNames(state)},
                                   {L"Flags", FlagNames(flags)}};
    // The description is made with an empty indent here, so that its labels start in the first
    // column, where DescriptionFields looks for them. The indented form above is for reading only.
    Append(record, DescriptionFields(DescribeMonitor(monitor, L""), 0), L"Monitor ");
    if (IsStatusMonitor(monitor))
        record.emplace_back(L"Monitor outcome", OutcomeText(ReadMonitorOutcome(task.get()), StatusValueLength(monitor)));
    Append(record, DescriptionFields(DescribeAction(action, L""), 0), L"Action ");
    Append(record, outcome);
    RecordWriter writer;
    writer.Add(std::move(record));
    Write(stdout, writer.Write(r.format, !r.noHeader, true));
    return kExitDone;
}

// The task's data buffer, read as the started programs read it (IKelvoTaskInfo::GetData), and
// decoded with the monitor block that says what it holds.
int Data(IKelvoTaskManager* tasks, const Request& r)
{
    const ULONG id = r.taskId;
    com_ptr<IKelvoTaskInfoEx> task;
    HRESULT hr = tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void());
    if (FAILED(hr))
        return Failed(L"finding task " + std::to_wstring(id), hr);
    // The monitor block is read first, because the data carries no description of itself:
    // MonitorSummary and DescribeData both work from this block.
    std::vector<BYTE> monitor;
    if (FAILED(hr = ReadBlock(task.get(), true, monitor)))
        return Failed(L"reading task " + std::to_wstring(id), hr);
    std::vector<BYTE> data;
    ULONG size = 0;
    // The buffer may grow between the two calls when the monitor fires.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // The first call offers no buffer and learns the size from the refusal; the next one
        // offers exactly that size. If the monitor fires in between and the data grows from, say,
        // 100 to 140 bytes, that call is refused as well and a third offers 140. A task without
        // data may succeed at once and leave the vector empty.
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
    // Reached with a failure when all five attempts found the buffer too small. Other failures
    // have already returned from inside the loop.
    if (FAILED(hr))
        return Failed(L"reading the data of task " + std::to_wstring(id), hr);
    ULONG last = 0;
    // The question mark stays when the property cannot be read, so that an unreadable last value
    // is not mistaken for 0x0.
    wchar_t hex[16] = L"?";
    if (SUCCEEDED(task->GetMonitorProperty(Kelvo::kMonitorPropLastData, &last)))
        ::wsprintfW(hex, L"0x%X", last);
    const MonitorOutcomeReading reading = ReadMonitorOutcome(task.get());
    const RecordWriter::Record outcome = r.verbose ? OutcomeFields(task.get()) : RecordWriter::Record{};
    if (r.format == OutputFormat::Default)
    {
        std::wstring out = L"Task " + std::to_wstring(id) + L" data (" + MonitorSummary(monitor) + L")\n";
        out += L"  last value    " + std::wstring(hex) + L"\n";
        // The outcome reading is handed over for status monitors only; a null pointer tells
        // DescribeData that there is none to take into account.
        out += DescribeData(monitor, data, L"  ", IsStatusMonitor(monitor) ? &reading : nullptr);
        out += FieldLines(outcome, L"  ");
        Write(stdout, out);
        return kExitDone;
    }
    RecordWriter::Record record = {{L"ID", std::to_wstring(id)},
                                   {L"Monitor", MonitorSummary(monitor)},
                                   {L"Last value", hex}};
    Append(record, DescriptionFields(DescribeData(monitor, data, L"", IsStatusMonitor(monitor) ? &reading : nullptr), 0));
    Append(record, outcome);
    RecordWriter writer;
    writer.Add(std::move(record));
    Write(stdout, writer.Write(r.format, !r.noHeader, true));
    return kExitDone;
}

// Asks on the console; anything but an answer starting with Y (or no input at all) is no.
bool Confirmed(const std::wstring& question)
{
    Write(stdout, question + L" (Y/N) ");
    char answer[16] = {};
    DWORD read = 0;
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    // Reads bytes with ReadFile and not a console function, so an answer piped in from a file
    // works as well. The end of the input succeeds with 0 bytes read, which the test for read > 0
    // turns into a no. Only the first byte counts: "yes" is a yes, " y" is not.
    const bool yes = in && in != INVALID_HANDLE_VALUE && ::ReadFile(in, answer, sizeof(answer) - 1, &read, nullptr) &&
                     read > 0 && (answer[0] == 'y' || answer[0] == 'Y');
    Write(stdout, yes ? L"\n" : L"\nNothing was changed.\n");
    return yes;
}

// Deletes the given tasks, or with r.all every task the server lists. The question names the ids
// that were listed, and exactly those are deleted: a task created while the question waits is not
// touched.
int Delete(IKelvoTaskManager* tasks, const Request& r)
{
    std::vector<ULONG> ids = r.taskIds;
    if (r.all)
    {
        const HRESULT hr = EnumAll(tasks, 0, nullptr, ids);
        if (FAILED(hr))
            return Failed(L"listing the tasks", hr);
        if (ids.empty())
        {
            Write(stdout, L"There are no tasks to delete.\n");
            return kExitDone;
        }
        std::wstring list;
        for (ULONG id : ids)
            list += (list.empty() ? L"" : L", ") + std::to_wstring(id);
        if (!r.force && !Confirmed(L"Delete all " + std::to_wstring(ids.size()) +
                                   (ids.size() == 1 ? L" task (" : L" tasks (") + list + L")?"))
            return kExitDone;
    }
    int result = kExitDone;
    // One failure does not stop the rest. With tasks 3, 5 and 7, where 5 cannot be deleted, 3 and
    // 7 are still deleted and the exit code is 2, since a later success does not reset result.
    for (ULONG id : ids)
    {
        const HRESULT hr = tasks->DeleteTask(id);
        if (FAILED(hr))
            result = Failed(L"deleting task " + std::to_wstring(id), hr);
        else
            Write(stdout, L"Deleted task " + std::to_wstring(id) + L"\n");
    }
    return result;
}

// Changes the monitor, the action and the flags of one task, each only when the request asks for
// it. The parts that were written are collected in done for the closing message, such as "the
// monitor, the action and the flags (...)".
int Change(IKelvoTaskManager* tasks, const Request& r)
{
    const std::wstring name = L"task " + std::to_wstring(r.taskId);
    com_ptr<IKelvoTaskInfoEx> task;
    HRESULT hr = tasks->GetTask(r.taskId, IID_IKelvoTaskInfoEx, task.put_void());
    if (FAILED(hr))
        return Failed(L"finding " + name, hr);
    // Everything is read and built before anything is written, so that a refused setting
    // changes nothing.
    ULONG flags = 0;
    // The current flags are needed because ChangedFlags works out the new value from them and the
    // request. SetFlags takes the whole value, so flags the request does not mention have to be
    // carried over.
    if (r.changeFlags && FAILED(hr = task->GetFlags(&flags)))
        return Failed(L"reading the flags of " + name, hr);
    std::vector<BYTE> monitor, action;
    bool monitorChanged = false, actionChanged = false;
    if (!r.changes.empty())
    {
        if (FAILED(hr = ReadBlock(task.get(), true, monitor)) || FAILED(hr = ReadBlock(task.get(), false, action)))
            return Failed(L"reading " + name, hr);
        std::wstring error;
        // Works on the local copies and reports which of the two differ, so only a block that
        // really changed is sent back. A refusal is a matter of the arguments, hence the usage
        // exit code; the task is still untouched here.
        if (!ChangeBlocks(r, monitor, monitorChanged, action, actionChanged, error))
        {
            Write(stderr, L"kelvoctl: " + error + L"\n");
            return kExitUsage;
        }
    }
    std::wstring done;
    if (monitorChanged)
    {
        if (FAILED(hr = task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data())))
            return Failed(L"changing the monitor of " + name, hr);
        done += L"the monitor";
    }
    if (actionChanged)
    {
        if (FAILED(hr = task->SetAction(static_cast<ULONG>(action.size()), action.data())))
            return Failed(L"changing the action of " + name, hr);
        done += done.empty() ? L"the action" : L", the action";
    }
    if (r.changeFlags)
    {
        const ULONG changed = ChangedFlags(r, flags);
        if (FAILED(hr = task->SetFlags(changed)))
            return Failed(L"changing the flags of " + name, hr);
        // A change of flags alone ends here with its own message and does not reach the Save
        // below, which is for changed blocks.
        if (done.empty())
        {
            Write(stdout, L"Changed the flags of " + name + L" to " + FlagNames(changed) + L"\n");
            return kExitDone;
        }
        done += L" and the flags (" + FlagNames(changed) + L")";
    }
    // The store holds what GetMonitor and GetAction give: a changed block is saved.
    if ((monitorChanged || actionChanged) && FAILED(hr = task->Save()) && hr != KELVO_E_NOSAVE_TASK)
        return Failed(L"saving " + name, hr);
    // Also reached when Save answered KELVO_E_NOSAVE_TASK: such a task is not kept in the store,
    // so there is nothing to save and the change in the running server is the whole result.
    Write(stdout, L"Changed " + done + L" of " + name + L"\n");
    return kExitDone;
}

// The event Trace waits on. It is a global because Windows passes a console handler nothing but
// the kind of event. Trace sets it before it registers the handler, so the handler finds it
// filled.
HANDLE g_traceStop = nullptr;

// Windows calls this on a thread of its own, so it only signals the event and leaves the printing
// and cleaning up to the loop in Trace.
BOOL WINAPI OnConsoleControl(DWORD) noexcept
{
    ::SetEvent(g_traceStop);
    // TRUE marks the event as handled. With FALSE the default handler would end the process on
    // Ctrl+C, before Trace could print the pieces that Flush returns.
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
        {
            // The time takes 13 characters, as in "12:34:56.789 ", and its terminator, which fits
            // the 16. Lines that arrive together are gathered in out and written with one call.
            wchar_t time[16];
            ::wsprintfW(time, L"%02u:%02u:%02u.%03u ", line.time.wHour, line.time.wMinute, line.time.wSecond,
                        line.time.wMilliseconds);
            out += time + (line.process.empty() ? std::wstring(L"?") : line.process) + L" [" +
                   std::to_wstring(line.processId) + L"] " + Kelvo::AnsiToWide(line.text) + L"\n";
        }
        if (!out.empty())
            Write(stdout, out);
    };
    // The factor is 64 bits wide so that the product cannot overflow a ULONG. With 0 seconds this
    // value is not used and the loop waits without a limit.
    const ULONGLONG end = ::GetTickCount64() + 1000ull * seconds;
    std::vector<DebugOutputReader::Line> lines;
    for (;;)
    {
        DWORD wait = INFINITE;
        if (seconds)
        {
            // The remaining time is worked out anew for each wait; otherwise each message would
            // start the full time again. After 4 of 10 seconds the next wait lasts at most 6000
            // ms. A timeout needs no case of its own: the next pass finds the end reached and
            // leaves the loop.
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
    // Text still without its line feed is printed when the trace ends by time or by Ctrl+C;
    // otherwise the last words of a process that wrote no line end would be lost.
    print(reader.Flush());
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    return kExitDone;
}

// Lists the matching tasks, one record each. The ids are a snapshot, so each task is looked up
// again, and one that has gone in the meantime is left out without an error.
int Query(IKelvoTaskManager* tasks, const Request& r)
{
    std::vector<ULONG> ids;
    const HRESULT hr = EnumAll(tasks, r.enumFlags, r.hasComponent ? &r.component : nullptr, ids);
    if (FAILED(hr))
        return Failed(L"listing the tasks", hr);
    RecordWriter writer;
    size_t listed = 0;
    for (ULONG id : ids)
    {
        com_ptr<IKelvoTaskInfoEx> task;
        ULONG flags = 0, state = 0;
        std::vector<BYTE> monitor, action;
        // The order matters: GetFlags and GetState use the pointer that GetTask fills, and the ||
        // stops at the first failure, so they are not called through an empty pointer.
        if (FAILED(tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void())) || FAILED(task->GetFlags(&flags)) ||
            FAILED(task->GetState(&state)))
            continue; // deleted meanwhile
        (void)ReadBlock(task.get(), true, monitor);
        (void)ReadBlock(task.get(), false, action);
        // Only TS_STARTED decides the word in this column; Show prints the names of all the state
        // bits and the number.
        RecordWriter::Record record = {{L"ID", std::to_wstring(id)},
                                       {L"State", (state & TS_STARTED) ? L"started" : L"stopped"},
                                       {L"Flags", FlagNames(flags)},
                                       {L"Monitor", MonitorSummary(monitor)},
                                       {L"Action", ActionSummary(action)}};
        if (r.verbose)
        {
            ULONG last = 0;
            if (SUCCEEDED(task->GetMonitorProperty(Kelvo::kMonitorPropLastData, &last)))
                record.emplace_back(L"Last value", HexValue(last));
            Append(record, OutcomeFields(task.get()));
            Append(record, DescriptionFields(DescribeMonitor(monitor, L""), 0), L"Monitor ");
            Append(record, DescriptionFields(DescribeAction(action, L""), 0), L"Action ");
        }
        writer.Add(std::move(record));
        ++listed;
    }
    // Default means a table here, unlike in Show and Data, where it means indented text. The
    // closing count is added to the table only, so the other formats hold nothing but records, and
    // it counts the tasks listed, not the ids found.
    const OutputFormat format = r.format == OutputFormat::Default ? OutputFormat::Table : r.format;
    std::wstring out = writer.Write(format, !r.noHeader);
    if (format == OutputFormat::Table)
        out += std::to_wstring(listed) + (listed == 1 ? L" task\n" : L" tasks\n");
    Write(stdout, out);
    return kExitDone;
}

// What /Uninstall removes: the stored tasks below both roots, the task counter, and the trap
// server program in the system directory.
struct Leftovers
{
    std::vector<std::wstring> userTasks;
    std::vector<std::wstring> machineTasks;
    bool counterKey = false;
    std::vector<std::pair<HKEY, const wchar_t*>> oldCounters; // "LastTaskID" of older versions
    std::wstring trapServer;                                  // its path when it is there
};

constexpr wchar_t kSettingsKey[] = L"Software\\Ulmera";
constexpr wchar_t kTasksKey[] = L"Software\\Ulmera\\Tasks";
constexpr wchar_t kCounterKey[] = L"Software\\Ulmera\\Configuration";

// Returns the names of the direct subkeys. A key that is missing or cannot be opened gives an
// empty list, the same as one without subkeys.
std::vector<std::wstring> SubkeysOf(HKEY root, const wchar_t* path)
{
    std::vector<std::wstring> names;
    Kelvo::unique_hkey key;
    if (::RegOpenKeyExW(root, path, 0, KEY_ENUMERATE_SUB_KEYS, key.put()) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i)
    {
        // The size must be set again for each call: it goes in as the room in the buffer and comes
        // back as the length of the name without its terminator. A key name has at most 255
        // characters, so 256 always suffices.
        DWORD size = 256;
        if (::RegEnumKeyExW(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

bool HasValue(HKEY root, const wchar_t* path, const wchar_t* value)
{
    Kelvo::unique_hkey key;
    return ::RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS &&
           ::RegQueryValueExW(key.get(), value, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Only looks and changes nothing, so Uninstall can show the list and still be told no.
Leftovers FindLeftovers()
{
    Leftovers l;
    l.userTasks = SubkeysOf(HKEY_CURRENT_USER, kTasksKey);
    l.machineTasks = SubkeysOf(HKEY_LOCAL_MACHINE, kTasksKey);
    Kelvo::unique_hkey counter;
    l.counterKey = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCounterKey, 0, KEY_READ, counter.put()) == ERROR_SUCCESS;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        if (HasValue(root, kSettingsKey, L"LastTaskID"))
            l.oldCounters.emplace_back(root, root == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER");
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    // When the buffer is too small the function returns the size it needs and not a length, so a
    // result of MAX_PATH or more means that system holds no usable path.
    if (n > 0 && n < MAX_PATH)
    {
        const std::wstring path = std::wstring(system) + L"\\" + Kelvo::AnsiToWide(Kelvo::Snmp::TrapServerNames::kProgram);
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            l.trapServer = path;
    }
    return l;
}

// Removes a key when nothing is left in it.
void RemoveIfEmpty(HKEY root, const wchar_t* path)
{
    Kelvo::unique_hkey key;
    // Starting at 1 keeps the key when its counts could not be read: only counts that were really
    // reported as 0 allow the deletion.
    DWORD subkeys = 1, values = 1;
    if (::RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS &&
        ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                           nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        subkeys == 0 && values == 0)
    {
        // Closed before the deletion, because a deleted registry key stays in place until its last
        // handle is closed.
        key.reset();
        (void)::RegDeleteKeyW(root, path);
    }
}

// Lists what is there, asks unless r.force is set, ends the programs that use it and then removes
// it. A part that fails is reported and the rest is still removed; the exit code is then 2 and
// "Removed." is not printed.
int Uninstall(const Request& r)
{
    const Leftovers l = FindLeftovers();
    auto ids = [](const std::vector<std::wstring>& keys) {
        std::wstring text;
        for (const std::wstring& k : keys)
            text += (text.empty() ? L"" : L", ") + k;
        return text;
    };
    std::wstring list;
    if (!l.userTasks.empty())
        list += L"  " + std::to_wstring(l.userTasks.size()) + L" stored task(s) of this user (HKEY_CURRENT_USER\\" +
                kTasksKey + L": " + ids(l.userTasks) + L")\n";
    if (!l.machineTasks.empty())
        list += L"  " + std::to_wstring(l.machineTasks.size()) +
                L" stored task(s) of the machine (HKEY_LOCAL_MACHINE\\" + kTasksKey + L": " + ids(l.machineTasks) +
                L")\n";
    if (l.counterKey)
        list += L"  the task counter HKEY_LOCAL_MACHINE\\" + std::wstring(kCounterKey) + L"\n";
    for (const auto& [root, rootName] : l.oldCounters)
        list += L"  the older task counter " + std::wstring(rootName) + L"\\" + kSettingsKey + L" LastTaskID\n";
    if (!l.trapServer.empty())
        list += L"  the trap server " + l.trapServer + L"\n";
    if (list.empty())
    {
        Write(stdout, L"Nothing of the Kelvo server is left to remove.\n");
        return kExitDone;
    }
    Write(stdout, L"kelvoctl /Uninstall removes:\n" + list +
                      L"Tasks of other users stay in their profiles. Afterwards run KelvoSrv.exe /UnregServer.\n");
    if (!r.force && !Confirmed(L"Remove these?"))
        return kExitDone;

    // A running server would store its tasks again: it ends first (one that is not running is
    // not started for it, which would start its tasks), and so does the trap server.
    if (::FindWindowW(L"Kelvo Server Class", nullptr)) // the server's hidden window
    {
        // The pointer lives only in this block, so it is released before the registry is touched.
        // The result of Shutdown is not examined; the removal goes on either way.
        com_ptr<IKelvoServer> server;
        if (SUCCEEDED(::CoCreateInstance(CLSID_KelvoServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelvoServer,
                                         server.put_void())))
            (void)server->Shutdown();
    }
    int result = kExitDone;
    auto check = [&](LONG rc, const std::wstring& what) {
        // A missing key or value counts as removed. This is needed because the three trees below
        // are deleted without looking at what FindLeftovers found: for a user without tasks the
        // first call answers ERROR_FILE_NOT_FOUND.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            result = Failed(L"removing " + what, HRESULT_FROM_WIN32(rc));
    };
    check(::RegDeleteTreeW(HKEY_CURRENT_USER, kTasksKey), L"the tasks of this user");
    check(::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTasksKey), L"the tasks of the machine");
    check(::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kCounterKey), L"the task counter");
    for (const auto& [root, rootName] : l.oldCounters)
    {
        Kelvo::unique_hkey key;
        if (::RegOpenKeyExW(root, kSettingsKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
            check(::RegDeleteValueW(key.get(), L"LastTaskID"), L"the older task counter");
    }
    // Comes after the deletions above, since the parent key can only be empty once Tasks,
    // Configuration and the old counter are gone. When another value or subkey is left in it, the
    // key stays.
    RemoveIfEmpty(HKEY_CURRENT_USER, kSettingsKey);
    RemoveIfEmpty(HKEY_LOCAL_MACHINE, kSettingsKey);
    if (!l.trapServer.empty())
    {
        // The event can be opened only while something holds it. When the open fails there is no
        // one to ask, and the deletion below is tried straight away.
        Kelvo::unique_handle stop(::OpenEventA(EVENT_MODIFY_STATE, FALSE, Kelvo::Snmp::TrapServerNames::kStopEvent));
        if (stop)
            ::SetEvent(stop.get());
        // The trap server ends within moments of the request; its file is free then.
        bool removed = false;
        // Windows refuses to delete the file of a running program, so the deletion is repeated
        // every 100 ms, at most 50 times, which gives the trap server about 5 seconds to end.
        for (int attempt = 0; attempt < 50 && !(removed = ::DeleteFileW(l.trapServer.c_str())); ++attempt)
            ::Sleep(100);
        if (!removed)
            result = Failed(L"removing " + l.trapServer, HRESULT_FROM_WIN32(::GetLastError()));
    }
    if (result == kExitDone)
        Write(stdout, L"Removed.\n");
    return result;
}

// Carries out the commands that need the server. It expects COM to be entered already, which wmain
// does. The one server object is also the way to the task manager and the tray, both asked for
// with query.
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
        // The major version is in the top byte and the minor one in the byte below it: 0x02050000
        // is printed as 2.5. The low 16 bits are not shown.
        Write(stdout, L"Kelvo server version " + std::to_wstring(version >> 24) + L"." +
                          std::to_wstring((version >> 16) & 0xFF) + L"\n");
        return kExitDone;
    }
    case Command::Create: {
        // Only a warning on stderr: the task is created all the same, and stdout still holds
        // nothing but the line with the new id.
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
        return Show(tasks.get(), r);
    case Command::Data:
        return Data(tasks.get(), r);
    case Command::Change:
        return Change(tasks.get(), r);
    case Command::Delete:
        return Delete(tasks.get(), r);
    case Command::Start:
    case Command::Stop: {
        com_ptr<IKelvoTaskInfoEx> info;
        if (FAILED(hr = tasks->GetTask(r.taskId, IID_IKelvoTaskInfoEx, info.put_void())))
            return Failed(L"finding " + task, hr);
        const bool start = r.command == Command::Start;
        hr = start ? info->Start() : info->Stop();
        if (FAILED(hr))
            return Failed(std::wstring(start ? L"starting " : L"stopping ") + task, hr);
        Write(stdout, std::wstring(start ? L"Started " : L"Stopped ") + task + L"\n");
        return kExitDone;
    }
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
        // An empty text is the request to hide the balloon: ClearBalloon needs the icon only, and
        // the other fields of the request are not used then.
        if (FAILED(hr = b.text.empty() ? tray->ClearBalloon(b.iconId)
                                       : tray->SetBalloon(b.iconId, b.timeoutMs, b.infoFlags, b.data, &b.component,
                                                          &b.clsid, b.text.c_str(), b.title.c_str())))
            return Failed(L"showing the balloon on icon " + std::to_wstring(b.iconId), hr);
        Write(stdout, std::wstring(b.text.empty() ? L"Hid the balloon of icon " : L"Showed a balloon on icon ") +
                          std::to_wstring(b.iconId) + L"\n");
        return kExitDone;
    }
    // wmain deals with these three before it calls Run, so there is nothing to do for them here.
    case Command::Help:
    case Command::Trace:
    case Command::Uninstall:
        break;
    }
    return kExitDone;
}
} // namespace

// The order of the tests matters. Printer commands and /Traps have arguments of their own and must
// be taken out before ParseArguments sees them. Help and Trace come before COM is entered, and
// Uninstall before Run, because Run would start a server that is not running.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> args(argv + 1, argv + argc);
    // An empty result means that the arguments are no printer command, and the search goes on; a
    // value is the exit code of one that was carried out.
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
        Write(stdout, parsed.request.helpFor ? CommandHelpText(*parsed.request.helpFor)
                                             : UsageText() + L"\n" + PrinterCommandsHelp() +
                                                   L"Traps (no server is needed):\n"
                                                   L"  kelvoctl /Traps [/Seconds n]   prints each SNMPv1 trap the trap "
                                                   L"server passes on (/Traps /? tells more)\n");
        return kExitDone;
    }
    if (parsed.request.command == Command::Trace)
        return Trace(parsed.request.seconds); // no server needed
    // Stays in scope until Run or Uninstall has returned, so the interface pointers these hold are
    // released before COM is left.
    Kelvo::unique_couninitialize com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.hr()))
        return Failed(L"entering COM", com.hr());
    if (parsed.request.command == Command::Uninstall)
        return Uninstall(parsed.request);
    return Run(parsed.request);
}
