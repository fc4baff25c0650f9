// CSysTrayMonitor: the monitor of MonitorType 5. It puts an icon into the notification area
// with a popup menu from the registry, shared by icon id with other tray tasks: a task of
// subtype 0 owns the icon (its picture and tooltip), tasks of other subtypes add their menu
// items to it (subtype 1 also starts the icon's owner).
//
// Block, 1332 bytes:
//   offset  12  u32                icon id
//   offset  16  u32                icon index in the icon file
//   offset  20  264 UTF-16 units   icon file (required for subtype 0)
//   offset 548  128 UTF-16 units   tooltip
//   offset 804  264 UTF-16 units   menu key (registry path of the menu; empty: no items)
// Options: 0x1 refused; 0x2 Top, 0x4 Bottom, 0x8 two-letter language codes (the menu's).
//
// The monitor has no thread: Start and Stop act at once through the TrayManager, and the
// icon's clicks arrive on the manager's window. The task's TS_STARTED is kept by the tray.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "common/UniqueResource.h"
#include "engine/Monitor.h"

namespace Kelvo
{
class TrayManager;

inline constexpr ULONG kTrayBlockSize = 1332;
inline constexpr size_t kOffTrayIconId = 12;
inline constexpr size_t kOffTrayIconIndex = 16;
inline constexpr size_t kOffTrayIconFile = 20;
inline constexpr size_t kTrayIconFileUnits = 264;
inline constexpr size_t kOffTrayTooltip = 548;
inline constexpr size_t kTrayTooltipUnits = 128;
inline constexpr size_t kOffTrayMenuKey = 804;
inline constexpr size_t kTrayMenuKeyUnits = 264;

inline constexpr ULONG kTrayOwnerTypeWord = 0x50000;
inline constexpr ULONG kTrayStarterTypeWord = 0x50001;
inline constexpr ULONG kTrayOptionRefused = 0x1;
inline constexpr ULONG kTrayOptionTop = 0x2;
inline constexpr ULONG kTrayOptionBottom = 0x4;
inline constexpr ULONG kTrayOptionLanguageCodes = 0x8;

// Reads a zero-terminated string of at most `units` UTF-16 units at offset (the whole field
// when it has no terminator); writes one back cut to units - 1 and zero-filled behind.
[[nodiscard]] std::wstring ReadBlockString(const void* block, size_t offset, size_t units);
void WriteBlockString(void* block, size_t offset, size_t units, const std::wstring& text) noexcept;

struct TrayMonitorParams
{
    ULONG iconId = 0;
    ULONG iconIndex = 0;
    std::wstring iconFile;
    std::wstring tooltip;
    std::wstring menuKey;

    // The parameter area of a block of at least kTrayBlockSize bytes.
    [[nodiscard]] bool Read(const void* block) noexcept;
    void Write(void* block) const noexcept;
};

// The small icon of the given index in the file (else the large one); null when none.
[[nodiscard]] unique_hicon ExtractTrayIcon(const std::wstring& file, ULONG index) noexcept;

class CSysTrayMonitor final : public CMonitor
{
  public:
    // The manager outlives the monitor.
    CSysTrayMonitor(CTask* task, TrayManager& tray) noexcept;
    ~CSysTrayMonitor() override;

    // Subtype 0 of a task being deleted: marks the monitor as terminating, so that its
    // destruction hands the icon to the next owner.
    [[nodiscard]] bool Terminate() noexcept override;
    [[nodiscard]] bool Start() noexcept override;
    [[nodiscard]] bool Stop() noexcept override;
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // At least 1332 bytes, type 5, the base's acceptance, no option 0x1.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // Never runs: Start makes no thread.
    bool Run() noexcept override { return true; }

  private:
    [[nodiscard]] TrayMonitorParams Params() const;

    TrayManager& m_tray;
    std::atomic<bool> m_terminating{false};
    TrayMonitorParams m_params; // guarded by ParamLock()
    // The icon id under which the task entered the manager, so that a block changed while it
    // runs does not strand the entry.
    ULONG m_enteredIconId = 0;
    bool m_entered = false;
};
} // namespace Kelvo
