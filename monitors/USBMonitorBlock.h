// The MonitorBlock layout of the USB monitor (type 2), for the monitor and for the tools that
// write and read its blocks. The layout itself is described with CUSBMonitor.
#pragma once

#include <windows.h>

#include <cstddef>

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
} // namespace Kelvo
