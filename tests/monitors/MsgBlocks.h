// Builds message monitor blocks for tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "monitors/MsgMonitorBlock.h"

namespace KelvoTest
{
// Values to compare with the 16-bit halves of a message's parameters. A half counts only when its
// option bit is set: 0x1 wParamLow, 0x2 wParamHigh, 0x4 lParamLow, 0x8 lParamHigh. With options
// 0x1 and wParamLow 5, wParam 0x10005 passes and 6 does not.
struct MsgFilter
{
    USHORT wParamLow = 0;
    USHORT wParamHigh = 0;
    USHORT lParamLow = 0;
    USHORT lParamHigh = 0;
};

inline std::vector<BYTE> MakeMsgBlock(USHORT subtype, ULONG options, ULONG message, MsgFilter filter = {},
                                      const std::wstring& name = L"")
{
    // The zero fill also terminates the name, since the loop below copies only its characters.
    std::vector<BYTE> block(Kelvo::kMsgBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = Kelvo::kMonitorVersion;
    header.subtype = subtype;
    header.type = MONITOR_MESSAGE;
    header.options = options;
    header.Write(block.data());
    // With a non-empty name this number is not watched: starting the monitor puts the registered
    // number in its place.
    Kelvo::WriteU32(block.data(), Kelvo::kOffMsgNumber, message);
    Kelvo::WriteU16(block.data(), Kelvo::kOffMsgWParamLow, filter.wParamLow);
    Kelvo::WriteU16(block.data(), Kelvo::kOffMsgWParamHigh, filter.wParamHigh);
    Kelvo::WriteU16(block.data(), Kelvo::kOffMsgLParamLow, filter.lParamLow);
    Kelvo::WriteU16(block.data(), Kelvo::kOffMsgLParamHigh, filter.lParamHigh);
    for (size_t i = 0; i < name.size(); ++i)
        Kelvo::WriteU16(block.data(), Kelvo::kOffMsgName + 2 * i, static_cast<USHORT>(name[i]));
    return block;
}
} // namespace KelvoTest
