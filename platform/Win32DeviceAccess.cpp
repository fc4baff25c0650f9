// Win32DeviceAccess: SetupAPI enumeration with the port values of each interface's key,
// files opened on device paths, and RegisterDeviceNotificationW on the server window.
#include "platform/Win32DeviceAccess.h"

#include <dbt.h>
#include <setupapi.h>

#include <cstddef>
#include <new>

#include "common/UniqueResource.h"

namespace Kelvo
{
namespace
{
// Lists the present interfaces of a device class, opens a device for control requests and
// registers the server window for device notifications. A path from ListInterfaces is what Open
// expects. The connection and the registration are objects that the caller owns: dropping one
// closes the file or ends the notifications. The wrappers declared here take the failure value of
// the creating call as their empty value, so a failed call leaves nothing to release and early
// returns free what was acquired.
struct devinfo_traits
{
    using type = HDEVINFO;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::SetupDiDestroyDeviceInfoList(h); }
};
using unique_devinfo = unique_any<devinfo_traits>;

// RegisterDeviceNotificationW reports failure with null, unlike the device list above, so the
// empty value differs.
struct devnotify_traits
{
    using type = HDEVNOTIFY;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::UnregisterDeviceNotification(h); }
};
using unique_devnotify = unique_any<devnotify_traits>;

class Win32DeviceConnection final : public IDeviceConnection
{
  public:
    explicit Win32DeviceConnection(unique_file file) noexcept : m_file(std::move(file)) {}

    bool Control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD& returned,
                 DWORD& error) noexcept override
    {
        returned = 0;
        error = ERROR_SUCCESS;
        DWORD bytes = 0;
        // With no OVERLAPPED structure the call returns only when the request is finished. That
        // fits Open, which creates the file without FILE_FLAG_OVERLAPPED; the two must change
        // together.
        if (!::DeviceIoControl(m_file.get(), code, const_cast<void*>(input), inputSize, output, outputSize, &bytes,
                               nullptr))
        {
            // Read at once, before another system call can replace the thread's last error. The
            // byte count stays 0 on this path.
            error = ::GetLastError();
            return false;
        }
        returned = bytes;
        return true;
    }

  private:
    unique_file m_file;
};

// Has nothing to call: the registration lasts exactly as long as this object holds the handle.
class Win32DeviceNotification final : public IDeviceNotification
{
  public:
    explicit Win32DeviceNotification(unique_devnotify notify) noexcept : m_notify(std::move(notify)) {}

  private:
    unique_devnotify m_notify;
};

// The interface's "Port Number" and "Base Name", each only when present with the right type.
void ReadPortValues(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, DeviceInterfaceEntry& entry)
{
    const HKEY raw = ::SetupDiOpenDeviceInterfaceRegKey(set, &data, 0, KEY_READ);
    // This call reports failure with INVALID_HANDLE_VALUE, which is tested before the handle gets
    // an owner. An interface without a readable key keeps both optionals empty and still stays in
    // the list.
    if (raw == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) || !raw)
        return;
    unique_hkey key(raw);
    DWORD type = 0;
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (::RegQueryValueExW(key.get(), L"Port Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(number))
        entry.portNumber = number;
    // 256 units are 512 bytes, of which 510 are offered to the call. A name of 255 units still
    // fits; a longer one fails the query and leaves the base name unset.
    wchar_t name[256] = {};
    size = sizeof(name) - sizeof(wchar_t); // room for a terminator the value may lack
    if (::RegQueryValueExW(key.get(), L"Base Name", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        entry.baseName = std::wstring(name, wcsnlen(name, size / sizeof(wchar_t)));
}
} // namespace

// An interface whose details cannot be read is skipped, while an exception empties the list and
// returns false, so false never comes with a partial list. True with no entries is a normal
// result.
bool Win32DeviceAccess::ListInterfaces(const GUID& interfaceClass, bool withPorts,
                                       std::vector<DeviceInterfaceEntry>& entries) noexcept
{
    entries.clear();
    unique_devinfo set(
        ::SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set)
        return false;
    try
    {
        for (DWORD index = 0;; ++index)
        {
            SP_DEVICE_INTERFACE_DATA data = {};
            data.cbSize = sizeof(data);
            if (!::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &interfaceClass, index, &data))
                break; // ERROR_NO_MORE_ITEMS, or a list that cannot go on
            // The first detail call has no buffer and is expected to fail; it is made only for the
            // size it reports.
            DWORD needed = 0;
            (void)::SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &needed, nullptr);
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
                continue;
            std::vector<BYTE> buffer(needed + sizeof(wchar_t), 0);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            // cbSize is the size of the declared structure, not of the buffer; SetupAPI refuses
            // the request when it is anything else.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!::SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, needed, nullptr, nullptr))
                continue;
            // The limit for the terminator search, in units: with 84 bytes needed and the path at
            // offset 4, (84 - 4) / 2 gives 40.
            const size_t pathUnits = (needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
            DeviceInterfaceEntry entry;
            entry.path.assign(detail->DevicePath, wcsnlen(detail->DevicePath, pathUnits));
            if (withPorts)
                ReadPortValues(set.get(), data, entry);
            entries.push_back(std::move(entry));
        }
        return true;
    }
    catch (...)
    {
        entries.clear();
        return false;
    }
}

std::unique_ptr<IDeviceConnection> Win32DeviceAccess::Open(const std::wstring& path) noexcept
{
    unique_file file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return nullptr;
    // When the allocation fails the result is null, and the file is closed on return.
    return std::unique_ptr<IDeviceConnection>(new (std::nothrow) Win32DeviceConnection(std::move(file)));
}

HWND Win32DeviceAccess::FindServerWindow() const noexcept
{
    const DWORD self = ::GetCurrentProcessId();
    HWND window = nullptr;
    // Without a parent the search covers top-level windows, and passing the last hit resumes after
    // it. Another process can have a window of the same class, so the first hit is not enough and
    // the owner is compared.
    while ((window = ::FindWindowExW(nullptr, window, m_windowClass, nullptr)) != nullptr)
    {
        DWORD process = 0;
        (void)::GetWindowThreadProcessId(window, &process);
        if (process == self)
            return window;
    }
    return nullptr;
}

std::unique_ptr<IDeviceNotification> Win32DeviceAccess::RegisterNotification(const GUID& interfaceClass) noexcept
{
    const HWND window = FindServerWindow();
    if (!window)
        return nullptr;
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    // The flag says that the recipient is a window handle rather than a service status handle. The
    // window then gets WM_DEVICECHANGE messages, limited by the filter to this one interface
    // class.
    unique_devnotify notify(::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
    if (!notify)
        return nullptr;
    return std::unique_ptr<IDeviceNotification>(new (std::nothrow) Win32DeviceNotification(std::move(notify)));
}
} // namespace Kelvo
