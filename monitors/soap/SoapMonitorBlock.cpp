// SoapMonitorBlock: reading and writing the SOAP monitor's parameter area.
#include "monitors/soap/SoapMonitorBlock.h"

#include <cstring>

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
    // The version can be read only once the header is known to be there; it then decides how many
    // bytes the rest needs.
    const ULONG v = ReadU32(block, kOffVersion);
    if ((v != kMonitorVersion && v != kMonitorVersionEx) || size < SoapBlockSizeFor(v))
        return false;
    const size_t shift = ShiftFor(v);
    const BYTE* bytes = static_cast<const BYTE*>(block);
    // The texts are gathered here and swapped in only after each field has passed, so a refused
    // block leaves the object as it was.
    std::string read[kSoapTextCount];
    for (size_t i = 0; i < kSoapTextCount; ++i)
    {
        const BYTE* field = bytes + shift + kSoapTextFields[i].offset;
        const void* end = std::memchr(field, 0, kSoapTextFields[i].width);
        if (!end)
            return false;
        read[i].assign(reinterpret_cast<const char*>(field), static_cast<const BYTE*>(end) - field);
    }
    version = v;
    // In version 0x10000 the offsets 44 and 48 lie inside the first text field (16 to 279), so
    // they must not be read as numbers there.
    pollsPerCycle = v == kMonitorVersionEx ? ReadU32(block, kSoapOffPollsPerCycle) : 0;
    cycleInterval = v == kMonitorVersionEx ? ReadU32(block, kSoapOffCycleInterval) : 0;
    pollInterval = ReadU32(block, shift + kSoapOffPollInterval);
    for (size_t i = 0; i < kSoapTextCount; ++i)
        texts[i].swap(read[i]);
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
