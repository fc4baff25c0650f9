// Locally attached devices as the USB monitor sees them: the present interfaces of a device
// interface class with the port values of their registry keys, an open device that answers
// device I/O control requests, and device interface notifications to the server window.
// Win32DeviceAccess answers from SetupAPI, CreateFile and DeviceIoControl; tests pass a fake
// device of their own (Wine has no USB printers).
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvo
{
// One present interface of a class. The port values come from the interface's registry key
// and are only read when asked for.
struct DeviceInterfaceEntry
{
    std::wstring path;
    std::optional<DWORD> portNumber;      // "Port Number"
    std::optional<std::wstring> baseName; // "Base Name"
};

// An open device. Closed when the object goes.
class IDeviceConnection
{
  public:
    virtual ~IDeviceConnection() = default;
    // Sends one device I/O control request. On success returned holds the bytes written to
    // output; on failure error holds the platform's error code.
    [[nodiscard]] virtual bool Control(DWORD code, const void* input, DWORD inputSize, void* output,
                                       DWORD outputSize, DWORD& returned, DWORD& error) noexcept = 0;
};

// A registration of the server window for notifications about a class. Ends when it goes.
class IDeviceNotification
{
  public:
    virtual ~IDeviceNotification() = default;
};

class IDeviceAccess
{
  public:
    virtual ~IDeviceAccess() = default;

    // The present interfaces of the class, in the platform's order; with ports, each entry
    // carries the port values of its key. False when the list could not be made.
    [[nodiscard]] virtual bool ListInterfaces(const GUID& interfaceClass, bool withPorts,
                                              std::vector<DeviceInterfaceEntry>& entries) noexcept = 0;
    // Opens a device path for reading and writing, shared both ways; null when it cannot.
    [[nodiscard]] virtual std::unique_ptr<IDeviceConnection> Open(const std::wstring& path) noexcept = 0;
    // Registers the server window for arrivals and removals of the class's interfaces; null
    // when there is no window or the platform refused.
    [[nodiscard]] virtual std::unique_ptr<IDeviceNotification> RegisterNotification(const GUID& interfaceClass) noexcept = 0;
};
} // namespace Kelvo
