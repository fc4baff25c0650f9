// CCustomAction: the action of ActionType 255. The client supplies the action as a COM
// component (IKelvoCustomAction) named by the class id in the block; this class creates it,
// hands it the task and the block, and forwards the task's events to it.
//
// Block: the 28-byte header (type 255), the class id at 28, then the component's own data.
// The whole block goes to the component and the block read back is entirely the component's.
//
// Threads and apartments: the component is created on the thread that sets the block (the
// main thread) and registered in the global interface table; events arrive on monitor
// threads and always reach it through the table, which marshals them into the component's
// apartment. The small lock guards the pointer and the cookie only and is never held while
// the component is called, so the component may call back into the server from any call.
//
// A size the component reports is checked against the buffer before the caller sees it. A
// component whose process has gone is dropped at the first call on the main thread that finds
// it gone.
#pragma once

#include <windows.h>

#include <mutex>

#include "KelvoSrv.h"
#include "common/UniqueResource.h"
#include "engine/Action.h"
#include "engine/ComponentLink.h"

namespace Kelvo
{
inline constexpr ULONG kCustomActionMinBlockSize = 44;
inline constexpr size_t kOffCustomActionClassId = 28;

class CCustomAction final : public CAction
{
  public:
    explicit CCustomAction(CTask* task) noexcept;
    ~CCustomAction() override;

    // The component's Initialize with the task's IUnknown; a failure releases the component.
    [[nodiscard]] bool Initialize() noexcept override;
    // Revokes the registration, the component's Terminate, releases it, unloads unused
    // component libraries; true.
    [[nodiscard]] bool Terminate() noexcept override;
    // *pnSize below 44 or no component: false, *pnSize unchanged. Else the component's.
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // Checks and takes the header and the class id, creates and registers the component on
    // the first accepted block, then the component's SetBlock with the whole block.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // Through the global interface table, on any thread.
    [[nodiscard]] bool OnData(ULONG ulData) noexcept override;
    [[nodiscard]] bool OnStatus(ULONG ulStatus) noexcept override;

    // The class id (the task's GUID_CUSTOM_ACTION selector).
    [[nodiscard]] bool GetClassGuid(GUID* pGuid) const noexcept override;
    [[nodiscard]] bool SetClassGuid(const GUID& guid) noexcept override;

  private:
    enum class Event
    {
        Data,
        Status,
    };
    [[nodiscard]] bool Forward(Event kind, ULONG value) noexcept;

    mutable std::mutex m_lock; // guards the class id, never held across a call out
    GUID m_classId = {};
    ComponentHolder<IKelvoCustomAction> m_component{IID_IKelvoCustomAction};
};
} // namespace Kelvo
