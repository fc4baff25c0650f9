// The server object.
#include "server/ServerCreationTable.h"
#include "server/KelvoServer.h"

#include "server/ClientList.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"
#include "tray/DisplayAction.h"
#include "tray/SysTrayMonitor.h"
#include "tray/TrayManager.h"
#include "engine/MonitorProperties.h"

#include <vector>

namespace Kelvo
{
namespace
{
// Implements the server object as a thin front: task calls go to the one global task manager, icon
// and balloon calls to the process's tray, client names to ClientList, and window and shutdown
// requests to the host. Create makes sure a manager exists before it builds an object, and Manager
// makes one again if it has gone since. The count below ties the objects together: when it falls
// to 0, the destructor releases a manager that holds no task. It is a plain integer, so objects
// must be created and released on one thread.
LONG s_liveObjects = 0; // main thread only
} // namespace

CKelvoServer::CKelvoServer(IServerHost& host) noexcept : m_host(host)
{
    ++s_liveObjects;
}

CKelvoServer::~CKelvoServer()
{
    // The last server object lets an empty global task manager go, so that an idle server
    // can end; while other server objects live they keep forwarding to it.
    if (--s_liveObjects == 0)
    {
        com_ptr<CTaskManager> manager = GlobalTaskManager::Get();
        if (manager && manager->TaskCount() == 0)
        {
            // The local reference goes first, so that it does not keep the manager alive past the
            // global release.
            manager.reset();
            GlobalTaskManager::Release();
        }
    }
}

HRESULT CKelvoServer::Create(IServerHost& host, REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // This comes before the object is built, so a failure here leaves nothing to undo. The second
    // test covers a Create that succeeds without leaving a manager.
    if (FAILED(GlobalTaskManager::Create(&ServerCreationTable())) || !GlobalTaskManager::Get())
        return E_FAIL;
    auto* server = new (std::nothrow) CKelvoServer(host);
    if (!server)
        return E_OUTOFMEMORY;
    // The count starts at 0, so a temporary reference is held around QueryInterface. On success it
    // runs 1, 2, 1 and the caller owns the last one; for an unknown interface it runs 1, 0 and
    // Release deletes the object.
    server->AddRef();
    const HRESULT hr = server->QueryInterface(riid, ppv);
    server->Release();
    return hr;
}

com_ptr<CTaskManager> CKelvoServer::Manager() noexcept
{
    // The returned pointer holds its own reference, so the manager outlives the forwarded call
    // even if the global one is released meanwhile.
    com_ptr<CTaskManager> manager = GlobalTaskManager::Get();
    if (!manager && SUCCEEDED(GlobalTaskManager::Create(&ServerCreationTable())))
        manager = GlobalTaskManager::Get();
    return manager;
}

// ---- IUnknown ----

STDMETHODIMP CKelvoServer::QueryInterface(REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    // The object has three IUnknown bases. COM compares identity by the IUnknown pointer, so the
    // request must be answered through the same base each time.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKelvoServer))
        *ppv = static_cast<IKelvoServer*>(this);
    else if (IsEqualIID(riid, IID_IKelvoTaskManager))
        *ppv = static_cast<IKelvoTaskManager*>(this);
    else if (IsEqualIID(riid, IID_IKelvoSystemTray))
        *ppv = static_cast<IKelvoSystemTray*>(this);
    else
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CKelvoServer::AddRef() noexcept { return ++m_refCount; }

STDMETHODIMP_(ULONG) CKelvoServer::Release() noexcept
{
    // The new count is copied because m_refCount no longer exists after the delete.
    const ULONG n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

// ---- IKelvoServer ----

STDMETHODIMP CKelvoServer::GetVersion(ULONG nWhich, ULONG* pulVersion) noexcept
{
    // The selector is tested before the pointer, so GetVersion(1, nullptr) answers E_NOTIMPL and
    // not E_POINTER.
    if (nWhich != 0)
        return E_NOTIMPL;
    if (!pulVersion)
        return E_POINTER;
    *pulVersion = kVersion;
    return S_OK;
}

STDMETHODIMP CKelvoServer::GetMachineTaskManager(ULONG nWhich, REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (nWhich != 0)
        return E_FAIL;
    if (!IsEqualIID(riid, IID_IKelvoTaskManager))
        return E_NOINTERFACE;
    // A separate manager is made for each call; the global one and its tasks are not touched. If
    // loading fails, the local pointer drops it on return.
    com_ptr<CTaskManager> manager;
    if (FAILED(CTaskManager::Create(manager, &ServerCreationTable())) || !manager)
        return E_OUTOFMEMORY;
    if (!manager->LoadMachineTasks())
        return E_ACCESSDENIED; // the token lacks the privileges to load other users' hives
    *ppv = static_cast<IKelvoTaskManager*>(manager.release());
    // The reference was handed over by release() and not added, so the caller's Release balances
    // it.
    return S_OK;
}

STDMETHODIMP CKelvoServer::GetWindow(HWND* phWnd) noexcept
{
    if (!phWnd)
        return E_POINTER;
    *phWnd = m_host.ServerWindow();
    return S_OK;
}

STDMETHODIMP CKelvoServer::AddClient(ULONG, LPCWSTR pszClient) noexcept { return ClientList::Add(pszClient); }

STDMETHODIMP CKelvoServer::RemoveClient(ULONG, LPCWSTR pszClient) noexcept { return ClientList::Remove(pszClient); }

STDMETHODIMP CKelvoServer::Shutdown() noexcept
{
    // The host only posts a quit message, so this call returns to the client before the server
    // winds down.
    m_host.RequestShutdown();
    return S_OK;
}

// ---- IKelvoTaskManager ----

STDMETHODIMP CKelvoServer::CreateTask(ULONG fFlags, ULONG nMonSize, const BYTE* pMonitor, ULONG nActSize,
                                      const BYTE* pAction, ULONG* pulTaskID) noexcept
{
    // Each forwarding method follows this pattern: with no manager it returns E_FAIL and leaves
    // the output parameters as they were.
    const com_ptr<CTaskManager> m = Manager();
    return m ? m->CreateTask(fFlags, nMonSize, pMonitor, nActSize, pAction, pulTaskID) : E_FAIL;
}

STDMETHODIMP CKelvoServer::CreateTaskEx(ULONG nTaskSize, const BYTE* pTask, ULONG* pulTaskID) noexcept
{
    const com_ptr<CTaskManager> m = Manager();
    return m ? m->CreateTaskEx(nTaskSize, pTask, pulTaskID) : E_FAIL;
}

STDMETHODIMP CKelvoServer::DeleteTask(ULONG ulTaskID) noexcept
{
    const com_ptr<CTaskManager> m = Manager();
    return m ? m->DeleteTask(ulTaskID) : E_FAIL;
}

STDMETHODIMP CKelvoServer::EnumTasks(ULONG fFlags, const GUID* Component, ULONG nTasks, ULONG* pTaskID,
                                     ULONG* pnTasks) noexcept
{
    const com_ptr<CTaskManager> m = Manager();
    return m ? m->EnumTasks(fFlags, Component, nTasks, pTaskID, pnTasks) : E_FAIL;
}

STDMETHODIMP CKelvoServer::EnumTasksEx(ULONG fEnumFlags, ULONG fTaskFlags, const GUID* Component, ULONG nTasks,
                                       ULONG* pTaskID, ULONG* pnTasks) noexcept
{
    const com_ptr<CTaskManager> m = Manager();
    return m ? m->EnumTasksEx(fEnumFlags, fTaskFlags, Component, nTasks, pTaskID, pnTasks) : E_FAIL;
}

STDMETHODIMP CKelvoServer::GetTaskInfo(ULONG ulTaskID, IKelvoTaskInfo** ppKelvoTaskInfo) noexcept
{
    const com_ptr<CTaskManager> m = Manager();
    return m ? m->GetTaskInfo(ulTaskID, ppKelvoTaskInfo) : E_FAIL;
}

STDMETHODIMP CKelvoServer::GetTask(ULONG ulTaskID, REFIID riid, void** ppv) noexcept
{
    const com_ptr<CTaskManager> m = Manager();
    return m ? m->GetTask(ulTaskID, riid, ppv) : E_FAIL;
}

// ---- IKelvoSystemTray ----

STDMETHODIMP CKelvoServer::ShowIcon(ULONG nIconID) noexcept { return ServerTray().StartFirstOwner(nIconID); }

STDMETHODIMP CKelvoServer::HideIcon(ULONG nIconID) noexcept { return ServerTray().StopFirstOwner(nIconID); }

STDMETHODIMP CKelvoServer::SetBalloon(ULONG nIconID, ULONG nTimeout, ULONG nInfoFlags, ULONG ulData,
                                      const GUID* pComponent, const GUID* pClsid, LPCWSTR pszText,
                                      LPCWSTR pszTitle) noexcept
{
    // A message monitor of subtype 1 never starts; it only carries the value that the click
    // hands to the callback.
    constexpr ULONG kCarrierSize = 536;
    constexpr ULONG kCarrierTypeWord = 0x70001;
    try
    {
        const std::wstring text = pszText ? pszText : L"";
        const std::wstring title = pszTitle ? pszTitle : L"";
        // An empty text shows nothing that could be clicked: it hides the icon's balloon, and
        // a task for it would stay until the server ends.
        if (text.empty())
            return ClearBalloon(nIconID);
        std::vector<BYTE> monitor(kCarrierSize, 0);
        WriteU32(monitor.data(), kOffVersion, kMonitorVersionEx);
        WriteU32(monitor.data(), kOffTypeWord, kCarrierTypeWord);

        std::vector<BYTE> action(kDisplayBlockSize, 0);
        ActionBlockHeader header;
        header.version = kActionVersion;
        header.type = ACTION_DISPLAY;
        header.component = pComponent ? *pComponent : GUID_NULL;
        header.Write(action.data());
        WriteGuid(action.data(), kOffDisplayClassId, pClsid ? *pClsid : GUID_NULL);
        DisplayParams params;
        params.iconId = nIconID;
        params.timeoutMs = nTimeout;
        params.infoFlags = nInfoFlags;
        params.text = text;
        params.title = title;
        params.Write(action.data());

        const com_ptr<CTaskManager> m = Manager();
        if (!m)
            return E_FAIL;
        ULONG id = 0;
        com_ptr<CTask> task;
        if (FAILED(m->AddTask(&id, kCarrierSize, monitor.data(), kDisplayBlockSize, action.data(), task)) || !task)
            return E_FAIL;
        task->StoreFlags(TF_NOSAVE);
        (void)task->SetMonitorProperty(kMonitorPropLastData, ulData);
        if (ServerTray().ShowBalloon(nIconID, nTimeout, nInfoFlags, task.get(), text, title))
            return S_OK;
        // Not shown (no tray task shows the icon, or the platform refused it): no click will
        // ever come for this task, so it does not stay.
        (void)m->DeleteTask(id);
        return E_FAIL;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CKelvoServer::ClearBalloon(ULONG nIconID) noexcept
{
    // A null task with no text, title or timeout asks the tray to clear the balloon, so no task is
    // created on this path.
    return ServerTray().ShowBalloon(nIconID, 0, 0, nullptr, std::wstring(), std::wstring()) ? S_OK : E_FAIL;
}

// ---- Slots without function ----

STDMETHODIMP CKelvoServer::Reserved1() noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::Reserved2() noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::Reserved3() noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::Reserved4() noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::Reserved5() noexcept { return E_NOTIMPL; }
} // namespace Kelvo
