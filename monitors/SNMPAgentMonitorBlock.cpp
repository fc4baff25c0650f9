// SnmpAgentParams: the SNMP agent monitor's parameter area read through the bounds-checked
// field cursor and written back, for both layouts.
#include "monitors/SNMPAgentMonitorBlock.h"

#include <cstring>

#include "engine/Blocks.h"
#include "monitors/BlockFieldCursor.h"

namespace Kelvo
{
namespace
{
[[nodiscard]] bool WriteText(BYTE* block, size_t offset, size_t width, const std::string& text) noexcept
{
    if (text.size() >= width)
        return false;
    std::memcpy(block + offset, text.data(), text.size());
    return true;
}
} // namespace

bool SnmpAgentParams::Read(const void* block, ULONG size)
{
    if (!block || size < kMonitorHeaderSize)
        return false;
    const ULONG version = ReadU32(block, kOffVersion);
    if ((version != kMonitorVersion && version != kMonitorVersionEx) || size < SnmpAgentBlockSizeFor(version))
        return false;
    const bool ex = version == kMonitorVersionEx;
    const size_t shift = ex ? kSnmpAgentLayoutShift : 0;
    SnmpAgentParams p;
    BlockFieldCursor c(block, size);
    if (ex)
    {
        c.U32(kOffSnmpPollsPerCycleEx, p.pollsPerCycle);
        c.U32(kOffSnmpCycleIntervalEx, p.cycleInterval);
    }
    c.U32(ex ? kOffSnmpPollIntervalEx : kOffSnmpPollInterval, p.pollInterval);
    c.Text(ex ? kOffSnmpAgentEx : kOffSnmpAgent, ex ? kSnmpAgentAddressCharsEx : kSnmpAgentAddressChars, p.agent);
    c.U32(shift + kOffSnmpSpare1, p.spare1);
    c.Text(shift + kOffSnmpCommunity, kSnmpCommunityChars, p.community);
    c.U32(shift + kOffSnmpMustBeZero, p.mustBeZero);
    c.U32(shift + kOffSnmpTimeout, p.timeout);
    c.U32(shift + kOffSnmpRetries, p.retries);
    c.U32(shift + kOffSnmpSpare2, p.spare2);
    c.Text(shift + kOffSnmpObjectId, kSnmpObjectIdChars, p.objectId);
    c.U32(shift + kOffSnmpValueSizes, p.valueSizes);
    c.Bytes(shift + kOffSnmpReference, p.reference);
    c.Bytes(shift + kOffSnmpMask, p.mask);
    if (!c.Ok())
        return false;
    *this = std::move(p);
    return true;
}

bool SnmpAgentParams::Write(void* block, ULONG size, ULONG version) const noexcept
{
    const bool ex = version == kMonitorVersionEx;
    if (!block || size < SnmpAgentBlockSizeFor(version))
        return false;
    const size_t shift = ex ? kSnmpAgentLayoutShift : 0;
    BYTE* b = static_cast<BYTE*>(block);
    if (ex)
    {
        WriteU32(b, kOffSnmpPollsPerCycleEx, pollsPerCycle);
        WriteU32(b, kOffSnmpCycleIntervalEx, cycleInterval);
    }
    WriteU32(b, ex ? kOffSnmpPollIntervalEx : kOffSnmpPollInterval, pollInterval);
    if (!WriteText(b, ex ? kOffSnmpAgentEx : kOffSnmpAgent, ex ? kSnmpAgentAddressCharsEx : kSnmpAgentAddressChars,
                   agent) ||
        !WriteText(b, shift + kOffSnmpCommunity, kSnmpCommunityChars, community) ||
        !WriteText(b, shift + kOffSnmpObjectId, kSnmpObjectIdChars, objectId))
        return false;
    WriteU32(b, shift + kOffSnmpSpare1, spare1);
    WriteU32(b, shift + kOffSnmpMustBeZero, mustBeZero);
    WriteU32(b, shift + kOffSnmpTimeout, timeout);
    WriteU32(b, shift + kOffSnmpRetries, retries);
    WriteU32(b, shift + kOffSnmpSpare2, spare2);
    WriteU32(b, shift + kOffSnmpValueSizes, valueSizes);
    std::memcpy(b + shift + kOffSnmpReference, reference.data(), reference.size());
    std::memcpy(b + shift + kOffSnmpMask, mask.data(), mask.size());
    return true;
}
} // namespace Kelvo
