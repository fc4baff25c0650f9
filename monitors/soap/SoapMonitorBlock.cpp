// SoapMonitorBlock: reading and writing the SOAP monitor's parameter area.
#include "monitors/soap/SoapMonitorBlock.h"

#include <cstring>

#include "monitors/BlockFieldCursor.h"

namespace Kelvo
{
namespace
{
// The 0x10001 layout inserts its cycle area between the header and the poll interval, so each
// later offset moves by 40: the poll interval from 12 to 52, the first text from 16 to 56.
[[nodiscard]] constexpr size_t ShiftFor(ULONG version) noexcept
{
    return version == kMonitorVersionEx ? kSoapCycleAreaSize : 0;
}
} // namespace

bool SoapMonitorParams::Read(const void* block, ULONG size)
{
    if (!block || size < kMonitorHeaderSize)
        return false;
    const ULONG v = ReadU32(block, kOffVersion);
    if ((v != kMonitorVersion && v != kMonitorVersionEx) || size < SoapBlockSizeFor(v))
        return false;
    const size_t shift = ShiftFor(v);
    SoapMonitorParams p;
    p.version = v;
    BlockFieldCursor c(block, size);
    for (size_t i = 0; i < kSoapTextCount; ++i)
        c.Text(shift + kSoapTextFields[i].offset, kSoapTextFields[i].width, p.texts[i]);
    if (v == kMonitorVersionEx)
    {
        c.U32(kSoapOffPollsPerCycle, p.pollsPerCycle);
        c.U32(kSoapOffCycleInterval, p.cycleInterval);
    }
    c.U32(shift + kSoapOffPollInterval, p.pollInterval);
    if (!c.Ok())
        return false;
    *this = std::move(p);
    return true;
}

bool SoapMonitorParams::TextsFit() const noexcept
{
    for (size_t i = 0; i < kSoapTextCount; ++i)
    {
        // The terminator needs one byte: a field of 64 takes 63 characters, and a text of 64 is
        // refused.
        if (texts[i].size() >= kSoapTextFields[i].width)
            return false;
    }
    return true;
}

bool SoapMonitorParams::Write(void* block, ULONG size) const noexcept
{
    if (!block || size < SoapBlockSizeFor(version) || !TextsFit())
        return false;
    const size_t shift = ShiftFor(version);
    BYTE* bytes = static_cast<BYTE*>(block);
    // Zeroing first supplies the terminators, since the texts are copied without theirs, and
    // clears the reserved bytes and the old tails of the fields.
    std::memset(bytes + kMonitorHeaderSize, 0, SoapBlockSizeFor(version) - kMonitorHeaderSize);
    if (version == kMonitorVersionEx)
    {
        WriteU32(block, kSoapOffPollsPerCycle, pollsPerCycle);
        WriteU32(block, kSoapOffCycleInterval, cycleInterval);
    }
    WriteU32(block, shift + kSoapOffPollInterval, pollInterval);
    for (size_t i = 0; i < kSoapTextCount; ++i)
        std::memcpy(bytes + shift + kSoapTextFields[i].offset, texts[i].data(), texts[i].size());
    return true;
}
} // namespace Kelvo
