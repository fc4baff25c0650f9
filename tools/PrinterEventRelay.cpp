// The printer-errors preset's notify and balloon actions, and the kelvoctl side they start.
#include "tools/PrinterEventRelay.h"
#include "tools/ConsoleOutput.h"

#include <shellapi.h>

#include <cwctype>

#include "KelvoSrv.h"
#include "actions/ExecActionBlock.h"
#include "common/TextConv.h"
#include "common/UniqueResource.h"
#include "engine/Blocks.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "tools/PrinterConditions.h"
#include "tools/TaskDescription.h"

namespace KelvoCtl
{
namespace
{
using Kelvo::com_ptr;

// Each task has one value under this key, named by its id in decimal. The key is opened in HKCU,
// so the memory belongs to the account that runs the action.
constexpr wchar_t kMemoryKey[] = L"Software\\Kelvo\\kelvoctl\\PrinterConditions";
// The match must be exact: 0x30001 is neither zero nor this value, so DescribePrinterEvent calls
// it lost.
constexpr ULONG kAnswersAgain = 0x30000;

// Action kinds and option names pass through here before they are compared, so /ID and /Id are the
// same option. The values beside them stay as typed.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring Names(const std::vector<BYTE>& bits)
{
    return PrinterConditionNames(bits.data(), bits.size());
}

// The bits of value that mask selects, as long as the mask.
std::vector<BYTE> Masked(const std::vector<BYTE>& value, const std::vector<BYTE>& mask)
{
    // Bytes that value lacks stay zero, so a short or empty value reads as no condition there, and
    // bytes beyond the mask are dropped. Value 45 80 (hex) under mask 41 gives 41.
    std::vector<BYTE> out(mask.size(), 0);
    for (size_t i = 0; i < mask.size() && i < value.size(); ++i)
        out[i] = static_cast<BYTE>(value[i] & mask[i]);
    return out;
}

bool Any(const std::vector<BYTE>& bits)
{
    for (BYTE b : bits)
        if (b)
            return true;
    return false;
}

HRESULT ReadBlock(IKelvoTaskInfo* task, bool monitor, std::vector<BYTE>& block)
{
    // The first call passes no buffer just to learn the size, so ERROR_INSUFFICIENT_BUFFER is the
    // answer hoped for.
    ULONG size = 0;
    HRESULT hr = monitor ? task->GetMonitor(0, nullptr, &size) : task->GetAction(0, nullptr, &size);
    // A call that succeeds without a buffer has no block to give. It becomes E_UNEXPECTED, or the
    // caller would go on with an empty block.
    if (hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) || size == 0)
        return FAILED(hr) ? hr : E_UNEXPECTED;
    block.assign(size, 0);
    hr = monitor ? task->GetMonitor(size, block.data(), &size) : task->GetAction(size, block.data(), &size);
    if (SUCCEEDED(hr))
        block.resize(size);
    return hr;
}

// Unlike ReadBlock, this accepts an empty result: the first pass offers no room, and success there
// leaves data empty.
HRESULT ReadData(IKelvoTaskInfo* task, std::vector<BYTE>& data)
{
    ULONG size = 0;
    HRESULT hr = E_FAIL;
    // The buffer may grow between the two calls when the monitor fires.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        hr = task->GetData(static_cast<ULONG>(data.size()), data.empty() ? nullptr : data.data(), &size);
        if (SUCCEEDED(hr))
        {
            data.resize(size);
            return hr;
        }
        if (hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            return hr;
        // The buffer takes the size just reported and the call is repeated. After the fifth
        // refusal the loop ends and the caller gets ERROR_INSUFFICIENT_BUFFER.
        data.assign(size, 0);
    }
    return hr;
}

// Returns nullopt for a missing key or value, a type other than REG_BINARY, or a value longer than
// the buffer. DescribePrinterEvent then takes it that no condition was present before.
std::optional<std::vector<BYTE>> Remembered(ULONG id)
{
    Kelvo::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kMemoryKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    BYTE bytes[Kelvo::kSnmpValueBytes];
    DWORD size = sizeof bytes;
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), std::to_wstring(id).c_str(), nullptr, &type, bytes, &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY)
        return std::nullopt;
    return std::vector<BYTE>(bytes, bytes + size);
}

