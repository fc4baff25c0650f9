// Task blocks for the server tests: a message monitor watching one message number and the
// do-nothing action.
#pragma once

#include "engine/Blocks.h"
#include "monitors/MsgMonitorBlock.h"

#include <vector>

namespace KelvoTest
{
inline std::vector<BYTE> MessageMonitorBlock(ULONG message, USHORT subtype = 0)
{
    std::vector<BYTE> block(Kelvo::kMsgBlockSize, 0);
    Kelvo::MonitorBlockHeader h;
    h.version = Kelvo::kMonitorVersion;
    h.type = MONITOR_MESSAGE;
    h.subtype = subtype;
    h.Write(block.data());
    Kelvo::MsgMonitorParams p;
    p.message = message;
    p.Write(block.data());
    return block;
}

inline std::vector<BYTE> NoActionBlock(const GUID& component = GUID_NULL)
{
    std::vector<BYTE> block(Kelvo::kActionHeaderSize, 0);
    Kelvo::ActionBlockHeader h;
    h.version = Kelvo::kActionVersion;
    h.type = ACTION_NONE;
    h.component = component;
    h.Write(block.data());
    return block;
}
} // namespace KelvoTest
