// CUSBMonitor: its block, the device search, the status request and device notifications.
#include "monitors/USBMonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/TextConv.h"
#include "engine/MonitorProperties.h"
#include "engine/Task.h"

namespace Kelvo
{
namespace
{
[[nodiscard]] constexpr ULONG BlockSizeFor(ULONG version) noexcept
{
    return UsbBlockSizeFor(version);
}

// The second text comes with an explicit length, so a device name cut off by its broadcast's size
// needs no terminator.
[[nodiscard]] bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b, size_t bLength) noexcept
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, static_cast<int>(bLength), TRUE) ==
           CSTR_EQUAL;
}
} // namespace

USHORT UsbFailureDetail(DWORD error) noexcept
{
    // The result is the low word of the status: ERROR_MORE_DATA gives 0x204 and so
    // OnStatus(0x30204). An error without a case of its own is reported as 0x200.
    switch (error)
    {
    case ERROR_INVALID_HANDLE:
        return 0x201;
    case ERROR_INVALID_FUNCTION:
        return 0x202;
    case ERROR_INVALID_PARAMETER:
        return 0x203;
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_MORE_DATA:
        return 0x204;
    default:
        return 0x200;
    }
}

CUSBMonitor::CUSBMonitor(CTask* task, IDeviceAccess& devices) noexcept : CMonitor(task), m_devices(devices) {}

// Members close what the worker left open (the owner has joined it).
CUSBMonitor::~CUSBMonitor() = default;

