// The parameter area of a message monitor's MonitorBlock.
#include "monitors/MsgMonitorBlock.h"

#include <algorithm>
#include <new>

#include "monitors/BlockFieldCursor.h"

namespace Kelvo
{
bool MsgMonitorParams::Read(const void* block) noexcept
{
    try
    {
        MsgMonitorParams p;
        BlockFieldCursor c(block, kMsgBlockSize);
        c.WideText(kOffMsgName, kMsgNameUnits, p.name);
        c.U32(kOffMsgNumber, p.message);
        c.U16(kOffMsgWParamLow, p.wParamLow);
        c.U16(kOffMsgWParamHigh, p.wParamHigh);
        c.U16(kOffMsgLParamLow, p.lParamLow);
        c.U16(kOffMsgLParamHigh, p.lParamHigh);
        if (!c.Ok())
            return false;
        *this = std::move(p);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void MsgMonitorParams::Write(void* block) const noexcept
{
    WriteU32(block, kOffMsgNumber, message);
    WriteU16(block, kOffMsgWParamLow, wParamLow);
    WriteU16(block, kOffMsgWParamHigh, wParamHigh);
    WriteU16(block, kOffMsgLParamLow, lParamLow);
    WriteU16(block, kOffMsgLParamHigh, lParamHigh);
    // A longer name is cut to 255 units, which puts the terminator at offset 24 + 510 = 534, the
    // block's last two bytes.
    const size_t n = std::min(name.size(), kMsgNameUnits - 1);
    for (size_t i = 0; i < n; ++i)
        WriteU16(block, kOffMsgName + 2 * i, static_cast<USHORT>(name[i]));
    WriteU16(block, kOffMsgName + 2 * n, 0);
}

bool MsgMonitorParams::Passes(ULONG options, WPARAM wParam, LPARAM lParam) const noexcept
{
    // For wParam 0x00020001 the low half is 1 and the high half 2; bits above 31 are dropped.
    const ULONG w = static_cast<ULONG>(wParam);
    const ULONG l = static_cast<ULONG>(static_cast<ULONG_PTR>(lParam));
    // A half whose option bit is clear is not compared, so options 0 pass every message.
    if ((options & kMsgFilterWParamLow) && LOWORD(w) != wParamLow)
        return false;
    if ((options & kMsgFilterWParamHigh) && HIWORD(w) != wParamHigh)
        return false;
    if ((options & kMsgFilterLParamLow) && LOWORD(l) != lParamLow)
        return false;
    if ((options & kMsgFilterLParamHigh) && HIWORD(l) != lParamHigh)
        return false;
    return true;
}
} // namespace Kelvo
