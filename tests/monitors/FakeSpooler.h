// A spooler chosen by a test: notifications that the test queues and signals, job and
// printer details from tables, and a record of the provider's installation, removal and the
// spooler restarts.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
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

    // Queues one fetch result and signals the notification. A refresh fetch takes the next
    // queued result too.
    void Notify(DWORD changeBits, Kelvo::SpoolNotification info)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fetches.push_back({changeBits, std::move(info)});
        if (m_change)
            ::SetEvent(m_change.get());
    }

    // What the monitor did.
    std::wstring OpenedName() { return Locked([&] { return m_openedName; }); }
    DWORD Filter() { return Locked([&] { return m_filter; }); }
    std::vector<bool> FetchRefreshFlags() { return Locked([&] { return m_refreshFlags; }); }
    int AddCalls() { return Locked([&] { return m_addCalls; }); }
    int DeleteCalls() { return Locked([&] { return m_deleteCalls; }); }
    int RestartCalls() { return Locked([&] { return m_restartCalls; }); }
    bool HasChange() { return Locked([&] { return static_cast<bool>(m_change); }); }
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
        return m_change.get();
    }
    bool FindNextChange(HANDLE, bool refresh, DWORD& changeBits, Kelvo::SpoolNotification& info) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refreshFlags.push_back(refresh);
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
    void RestartSpooler() noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_restartCalls;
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
    int m_restartCalls = 0;
    int m_openPrinters = 0;
};
} // namespace KelvoTest