bool CUSBMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    const ULONG version = Version();
    const ULONG size = BlockSizeFor(version);
    if (!BlockBufferFits(pBlock, pnSize, size))
        return false;
    try
    {
        std::vector<BYTE> reference;
        std::vector<BYTE> mask;
        m_evaluation.CopyArrays(reference, mask);

        std::memset(pBlock, 0, size);
        ULONG headerSize = size;
        if (!CMonitor::GetBlock(pBlock, &headerSize))
            return false;
        UsbMonitorParams params;
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            params.pollsPerCycle = m_pollsPerCycle;
            params.cycleInterval = m_cycleInterval;
            params.pollInterval = m_pollInterval;
            params.interfaceClass = m_interfaceClass;
            params.spare1 = m_spare1;
            params.spare2 = m_spare2;
            params.deviceId = AnsiToWide(m_deviceIdFilter);
            params.port = m_portFilter;
            params.controlCode = m_controlCode;
            params.request = m_request;
        }
        if (params.deviceId.size() >= kUsbTextUnits)
            params.deviceId.resize(kUsbTextUnits - 1);
        params.valueLength = static_cast<ULONG>(reference.size());
        std::copy_n(reference.begin(), std::min(reference.size(), params.reference.size()), params.reference.begin());
        std::copy_n(mask.begin(), std::min(mask.size(), params.mask.size()), params.mask.begin());
        if (!params.Write(pBlock, size, version))
            return false;
        *pnSize = size;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CUSBMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    // Everything is checked before anything is stored, so a refused block changes nothing,
    // except an unknown version, which the base header parsing keeps as it refuses it.
    if (!pBlock || nSize < kMonitorHeaderSize || ReadU16(pBlock, kOffType) != MONITOR_USB)
        return false;
    const ULONG version = ReadU32(pBlock, kOffVersion);
    if (version != kMonitorVersion && version != kMonitorVersionEx)
    {
        (void)CMonitor::SetBlock(pBlock, nSize);
        return false;
    }
    try
    {
        // The reader refuses a short block, texts without their terminator, and L1 or L
        // above the 256 bytes of the arrays.
        UsbMonitorParams params;
        if (!params.Read(pBlock, nSize))
            return false;
        const ULONG options = ReadU32(pBlock, kOffOptions);
        if (params.pollInterval < kUsbMinPollInterval ||
            ((options & kStatusOptionCycleMode) && params.pollsPerCycle < 2))
            return false;
        const ULONG valueLength = params.valueLength;
        std::string deviceIdFilter = WideToAnsi(params.deviceId);
        if (deviceIdFilter.size() >= kUsbTextUnits)
            deviceIdFilter.resize(kUsbTextUnits - 1);
        GUID interfaceClass = params.interfaceClass;
        if (IsEqualGUID(interfaceClass, GUID_NULL))
            interfaceClass = kUsbPrinterInterfaceClass;

        ULONG dataSize = 0;
        (void)GetData(nullptr, &dataSize);
        std::vector<BYTE> data(dataSize);
        if (dataSize && !GetData(data.data(), &dataSize))
            data.clear();
        data.resize(valueLength, 0);

        std::lock_guard<std::mutex> guard(ParamLock());
        if (!m_evaluation.Configure(valueLength, valueLength, params.reference.data(), params.mask.data()))
            return false;
        if (!CMonitor::SetBlock(pBlock, nSize))
            return false;
        m_pollsPerCycle = params.pollsPerCycle;
        m_cycleInterval = params.cycleInterval;
        m_pollInterval = params.pollInterval;
        m_interfaceClass = interfaceClass;
        m_spare1 = params.spare1;
        m_spare2 = params.spare2;
        m_deviceIdFilter.swap(deviceIdFilter);
        m_portFilter.swap(params.port);
        m_controlCode = params.controlCode;
        m_request.swap(params.request);
        (void)SetData(data.data(), static_cast<ULONG>(data.size()));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

CMonitor::PollTimes CUSBMonitor::GetPollTimes() const noexcept
{
    std::lock_guard<std::mutex> guard(ParamLock());
    return {m_pollsPerCycle, m_cycleInterval, m_pollInterval};
}

// Both callers take this copy before the device lock, so the parameter lock is neither held during
// a search nor nested in the device lock.
CUSBMonitor::SearchParams CUSBMonitor::CopySearchParams() const
{
    SearchParams params;
    std::lock_guard<std::mutex> guard(ParamLock());
    params.interfaceClass = m_interfaceClass;
    // Subtype 1 with an empty port text does not filter at all; any port is then accepted.
    params.portFilterOn = Subtype() == kUsbSubtypePortFilter && !m_portFilter.empty();
    params.portFilter = m_portFilter;
    params.deviceIdFilter = m_deviceIdFilter;
    return params;
}

// Asks the open device for its ID, first with the USB request and, if that fails, with the
// parallel port request. The filter matches anywhere in the text, and case counts.
bool CUSBMonitor::DeviceIdMatches(IDeviceConnection& device, const std::string& filter) const noexcept
{
    BYTE id[kDeviceIdMaxBytes] = {};
    DWORD returned = 0;
    DWORD error = 0;
    // The USB printing class request puts two length octets in front of the ID; whatever
    // they say, the text is read as a terminated string behind them.
    size_t start = 2;
    bool answered = device.Control(kIoctlUsbPrintGet1284Id, nullptr, 0, id, sizeof(id), returned, error);
    if (!answered)
    {
        start = 0;
        answered = device.Control(kIoctlParQueryDeviceId, nullptr, 0, id, sizeof(id), returned, error);
    }
    // The count bounds the text scan below, so it must not exceed the buffer.
    returned = std::min<DWORD>(returned, sizeof(id));
    // A USB answer of just 2 bytes holds only the length octets and counts as no match.
    if (!answered || returned == 0 || start >= returned)
        return false;
    const char* text = reinterpret_cast<const char*>(id + start);
    const std::string_view view(text, strnlen(text, returned - start));
    return view.find(filter) != std::string_view::npos;
}

std::unique_ptr<IDeviceConnection> CUSBMonitor::FindDevice(const SearchParams& params, std::wstring& path) noexcept
{
    path.clear();
    try
    {
        std::vector<DeviceInterfaceEntry> entries;
        if (!m_devices.ListInterfaces(params.interfaceClass, params.portFilterOn, entries))
            return nullptr;
        for (const DeviceInterfaceEntry& entry : entries)
        {
            if (params.portFilterOn)
            {
                if (!entry.portNumber)
                    continue;
                wchar_t number[16] = {};
                (void)std::swprintf(number, 16, L"%03u", static_cast<unsigned>(*entry.portNumber));
                if (entry.baseName.value_or(L"USB") + number != params.portFilter)
                    continue;
            }
            std::unique_ptr<IDeviceConnection> device = m_devices.Open(entry.path);
            if (!device)
                continue;
            if (!params.deviceIdFilter.empty() && !DeviceIdMatches(*device, params.deviceIdFilter))
                continue; // closed as it goes
            path = entry.path;
            return device;
        }
    }
    catch (...)
    {
        path.clear();
    }
    return nullptr;
}

void CUSBMonitor::OpenDevice() noexcept
{
    try
    {
        // The old device is closed and the new one searched outside the device lock: the ID
        // requests have no time bound, and the main thread takes the lock for device notices.
        std::shared_ptr<IDeviceConnection> old;
        {
            std::lock_guard<std::mutex> guard(m_deviceLock);
            old.swap(m_device);
            m_devicePath.clear();
        }
        old.reset();
        const SearchParams params = CopySearchParams();
        std::wstring path;
        std::shared_ptr<IDeviceConnection> found = FindDevice(params, path);
        std::lock_guard<std::mutex> guard(m_deviceLock);
        m_device = std::move(found);
        m_devicePath = m_device ? path : std::wstring();
    }
    catch (...)
    {
    }
}

std::wstring CUSBMonitor::DevicePath() const
{
    std::lock_guard<std::mutex> guard(m_deviceLock);
    return m_device ? m_devicePath : std::wstring();
}

bool CUSBMonitor::OpenPoll(const PollSchedule*) noexcept
{
    OpenDevice();
    if (Options() & kUsbOptionDeviceEvents)
    {
        unique_handle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        {
            std::lock_guard<std::mutex> guard(m_deviceLock);
            m_deviceEventHandle.store(event.get());
            m_deviceEvent = std::move(event);
            m_notices.clear();
        }
        GUID interfaceClass;
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            interfaceClass = m_interfaceClass;
        }
        // Without a window (or under a platform that has no notifications) the polls still
        // find a device that comes back; only its arrival goes unreported.
        m_notification = m_devices.RegisterNotification(interfaceClass);
    }
    const CTask* task = Task();
    m_evaluation.BeginReporting(task ? task->Flags() : 0, Options());
    return true;
}

