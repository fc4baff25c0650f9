// CKelvoServer: the COM class that clients create. Each object offers IKelvoServer (version,
// server window, machine-wide task view, client list, shutdown), IKelvoTaskManager, which
// forwards every call to the global task manager, and IKelvoSystemTray.
//
// Every live server object has a global task manager to forward to: construction creates it
// when there is none, and only the last server object to go releases it, and only when it
// holds no task (so that an idle server can end). Calls arrive on the main thread; the count
// of live objects is main-thread state.
#pragma once

#include <windows.h>

#include "KelvoSrv.h"
#include "common/ModuleLock.h"
#include "common/UniqueResource.h"
#include "server/ServerHost.h"

namespace Kelvo
{
class CTaskManager;

class CKelvoServer final : public IKelvoServer, public IKelvoTaskManager, public IKelvoSystemTray
{
  public:
    // A new server object, returned through riid. E_FAIL when no global task manager can be
    // made for it.
    [[nodiscard]] static HRESULT Create(IServerHost& host, REFIID riid, void** ppv) noexcept;

    // The version that GetVersion(0) reports: 1.62.
    static constexpr ULONG kVersion = 0x013E0000;

    // IUnknown (one identity for the three interfaces)
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;

    // IKelvoServer
    STDMETHODIMP GetVersion(ULONG nWhich, ULONG* pulVersion) noexcept override;
    STDMETHODIMP GetMachineTaskManager(ULONG nWhich, REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP GetWindow(HWND* phWnd) noexcept override;
    STDMETHODIMP AddClient(ULONG nReserved, LPCWSTR pszClient) noexcept override;
    STDMETHODIMP RemoveClient(ULONG nReserved, LPCWSTR pszClient) noexcept override;
    STDMETHODIMP Shutdown() noexcept override;

    // IKelvoTaskManager, forwarded to the global task manager
    STDMETHODIMP CreateTask(ULONG fFlags, ULONG nMonSize, const BYTE* pMonitor, ULONG nActSize,
                            const BYTE* pAction, ULONG* pulTaskID) noexcept override;
    STDMETHODIMP CreateTaskEx(ULONG nTaskSize, const BYTE* pTask, ULONG* pulTaskID) noexcept override;
    STDMETHODIMP DeleteTask(ULONG ulTaskID) noexcept override;
    STDMETHODIMP EnumTasks(ULONG fFlags, const GUID* Component, ULONG nTasks, ULONG* pTaskID,
                           ULONG* pnTasks) noexcept override;
    STDMETHODIMP EnumTasksEx(ULONG fEnumFlags, ULONG fTaskFlags, const GUID* Component, ULONG nTasks,
                             ULONG* pTaskID, ULONG* pnTasks) noexcept override;
    STDMETHODIMP GetTaskInfo(ULONG ulTaskID, IKelvoTaskInfo** ppKelvoTaskInfo) noexcept override;
    STDMETHODIMP GetTask(ULONG ulTaskID, REFIID riid, void** ppv) noexcept override;

    // IKelvoSystemTray: reaches the process's tray (server/ServerCreationTable.h). SetBalloon
    // makes an unsaved, never started task (a message monitor that does not run and a display
    // action) that the tray deletes when its balloon ends.
    STDMETHODIMP ShowIcon(ULONG nIconID) noexcept override;
    STDMETHODIMP HideIcon(ULONG nIconID) noexcept override;
    STDMETHODIMP SetBalloon(ULONG nIconID, ULONG nTimeout, ULONG nInfoFlags, ULONG ulData, const GUID* pComponent,
                            const GUID* pClsid, LPCWSTR pszText, LPCWSTR pszTitle) noexcept override;
    STDMETHODIMP ClearBalloon(ULONG nIconID) noexcept override;

    // Slots without function on both interfaces (their names coincide): E_NOTIMPL.
    STDMETHODIMP Reserved1() noexcept override;
    STDMETHODIMP Reserved2() noexcept override;
    STDMETHODIMP Reserved3() noexcept override;
    STDMETHODIMP Reserved4() noexcept override;
    STDMETHODIMP Reserved5() noexcept override;

  private:
    explicit CKelvoServer(IServerHost& host) noexcept;
    ~CKelvoServer();
    CKelvoServer(const CKelvoServer&) = delete;
    CKelvoServer& operator=(const CKelvoServer&) = delete;

    // The global task manager, made again if it is gone; null only when memory ran out.
    [[nodiscard]] static com_ptr<CTaskManager> Manager() noexcept;

    ULONG m_refCount = 0;
    IServerHost& m_host;
    ModuleLockHolder m_moduleLock;
};
} // namespace Kelvo
