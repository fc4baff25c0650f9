// CCustomMonitor: the monitor of MonitorType 255. The client supplies the monitor as a COM
// component (IKelvoCustomMonitor) named by the class id in the block; this class creates it,
// hands it the task and the block, and forwards every monitor operation to it. The component
// detects its events itself and reports them through the task pointer it is given; this
// monitor has no worker thread. Its polling hooks serve a task merge monitor, which calls
// them from its own worker thread.
//
// Block: the 12-byte header (version with high 16 bits 0 or 1, type 255), the class id at
// 12, then the component's own data. The whole block goes to the component and the block
// read back is entirely the component's.
//
// Threads and apartments: the component is created on the thread that sets the block (the
// main thread) and registered in the global interface table. A call made on that thread uses
// the pointer directly; a call on any other thread (the thread that finishes a task's
// retirement) gets the component for its own apartment from the table, and the creating
// apartment's pointer is released only on its own thread. The polling hooks hand their calls
// to a thread of the polling session (ComponentPollThread), which waits for each at most a
// bound: a component that keeps a call longer is treated as gone.
// The small lock guards the pointers and the cookie only: it is never held while the
// component is called, so a component may call back into the server (and into this monitor)
// from inside any call.
//
// Sizes: a size that the component reports is checked against the buffer it was given before
// the caller sees it; a component that claims to have written more than that fails the call.
// A component whose process has gone is dropped at the first call on the main thread that
// finds it gone: every later operation fails at once, and the task reports the failure.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>

#include "KelvoSrv.h"
#include "common/UniqueResource.h"
#include "engine/ComponentLink.h"
#include "engine/Monitor.h"
#include "monitors/ComponentPollThread.h"

namespace Kelvo
{
inline constexpr ULONG kCustomMonitorMinBlockSize = 28;
inline constexpr size_t kOffCustomMonitorClassId = 12;

class CCustomMonitor final : public CMonitor
{
  public:
    explicit CCustomMonitor(CTask* task) noexcept;
    ~CCustomMonitor() override;

    // The component's Initialize with the task's IUnknown; false without a component.
    [[nodiscard]] bool Initialize() noexcept override;
    // Revokes the registration, the component's Terminate, releases it, unloads unused
    // component libraries; true.
    [[nodiscard]] bool Terminate() noexcept override;
    // The component's Start and Stop; no thread is started.
    [[nodiscard]] bool Start() noexcept override;
    [[nodiscard]] bool Stop() noexcept override;
    // *pnSize below 28 or no component: false, *pnSize unchanged. Else the component's.
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // Checks the header, takes it and the class id, creates and registers the component on
    // the first accepted block, then the component's SetBlock with the whole block.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    [[nodiscard]] bool GetData(void* pData, ULONG* pnSize) noexcept override;
    // The component's SetData(nSize, pData, nSize).
    [[nodiscard]] bool SetData(const void* pData, ULONG nSize) noexcept override;
    // Polling thread only. OpenPoll hands the schedule to the component's
    // IKelvoCustomSchedule when it has one; Poll calls BeforePoll first (the phase is not
    // passed on).
    [[nodiscard]] bool OpenPoll(const PollSchedule* pSchedule) noexcept override;
    [[nodiscard]] bool Poll(ULONG nPhase) noexcept override;
    [[nodiscard]] bool ClosePoll() noexcept override;
    // Never runs: the monitor has no thread.
    bool Run() noexcept override;

    // The class id (the task's GUID_CUSTOM_MONITOR selector). Setting it does not replace a
    // component that exists.
    [[nodiscard]] bool GetClassGuid(GUID* pGuid) const noexcept override;
    [[nodiscard]] bool SetClassGuid(const GUID& guid) noexcept override;

  private:
    mutable std::mutex m_lock; // guards the class id, never held across a call out
    GUID m_classId = {};
    ComponentHolder<IKelvoCustomMonitor> m_component{IID_IKelvoCustomMonitor};

    // The result of a polling call; a call given up drops the component.
    [[nodiscard]] bool PollResult(HRESULT hr) noexcept;

    // Between OpenPoll and ClosePoll; the polling thread alone uses them.
    std::unique_ptr<ComponentPollThread> m_poller;
    bool m_pollOpen = false;
};
} // namespace Kelvo