bool CUSBMonitor::ClosePoll() noexcept
{
    m_notification.reset();
    std::shared_ptr<IDeviceConnection> device;
    unique_handle event;
    {
        std::lock_guard<std::mutex> guard(m_deviceLock);
        device.swap(m_device);
        m_devicePath.clear();
        event = std::move(m_deviceEvent);
        m_deviceEventHandle.store(nullptr);
        m_notices.clear();
    }
    return true;
}

bool CUSBMonitor::Run() noexcept
{
    return RunPollSchedule();
}

void CUSBMonitor::DeliverDeviceNotices() noexcept
{
    try
    {
        std::vector<DeviceNotice> notices;
        {
            std::lock_guard<std::mutex> guard(m_deviceLock);
            notices.swap(m_notices);
        }
        // In the order they came: an arrival and a removal between two polls are both told.
        for (const DeviceNotice& notice : notices)
        {
            std::wstring path;
            {
                std::lock_guard<std::mutex> guard(m_deviceLock);
                if (m_device)
                    path = m_devicePath;
            }
            if (path.empty())
            {
                OpenDevice();
                path = DevicePath();
            }
            if (!path.empty() && EqualsIgnoringCase(path, notice.path.c_str(), notice.path.size()))
                (void)FireStatus(kStatusDeviceChange + notice.event);
        }
    }
    catch (...)
    {
    }
}

void CUSBMonitor::OnPollWakeEvent() noexcept
{
    DeliverDeviceNotices();
}

bool CUSBMonitor::GetProperty(ULONG nIndex, ULONG* pValue) noexcept
{
    if (nIndex >= kMonitorPropFirstOutcome && nIndex <= kMonitorPropLastOutcome)
        return m_evaluation.OutcomeProperty(nIndex, pValue);
    return CMonitor::GetProperty(nIndex, pValue);
}

