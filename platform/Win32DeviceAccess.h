// Win32DeviceAccess: the device seam over SetupAPI, CreateFile and DeviceIoControl, with
// device interface notifications registered for the server window of this process.
#pragma once

#include "platform/IDeviceAccess.h"

namespace Kelvo
{
class Win32DeviceAccess final : public IDeviceAccess
{
  public:
    // Notifications go to the top-level window of this process with this class name (the
    // server window), looked up when a monitor registers, since the window is made after
    // the creation table.
    explicit Win32DeviceAccess(const wchar_t* windowClass) noexcept : m_windowClass(windowClass) {}

    [[nodiscard]] bool ListInterfaces(const GUID& interfaceClass, bool withPorts,
                                      std::vector<DeviceInterfaceEntry>& entries) noexcept override;
    [[nodiscard]] std::unique_ptr<IDeviceConnection> Open(const std::wstring& path) noexcept override;
    [[nodiscard]] std::unique_ptr<IDeviceNotification> RegisterNotification(const GUID& interfaceClass) noexcept override;

  private:
    [[nodiscard]] HWND FindServerWindow() const noexcept;

    const wchar_t* m_windowClass;
};
} // namespace Kelvo
