// CDisplayAction: the action of ActionType 2. Each event of its task shows a balloon with a
// title and a text on a tray icon; when the user clicks the balloon the tray calls the
// client's callback object (the invoke action's class id) with the monitor's last data
// value, and when the balloon is clicked, closed or times out the tray deletes the task: a
// task with a display action is a one-shot notification.
//
// Block, 1644 bytes:
//   offset   28  GUID               class id of the callback object (GUID_NULL: none)
//   offset   44  u32                icon id
//   offset   48  u32                time-out in ms
//   offset   52  u32                the platform's balloon flags
//   offset   56  264 UTF-16 units   text, or a registry reference (option 0x1)
//   offset  584  264 UTF-16 units   title, or a registry reference (option 0x1)
//   offset 1112  u32                spare word, kept and written back
//   offset 1116  264 UTF-16 units   spare text, kept and written back
//
// A registry reference is root\subkey\...\key with the root "HKCU", "HKEY_CURRENT_USER",
// "HKLM" or "HKEY_LOCAL_MACHINE"; the key's "MUI" value (resolved by the platform), else the
// value named by the user's locale abbreviation, else "ENU", holds the text.
//
// Threads: OnData runs on the thread of the monitor that fired; the TrayManager takes the
// balloon over to its window's thread. The parameter area is guarded by the parameter lock.
#pragma once

#include <windows.h>

#include <string>

#include "actions/InvokeAction.h"

namespace Kelvo
{
class TrayManager;

inline constexpr ULONG kDisplayBlockSize = 1644;
inline constexpr ULONG kDisplayTypeWord = 0x20000; // type 2, subtype 0
inline constexpr size_t kOffDisplayClassId = 28;
inline constexpr size_t kOffDisplayIconId = 44;
inline constexpr size_t kOffDisplayTimeout = 48;
inline constexpr size_t kOffDisplayInfoFlags = 52;
inline constexpr size_t kOffDisplayText = 56;
inline constexpr size_t kOffDisplayTitle = 584;
inline constexpr size_t kOffDisplaySpareWord = 1112;
inline constexpr size_t kOffDisplaySpareText = 1116;
inline constexpr size_t kDisplayTextUnits = 264;
inline constexpr ULONG kDisplayOptionRegistry = 0x1;

struct DisplayParams
{
    ULONG iconId = 0;
    ULONG timeoutMs = 0;
    ULONG infoFlags = 0;
    std::wstring text;
    std::wstring title;
    ULONG spareWord = 0;
    std::wstring spareText;

    [[nodiscard]] bool Read(const void* block) noexcept;
    void Write(void* block) const noexcept;
};

class CDisplayAction final : public CInvokeAct
{
  public:
    // The manager outlives the action. localeAbbreviation: the three-letter abbreviation of
    // the user's default locale; empty asks the platform.
    CDisplayAction(CTask* task, TrayManager& tray) noexcept;
    ~CDisplayAction() override;

    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // At least 1644 bytes, the type word 0x20000 and the header base's acceptance.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // Shows the balloon (an empty text hides the icon's balloon); ulData is not used.
    [[nodiscard]] bool OnData(ULONG ulData) noexcept override;

    // The clicked balloon: the invoke action's NotifyData with the given value.
    [[nodiscard]] bool NotifyClicked(ULONG value) noexcept { return Notify(Notification::Data, value); }

    // The text that a registry reference names; false when it is not a usable reference (the
    // text is then empty).
    [[nodiscard]] static bool ResolveRegistryText(const std::wstring& reference, std::wstring& text,
                                                  const std::wstring& localeAbbreviation = {}) noexcept;
    // The three-letter abbreviation of the user's default locale, "ENU" when none.
    [[nodiscard]] static std::wstring LocaleAbbreviation();

  private:
    TrayManager& m_tray;
    DisplayParams m_params; // guarded by ParamLock()
};
} // namespace Kelvo
