// IDeviceChangeSink: what a monitor implements to hear device interface arrivals and
// removals. The server window passes WM_DEVICECHANGE notifications for device interfaces to
// the global task manager (CTaskManager::OnDeviceChange), which hands them to the monitor of
// every task whose MonitorBlock has type 2 (USB) when that monitor implements this
// interface. The call arrives on the main thread; the monitor serialises it with its polls.
#pragma once

#include <windows.h>
#include <dbt.h>

namespace Kelvo
{
class IDeviceChangeSink
{
  public:
    // event: DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE; broadcast: the device interface
    // record (class GUID and device path) of the notification.
    virtual void OnDeviceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) noexcept = 0;

  protected:
    ~IDeviceChangeSink() = default;
};
} // namespace Kelvo
