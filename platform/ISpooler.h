// The print spooler as the spool monitor sees it: printer change notifications and job and
// printer details (direct mode), and the installation of the product's print provider and
// the control of the spooler service (provider mode). Win32Spooler answers from winspool and
// the service control manager; tests pass a fake of their own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Kelvo
{
// Notification entry types and the fields that the monitor looks at.
inline constexpr WORD kSpoolNotifyPrinter = 0;
inline constexpr WORD kSpoolNotifyJob = 1;
inline constexpr WORD kSpoolPrinterFieldPortName = 3;
inline constexpr WORD kSpoolPrinterFieldDriverName = 4;
inline constexpr WORD kSpoolJobFieldPortName = 2;
inline constexpr WORD kSpoolJobFieldDriverName = 8;
// The notification lost entries; a refresh fetch yields the whole current state.
inline constexpr DWORD kSpoolNotifyDiscarded = 0x1;

// One entry of a change notification. bufferBytes is the size of the entry's string buffer
// as the spooler gave it (0 for entries without one); text holds that string up to its first
// terminator, never beyond the buffer.
struct SpoolNotifyEntry
{
    WORD type = kSpoolNotifyPrinter;
    WORD field = 0;
    DWORD id = 0;
    DWORD bufferBytes = 0;
    std::wstring text;
};

struct SpoolNotification
{
    DWORD flags = 0;
    std::vector<SpoolNotifyEntry> entries;
};

class ISpooler
{
  public:
    virtual ~ISpooler() = default;

    // Opens the named printer, or the local print server when name is empty, with default
    // access. Null on failure.
    [[nodiscard]] virtual HANDLE OpenPrinterHandle(const std::wstring& name) noexcept = 0;
    virtual void ClosePrinterHandle(HANDLE printer) noexcept = 0;
    // Asks for change notifications on an open printer for the change bits in filter, with
    // every printer field and every job field. The result is waitable; null on failure.
    [[nodiscard]] virtual HANDLE FindFirstChange(HANDLE printer, DWORD filter) noexcept = 0;
    // Fetches the signalled notification: its change bits and a copy of its information.
    // refresh asks for the whole current information instead of the changes.
    [[nodiscard]] virtual bool FindNextChange(HANDLE change, bool refresh, DWORD& changeBits,
                                              SpoolNotification& info) noexcept = 0;
    virtual void FindCloseChange(HANDLE change) noexcept = 0;
    // The driver name of a job (job information level 2).
    [[nodiscard]] virtual bool GetJobDriverName(HANDLE printer, DWORD jobId, std::wstring& driver) noexcept = 0;
    // The printer name of a job (job information level 1).
    [[nodiscard]] virtual bool GetJobPrinterName(HANDLE printer, DWORD jobId, std::wstring& printerName) noexcept = 0;
    // Opens the printer and reads its port name (printer information level 2).
    [[nodiscard]] virtual bool GetPrinterPortName(const std::wstring& printerName, std::wstring& port) noexcept = 0;

    // Installs "Kelvo Print Provider" (DLL "KelvoSpl.dll") on the local machine. ERROR_SUCCESS
    // or the error that the spooler reported.
    [[nodiscard]] virtual DWORD AddPrintProvider() noexcept = 0;
    // Removes it again, for all environments. True when the spooler removed it.
    [[nodiscard]] virtual bool DeletePrintProvider() noexcept = 0;
    // The spooler service, for its restart after the provider's removal (SpoolerRestart
    // drives these). Each call opens the service for itself.
    // Sends the stop control; state is the state that the service reported with it. False
    // when the control was refused (the service may already be stopped).
    [[nodiscard]] virtual bool StopSpoolerService(DWORD& state) noexcept = 0;
    // The service's current state (SERVICE_STOPPED, SERVICE_STOP_PENDING, ...).
    [[nodiscard]] virtual bool QuerySpoolerState(DWORD& state) noexcept = 0;
    [[nodiscard]] virtual bool StartSpoolerService() noexcept = 0;
    // The pause between two state queries while the service stops: a real sleep here, a step
    // of its own clock in a fake.
    virtual void PauseBetweenQueries(DWORD ms) noexcept = 0;
};
} // namespace Kelvo
