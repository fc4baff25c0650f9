// CAction: the base of every action, and the complete action of ActionType 0, which accepts
// every call and does nothing.
//
// The base holds the 28-byte ActionBlock header and the pointer back to the owning task. A
// task's monitor reaches the action through OnData and OnStatus, synchronously on the thread
// that detected the event; a client holding the task's IKelvoTaskAct can call the same entry
// points on the main thread, so one action may be entered from two threads at once.
//
// Threads: the 32-bit header fields are atomics; the component GUID is guarded by a small
// lock. Concrete actions guard their parameter areas with ParamLock() (SetBlock/GetBlock on
// the main thread against OnData/OnStatus on a monitor thread); it is never held while an
// action calls out or waits.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

#include "engine/Blocks.h"

namespace Kelvo
{
class CTask;

class CAction
{
  public:
    // The owner is fixed for the action's life. Header fields start at 0, component GUID_NULL.
    explicit CAction(CTask* task) noexcept;
    virtual ~CAction();
    CAction(const CAction&) = delete;
    CAction& operator=(const CAction&) = delete;

    // Called once when the task has received its id.
    [[nodiscard]] virtual bool Initialize() noexcept;
    // Called when the task is deleted or the server shuts down; may run more than once.
    [[nodiscard]] virtual bool Terminate() noexcept;
    // Null pBlock or *pnSize < 28: *pnSize = 28 and false; else the 28-byte header, *pnSize = 28.
    [[nodiscard]] virtual bool GetBlock(void* pBlock, ULONG* pnSize) noexcept;
    // Needs a non-null block of at least 28 bytes with version 0x10000; takes the header.
    [[nodiscard]] virtual bool SetBlock(const void* pBlock, ULONG nSize) noexcept;
    // An event of the task's monitor, or a status change; the base does nothing.
    [[nodiscard]] virtual bool OnData(ULONG ulData) noexcept;
    [[nodiscard]] virtual bool OnStatus(ULONG ulStatus) noexcept;
    // Header fields by index: 1 version, 2 type word, 3 options. Concrete actions keep these.
    [[nodiscard]] virtual bool GetProperty(ULONG nIndex, ULONG* pValue) noexcept;
    // 1: only when the value is 0x10000 and greater than the current version; 3 options.
    [[nodiscard]] virtual bool SetProperty(ULONG nIndex, ULONG nValue) noexcept;

    // The class id kept in a concrete action's parameter area (invoke, display and custom
    // actions); the task's GUID_ACTION_CLSID and GUID_CUSTOM_ACTION selectors read and write
    // it. The base has none.
    [[nodiscard]] virtual bool GetClassGuid(GUID* pGuid) const noexcept;
    [[nodiscard]] virtual bool SetClassGuid(const GUID& guid) noexcept;

    // Header fields, safe from any thread.
    [[nodiscard]] ULONG Version() const noexcept { return m_version.load(); }
    [[nodiscard]] ULONG TypeWord() const noexcept { return m_typeWord.load(); }
    [[nodiscard]] USHORT Type() const noexcept { return TypeOfWord(m_typeWord.load()); }
    [[nodiscard]] USHORT Subtype() const noexcept { return SubtypeOfWord(m_typeWord.load()); }
    [[nodiscard]] ULONG Options() const noexcept { return m_options.load(); }
    [[nodiscard]] GUID Component() const noexcept;
    void SetComponent(const GUID& component) noexcept;
    [[nodiscard]] CTask* Task() const noexcept { return m_task; }

  protected:
    // Guards a concrete class's parameter area between the main thread and monitor threads.
    [[nodiscard]] std::mutex& ParamLock() const noexcept { return m_paramLock; }

  private:
    std::atomic<ULONG> m_version{0};
    std::atomic<ULONG> m_typeWord{0};
    std::atomic<ULONG> m_options{0};
    mutable std::mutex m_componentLock;
    GUID m_component = {};
    CTask* const m_task;
    mutable std::mutex m_paramLock;
};
} // namespace Kelvo
