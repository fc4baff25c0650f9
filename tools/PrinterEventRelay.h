// The printer-errors preset's own actions, which tell a program (or the user, by a balloon)
// which condition appeared or cleared. The status monitor reports only "something changed"
// (OnData with the count of abnormal values, and 1 when all is normal again), the same for a
// jam and its recovery; so the preset's exec action starts kelvoctl itself with the task id,
// and kelvoctl compares the printer's conditions now with the ones it saw at the task's last
// event (kept per task under HKCU\Software\Kelvo\kelvoctl\PrinterConditions), then:
//   /Action notify /File program [/Params text]: starts the program with
//       [text] event appeared cleared conditions
//     (event: appeared, cleared, changed, lost, regained; the lists are condition names joined
//     by commas, or "none"; a change in bits the preset does not watch starts nothing) and the variables
//     KelvoEvent, KelvoAppeared, KelvoCleared, KelvoConditions, KelvoAgent besides KelvoTaskID (hexadecimal,
//     as the server sets it);
//   /Action balloon /IconId n: shows the change as a balloon on the icon n of a tray task,
//     and the watch goes on (a display action would end it with its first balloon).
#pragma once

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace KelvoCtl
{
// Whether /Action names one of these kinds (notify, balloon).
[[nodiscard]] bool IsPrinterRelayAction(const std::wstring& kind);
// The exec action that starts `kelvoctl` (the running program's path) for the kind.
[[nodiscard]] bool BuildPrinterRelayAction(const std::wstring& kind, const std::wstring* file,
                                           const std::wstring* params, const std::wstring* iconId,
                                           std::vector<BYTE>& block, std::wstring& error);

struct PrinterEventWords
{
    std::wstring event; // appeared, cleared, changed, lost, regained
    std::wstring appeared;
    std::wstring cleared;
    std::wstring conditions;
};

// What changed between the conditions seen at the last event (none known: nullopt) and now,
// counting the bits of mask only; status is the event's status (0 for a value event):
// 0x30000 answers again, 0x30000 with a detail lost.
[[nodiscard]] PrinterEventWords DescribePrinterEvent(ULONG status,
                                                     const std::optional<std::vector<BYTE>>& previous,
                                                     const std::vector<BYTE>& current,
                                                     const std::vector<BYTE>& mask);

// kelvoctl /PrinterEvent /Id n /Value v /Status s (/Run program [/Params text] | /IconId n):
// what the preset's action starts.
[[nodiscard]] int RunPrinterEvent(const std::vector<std::wstring>& args, FILE* out, FILE* err);
} // namespace KelvoCtl
