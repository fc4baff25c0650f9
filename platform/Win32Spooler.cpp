// Win32Spooler: printer change notifications, job and printer details, the print provider's
// installation and the spooler service's control, from winspool and the service control
// manager.
#include "platform/Win32Spooler.h"

#include <winspool.h>

#include <vector>

#include "common/UniqueResource.h"

namespace Kelvo
{
namespace
{
// Wraps winspool and service control calls so that callers see plain values, copied strings and
// null or false on failure. For change notifications a printer is opened, a change handle is made
// on it, and each fetch copies the spooler's data into our own structure before freeing it. Job
// and printer details are read by asking for the size first and then for the data. The service
// calls each open the spooler service with just the rights they need and close it again. No state
// is kept between calls, so the handles returned are the caller's to close.
constexpr wchar_t kProviderName[] = L"Kelvo Print Provider";
constexpr wchar_t kProviderDll[] = L"KelvoSpl.dll";

// The string of an entry, up to its terminator and never past cbBuf.
std::wstring BoundedText(const void* buffer, DWORD bytes)
{
    const auto* text = static_cast<const wchar_t*>(buffer);
    // The size is in bytes: 10 bytes give at most 5 units, and an odd last byte is ignored.
    // Without a terminator the whole buffer is taken.
    const size_t units = bytes / sizeof(wchar_t);
    size_t length = 0;
    while (length < units && text[length] != L'\0')
        ++length;
    return std::wstring(text, length);
}

// Entries whose data is a string buffer; every other entry carries two DWORDs in the same
// place, which must not be read as a pointer.
bool IsWatchedStringField(WORD type, WORD field)
{
    // The field codes overlap between the two types, so the type is tested first: code 4 is the
    // driver name for a printer but something else for a job. Other fields answer false even where
    // the spooler sends a string, and their entries keep an empty text.
    if (type == JOB_NOTIFY_TYPE)
        return field == kSpoolJobFieldPortName || field == kSpoolJobFieldDriverName;
    if (type == PRINTER_NOTIFY_TYPE)
        return field == kSpoolPrinterFieldPortName || field == kSpoolPrinterFieldDriverName;
    return false;
}

void CopyInfo(const PRINTER_NOTIFY_INFO* info, SpoolNotification& out)
{
    // The spooler may signal a change without any information. That null gives flags 0 and no
    // entries, which also clears what an earlier fetch left in the caller's structure.
    out.flags = info ? info->Flags : 0;
    out.entries.clear();
    if (!info)
        return;
    out.entries.reserve(info->Count);
    for (DWORD i = 0; i < info->Count; ++i)
    {
        const PRINTER_NOTIFY_INFO_DATA& data = info->aData[i];
        SpoolNotifyEntry entry;
        entry.type = data.Type;
        entry.field = data.Field;
        entry.id = data.Id;
        // The field test must come before pBuf is touched, since for a numeric field the same
        // bytes are plain numbers.
        if (IsWatchedStringField(data.Type, data.Field) && data.NotifyData.Data.pBuf)
        {
            entry.bufferBytes = data.NotifyData.Data.cbBuf;
            entry.text = BoundedText(data.NotifyData.Data.pBuf, data.NotifyData.Data.cbBuf);
        }
        out.entries.push_back(std::move(entry));
    }
}

// Info and level must belong together, such as JOB_INFO_2W with 2. The strings of the structure
// lie in the same buffer and are reached by pointers into it, so callers copy them out before the
// buffer goes. If the job's data grows between the two calls, the second one fails and so does
// this function.
template <typename Info> bool GetJobInfo(HANDLE printer, DWORD jobId, DWORD level, std::vector<BYTE>& buffer)
{
    DWORD needed = 0;
    (void)::GetJobW(printer, jobId, level, nullptr, 0, &needed);
    // Also catches a job that no longer exists, for which needed stays 0. Past this test the fixed
    // part of the structure fits in the buffer.
    if (needed < sizeof(Info))
        return false;
    buffer.assign(needed, 0);
    return ::GetJobW(printer, jobId, level, buffer.data(), needed, &needed) != FALSE;
}

struct ServiceTraits
{
    using type = SC_HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::CloseServiceHandle(h); }
};
using unique_service = unique_any<ServiceTraits>;

// The "Spooler" service with the given rights, with the manager handle it was opened from.
struct SpoolerService
{
    // Declared first and therefore destroyed last: the service handle is closed before its
    // manager.
    unique_service manager;
    unique_service service;
    explicit operator bool() const noexcept { return static_cast<bool>(service); }
    [[nodiscard]] SC_HANDLE get() const noexcept { return service.get(); }
};

// A failure at either step leaves the service handle empty, and that handle is what the bool
// conversion tests.
SpoolerService OpenSpooler(DWORD rights) noexcept
{
    SpoolerService s;
    s.manager.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (s.manager)
        s.service.reset(::OpenServiceW(s.manager.get(), L"Spooler", rights));
    return s;
}
} // namespace

