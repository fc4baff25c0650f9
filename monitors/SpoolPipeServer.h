// SpoolPipeServer: the provider mode of the spool monitors, shared by all of them in the
// process: the provider list (the started provider-mode monitors in the order of their
// starts), the restart mark, and the one pipe server thread that answers the print provider.
//
// The first monitor that joins installs the print provider when its task is new and starts
// the thread; later ones only join. The monitor whose leave empties the list removes the
// provider when its task is being deleted (a removal that succeeded sets the restart mark)
// and ends the thread, which restarts the spooler on its way out when the mark is set.
//
// The thread serves one connection at a time on a single-instance pipe: it reads one whole
// SpoolEventRecord, offers it to the listed monitors in list order (each runs its task's
// action on this thread), writes the record back and waits for the provider to close its
// end before it disconnects, so that the answer is not discarded. The provider's part of the
// exchange (sending the record, taking the answer, closing) has one bound for all of it, so
// that a provider that trickles its bytes cannot hold the one instance for longer; the time
// that the actions take is not charged to it. A record that does not arrive whole within
// the bound, or a connection that breaks, is dropped unanswered.
//
// The thread also sends the monitors' start and end notices (TF_NOTIFYSTART, TF_NOTIFYEND),
// as a monitor's own thread does: the start notice of a joining monitor before any record is
// offered to it, the end notice of a leaving one before its Leave returns. A thread whose
// pipe cannot be made goes on sending notices until it is ended.
//
// The pipe admits only the local system account (under which the spooler runs the
// provider) and the user of this process, and refuses clients on other machines.
//
// Threads: Join and Leave come from the main thread (serialised by a lock of their own that
// the pipe thread never takes); the pipe thread walks a copy of the list and marks the
// monitor it is calling, and a leaving monitor waits until it is no longer marked, so the
// thread never calls a monitor that has left (and may be destroyed). No lock is held while
// a monitor's action runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/UniqueResource.h"
#include "monitors/SpoolEventRecord.h"
#include "platform/ISpooler.h"

namespace Kelvo
{
class CSpoolMonitor;

class SpoolPipeServer
{
  public:
    // The default time-out of the pipe, also the bound on the provider's part of one
    // exchange.
    static constexpr DWORD kDefaultTimeoutMs = 10000;

    // The spooler must outlive the server. The pipe is made with the given full name;
    // exchangeBoundMs bounds the provider's part of each exchange.
    SpoolPipeServer(ISpooler& spooler, std::wstring pipeName, DWORD exchangeBoundMs = kDefaultTimeoutMs) noexcept;
    // Ends a thread that still runs (the list is left as it is).
    ~SpoolPipeServer();
    SpoolPipeServer(const SpoolPipeServer&) = delete;
    SpoolPipeServer& operator=(const SpoolPipeServer&) = delete;

    // "\\.\pipe\KelvoServer\<session id>".
    [[nodiscard]] static std::wstring SessionPipeName();

    // Appends the monitor to the list. The first one installs the provider when installProvider
    // is set (a refusal with access denied is tolerated, any other error fails) and starts the
    // thread (when it cannot be started the list is emptied). False also when it is listed.
    [[nodiscard]] bool Join(CSpoolMonitor* monitor, bool installProvider) noexcept;
    // Takes the monitor off the list, and returns once its end notice has been dealt with.
    // When that empties the list: removes the provider when removeProvider is set, then ends
    // the thread and waits for it. False when it was not listed.
    [[nodiscard]] bool Leave(CSpoolMonitor* monitor, bool removeProvider) noexcept;
    [[nodiscard]] bool IsListed(const CSpoolMonitor* monitor) const noexcept;

    [[nodiscard]] size_t ListCount() const noexcept;
    [[nodiscard]] bool IsThreadRunning() const noexcept;
    [[nodiscard]] bool RestartMarked() const noexcept { return m_restartMark.load(); }
    [[nodiscard]] const std::wstring& PipeName() const noexcept { return m_pipeName; }
    [[nodiscard]] ISpooler& Spooler() const noexcept { return m_spooler; }

    // Offers a record to the listed monitors as the pipe thread does and leaves the answer in
    // it. Runs on the calling thread.
    void AnswerRecord(SpoolRecord& record) noexcept;

  private:
    enum class Served
    {
        Done,    // the connection is finished with; wait for the next one
        Stopped, // the stop event was seen
    };

    // A start or end notice that the pipe thread is to send.
    struct Notice
    {
        CSpoolMonitor* monitor;
        ULONG status;
    };

    static DWORD WINAPI ThreadProc(void* parameter) noexcept;
    void Run() noexcept;
    // Serves the pipe until the stop event; false when it failed before that.
    [[nodiscard]] bool ServePipe(HANDLE pipe, HANDLE connectEvent, HANDLE ioEvent) noexcept;
    [[nodiscard]] Served ServeClient(HANDLE pipe, HANDLE ioEvent) noexcept;
    // One overlapped transfer, waited for with the stop event until the deadline (which the
    // time spent sending notices meanwhile moves on). The count of bytes moved, 0 on failure
    // or when the deadline passed; stopped is set when the stop event ended it.
    [[nodiscard]] DWORD Transfer(HANDLE pipe, HANDLE ioEvent, bool write, BYTE* buffer, DWORD size,
                                 ULONGLONG& deadline, bool& stopped) noexcept;
    void EndThread() noexcept;
    // Queues a notice; the caller holds m_listLock. False when there was no room.
    [[nodiscard]] bool QueueNoticeLocked(CSpoolMonitor* monitor, ULONG status) noexcept;
    // Sends the queued notices in order, on the calling thread (the pipe thread).
    void SendNotices() noexcept;
    // A notice of the monitor is queued or being sent; the caller holds m_listLock.
    [[nodiscard]] bool NoticePendingLocked(const CSpoolMonitor* monitor) const noexcept;

    ISpooler& m_spooler;
    const std::wstring m_pipeName;
    const DWORD m_exchangeBoundMs;

    std::mutex m_joinLock; // serialises Join and Leave, held while the thread ends

    mutable std::mutex m_listLock; // guards the list and the busy mark
    std::condition_variable m_listChanged;
    std::vector<CSpoolMonitor*> m_list;
    const CSpoolMonitor* m_busy = nullptr; // the monitor the pipe thread is calling
    std::deque<Notice> m_notices;               // in the order in which they are due
    std::vector<const CSpoolMonitor*> m_noticing; // monitors whose notice is being sent
    bool m_threadServing = false;               // the thread runs and will send what is queued

    unique_handle m_thread;
    std::atomic<DWORD> m_threadId{0};
    unique_handle m_stopEvent;
    unique_handle m_noticeEvent; // auto-reset: notices were queued
    std::atomic<bool> m_restartMark{false};
};
} // namespace Kelvo
