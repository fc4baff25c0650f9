// UsbMonitorParams: the USB monitor's parameter area read through the bounds-checked field
// cursor and written back, for both layouts.
#include "monitors/USBMonitorBlock.h"

#include <cstring>

#include "engine/Blocks.h"
#include "monitors/BlockFieldCursor.h"

namespace Kelvo
{
namespace
{
[[nodiscard]] bool WriteWideText(BYTE* block, size_t offset, const std::wstring& text) noexcept
{
    if (text.size() >= kUsbTextUnits)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        WriteU16(block, offset + 2 * i, static_cast<USHORT>(text[i]));
    return true;
}
} // namespace

bool UsbMonitorParams::Read(const void* block, ULONG size)
{
    if (!block || size < kMonitorHeaderSize)
        return false;
    const ULONG version = ReadU32(block, kOffVersion);
    if ((version != kMonitorVersion && version != kMonitorVersionEx) || size < UsbBlockSizeFor(version))
        return false;
    const bool ex = version == kMonitorVersionEx;
    const size_t shift = ex ? kUsbCycleAreaSize : 0;
    UsbMonitorParams p;
    BlockFieldCursor c(block, size);
    if (ex)
    {
        c.U32(kOffUsbPollsPerCycle, p.pollsPerCycle);
        if (p.pollsPerCycle)
            c.U32(kOffUsbCycleInterval, p.cycleInterval);
    }
    c.U32(shift + kOffUsbPollInterval, p.pollInterval);
    c.Guid(shift + kOffUsbInterfaceClass, p.interfaceClass);
    c.U32(shift + kOffUsbSpare1, p.spare1);
    c.U32(shift + kOffUsbSpare2, p.spare2);
    c.WideText(shift + kOffUsbDeviceId, kUsbTextUnits, p.deviceId);
    c.WideText(shift + kOffUsbPort, kUsbTextUnits, p.port);
    c.U32(shift + kOffUsbControlCode, p.controlCode);
    ULONG requestLength = 0;
    c.U32(shift + kOffUsbRequestLength, requestLength);
    c.Bytes(shift + kOffUsbRequest, requestLength, kUsbArrayBytes, p.request);
    c.U32(shift + kOffUsbValueLength, p.valueLength);
    if (p.valueLength > kUsbArrayBytes)
        return false;
    c.Bytes(shift + kOffUsbReference, p.reference);
    c.Bytes(shift + kOffUsbMask, p.mask);
    if (!c.Ok())
        return false;
    *this = std::move(p);
    return true;
}

bool UsbMonitorParams::Write(void* block, ULONG size, ULONG version) const noexcept
{
    const bool ex = version == kMonitorVersionEx;
    if (!block || size < UsbBlockSizeFor(version) || request.size() > kUsbArrayBytes ||
        valueLength > kUsbArrayBytes)
        return false;
    const size_t shift = ex ? kUsbCycleAreaSize : 0;
    BYTE* b = static_cast<BYTE*>(block);
    if (!WriteWideText(b, shift + kOffUsbDeviceId, deviceId) || !WriteWideText(b, shift + kOffUsbPort, port))
        return false;
    if (ex)
    {
        WriteU32(b, kOffUsbPollsPerCycle, pollsPerCycle);
        WriteU32(b, kOffUsbCycleInterval, pollsPerCycle ? cycleInterval : 0);
    }
    WriteU32(b, shift + kOffUsbPollInterval, pollInterval);
    WriteGuid(b, shift + kOffUsbInterfaceClass, interfaceClass);
    WriteU32(b, shift + kOffUsbSpare1, spare1);
    WriteU32(b, shift + kOffUsbSpare2, spare2);
    WriteU32(b, shift + kOffUsbControlCode, controlCode);
    WriteU32(b, shift + kOffUsbRequestLength, static_cast<ULONG>(request.size()));
    if (!request.empty())
        std::memcpy(b + shift + kOffUsbRequest, request.data(), request.size());
    WriteU32(b, shift + kOffUsbValueLength, valueLength);
    std::memcpy(b + shift + kOffUsbReference, reference.data(), reference.size());
    std::memcpy(b + shift + kOffUsbMask, mask.data(), mask.size());
    return true;
}
} // namespace Kelvo
