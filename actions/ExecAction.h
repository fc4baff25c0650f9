// CExecAction: the action of ActionType 3. Each time its task's monitor reports, it starts a
// program, or opens a document or URL, and tells the started program which task started it
// and with which value.
//
// The value reaches the program through the server's environment: under the process-wide
// exec environment lock the action sets "KelvoTaskID" and "KelvoDataUL" (events) or
// "KelvoStatusUL" (status changes), in lower-case hexadecimal, launches, and deletes the
// variables again; the program inherits them and nobody else sees them. Optionally the
// command-line parameters are built from a format string (header options 0x1: task id and
// both value slots, 0x2: the value slots alone) by the integer-only formatter.
//
// Subtype 0 launches through ShellOpenTarget; any other subtype is a direct shell launch with
// the operation field as verb.
//
// Threads: OnData/OnStatus run on monitor threads and on the main thread, possibly at once,
// while SetBlock may arrive on the main thread. The strings and the header fields that a
// launch uses are copied under the parameter lock before anything else happens, so a new
// block never changes a launch that has begun, and SetBlock never waits for a launch.
#pragma once

#include <windows.h>

#include "actions/ExecActionBlock.h"
#include "engine/Action.h"

namespace Kelvo
{
class CExecAction final : public CAction
{
  public:
    explicit CExecAction(CTask* task) noexcept;
    ~CExecAction() override;

    // *pnSize < 1740 (or no buffer): *pnSize = 1740 and false. Else the header, the four
    // strings with their terminators, *pnSize = 1740.
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // Needs at least 1740 bytes, type 3, four terminated strings and the base's acceptance of
    // the header; on any failure the strings stay as they were.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // Launch with the value slots (ulData, 0) and "KelvoDataUL".
    [[nodiscard]] bool OnData(ULONG ulData) noexcept override;
    // Launch with the value slots (0, ulStatus) and "KelvoStatusUL".
    [[nodiscard]] bool OnStatus(ULONG ulStatus) noexcept override;

    // The names of the variables that started programs receive.
    static constexpr const wchar_t* s_taskIdVariable = L"KelvoTaskID";
    static constexpr const wchar_t* s_dataVariable = L"KelvoDataUL";
    static constexpr const wchar_t* s_statusVariable = L"KelvoStatusUL";

  private:
    [[nodiscard]] bool Launch(ULONG firstSlot, ULONG secondSlot, const wchar_t* variable, ULONG value) noexcept;

    ExecActionStrings m_strings; // guarded by ParamLock()
};
} // namespace Kelvo
