// CUSBMonitor: the monitor of MonitorType 2. It watches a locally attached device, by default a
// USB printer: it finds the device among the present interfaces of a device interface class,
// narrowed by the port it hangs on (subtype 1) and by a text of its IEEE 1284 device ID, and on
// the shared polling schedule sends it one device I/O control request whose answer is a status
// value. The value goes through the status-set evaluation; failed requests search the device
// again and, with TF_NOTIFYERROR, report lost and regained contact. With option 0x1 the
// device's arrival and removal are reported as OnStatus(0x40000 + event).
//
// Block (little-endian), P = 0 for version 0x10000 and 40 for version 0x10001:
//   0 header (type 2; subtype 1 enables the port filter)
//   12 32 reserved bytes, 44 polls per cycle, 48 cycle interval      (version 0x10001 only)
//   P+12 poll interval (at least 100), P+16 interface class (GUID_NULL: USB printers),
//   P+32 spare word 1, P+36 spare word 2,
//   P+40 device ID filter, P+552 port filter (256 UTF-16 units each, terminated inside),
//   P+1064 control code, P+1068 request length L1, P+1072 256 request bytes,
//   P+1328 value length L, P+1332 256 bytes reference value, P+1588 256 bytes mask.
// 1844 bytes in version 0x10000, 1884 in 0x10001. A block whose texts lack their terminator,
// or whose L1 or L exceeds the 256 bytes of its arrays, is refused and changes nothing.
//
// Threads: the block's fields are guarded by the parameter lock. The open device, its path,
// the device event and the device notices not yet taken are guarded by the device lock, which
// is held only to read or swap them, never across a device request (the ID requests of a
// search have no time bound). The main thread's OnDeviceChange only queues the notice and
// wakes the worker, which searches the device when none is open and reports the notices of
// the watched path in order; so the main thread never waits for a device request. The
// evaluation has its own lock. None of them is held while an action runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/UniqueResource.h"
#include "engine/DeviceChangeSink.h"
#include "engine/Monitor.h"
#include "monitors/StatusEvaluation.h"
#include "monitors/USBMonitorBlock.h"
#include "platform/IDeviceAccess.h"

namespace Kelvo
{
// The detail of OnStatus(0x30000 | detail) for a failed status request's platform error.
[[nodiscard]] USHORT UsbFailureDetail(DWORD error) noexcept;

class CUSBMonitor final : public CMonitor, public IDeviceChangeSink
{
  public:
    // The device seam outlives the monitor.
    CUSBMonitor(CTask* task, IDeviceAccess& devices) noexcept;
    ~CUSBMonitor() override;

    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    // Searches the device; with option 0x1 also the device event and the window's
    // notification registration. True also without a device: every poll searches again.
    [[nodiscard]] bool OpenPoll(const PollSchedule* pSchedule) noexcept override;
    [[nodiscard]] bool Poll(ULONG nPhase) noexcept override;
    [[nodiscard]] bool ClosePoll() noexcept override;
    bool Run() noexcept override;
    // The base's properties, and the last outcome as read-only properties 5 to 9
    // (engine/MonitorProperties.h).
    [[nodiscard]] bool GetProperty(ULONG nIndex, ULONG* pValue) noexcept override;

    // Main thread: a device interface arrived or went. Only while the poll is open and with
    // option 0x1; a broadcast of the class is queued for the worker and wakes it.
    void OnDeviceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) noexcept override;

    // The path of the open device, empty when none (for tests and diagnostics).
    [[nodiscard]] std::wstring DevicePath() const;

  protected:
    [[nodiscard]] PollTimes GetPollTimes() const noexcept override;
    [[nodiscard]] HANDLE GetPollWakeEvent() const noexcept override { return m_deviceEventHandle.load(); }
    void OnPollWakeEvent() noexcept override;

  private:
    // What OpenDevice needs of the block, copied out under the parameter lock.
    struct SearchParams
    {
        GUID interfaceClass = kUsbPrinterInterfaceClass;
        bool portFilterOn = false;
        std::wstring portFilter;
        std::string deviceIdFilter;
    };
    [[nodiscard]] SearchParams CopySearchParams() const;
    // The first interface that passes the filters, opened; null when none. Makes device
    // requests: never under the device lock.
    [[nodiscard]] std::unique_ptr<IDeviceConnection> FindDevice(const SearchParams& params,
                                                                std::wstring& path) noexcept;
    // Closes the open device and searches again. Worker thread.
    void OpenDevice() noexcept;
    [[nodiscard]] bool DeviceIdMatches(IDeviceConnection& device, const std::string& filter) const noexcept;
    // Reports the queued notices of the watched path, in order. Worker thread.
    void DeliverDeviceNotices() noexcept;

    struct DeviceNotice
    {
        ULONG event; // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
        std::wstring path;
    };
    static constexpr size_t kMaxDeviceNotices = 64;

    IDeviceAccess& m_devices;

    // Guarded by ParamLock().
    ULONG m_pollsPerCycle = 0;
    ULONG m_cycleInterval = 0;
    ULONG m_pollInterval = kUsbMinPollInterval;
    GUID m_interfaceClass = kUsbPrinterInterfaceClass;
    ULONG m_spare1 = 0;
    ULONG m_spare2 = 0;
    std::string m_deviceIdFilter; // ANSI, at most 255 bytes
    std::wstring m_portFilter;
    ULONG m_controlCode = 0;
    std::vector<BYTE> m_request;

    StatusEvaluation m_evaluation;

    // Guarded by m_deviceLock.
    mutable std::mutex m_deviceLock;
    std::shared_ptr<IDeviceConnection> m_device;
    std::wstring m_devicePath;
    unique_handle m_deviceEvent;
    // The worker's copy of the device event handle for its waits; the worker alone makes and
    // closes the event.
    std::atomic<HANDLE> m_deviceEventHandle{nullptr};
    std::vector<DeviceNotice> m_notices;
    // Worker thread only.
    std::unique_ptr<IDeviceNotification> m_notification;
};
} // namespace Kelvo