bool CUSBMonitor::Poll(ULONG nPhase) noexcept
{
    const ULONG options = Options();
    if (options & kUsbOptionDeviceEvents)
    {
        const HANDLE event = m_deviceEventHandle.load();
        if (event && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0)
            DeliverDeviceNotices();
    }

    try
    {
        DWORD code = 0;
        std::vector<BYTE> request;
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            code = m_controlCode;
            request = m_request;
        }
        std::vector<BYTE> value(m_evaluation.Length(), 0);
        std::shared_ptr<IDeviceConnection> device;
        {
            std::lock_guard<std::mutex> guard(m_deviceLock);
            device = m_device;
        }
        DWORD returned = 0;
        DWORD error = ERROR_INVALID_HANDLE; // no device open
        const bool opened = device != nullptr;
        const bool answered =
            device && device->Control(code, request.empty() ? nullptr : request.data(),
                                      static_cast<DWORD>(request.size()), value.empty() ? nullptr : value.data(),
                                      static_cast<DWORD>(value.size()), returned, error);
        device.reset();
        const CTask* task = Task();
        const ULONG flags = task ? task->Flags() : 0;
        if (!answered)
        {
            m_evaluation.RecordOutcome(opened ? kOutcomeRequestFailed : kOutcomeUnresolved, 0);
            if (const std::optional<ULONG> status = m_evaluation.Failed(UsbFailureDetail(error)))
                (void)FireStatus(*status);
            OpenDevice();
            return false;
        }
        // Only what the device returned is judged: a shorter answer is one of another length,
        // never a value padded with zeros. The device is there, so it is not searched again.
        if (returned != value.size())
        {
            m_evaluation.RecordOutcome(kOutcomeOtherLength, returned);
            if (const std::optional<ULONG> status = m_evaluation.Failed(kStatusDetailUnusableAnswer))
                (void)FireStatus(*status);
            return true;
        }
        m_evaluation.RecordOutcome(kOutcomeAnswered, returned);
        if (const std::optional<ULONG> status = m_evaluation.Answered(flags, options))
            (void)FireStatus(*status);

        (void)SetData(value.empty() ? nullptr : value.data(), static_cast<ULONG>(value.size()));
        StatusEvaluation::Verdict verdict = m_evaluation.Evaluate(value, options, nPhase);
        if (verdict.cycleData)
            (void)SetData(verdict.cycleData->data(), static_cast<ULONG>(verdict.cycleData->size()));
        if (verdict.fire)
            (void)FireData(verdict.data);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void CUSBMonitor::OnDeviceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) noexcept
{
    if (!(Options() & kUsbOptionDeviceEvents) || !broadcast)
        return;
    try
    {
        GUID interfaceClass;
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            interfaceClass = m_interfaceClass;
        }
        if (!IsEqualGUID(broadcast->dbcc_classguid, interfaceClass))
            return;
        constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        const size_t units = broadcast->dbcc_size > kNameOffset ? (broadcast->dbcc_size - kNameOffset) / 2 : 0;
        DeviceNotice notice{static_cast<ULONG>(event), std::wstring(broadcast->dbcc_name,
                                                                    wcsnlen(broadcast->dbcc_name, units))};

        // The main thread never waits for a device: the worker searches the device (when none
        // is open) and compares the path when it takes the notice. The device lock is never
        // held across a device request.
        std::lock_guard<std::mutex> guard(m_deviceLock);
        // Only a running poll has the event to signal; a stopped monitor keeps no device.
        if (!m_deviceEvent)
            return;
        // A device that comes and goes without end cannot grow the list without bound.
        if (m_notices.size() >= kMaxDeviceNotices)
            m_notices.erase(m_notices.begin());
        m_notices.push_back(std::move(notice));
        (void)::SetEvent(m_deviceEvent.get());
    }
    catch (...)
    {
    }
}
} // namespace Kelvo