HANDLE Win32Spooler::OpenPrinterHandle(const std::wstring& name) noexcept
{
    HANDLE printer = nullptr;
    // A null name means the local print server to OpenPrinterW, which is why an empty string is
    // not passed on as it is.
    LPWSTR printerName = name.empty() ? nullptr : const_cast<LPWSTR>(name.c_str());
    if (!::OpenPrinterW(printerName, &printer, nullptr))
        return nullptr;
    return printer;
}

void Win32Spooler::ClosePrinterHandle(HANDLE printer) noexcept
{
    if (printer)
        ::ClosePrinter(printer);
}

HANDLE Win32Spooler::FindFirstChange(HANDLE printer, DWORD filter) noexcept
{
    // Every printer field (codes 0 to 26) and every job field (codes 0 to 23).
    WORD printerFields[27];
    // The loop bound, the array size and the Count below must agree; 27 entries are the codes 0 to
    // 26.
    for (WORD i = 0; i < 27; ++i)
        printerFields[i] = i;
    WORD jobFields[24];
    for (WORD i = 0; i < 24; ++i)
        jobFields[i] = i;
    PRINTER_NOTIFY_OPTIONS_TYPE types[2] = {};
    types[0].Type = PRINTER_NOTIFY_TYPE;
    types[0].Count = 27;
    types[0].pFields = printerFields;
    types[1].Type = JOB_NOTIFY_TYPE;
    types[1].Count = 24;
    types[1].pFields = jobFields;
    PRINTER_NOTIFY_OPTIONS options = {};
    // The printing API requires version 2 in this structure, here and in the refresh request.
    options.Version = 2;
    options.Count = 2;
    options.pTypes = types;
    const HANDLE change = ::FindFirstPrinterChangeNotification(printer, filter, 0, &options);
    // Turned into null so that callers have one failure value to test, the one that
    // FindCloseChange ignores.
    return change == INVALID_HANDLE_VALUE ? nullptr : change;
}

bool Win32Spooler::FindNextChange(HANDLE change, bool refresh, DWORD& changeBits, SpoolNotification& info) noexcept
{
    // A refresh names no fields, only the flag. The structure is passed only when the caller asks
    // for it, as it does after a notification with the discarded flag; otherwise null fetches just
    // the changes.
    PRINTER_NOTIFY_OPTIONS options = {};
    options.Version = 2;
    options.Flags = PRINTER_NOTIFY_OPTIONS_REFRESH;
    PRINTER_NOTIFY_INFO* raw = nullptr;
    changeBits = 0;
    if (!::FindNextPrinterChangeNotification(change, &changeBits, refresh ? &options : nullptr,
                                             reinterpret_cast<void**>(&raw)))
        return false;
    bool copied = true;
    // Copying allocates and can throw. The exception is held here so that the spooler's block is
    // still freed below and nothing leaves a noexcept function. After false, info may be
    // incomplete.
    try
    {
        CopyInfo(raw, info);
    }
    catch (...)
    {
        copied = false;
    }
    if (raw)
        ::FreePrinterNotifyInfo(raw);
    return copied;
}

