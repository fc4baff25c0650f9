// CMsgMonitor: fires its task when the server window receives a given window message.
#include "monitors/MsgMonitor.h"

#include <new>
#include <vector>

#include "monitors/MessageRecord.h"

namespace Kelvo
{
CMsgMonitor::CMsgMonitor(CTask* task, IMessageTable& table) noexcept : CMonitor(task), m_table(table)
{
    const BYTE record[kMessageRecordSize] = {};
    (void)CMonitor::SetData(record, sizeof(record));
}

CMsgMonitor::~CMsgMonitor() { EndThread(); }

void CMsgMonitor::EndThread() noexcept
{
    // A thread that still runs uses this object; it must be gone before the object is. (The
    // thread itself cannot wait for its own end.)
    if (ThreadId() != 0 && ThreadId() != ::GetCurrentThreadId())
        (void)CMonitor::Stop();
}

bool CMsgMonitor::Terminate() noexcept
{
    EndThread();
    return CMonitor::Terminate();
}

bool CMsgMonitor::Start() noexcept
{
    if (TypeWord() != kMsgMonitorTypeWord)
        return false;
    // A thread of ours still runs (a client can clear TS_STARTED with SetState and start
    // again): Enter would replace the event that thread waits on and enter the table twice,
    // and the monitor would never fire again. Refuse before anything changes. A thread that
    // stopped itself from its callback is let finish (it leaves the table as it ends).
    if (!CollectWorker())
        return false;
    // The monitor enters the table before Start returns (rather than from its thread), so
    // that a message posted as soon as the task is started is not missed.
    Enter();
    if (!CMonitor::Start())
    {
        Leave();
        return false;
    }
    return true;
}

void CMsgMonitor::Enter() noexcept
{
    UINT message = 0;
    {
        std::lock_guard<std::mutex> guard(ParamLock());
        if (!m_params.name.empty())
            m_params.message = ::RegisterWindowMessageW(m_params.name.c_str()); // 0 on failure
        message = m_params.message;
    }
    m_enteredMessage = message;
    // Without an event the thread ends at once and the monitor never fires.
    unique_handle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event)
        return;
    {
        std::lock_guard<std::mutex> guard(m_messageLock);
        m_messageEvent.reset(event.release());
        m_pending = false;
    }
    m_entered = m_table.RegisterMessageTask(message, this);
    if (!m_entered)
    {
        std::lock_guard<std::mutex> guard(m_messageLock);
        m_messageEvent.reset();
    }
}

void CMsgMonitor::Leave() noexcept
{
    // Out of the table first: once that returns, no OnServerMessage runs on this monitor any
    // more, and the event can go.
    if (m_entered)
        m_table.UnregisterMessageTask(m_enteredMessage, this);
    m_entered = false;
    std::lock_guard<std::mutex> guard(m_messageLock);
    m_messageEvent.reset();
}

bool CMsgMonitor::Stop() noexcept
{
    if (TypeWord() != kMsgMonitorTypeWord)
        return false;
    return CMonitor::Stop();
}

bool CMsgMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!BlockBufferFits(pBlock, pnSize, kMsgBlockSize))
        return false;
    std::lock_guard<std::mutex> guard(ParamLock());
    ULONG headerSize = *pnSize;
    if (!CMonitor::GetBlock(pBlock, &headerSize))
        return false;
    m_params.Write(pBlock);
    *pnSize = kMsgBlockSize;
    return true;
}

bool CMsgMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kMsgBlockSize || ReadU16(pBlock, kOffType) != MONITOR_MESSAGE)
        return false;
    MsgMonitorParams params;
    if (!params.Read(pBlock))
        return false;
    std::lock_guard<std::mutex> guard(ParamLock());
    if (!CMonitor::SetBlock(pBlock, nSize))
        return false;
    m_params = std::move(params);
    return true;
}

bool CMsgMonitor::Run() noexcept
{
    // Whatever ends the thread, the monitor leaves the table with it.
    auto leave = make_scope_exit([this] { Leave(); });
    HANDLE waits[2] = {StopEvent(), nullptr};
    {
        std::lock_guard<std::mutex> guard(m_messageLock);
        waits[1] = m_messageEvent.get();
    }
    if (!waits[1])
        return false;
    for (;;)
    {
        const DWORD wait = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (wait != WAIT_OBJECT_0 + 1)
            break;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        {
            // Take the latest message once. A message that arrives between the wake and this
            // point signals the event again; without the flag that second wake would test
            // (and fire for) the same message a second time.
            std::lock_guard<std::mutex> guard(m_messageLock);
            if (!m_pending)
                continue;
            m_pending = false;
            wParam = m_latestWParam;
            lParam = m_latestLParam;
        }
        bool passes = false;
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            passes = m_params.Passes(Options(), wParam, lParam);
        }
        if (passes)
            (void)FireData(LastData());
    }
    return true;
}

void CMsgMonitor::RecordMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    try
    {
        // The record is written in place; a buffer that a client shortened is first grown
        // back to the whole record, so the record never runs past the buffer.
        ULONG size = 0;
        (void)CMonitor::GetData(nullptr, &size);
        std::vector<BYTE> data(size < kMessageRecordSize ? kMessageRecordSize : size);
        ULONG copied = size;
        if (size != 0 && !CMonitor::GetData(data.data(), &copied))
            copied = 0;
        WriteMessageRecord(data.data(), message, wParam, lParam);
        (void)CMonitor::SetData(data.data(), static_cast<ULONG>(data.size()));
    }
    catch (const std::bad_alloc&)
    {
        // The record keeps the previous message; the event is still signalled.
    }
}

void CMsgMonitor::OnServerMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    SetLastData(message);
    RecordMessage(message, wParam, lParam);
    std::lock_guard<std::mutex> guard(m_messageLock);
    m_latestWParam = wParam;
    m_latestLParam = lParam;
    m_pending = true;
    if (m_messageEvent)
        ::SetEvent(m_messageEvent.get());
}
} // namespace Kelvo
