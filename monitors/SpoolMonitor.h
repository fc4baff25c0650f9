// CSpoolMonitor: the monitor of MonitorType 1. It fires its task on print-spooler events in
// one of two modes, chosen by the subtype:
//
//  - direct mode (type word 0x10000): the monitor's own thread waits for the spooler's
//    change notifications on one printer (or the local print server when the printer name
//    is empty), filters them by driver name (equal) and port name (contained), both compared
//    case-sensitively, and calls OnData with the change bits; deletions of jobs, printers
//    and ports fire whatever the filters say. The data buffer holds the id of the first job
//    of the latest notification that named one.
//  - provider mode (type word 0x10001): the product's print provider sends events over a
//    named pipe; the pipe server (SpoolPipeServer) offers each to every started provider-mode
//    monitor, which matches the event code against its mask and the three strings (ignoring
//    case) against its own, takes the 16 bytes of event data into its data buffer and calls
//    OnData with the event code. For the question event (0x100) the action answers through
//    the data buffer: data word 1 bit 0 set means yes. The start and end notices that the
//    task's flags ask for come from the pipe thread too, as the events do.
//
// Other subtypes are accepted by SetBlock, but such a monitor never starts.
//
// The spooler and the pipe server are passed in; the plain constructor (the creation
// table's) uses the Win32 spooler and the process's pipe server.
//
// Threads: the parameters are guarded by the parameter lock; direct mode runs on the
// monitor's thread, provider mode on the pipe server's thread. The destructor and Terminate
// leave the provider list and end a direct-mode thread whatever the type word says now.
#pragma once

#include <windows.h>

#include <string>

#include "engine/Monitor.h"
#include "monitors/SpoolEventRecord.h"
#include "platform/ISpooler.h"

namespace Kelvo
{
class SpoolPipeServer;

// The parameters of a spool monitor's block.
struct SpoolMonitorParams
{
    ULONG mask = 0;
    std::wstring strings[3]; // printer name, driver name, port name

    // Reads a block of at least kSpoolBlockSize bytes. False (and *this unchanged) when a
    // string has no terminator within its field.
    [[nodiscard]] bool Read(const void* block);
    void Write(void* block) const noexcept;
};

class CSpoolMonitor final : public CMonitor
{
  public:
    CSpoolMonitor(CTask* task, ISpooler& spooler, SpoolPipeServer& pipeServer) noexcept;
    ~CSpoolMonitor() override;

    [[nodiscard]] bool Terminate() noexcept override;
    [[nodiscard]] bool Start() noexcept override;
    [[nodiscard]] bool Stop() noexcept override;
    // *pnSize < 1552 (or no buffer): *pnSize = 1552 and false.
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // Needs at least 1552 bytes, type 1, terminated strings and the base's acceptance.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // Direct mode: the notification loop. Other modes return at once.
    bool Run() noexcept override;

    // Provider mode, on the pipe thread: offers one record to this monitor. True when the
    // next monitor is to be asked; false answers no to a question.
    [[nodiscard]] bool MatchRecord(SpoolRecord& record) noexcept;
    // Provider mode, on the pipe thread: the start (0x10000) or end (0x20000) notice, sent
    // when the task's flags ask for it now, as the base's thread does for its own thread.
    void SendStatusNotice(ULONG status) noexcept;

  private:
    [[nodiscard]] bool RunDirect() noexcept;
    // Walks one notification's entries; true when the filters pass.
    [[nodiscard]] bool MatchNotification(HANDLE printer, const SpoolNotification& info,
                                         const SpoolMonitorParams& params) noexcept;
    void EndThread() noexcept;

    ISpooler& m_spooler;
    SpoolPipeServer& m_pipeServer;
    SpoolMonitorParams m_params; // guarded by ParamLock()
};
} // namespace Kelvo
