// SoapMonitorBlock: the MonitorBlock layout of the SOAP monitor (type 4) in its two versions,
// read and written in one place for the monitor and for the tools that build its blocks.
//
// Little-endian, P = 0 for version 0x10000 and 40 for version 0x10001:
//   0 header (type 4; subtype and options unused)
//   12 32 reserved bytes, 44 polls per cycle, 48 cycle interval   (version 0x10001 only)
//   P+12 poll interval (at least 100), then NUL-terminated ANSI texts in fields of fixed width:
//   P+16 description location (264), P+280 service (64), P+344 port (64), P+408 endpoint
//   override (264), P+672 SOAP action (264), P+936 port type (64), P+1000 operation (64),
//   P+1064 parameter list (256), P+1320 expected answer list (256), P+1576 spare (256).
// 1832 bytes in version 0x10000, 1872 in 0x10001.
//
// A text must leave room for its terminator: a block whose text fills its field is refused,
// and a text too long for its field is not written (never cut).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "engine/Blocks.h"

namespace Kelvo
{
inline constexpr ULONG kSoapBlockSize = 1832;
inline constexpr ULONG kSoapBlockSizeEx = 1872;
inline constexpr ULONG kSoapMinPollInterval = 100;

// The texts of the block, in block order.
enum SoapText : size_t
{
    kSoapLocation,
    kSoapService,
    kSoapPort,
    kSoapEndpointOverride,
    kSoapAction,
    kSoapPortType,
    kSoapOperation,
    kSoapParameters,
    kSoapExpected,
    kSoapSpare,
    kSoapTextCount
};
struct SoapTextField
{
    size_t offset; // in the 0x10000 layout; 40 more in 0x10001
    size_t width;
};
inline constexpr SoapTextField kSoapTextFields[kSoapTextCount] = {
    {16, 264}, {280, 64}, {344, 64}, {408, 264}, {672, 264},
    {936, 64}, {1000, 64}, {1064, 256}, {1320, 256}, {1576, 256},
};
inline constexpr size_t kSoapOffPollInterval = 12;
inline constexpr size_t kSoapOffPollsPerCycle = 44;
inline constexpr size_t kSoapOffCycleInterval = 48;
inline constexpr size_t kSoapCycleAreaSize = 40;

[[nodiscard]] constexpr ULONG SoapBlockSizeFor(ULONG version) noexcept
{
    return version == kMonitorVersionEx ? kSoapBlockSizeEx : kSoapBlockSize;
}

// The parameter area (and the header fields the layout depends on).
struct SoapMonitorParams
{
    ULONG version = kMonitorVersion;
    ULONG pollsPerCycle = 0; // 0x10001 only
    ULONG cycleInterval = 0; // 0x10001 only
    ULONG pollInterval = kSoapMinPollInterval;
    std::string texts[kSoapTextCount];

    // The parameter area of a type-4 block of a known version. False when the block is
    // shorter than its version's size or a text fills its field; the poll interval is
    // taken as it stands (the monitor checks it).
    [[nodiscard]] bool Read(const void* block, ULONG size);
    // The parameter area into a block of the version's size (header not written). False when
    // a text does not fit its field.
    [[nodiscard]] bool Write(void* block, ULONG size) const noexcept;
    [[nodiscard]] bool TextsFit() const noexcept;
};
} // namespace Kelvo
