// The MonitorBlock layout of the USB monitor (type 2), for the monitor and for the tools that
// write and read its blocks. The layout itself is described with CUSBMonitor; UsbMonitorParams
// reads and writes the parameter area of both layouts in one place.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace Kelvo
{
inline constexpr ULONG kUsbBlockSize = 1844;
inline constexpr ULONG kUsbBlockSizeEx = 1884;
inline constexpr ULONG kUsbMinPollInterval = 100;
inline constexpr USHORT kUsbSubtypePortFilter = 1;
// Option 0x1: report device arrival and removal.
inline constexpr ULONG kUsbOptionDeviceEvents = 0x1;
// Texts of the block: UTF-16 units per field, terminator included.
inline constexpr ULONG kUsbTextUnits = 256;

// Offsets of the 0x10000 layout; the 0x10001 layout moves them by kUsbCycleAreaSize.
inline constexpr size_t kUsbCycleAreaSize = 40;
inline constexpr size_t kOffUsbPollsPerCycle = 44; // 0x10001 only
inline constexpr size_t kOffUsbCycleInterval = 48; // 0x10001 only
inline constexpr size_t kOffUsbPollInterval = 12;
inline constexpr size_t kOffUsbInterfaceClass = 16;
inline constexpr size_t kOffUsbSpare1 = 32;
inline constexpr size_t kOffUsbSpare2 = 36;
inline constexpr size_t kOffUsbDeviceId = 40;
inline constexpr size_t kOffUsbPort = 552;
inline constexpr size_t kOffUsbControlCode = 1064;
inline constexpr size_t kOffUsbRequestLength = 1068;
inline constexpr size_t kOffUsbRequest = 1072;
inline constexpr size_t kOffUsbValueLength = 1328;
inline constexpr size_t kOffUsbReference = 1332;
inline constexpr size_t kOffUsbMask = 1588;

// The device requests for the IEEE 1284 device ID: the USB printing class request, whose
// answer starts with two length octets, and the parallel port request.
inline constexpr DWORD kIoctlUsbPrintGet1284Id = 0x220034;
inline constexpr DWORD kIoctlParQueryDeviceId = 0x16000C;
inline constexpr DWORD kDeviceIdMaxBytes = 256;

// The USB printer device interface class, used for GUID_NULL.
inline constexpr GUID kUsbPrinterInterfaceClass = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

// The arrays of the block: request, reference value and mask.
inline constexpr size_t kUsbArrayBytes = 256;

[[nodiscard]] constexpr ULONG UsbBlockSizeFor(ULONG version) noexcept
{
    return version == 0x10001 ? kUsbBlockSizeEx : kUsbBlockSize;
}

// The parameter area of a type-2 block as it stands in the block: what Read takes is what
// Write gives back (GUID_NULL stays GUID_NULL). The rules about the values (poll interval,
// cycle mode) are the monitor's.
struct UsbMonitorParams
{
    ULONG pollsPerCycle = 0; // 0x10001 only
    ULONG cycleInterval = 0; // 0x10001 only; read only when pollsPerCycle is not 0
    ULONG pollInterval = kUsbMinPollInterval;
    GUID interfaceClass = {};
    ULONG spare1 = 0;
    ULONG spare2 = 0;
    std::wstring deviceId;
    std::wstring port;
    ULONG controlCode = 0;
    std::vector<BYTE> request; // L1 bytes
    ULONG valueLength = 0;     // L
    std::array<BYTE, kUsbArrayBytes> reference{};
    std::array<BYTE, kUsbArrayBytes> mask{};

    // The parameter area of a block of a known version (read from its header). False, with
    // nothing changed, when the block is shorter than the version's size, a text has no
    // terminator inside its field, or L1 or L exceeds the 256 bytes of the arrays.
    [[nodiscard]] bool Read(const void* block, ULONG size);
    // The parameter area into a zeroed block of the version's size (the header is not
    // written). False when the buffer is short, a text does not fit its field, or an array
    // is longer than the block's.
    [[nodiscard]] bool Write(void* block, ULONG size, ULONG version) const noexcept;
};
} // namespace Kelvo
