// The server object.
#include "server/ServerCreationTable.h"
#include "server/KelvoServer.h"

#include "server/ClientList.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

namespace Kelvo
{
namespace
{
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
            manager.reset();
            GlobalTaskManager::Release();
        }
    }
}

LONG CKelvoServer::LiveObjects() noexcept { return s_liveObjects; }

HRESULT CKelvoServer::Create(IServerHost& host, REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (FAILED(GlobalTaskManager::Create(&ServerCreationTable())) || !GlobalTaskManager::Get())
        return E_FAIL;
    auto* server = new (std::nothrow) CKelvoServer(host);
    if (!server)
        return E_OUTOFMEMORY;
    server->AddRef();
    const HRESULT hr = server->QueryInterface(riid, ppv);
    server->Release();
    return hr;
}

com_ptr<CTaskManager> CKelvoServer::Manager() noexcept
{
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
    const ULONG n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

// ---- IKelvoServer ----

STDMETHODIMP CKelvoServer::GetVersion(ULONG nWhich, ULONG* pulVersion) noexcept
{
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
    com_ptr<CTaskManager> manager;
    if (FAILED(CTaskManager::Create(manager, &ServerCreationTable())) || !manager)
        return E_OUTOFMEMORY;
    if (!manager->LoadMachineTasks())
        return E_ACCESSDENIED; // the token lacks the privileges to load other users' hives
    *ppv = static_cast<IKelvoTaskManager*>(manager.release());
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
    m_host.RequestShutdown();
    return S_OK;
}

// ---- IKelvoTaskManager ----

STDMETHODIMP CKelvoServer::CreateTask(ULONG fFlags, ULONG nMonSize, const BYTE* pMonitor, ULONG nActSize,
                                      const BYTE* pAction, ULONG* pulTaskID) noexcept
{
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

STDMETHODIMP CKelvoServer::ShowIcon(ULONG) noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::HideIcon(ULONG) noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::SetBalloon(ULONG, ULONG, ULONG, ULONG, const GUID*, const GUID*, LPCWSTR, LPCWSTR) noexcept
{
    return E_NOTIMPL;
}
STDMETHODIMP CKelvoServer::ClearBalloon(ULONG) noexcept { return E_NOTIMPL; }

// ---- Slots without function ----

STDMETHODIMP CKelvoServer::Reserved1() noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::Reserved2() noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::Reserved3() noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::Reserved4() noexcept { return E_NOTIMPL; }
STDMETHODIMP CKelvoServer::Reserved5() noexcept { return E_NOTIMPL; }
} // namespace Kelvo
