// CInvokeAct: the action of ActionType 1. It hands each event of its task to a COM object of
// the client: for every event it creates an instance of the class that the client registered
// as a local server, calls IKelvoTaskNotify::NotifyData or NotifyStatus with the task's id,
// the value and the task itself, and releases the instance again. Nothing is cached between
// events, so a client that was restarted or re-registered is reached on the next event.
//
// Block: the 28-byte header (type word exactly 0x10000) and at offset 28 the class id of the
// callback object; GUID_NULL means no callback, and every event then fails without COM being
// touched.
//
// Threads: events arrive on monitor threads and on the main thread. Each call enters a
// single-threaded apartment of its own on the calling thread (or joins the one it has) for the
// time of the call, and blocks that thread until the client returns; the task pointer handed
// to the client is marshalled from that apartment, so the client's calls back into the task
// run on the same thread during the call. The class id is read under the parameter lock, which
// is never held while the client is called.
#pragma once

#include <windows.h>

#include "engine/Action.h"

namespace Kelvo
{
// Layout of the invoke action's block.
inline constexpr ULONG kInvokeBlockSize = 44;
inline constexpr size_t kOffInvokeClassId = 28;
inline constexpr ULONG kInvokeTypeWord = 0x10000; // type 1, subtype 0

class CInvokeAct : public CAction
{
  public:
    explicit CInvokeAct(CTask* task) noexcept;
    ~CInvokeAct() override;

    // *pnSize < 44 (or no buffer): *pnSize = 44 and false. Else the header and the class id,
    // *pnSize = 44.
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // Needs at least 44 bytes, the type word 0x10000 and the base's acceptance of the header;
    // takes the class id. A refused block changes nothing.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // NotifyData(task id, ulData, task) on a new instance of the class.
    [[nodiscard]] bool OnData(ULONG ulData) noexcept override;
    // NotifyStatus(task id, ulStatus, task) on a new instance of the class.
    [[nodiscard]] bool OnStatus(ULONG ulStatus) noexcept override;

    // The class id of the callback object (the task's GUID_ACTION_CLSID selector).
    [[nodiscard]] bool GetClassGuid(GUID* pGuid) const noexcept override;
    [[nodiscard]] bool SetClassGuid(const GUID& guid) noexcept override;

  protected:
    enum class Notification
    {
        Data,
        Status,
    };
    // Creates the callback object and makes one call. True when the object was created and the
    // call returned a success code.
    [[nodiscard]] bool Notify(Notification kind, ULONG value) noexcept;

  private:
    GUID m_classId = {}; // guarded by ParamLock()
};
} // namespace Kelvo
