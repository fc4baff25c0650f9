// The spooler seam answered by winspool and the service control manager.
#pragma once

#include "platform/ISpooler.h"

namespace Kelvo
{
// Holds no data, so the caller keeps the handles and the order. A printer handle comes first, then
// a change handle made on it, which FindNextChange reads each time it is signalled. The change
// handle is closed before its printer. For a restart the caller stops the service, queries its
// state with pauses between, and starts it again.
class Win32Spooler final : public ISpooler
{
  public:
    HANDLE OpenPrinterHandle(const std::wstring& name) noexcept override;
    void ClosePrinterHandle(HANDLE printer) noexcept override;
    HANDLE FindFirstChange(HANDLE printer, DWORD filter) noexcept override;
    bool FindNextChange(HANDLE change, bool refresh, DWORD& changeBits, SpoolNotification& info) noexcept override;
    void FindCloseChange(HANDLE change) noexcept override;
    bool GetJobDriverName(HANDLE printer, DWORD jobId, std::wstring& driver) noexcept override;
    bool GetJobPrinterName(HANDLE printer, DWORD jobId, std::wstring& printerName) noexcept override;
    bool GetPrinterPortName(const std::wstring& printerName, std::wstring& port) noexcept override;
    DWORD AddPrintProvider() noexcept override;
    bool DeletePrintProvider() noexcept override;
    bool StopSpoolerService(DWORD& state) noexcept override;
    bool QuerySpoolerState(DWORD& state) noexcept override;
    bool StartSpoolerService() noexcept override;
    void PauseBetweenQueries(DWORD ms) noexcept override;
};
} // namespace Kelvo
