// The MonitorBlock layout of the SNMP agent monitor (type 3), for the monitor and for the tools
// that write and read its blocks. Texts are NUL-terminated ANSI strings inside their fields;
// the 0x10001 layout inserts the cycle area and a longer agent field, which moves every field
// from the must-be-zero word on by kSnmpAgentLayoutShift. SnmpAgentParams reads and writes
// the parameter area of both layouts in one place.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>

namespace Kelvo
{
inline constexpr ULONG kSnmpAgentBlockSize = 980;    // version 0x10000
inline constexpr ULONG kSnmpAgentBlockSizeEx = 1236; // version 0x10001
inline constexpr ULONG kSnmpAgentMinPollInterval = 100;
inline constexpr size_t kSnmpAgentLayoutShift = 256;

// Field widths, terminator included.
inline constexpr size_t kSnmpAgentAddressChars = 40;
inline constexpr size_t kSnmpAgentAddressCharsEx = 256;
inline constexpr size_t kSnmpCommunityChars = 128;
inline constexpr size_t kSnmpObjectIdChars = 256;
inline constexpr size_t kSnmpValueBytes = 256; // reference and mask arrays
// The longest community the SNMP target sends. The field holds more; a block with a longer
// one is refused rather than sent with another community.
inline constexpr size_t kSnmpCommunityMaxChars = 25;

// Offsets of the 0x10000 layout.
inline constexpr size_t kOffSnmpPollInterval = 12;
inline constexpr size_t kOffSnmpAgent = 16;
inline constexpr size_t kOffSnmpSpare1 = 56;
inline constexpr size_t kOffSnmpCommunity = 60;
inline constexpr size_t kOffSnmpMustBeZero = 188;
inline constexpr size_t kOffSnmpTimeout = 196; // tenths of a second
inline constexpr size_t kOffSnmpRetries = 200;
inline constexpr size_t kOffSnmpSpare2 = 204;
inline constexpr size_t kOffSnmpObjectId = 208;
inline constexpr size_t kOffSnmpValueSizes = 464; // low 16 bits: length L; high 16 bits: count K
inline constexpr size_t kOffSnmpReference = 468;
inline constexpr size_t kOffSnmpMask = 724;

// Offsets of the 0x10001 layout that have no counterpart in the 0x10000 one; every other field
// of the 0x10001 layout sits kSnmpAgentLayoutShift bytes above its 0x10000 offset, except the
// poll interval and the agent, which sit at kOffSnmpPollIntervalEx and kOffSnmpAgentEx.
inline constexpr size_t kOffSnmpPollsPerCycleEx = 44;
inline constexpr size_t kOffSnmpCycleIntervalEx = 48;
inline constexpr size_t kOffSnmpPollIntervalEx = 52;
inline constexpr size_t kOffSnmpAgentEx = 56;

// Header option bits of this monitor.
inline constexpr ULONG kSnmpOptionReportReturn = 0x10000;   // OnData(1) when the value is normal again
inline constexpr ULONG kSnmpOptionReportAnswer = 0x20000;   // OnStatus(0x30000) when the agent answers again
inline constexpr ULONG kSnmpOptionCycle = 0x40000;          // evaluate at the last poll of a cycle
inline constexpr ULONG kSnmpOptionOncePerSet = 0x80000;     // not again while the abnormal set is unchanged
inline constexpr ULONG kSnmpOptionEveryFailure = 0x100000;  // a status for every failed poll

// Status details sent as OnStatus(kSnmpStatusBase | D).
inline constexpr ULONG kSnmpStatusBase = 0x30000;
inline constexpr ULONG kSnmpStatusNoAnswer = 0x306;
inline constexpr ULONG kSnmpStatusErrorBase = 0x300; // ORed with the error status

[[nodiscard]] constexpr ULONG SnmpAgentBlockSizeFor(ULONG version) noexcept
{
    return version == 0x10001 ? kSnmpAgentBlockSizeEx : kSnmpAgentBlockSize;
}

// The parameter area of a type-3 block as it stands in the block: what Read takes is what
// Write gives back. The rules about the values (poll interval, cycle mode, the must-be-zero
// word, L and K, the community's length) are the monitor's.
struct SnmpAgentParams
{
    ULONG pollsPerCycle = 0; // 0x10001 only
    ULONG cycleInterval = 0; // 0x10001 only
    ULONG pollInterval = kSnmpAgentMinPollInterval;
    std::string agent;
    ULONG spare1 = 0;
    std::string community;
    ULONG mustBeZero = 0;
    ULONG timeout = 0; // tenths of a second
    ULONG retries = 0;
    ULONG spare2 = 0;
    std::string objectId;
    ULONG valueSizes = 0; // low 16 bits: length L; high 16 bits: count K
    std::array<BYTE, kSnmpValueBytes> reference{};
    std::array<BYTE, kSnmpValueBytes> mask{};

    [[nodiscard]] ULONG Length() const noexcept { return valueSizes & 0xFFFF; }
    [[nodiscard]] ULONG Count() const noexcept { return valueSizes >> 16; }

    // The parameter area of a block of a known version (read from its header). False, with
    // nothing changed, when the block is shorter than the version's size or a text has no
    // terminator inside its field.
    [[nodiscard]] bool Read(const void* block, ULONG size);
    // The parameter area into a zeroed block of the version's size (the header is not
    // written). False when the buffer is short or a text does not fit its field.
    [[nodiscard]] bool Write(void* block, ULONG size, ULONG version) const noexcept;
};
} // namespace Kelvo
