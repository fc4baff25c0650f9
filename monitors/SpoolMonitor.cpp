// CSpoolMonitor: fires its task on print-spooler events, from the spooler's change
// notifications (direct mode) or from the product's print provider (provider mode).
#include "monitors/SpoolMonitor.h"

#include <cstring>

#include "engine/Task.h"
#include "monitors/BlockFieldCursor.h"
#include "monitors/SpoolPipeServer.h"

namespace Kelvo
{
namespace
{
// Printer change bits of deletions; they fire whatever the filters say.
constexpr DWORD kChangeDeletePrinter = 0x4;
constexpr DWORD kChangeDeleteJob = 0x400;
constexpr DWORD kChangeDeletePort = 0x400000;
// The three bits together are 0x400404; RunDirect lets a change through on one of them alone, once
// it has passed the event mask.
constexpr DWORD kChangeDeletions = kChangeDeletePrinter | kChangeDeleteJob | kChangeDeletePort;
// A failed fetch is retried after this pause (or ends with the stop event).
constexpr DWORD kRetryFetchMs = 2000;

// Case-sensitive, and a plain substring test: a port filter LPT1 also accepts LPT10:.
bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// The lengths are passed explicitly and the comparison is ordinal, so the user's locale plays no
// part. A failed call returns 0, which counts as not equal.
bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b) noexcept
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// Only string buffers longer than a bare terminator are looked at.
bool HasText(const SpoolNotifyEntry& entry) noexcept { return entry.bufferBytes > 2; }
} // namespace

bool SpoolMonitorParams::Read(const void* block)
{
    SpoolMonitorParams p;
    BlockFieldCursor c(block, kSpoolBlockSize);
    for (size_t s = 0; s < 3; ++s)
        c.WideText(kOffSpoolStrings[s], kSpoolStringUnits, p.strings[s]);
    c.U32(kOffSpoolMask, p.mask);
    if (!c.Ok())
        return false;
    *this = std::move(p);
    return true;
}

void SpoolMonitorParams::Write(void* block) const noexcept
{
    WriteU32(block, kOffSpoolMask, mask);
    for (size_t s = 0; s < 3; ++s)
    {
        // WriteSpoolString stops after the terminator; clearing all 512 bytes first keeps old
        // contents of the caller's buffer out of the block.
        std::memset(static_cast<BYTE*>(block) + kOffSpoolStrings[s], 0, kSpoolStringUnits * 2);
        WriteSpoolString(block, kOffSpoolStrings[s], strings[s]);
    }
}

// Both references are kept, not owned: the spooler and the pipe server must outlive the monitor.
CSpoolMonitor::CSpoolMonitor(CTask* task, ISpooler& spooler, SpoolPipeServer& pipeServer) noexcept
    : CMonitor(task), m_spooler(spooler), m_pipeServer(pipeServer)
{
}

// The threads must be finished with here, while m_params and this class's overrides still exist;
// the base destructor would be too late.
CSpoolMonitor::~CSpoolMonitor() { EndThread(); }

void CSpoolMonitor::EndThread() noexcept
{
    // Neither the pipe thread nor our own thread may use this monitor after it is gone.
    if (m_pipeServer.IsListed(this))
        (void)m_pipeServer.Leave(this, false);
    // A thread cannot wait for its own end, so a call from the monitor's own thread skips the
    // stop. The base's Stop is named explicitly because the override picks its branch by the type
    // word, which a later SetBlock may have changed.
    if (ThreadId() != 0 && ThreadId() != ::GetCurrentThreadId())
        (void)CMonitor::Stop();
}

bool CSpoolMonitor::Terminate() noexcept
{
    EndThread();
    return CMonitor::Terminate();
}

bool CSpoolMonitor::Start() noexcept
{
    switch (TypeWord())
    {
    case kSpoolDirectTypeWord:
        return CMonitor::Start();
    case kSpoolProviderTypeWord: {
        CTask* task = Task();
        // The flag asks for the print provider to be installed; Join acts on it only when its list
        // is empty.
        return m_pipeServer.Join(this, task && (task->State() & TS_CREATED));
    }
    default:
        return false;
    }
}

