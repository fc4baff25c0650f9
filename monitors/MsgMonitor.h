// CMsgMonitor: the monitor of MonitorType 7. It fires its task when the server's hidden
// top-level window receives a given window message, optionally only when halves of the
// message's wParam and lParam carry given 16-bit values. The message is named by number or
// by the name of a registered window message, so that other programs can trigger tasks by
// posting, sending or broadcasting it.
//
// From Start until its thread ends the monitor is entered in the server window's message
// table under the number it watches (a name is registered as a window message at Start, and
// the entry exists when Start returns, so a message posted right after it is not missed).
// The window's procedure calls OnServerMessage on the main thread for every such message; it records the message (the data buffer's 48-byte record and the last
// data value) and signals the monitor's auto-reset event. The thread wakes, tests the filters
// against the recorded message and calls OnData with the message number. Messages that
// arrive before the thread takes the latest one coalesce: the filters are tested once,
// against the latest, and no message is tested twice.
//
// Threads: the parameters (number, filter values, name) are guarded by the parameter lock;
// the latest message and the event handle by a lock of the monitor's own, which
// OnServerMessage holds only to store and signal. When a client has shortened the data buffer
// with SetData, the next message grows it back to the whole record.
//
// Stop refuses unless the type word is 0x70000, as Start does, so a block that changed the
// subtype while the thread runs leaves it running (the task stays started and the monitor
// keeps firing); Terminate and the destructor end such a thread whatever the type word.
#pragma once

#include <windows.h>

#include <mutex>

#include "common/UniqueResource.h"
#include "engine/Monitor.h"
#include "monitors/MsgMonitorBlock.h"
#include "engine/MessageTableInterface.h"

namespace Kelvo
{
class CMsgMonitor final : public CMonitor, public IServerMessageTarget
{
  public:
    // The data buffer starts as a zero-filled 48-byte record. The table is the server
    // window's and outlives the monitor.
    CMsgMonitor(CTask* task, IMessageTable& table) noexcept;
    ~CMsgMonitor() override;

    [[nodiscard]] bool Terminate() noexcept override;
    // Refuse (false, no thread) unless the type word is exactly 0x70000, and while a thread of
    // this monitor still exists (nothing is changed then). Start registers the name, enters
    // the message table and starts the thread.
    [[nodiscard]] bool Start() noexcept override;
    [[nodiscard]] bool Stop() noexcept override;
    // *pnSize < 536 (or no buffer): *pnSize = 536 and false. Else the header and the current
    // parameters (the registered number once a name was registered), *pnSize = 536.
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // Needs at least 536 bytes, type 7, a terminated name and the base's acceptance.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // The thread body: wait for messages and fire; leaves the table when it ends.
    bool Run() noexcept override;

    // IServerMessageTarget: records the message and wakes the thread. It does not look at
    // the filters.
    void OnServerMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept override;

  private:
    void RecordMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    // Registers the name, creates the message event and enters the table (main thread,
    // before the thread starts); Leave undoes it (the thread, when it ends).
    void Enter() noexcept;
    void Leave() noexcept;
    // Ends a running thread without looking at the type word.
    void EndThread() noexcept;

    IMessageTable& m_table;
    MsgMonitorParams m_params; // guarded by ParamLock()
    // The entry in the table: made by Start before the thread exists, removed by the thread.
    UINT m_enteredMessage = 0;
    bool m_entered = false;

    std::mutex m_messageLock; // guards the four fields below
    unique_handle m_messageEvent;
    WPARAM m_latestWParam = 0;
    LPARAM m_latestLParam = 0;
    bool m_pending = false; // a message was recorded that the thread has not taken yet
};
} // namespace Kelvo
