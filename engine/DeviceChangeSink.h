// IDeviceChangeSink: what a monitor implements to hear device interface arrivals and
// removals. The server window passes WM_DEVICECHANGE notifications for device interfaces to
// the global task manager (CTaskManager::OnDeviceChange), which hands them to the monitor of
// every task whose MonitorBlock has type 2 (USB) when that monitor implements this
// interface. The call arrives on the main thread; the monitor serialises it with its polls.
//
// The record comes from whoever sent the message, so DeviceInterfaceRecord checks it before
// anything reads past its size word: a sink only ever sees a record whose size covers the
// fixed fields and a device path terminated inside it.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <cstddef>
#include <cwchar>

namespace Kelvo
{
class IDeviceChangeSink
{
  public:
    // event: DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE; broadcast: the device interface
    // record (class GUID and device path) of the notification, checked as below.
    virtual void OnDeviceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) noexcept = 0;

  protected:
    ~IDeviceChangeSink() = default;
};

// The device interface record of a WM_DEVICECHANGE lParam, or null when there is none, it is
// shorter than its fixed fields, it names another device type, or its path has no terminator
// within dbch_size. The size word is read first and bounds every later read.
[[nodiscard]] inline const DEV_BROADCAST_DEVICEINTERFACE_W* DeviceInterfaceRecord(LPARAM lParam) noexcept
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!header)
        return nullptr;
    const DWORD size = header->dbch_size;
    if (size < sizeof(DEV_BROADCAST_HDR) || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return nullptr;
    constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (size < kNameOffset + sizeof(wchar_t))
        return nullptr;
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    const size_t units = (size - kNameOffset) / sizeof(wchar_t);
    if (std::wmemchr(record->dbcc_name, L'\0', units) == nullptr)
        return nullptr;
    return record;
}
} // namespace Kelvo