bool CSpoolMonitor::Stop() noexcept
{
    switch (TypeWord())
    {
    case kSpoolDirectTypeWord:
        return CMonitor::Stop();
    case kSpoolProviderTypeWord: {
        CTask* task = Task();
        // With the deleting state set, the last monitor to leave also has the provider removed.
        return m_pipeServer.Leave(this, task && (task->State() & TS_DELETING));
    }
    default:
        return false;
    }
}

bool CSpoolMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!BlockBufferFits(pBlock, pnSize, kSpoolBlockSize))
        return false;
    std::lock_guard<std::mutex> guard(ParamLock());
    // The base gets its own copy of the size, so what it stores there does not reach the caller.
    ULONG headerSize = *pnSize;
    if (!CMonitor::GetBlock(pBlock, &headerSize))
        return false;
    m_params.Write(pBlock);
    *pnSize = kSpoolBlockSize;
    return true;
}

bool CSpoolMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kSpoolBlockSize || ReadU16(pBlock, kOffType) != MONITOR_SPOOL)
        return false;
    try
    {
        SpoolMonitorParams params;
        if (!params.Read(pBlock))
            return false;
        // Parsing is done before the lock and into a local, and m_params changes only after the
        // base has accepted the header, so a refused block leaves the old strings and mask in
        // force.
        std::lock_guard<std::mutex> guard(ParamLock());
        if (!CMonitor::SetBlock(pBlock, nSize))
            return false;
        m_params = std::move(params);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CSpoolMonitor::Run() noexcept
{
    if (TypeWord() != kSpoolDirectTypeWord)
        return false;
    try
    {
        return RunDirect();
    }
    catch (...)
    {
        return false;
    }
}

bool CSpoolMonitor::RunDirect() noexcept
{
    SpoolMonitorParams params;
    try
    {
        std::lock_guard<std::mutex> guard(ParamLock());
        // The loop works on this copy, so the lock is not held across waits and actions. A block
        // set meanwhile reaches direct mode only at the next Run.
        params = m_params;
    }
    catch (...)
    {
        return false;
    }

    HANDLE printer = m_spooler.OpenPrinterHandle(params.strings[0]);
    if (!printer)
        return false;
    auto closePrinter = make_scope_exit([&] { m_spooler.ClosePrinterHandle(printer); });
    HANDLE change = m_spooler.FindFirstChange(printer, params.mask);
    if (!change)
        return false;
    // Scope exits run in reverse order: the change handle is closed before the printer it was
    // opened on.
    auto closeChange = make_scope_exit([&] { m_spooler.FindCloseChange(change); });

    for (;;)
    {
        HANDLE waits[2] = {change, StopEvent()};
        // When both handles are signalled the lower index wins, so a pending change is handled
        // before the stop. Any other result, a failed wait included, ends the loop.
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
            break;
        DWORD changeBits = 0;
        SpoolNotification info;
        if (!m_spooler.FindNextChange(change, false, changeBits, info))
        {
            if (WaitForStop(kRetryFetchMs))
                break;
            continue;
        }
        // This applies to deletions too: change bits 0x400 against a mask of 0x100 end here.
        if ((changeBits & params.mask) == 0)
            continue;
        if (info.flags & kSpoolNotifyDiscarded)
        {
            // Entries were lost: take the whole current state once.
            DWORD refreshBits = 0;
            // The refresh has its own bits, so the action still receives the changeBits that were
            // tested against the mask.
            if (!m_spooler.FindNextChange(change, true, refreshBits, info))
                continue;
        }
        // Called even for deletions, because it also stores the job id in the data buffer.
        const bool passes = MatchNotification(printer, info, params);
        if (passes || (changeBits & kChangeDeletions))
        {
            SetLastData(changeBits);
            (void)FireData(changeBits);
        }
    }
    return true;
}

// An empty filter counts as passed from the start, and a filter once passed stays passed, so
// driver and port may be satisfied by different entries.
bool CSpoolMonitor::MatchNotification(HANDLE printer, const SpoolNotification& info,
                                      const SpoolMonitorParams& params) noexcept
{
    const std::wstring& driver = params.strings[1];
    const std::wstring& port = params.strings[2];
    bool driverOk = driver.empty();
    bool portOk = port.empty();
    bool firstJob = true;
    for (const SpoolNotifyEntry& entry : info.entries)
    {
        if (entry.type == kSpoolNotifyJob)
        {
            if (firstJob)
            {
                firstJob = false;
                BYTE id[4];
                // Stored before the filters are decided: the buffer changes even when the
                // notification does not fire.
                WriteU32(id, 0, entry.id);
                (void)SetData(id, sizeof(id));
                std::wstring text;
                if (!driverOk && m_spooler.GetJobDriverName(printer, entry.id, text) && text == driver)
                    driverOk = true;
                std::wstring jobPrinter;
                // The port is found in two steps, from the job to its printer's name and from
                // there to that printer's port.
                if (!portOk && m_spooler.GetJobPrinterName(printer, entry.id, jobPrinter) &&
                    m_spooler.GetPrinterPortName(jobPrinter, text) && Contains(text, port))
                    portOk = true;
            }
            // Only job entries end the walk early; after printer entries it goes on, so that a
            // later job can still leave its id.
            if (driverOk && portOk)
                break;
            if (entry.field == kSpoolJobFieldDriverName && !driverOk && HasText(entry))
                driverOk = entry.text == driver;
            else if (entry.field == kSpoolJobFieldPortName && !portOk && HasText(entry))
                portOk = Contains(entry.text, port);
        }
        else
        {
            if (entry.field == kSpoolPrinterFieldDriverName && !driverOk && HasText(entry))
                driverOk = entry.text == driver;
            else if (entry.field == kSpoolPrinterFieldPortName && !portOk && HasText(entry))
                portOk = Contains(entry.text, port);
        }
    }
    return driverOk && portOk;
}

void CSpoolMonitor::SendStatusNotice(ULONG status) noexcept
{
    CTask* task = Task();
    if (!task)
        return;
    // Any status other than the start one is treated as the end notice.
    const ULONG flag = status == kStatusMonitorStarted ? TF_NOTIFYSTART : TF_NOTIFYEND;
    if (task->Flags() & flag)
        (void)FireStatus(status);
}

bool CSpoolMonitor::MatchRecord(SpoolRecord& record) noexcept
{
    const ULONG eventCode = ReadU32(record.data(), kOffSpoolEventCode);
    try
    {
        // The lock ends with this block, before FireData: an action that calls SetBlock on this
        // thread would otherwise block on the mutex it already holds.
        std::lock_guard<std::mutex> guard(ParamLock());
        if ((eventCode & m_params.mask) == 0)
            return true;
        for (size_t s = 0; s < 3; ++s)
        {
            if (!m_params.strings[s].empty() &&
                !EqualsIgnoringCase(m_params.strings[s], ReadSpoolString(record.data(), kOffSpoolStrings[s])))
                return true;
        }
    }
    catch (...)
    {
        return true; // not matched
    }

    SetLastData(eventCode);
    (void)SetData(record.data() + kOffSpoolEventData, kSpoolEventDataSize);
    const HRESULT hr = FireData(eventCode);
    // The mask is tested by bits but the question by equality: code 0x300 passes a mask of 0x100,
    // yet is no question.
    if (eventCode != kSpoolEventQuestion)
        return true;

    // The question: the action may have changed the event data through the task's SetData.
    if (FAILED(hr))
        return false;
    BYTE data[kSpoolEventDataSize] = {};
    ULONG size = sizeof(data);
    // An action that leaves anything but 16 bytes in the buffer has answered no.
    if (!GetData(data, &size) || size != kSpoolEventDataSize)
        return false;
    WriteU32(record.data(), kOffSpoolVerdict, 0);
    // Copied for a no as well; AnswerRecord then clears only data word 1, so the other three words
    // go back as the action left them. After a yes, the next monitor sees the changed data.
    std::memcpy(record.data() + kOffSpoolEventData, data, kSpoolEventDataSize);
    return (ReadU32(data, 4) & 1) != 0;
}
} // namespace Kelvo