void Win32Spooler::FindCloseChange(HANDLE change) noexcept
{
    if (change)
        ::FindClosePrinterChangeNotification(change);
}

bool Win32Spooler::GetJobDriverName(HANDLE printer, DWORD jobId, std::wstring& driver) noexcept
{
    try
    {
        std::vector<BYTE> buffer;
        if (!GetJobInfo<JOB_INFO_2W>(printer, jobId, 2, buffer))
            return false;
        const auto* job = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
        // The assignment copies the text out of the local buffer. A job without a driver name
        // gives an empty string and still counts as success.
        driver = job->pDriverName ? job->pDriverName : L"";
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool Win32Spooler::GetJobPrinterName(HANDLE printer, DWORD jobId, std::wstring& printerName) noexcept
{
    try
    {
        std::vector<BYTE> buffer;
        if (!GetJobInfo<JOB_INFO_1W>(printer, jobId, 1, buffer))
            return false;
        const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        printerName = job->pPrinterName ? job->pPrinterName : L"";
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool Win32Spooler::GetPrinterPortName(const std::wstring& printerName, std::wstring& port) noexcept
{
    // Opened here and closed at the single exit below; the catch block falls through to it, so an
    // exception does not leak the handle.
    HANDLE printer = OpenPrinterHandle(printerName);
    if (!printer)
        return false;
    bool ok = false;
    try
    {
        DWORD needed = 0;
        (void)::GetPrinterW(printer, 2, nullptr, 0, &needed);
        if (needed >= sizeof(PRINTER_INFO_2W))
        {
            std::vector<BYTE> buffer(needed, 0);
            if (::GetPrinterW(printer, 2, buffer.data(), needed, &needed))
            {
                const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
                port = info->pPortName ? info->pPortName : L"";
                // Set only after the port name is copied, so a failed size query, a failed read or
                // an exception leaves the result false.
                ok = true;
            }
        }
    }
    catch (...)
    {
        ok = false;
    }
    ClosePrinterHandle(printer);
    return ok;
}

DWORD Win32Spooler::AddPrintProvider() noexcept
{
    // Level 1 below selects this structure. The null environment stands for the current one, and
    // the null server name in the call for the local machine.
    PROVIDOR_INFO_1W info = {};
    info.pName = const_cast<LPWSTR>(kProviderName);
    info.pEnvironment = nullptr;
    info.pDLLName = const_cast<LPWSTR>(kProviderDll);
    if (::AddPrintProvidorW(nullptr, 1, reinterpret_cast<LPBYTE>(&info)))
        return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    // A failure that names no error is still a failure.
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

bool Win32Spooler::DeletePrintProvider() noexcept
{
    return ::DeletePrintProvidorW(nullptr, nullptr, const_cast<LPWSTR>(kProviderName)) != FALSE;
}

bool Win32Spooler::StopSpoolerService(DWORD& state) noexcept
{
    SpoolerService service = OpenSpooler(SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service)
        return false;
    SERVICE_STATUS status = {};
    // Success means that the control was accepted, not that the service has stopped: the state is
    // often SERVICE_STOP_PENDING, and the caller then polls QuerySpoolerState. On failure state is
    // left untouched.
    if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
        return false;
    state = status.dwCurrentState;
    return true;
}

bool Win32Spooler::QuerySpoolerState(DWORD& state) noexcept
{
    SpoolerService service = OpenSpooler(SERVICE_QUERY_STATUS);
    if (!service)
        return false;
    SERVICE_STATUS status = {};
    if (!::QueryServiceStatus(service.get(), &status))
        return false;
    state = status.dwCurrentState;
    return true;
}

// True once the start request is accepted; the service may still be starting. A service that
// already runs makes the call fail and gives false.
bool Win32Spooler::StartSpoolerService() noexcept
{
    SpoolerService service = OpenSpooler(SERVICE_START);
    return service && ::StartServiceW(service.get(), 0, nullptr);
}

void Win32Spooler::PauseBetweenQueries(DWORD ms) noexcept
{
    ::Sleep(ms);
}
} // namespace Kelvo