// A failure is silent: the current event is still told, and the next one is compared with whatever
// was stored earlier.
void Remember(ULONG id, const std::vector<BYTE>& value)
{
    Kelvo::unique_hkey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kMemoryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        return;
    (void)::RegSetValueExW(key.get(), std::to_wstring(id).c_str(), 0, REG_BINARY, value.data(),
                           static_cast<DWORD>(value.size()));
}

// A command-line argument as the C runtime reads it back.
std::wstring Quoted(const std::wstring& text)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : text)
    {
        if (c == L'\\')
        {
            // Backslashes are counted, not copied, because how they must be written depends on the
            // character after them.
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1, the last one escaping the quote; before
        // other characters they stay as they are, so C:\a is unchanged.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so backslashes at the end are doubled; a single one would
    // escape that quote.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// Takes plain decimal digits only, with no sign, space or hexadecimal prefix. Ten digits at most
// keep stoull from overflowing, and the check after it sets the real limit: 4294967295 passes,
// 4294967296 gives nullopt.
std::optional<ULONG> Number(const std::wstring& text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return std::nullopt;
    const unsigned long long n = std::stoull(text);
    if (n > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<ULONG>(n);
}
} // namespace

bool IsPrinterRelayAction(const std::wstring& kind)
{
    const std::wstring k = Lower(kind);
    return k == L"notify" || k == L"balloon";
}

// The kind must have passed IsPrinterRelayAction, because whatever is not notify is built as a
// balloon. A null pointer means the option was not given. The block is written only on success; on
// false, error holds the reason.
bool BuildPrinterRelayAction(const std::wstring& kind, const std::wstring* file, const std::wstring* params,
                             const std::wstring* iconId, std::vector<BYTE>& block, std::wstring& error)
{
    const bool notify = Lower(kind) == L"notify";
    std::wstring tail;
    if (notify)
    {
        if (iconId)
        {
            error = L"/IconId belongs to /Action balloon";
            return false;
        }
        if (!file || file->empty())
        {
            error = L"/Action notify needs /File with the program to start";
            return false;
        }
        // The exec action formats its parameters: a % would take one of the event's numbers,
        // and a quote would end the program's name early.
        if (file->find_first_of(L"\"%") != std::wstring::npos ||
            (params && params->find_first_of(L"\"%") != std::wstring::npos))
        {
            error = L"/File and /Params of /Action notify cannot hold a double quote or a %";
            return false;
        }
        // RunPrinterEvent reads its arguments back in pairs, so each option carries one value,
        // quoted to keep its spaces together.
        tail = L" /Run \"" + *file + L"\"" +
               (params && !params->empty() ? L" /Params \"" + *params + L"\"" : L"");
    }
    else
    {
        if (file || params)
        {
            error = std::wstring(file ? L"/File" : L"/Params") + L" belongs to /Action notify";
            return false;
        }
        const std::optional<ULONG> icon = iconId ? Number(*iconId) : std::nullopt;
        if (!icon)
        {
            error = L"/Action balloon needs /IconId with the number of a tray task's icon";
            return false;
        }
        // Written from the parsed number, not from the text: 007 goes out as 7.
        tail = L" /IconId " + std::to_wstring(*icon);
    }
    wchar_t self[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    // A path that does not fit makes GetModuleFileNameW return the buffer's size, MAX_PATH + 1, so
    // this also catches a cut-off path.
    if (n == 0 || n > MAX_PATH)
    {
        error = L"kelvoctl cannot name its own path for the action";
        return false;
    }
    Kelvo::ExecActionStrings strings;
    strings.file = self;
    // The task id, the event's value and its status, in the exec action's format order.
    strings.parameters = L"/PrinterEvent /Id %u /Value %u /Status %u" + tail;
    // Each string must stay below the limit, which leaves one unit for its terminator.
    if (strings.file.size() >= Kelvo::kExecPathUnits || strings.parameters.size() >= Kelvo::kExecPathUnits)
    {
        error = L"the action's command line would be longer than " +
                std::to_wstring(Kelvo::kExecPathUnits - 1) + L" characters: give a shorter /File or /Params";
        return false;
    }
    Kelvo::ActionBlockHeader header;
    header.version = Kelvo::kActionVersion;
    header.type = ACTION_EXEC;
    header.subtype = 0;
    header.options = Kelvo::kExecFormatWithTaskId;
    // Both Write calls get a bare pointer, so the block must have its full size before them.
    block.assign(Kelvo::kExecBlockSize, 0);
    header.Write(block.data());
    strings.Write(block.data());
    return true;
}

// Both values are masked before they are compared, so a bit outside the mask shows up in none of
// the words.
PrinterEventWords DescribePrinterEvent(ULONG status, const std::optional<std::vector<BYTE>>& previous,
                                       const std::vector<BYTE>& current, const std::vector<BYTE>& mask)
{
    PrinterEventWords w;
    const std::vector<BYTE> now = Masked(current, mask);
    w.conditions = Names(now);
    w.appeared = L"none";
    w.cleared = L"none";
    // A contact event compares nothing: both change lists stay "none", and conditions still names
    // what current holds.
    if (status != 0)
    {
        w.event = status == kAnswersAgain ? L"regained" : L"lost";
        return w;
    }
    // With nothing remembered, the earlier state counts as free of conditions, so all that is
    // present now has appeared.
    const std::vector<BYTE> before = previous ? Masked(*previous, mask) : std::vector<BYTE>(mask.size(), 0);
    std::vector<BYTE> appeared(mask.size(), 0), cleared(mask.size(), 0);
    for (size_t i = 0; i < mask.size(); ++i)
    {
        // With 40 (hex) before and 04 now, 04 has appeared and 40 has cleared; both lists are
        // filled and the event is "changed".
        appeared[i] = static_cast<BYTE>(now[i] & ~before[i]);
        cleared[i] = static_cast<BYTE>(before[i] & ~now[i]);
    }
    const bool up = Any(appeared), down = Any(cleared);
    w.appeared = Names(appeared);
    w.cleared = Names(cleared);
    w.event = up && down ? L"changed" : up ? L"appeared" : down ? L"cleared" : L"unchanged";
    return w;
}

// Returns 0 when the change was told or there was nothing to tell, 1 for wrong arguments, and 2
// when the task cannot be read or the balloon or program fails.
int RunPrinterEvent(const std::vector<std::wstring>& args, FILE* out, FILE* err)
{
    std::optional<ULONG> id, value, status, icon;
    const std::wstring* program = nullptr;
    const std::wstring* params = nullptr;
    // args[0] is skipped and the rest is read as name and value pairs. An unknown name is passed
    // over together with its value.
    for (size_t i = 1; i + 1 < args.size(); i += 2)
    {
        const std::wstring name = Lower(args[i]);
        const std::wstring& v = args[i + 1];
        if (name == L"/id")
            id = Number(v);
        else if (name == L"/value")
            value = Number(v);
        else if (name == L"/status")
            status = Number(v);
        else if (name == L"/iconid")
            icon = Number(v);
        else if (name == L"/run")
            program = &v;
        else if (name == L"/params")
            params = &v;
    }
    // One leading argument plus pairs makes an odd count, so an even one means a name without its
    // value. The last test refuses both /Run and /IconId as well as neither; an /IconId that is no
    // number counts as not given.
    if (args.size() % 2 == 0 || !id || !value || !status || (!program == !icon))
    {
        Write(err,
              L"kelvoctl: /PrinterEvent needs /Id, /Value, /Status and /Run or /IconId (the printer-errors "
              L"preset's actions start it)\n");
        return 1;
    }
    // Declared ahead of the interface pointers: locals are destroyed in reverse order, so the
    // pointers are released while COM is still initialized.
    Kelvo::unique_couninitialize com(COINIT_APARTMENTTHREADED);
    com_ptr<IKelvoServer> server;
    com_ptr<IKelvoTaskManager> tasks;
    com_ptr<IKelvoTaskInfoEx> task;
    std::vector<BYTE> monitor, data;
    HRESULT hr = com.hr();
    if (SUCCEEDED(hr))
        hr = ::CoCreateInstance(CLSID_KelvoServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelvoServer,
                                server.put_void());
    if (SUCCEEDED(hr))
        hr = server.query(IID_IKelvoTaskManager, tasks);
    if (SUCCEEDED(hr))
        hr = tasks->GetTask(*id, IID_IKelvoTaskInfoEx, task.put_void());
    if (SUCCEEDED(hr))
        hr = ReadBlock(task.get(), true, monitor);
    if (SUCCEEDED(hr))
        hr = ReadData(task.get(), data);
    // Nothing has been remembered or shown up to here, so a failed read leaves the stored
    // conditions as they were.
    const auto layout = SUCCEEDED(hr) ? ReadSnmpAgentLayout(monitor) : std::nullopt;
    if (!layout)
    {
        Write(err, L"kelvoctl: reading task " + std::to_wstring(*id) + L" failed\n");
        return 2;
    }
    // A cycle keeps its abnormal values back to back: their conditions together.
    std::vector<BYTE> current(layout->length, 0);
    // The length is tested first because the remainder would otherwise divide by zero. With length
    // 2, the bytes 40 00 04 00 (hex) are two values and combine to 44 00.
    if (layout->length && data.size() % layout->length == 0)
        for (size_t i = 0; i < data.size(); ++i)
            current[i % layout->length] |= data[i];
    // The old value must be read here, before Remember replaces it below.
    const PrinterEventWords w = DescribePrinterEvent(*status, Remembered(*id), current, layout->mask);
    // The whole value is stored, not the masked one, since masking happens at each comparison.
    // Contact events leave it alone, so a change during an outage still shows at the next value
    // event.
    if (*status == 0)
        Remember(*id, current);
    const std::wstring agent = layout->agent ? Kelvo::AnsiToWide(*layout->agent) : L"";
    // The value moved in bits the watch does not look at: nothing to tell.
    if (w.event == L"unchanged")
        return 0;

    if (icon)
    {
        com_ptr<IKelvoSystemTray> tray;
        std::wstring text;
        if (w.event == L"lost")
            text = L"no answer: contact lost";
        else if (w.event == L"regained")
            text = L"answers again";
        else
        {
            if (w.appeared != L"none")
                text += w.appeared + L" appeared";
            if (w.cleared != L"none")
                text += (text.empty() ? L"" : L"; ") + w.cleared + L" cleared";
            if (text.empty())
                text = L"conditions: " + w.conditions;
        }
        // A "changed" event warns too, since something new appeared along with what cleared.
        const bool bad = w.event == L"lost" || w.appeared != L"none";
        const GUID none{};
        const std::wstring title = L"Printer " + agent;
        if (FAILED(hr = server.query(IID_IKelvoSystemTray, tray)) ||
            FAILED(hr = tray->SetBalloon(*icon, 10000, bad ? NIIF_WARNING : NIIF_INFO, *value, &none, &none,
                                         text.c_str(), title.c_str())))
        {
            Write(err, L"kelvoctl: the balloon on icon " + std::to_wstring(*icon) + L" failed\n");
            return 2;
        }
        Write(out, title + L": " + text + L"\n");
        return 0;
    }

    ::SetEnvironmentVariableW(L"KelvoEvent", w.event.c_str());
    ::SetEnvironmentVariableW(L"KelvoAppeared", w.appeared.c_str());
    ::SetEnvironmentVariableW(L"KelvoCleared", w.cleared.c_str());
    ::SetEnvironmentVariableW(L"KelvoConditions", w.conditions.c_str());
    ::SetEnvironmentVariableW(L"KelvoAgent", agent.c_str());
    // CreateProcessW gets no separate application name and takes the program from the start of
    // this line, so a path with spaces must be quoted.
    std::wstring line = Quoted(*program);
    // The text is added without quoting, so it can hold several arguments; the event's words
    // follow it.
    if (params && !params->empty())
        line += L" " + *params;
    line += L" " + w.event + L" " + w.appeared + L" " + w.cleared + L" " + w.conditions;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the writable buffer. The null
    // environment hands down the variables set above. The program is not waited for, so its own
    // exit code is not seen.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    {
        Write(err,
              L"kelvoctl: starting " + *program + L" failed (" + std::to_wstring(::GetLastError()) + L")\n");
        return 2;
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return 0;
}
} // namespace KelvoCtl
