// A spooler chosen by a test: notifications that the test queues and signals, the answer to a
// refresh fetch, job and printer details from tables, a record of the provider's installation
// and removal, and a spooler service whose stop the test scripts, on a clock of its own (its
// pauses take no time).
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/UniqueResource.h"
#include "platform/ISpooler.h"

namespace KelvoTest
{
class FakeSpooler final : public Kelvo::ISpooler
{
  public:
    struct Fetch
    {
        DWORD changeBits = 0;
        Kelvo::SpoolNotification info;
    };

    // What the test sets up.
    bool openFails = false;
    bool notifyFails = false;
    DWORD addProviderResult = ERROR_SUCCESS;
    bool deleteProviderResult = true;
    std::map<DWORD, std::wstring> jobDrivers;      // job id -> driver name
    std::map<DWORD, std::wstring> jobPrinters;     // job id -> printer name
    std::map<std::wstring, std::wstring> ports;    // printer name -> port name

    // The spooler service: what the stop control answers, how many state queries report
    // "stop pending" before one reports "stopped" (-1: never), and which query fails (-1:
    // none; 1 is the first).
    bool stopRefused = false;
    DWORD stateWhenRefused = SERVICE_RUNNING;
    int pendingQueries = 2;
    int failingQuery = -1;

    // Queues one fetch result and signals the notification.
    void Notify(DWORD changeBits, Kelvo::SpoolNotification info)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fetches.push_back({changeBits, std::move(info)});
        if (m_change)
            ::SetEvent(m_change.get());
    }
    // What a refresh fetch yields: the whole current state, whatever is queued.
    void SetRefreshAnswer(DWORD changeBits, Kelvo::SpoolNotification info)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refresh = {changeBits, std::move(info)};
    }
    // Waits until the monitor has asked for change notifications.
    bool WaitForChangeRequest(DWORD timeoutMs)
    {
        return ::WaitForSingleObject(m_changeRequested.get(), timeoutMs) == WAIT_OBJECT_0;
    }

    // What the monitor did.
    std::wstring OpenedName() { return Locked([&] { return m_openedName; }); }
    DWORD Filter() { return Locked([&] { return m_filter; }); }
    std::vector<bool> FetchRefreshFlags() { return Locked([&] { return m_refreshFlags; }); }
    int AddCalls() { return Locked([&] { return m_addCalls; }); }
    int DeleteCalls() { return Locked([&] { return m_deleteCalls; }); }
    // Starts asked of the spooler service (each restart asks once).
    int RestartCalls() { return Locked([&] { return m_startCalls; }); }
    int StopCalls() { return Locked([&] { return m_stopCalls; }); }
    int StateQueries() { return Locked([&] { return m_queries; }); }
    // The time the restart spent in its pauses, on the fake's clock.
    ULONGLONG PausedMs() { return Locked([&] { return m_pausedMs; }); }
    // The state that the service had when it was started (0 if it never was).
    DWORD StateAtStart() { return Locked([&] { return m_stateAtStart; }); }
    int OpenPrinters() { return Locked([&] { return m_openPrinters; }); }

    HANDLE OpenPrinterHandle(const std::wstring& name) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (openFails)
            return nullptr;
        m_openedName = name;
        ++m_openPrinters;
        return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x5150));
    }
    void ClosePrinterHandle(HANDLE) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        --m_openPrinters;
    }
    HANDLE FindFirstChange(HANDLE, DWORD filter) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (notifyFails)
            return nullptr;
        m_filter = filter;
        m_change.reset(::CreateEventW(nullptr, TRUE, !m_fetches.empty(), nullptr));
        ::SetEvent(m_changeRequested.get());
        return m_change.get();
    }
    bool FindNextChange(HANDLE, bool refresh, DWORD& changeBits, Kelvo::SpoolNotification& info) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refreshFlags.push_back(refresh);
        if (refresh)
        {
            if (!m_refresh)
                return false;
            changeBits = m_refresh->changeBits;
            info = m_refresh->info;
            return true;
        }
        if (m_fetches.empty())
            return false;
        changeBits = m_fetches.front().changeBits;
        info = m_fetches.front().info;
        m_fetches.pop_front();
        if (m_fetches.empty())
            ::ResetEvent(m_change.get());
        return true;
    }
    void FindCloseChange(HANDLE) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_change.reset();
    }
    bool GetJobDriverName(HANDLE, DWORD jobId, std::wstring& driver) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = jobDrivers.find(jobId);
        if (it == jobDrivers.end())
            return false;
        driver = it->second;
        return true;
    }
    bool GetJobPrinterName(HANDLE, DWORD jobId, std::wstring& printerName) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = jobPrinters.find(jobId);
        if (it == jobPrinters.end())
            return false;
        printerName = it->second;
        return true;
    }
    bool GetPrinterPortName(const std::wstring& printerName, std::wstring& port) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = ports.find(printerName);
        if (it == ports.end())
            return false;
        port = it->second;
        return true;
    }
    DWORD AddPrintProvider() noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_addCalls;
        return addProviderResult;
    }
    bool DeletePrintProvider() noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_deleteCalls;
        return deleteProviderResult;
    }
    bool StopSpoolerService(DWORD& state) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_stopCalls;
        if (stopRefused)
        {
            m_state = stateWhenRefused;
            return false;
        }
        m_state = pendingQueries == 0 ? SERVICE_STOPPED : SERVICE_STOP_PENDING;
        state = m_state;
        return true;
    }
    bool QuerySpoolerState(DWORD& state) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_queries;
        if (m_queries == failingQuery)
            return false;
        if (m_state == SERVICE_STOP_PENDING && pendingQueries >= 0 && m_queries > pendingQueries)
            m_state = SERVICE_STOPPED;
        state = m_state;
        return true;
    }
    bool StartSpoolerService() noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_startCalls;
        m_stateAtStart = m_state;
        // As the service manager does: only a stopped service can be started.
        if (m_state != SERVICE_STOPPED)
            return false;
        m_state = SERVICE_RUNNING;
        return true;
    }
    void PauseBetweenQueries(DWORD ms) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pausedMs += ms;
    }

  private:
    template <typename F> auto Locked(F f) -> decltype(f())
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return f();
    }

    std::mutex m_lock;
    std::deque<Fetch> m_fetches;
    Kelvo::unique_handle m_change;
    std::wstring m_openedName;
    DWORD m_filter = 0;
    std::vector<bool> m_refreshFlags;
    int m_addCalls = 0;
    int m_deleteCalls = 0;
    std::optional<Fetch> m_refresh;
    Kelvo::unique_handle m_changeRequested{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD m_state = SERVICE_RUNNING;
    int m_stopCalls = 0;
    int m_queries = 0;
    int m_startCalls = 0;
    DWORD m_stateAtStart = 0;
    ULONGLONG m_pausedMs = 0;
    int m_openPrinters = 0;
};
} // namespace KelvoTest
