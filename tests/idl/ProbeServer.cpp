// idl_probe_server.exe: a local COM server used only by the marshalling tests. It offers
// the real interfaces with just enough behaviour (size negotiation, enumeration, interface
// pointers by IID, strings, a window handle) that every marshalling path the server
// relies on crosses a process boundary through KelvoPS.dll.
//
// Each activation starts a process of its own (REGCLS_SINGLEUSE), which ends when its last
// object is released, or after a bounded idle time if no client ever comes or a client
// dies without releasing.
#include "KelvoSrv.h"
#include "ProbeContract.h"
#include "support/LocalServerMain.h"
#include "support/StaticClassFactory.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

namespace
{
using namespace KelvoProbe;

// WinMain registers a factory under the class id from the command line and pumps messages; the
// factory builds a ProbeServer, which owns its ProbeTasks and hands them out as further COM
// objects. ProbeObject counts these objects in s_objects, and the drop to zero posts the WM_QUIT
// that ends the pump. Nothing here is locked: COM delivers calls to a single-threaded apartment on
// its own thread, so the code depends on WinMain entering that apartment before it registers the
// factory.
LONG s_objects = 0;
DWORD s_mainThread = 0;

void ObjectCreated() noexcept
{
    ++s_objects;
}
void ObjectDestroyed() noexcept
{
    // A server and its three tasks count as 4. If the client still holds one task when it releases
    // the server, the count falls to 1 and the process stays up until that task goes too.
    if (--s_objects == 0)
        ::PostThreadMessageW(s_mainThread, WM_QUIT, 0, 0);
}

// Reference counting and QueryInterface shared by the probe's objects; each names its
// interfaces in Interface().
template <typename... Interfaces> class ProbeObject : public Interfaces...
{
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = Interface(riid);
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() noexcept override
    {
        const ULONG r = --m_refs;
        if (r == 0)
            delete this;
        return r;
    }

  protected:
    ProbeObject() { ObjectCreated(); }
    // Virtual because Release deletes through this base class. It runs after the derived
    // destructor, so a server is still counted while it releases its tasks, and WM_QUIT cannot be
    // posted before it has finished.
    virtual ~ProbeObject() { ObjectDestroyed(); }
    // The interface pointer that answers riid, or null.
    virtual void* Interface(REFIID riid) noexcept = 0;

  private:
    // Starts at one for whoever called new, so a creator that passes the object on has to release
    // its own reference.
    ULONG m_refs = 1;
};

// One probe task: a monitor block, a component GUID and the last value passed to OnData.
class ProbeTask final : public ProbeObject<IKelvoTaskInfoEx, IKelvoTaskAct>
{
  public:
    explicit ProbeTask(ULONG id) : m_id(id), m_component(id == kTaskIds[1] ? kComponent : GUID_NULL)
    {
        m_monitor.resize(kMonitorSize);
        for (ULONG i = 0; i < kMonitorSize; ++i)
            m_monitor[i] = MonitorByte(id, i);
    }
    ProbeTask(const ProbeTask&) = delete;
    ProbeTask& operator=(const ProbeTask&) = delete;

    ULONG Id() const noexcept { return m_id; }
    const GUID& Component() const noexcept { return m_component; }

    void* Interface(REFIID riid) noexcept override
    {
        // The two interface bases sit at different addresses, so each IID needs the cast to its
        // own base; a plain this returned as void* could hand out the wrong vtable. IUnknown has
        // to give the same pointer each time, since COM clients compare it to tell whether two
        // interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_IKelvoTaskInfo || riid == IID_IKelvoTaskInfoEx)
            return static_cast<IKelvoTaskInfoEx*>(this);
        if (riid == IID_IKelvoTaskAct)
            return static_cast<IKelvoTaskAct*>(this);
        return nullptr;
    }

    // IKelvoTaskInfo
    STDMETHODIMP GetMonitor(ULONG nMonSize, BYTE* pMonitor, ULONG* pnSize) noexcept override
    {
        if (!pnSize)
            return E_INVALIDARG;
        // The size is reported before the buffer is judged, so a call with nMonSize 0 and a null
        // buffer fails with ERROR_INSUFFICIENT_BUFFER yet tells the caller how much to allocate.
        const ULONG need = static_cast<ULONG>(m_monitor.size());
        *pnSize = need;
        if (nMonSize < need || !pMonitor)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(pMonitor, m_monitor.data(), need);
        return S_OK;
    }
    STDMETHODIMP SetMonitor(ULONG nMonSize, const BYTE* pMonitor) noexcept override
    {
        if (!pMonitor || nMonSize < 12)
            return E_INVALIDARG;
        // The block takes the new length too: after a SetMonitor of 20 bytes, GetMonitor asks for
        // 20 instead of kMonitorSize.
        m_monitor.assign(pMonitor, pMonitor + nMonSize);
        return S_OK;
    }
    STDMETHODIMP GetAction(ULONG, BYTE*, ULONG*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP SetAction(ULONG, const BYTE*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP GetData(ULONG, BYTE*, ULONG*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP SetData(ULONG, const BYTE*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Start() noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Stop() noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Load() noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Save() noexcept override { return E_NOTIMPL; }

    // IKelvoTaskInfoEx
    STDMETHODIMP GetTaskID(ULONG* pulTaskID) noexcept override
    {
        *pulTaskID = m_id;
        return S_OK;
    }
    STDMETHODIMP GetFlags(ULONG*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP SetFlags(ULONG) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP GetState(ULONG*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP SetState(ULONG) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP GetMonitorProperty(ULONG nIndex, ULONG* pValue) noexcept override
    {
        // Index 4 reads back what OnData stored, so a client can send a value through
        // IKelvoTaskAct and see through IKelvoTaskInfoEx that both pointers reach the same task.
        if (nIndex != 4)
            return E_FAIL;
        *pValue = m_lastData;
        return S_OK;
    }
    STDMETHODIMP SetMonitorProperty(ULONG, ULONG) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP GetActionProperty(ULONG, ULONG*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP SetActionProperty(ULONG, ULONG) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP GetGuid(ULONG nWhich, GUID* pGuid) noexcept override
    {
        if (nWhich != GUID_ACTION_COMPONENT)
            return E_INVALIDARG;
        *pGuid = m_component;
        return S_OK;
    }
    STDMETHODIMP SetGuid(ULONG nWhich, const GUID* pGuid) noexcept override
    {
        if (nWhich != GUID_ACTION_COMPONENT)
            return E_INVALIDARG;
        if (!pGuid)
            return E_POINTER;
        m_component = *pGuid;
        return S_OK;
    }

    // IKelvoTaskAct
    STDMETHODIMP OnData(ULONG ulData) noexcept override
    {
        m_lastData = ulData;
        return S_OK;
    }
    STDMETHODIMP OnStatus(ULONG) noexcept override { return E_NOTIMPL; }

  private:
    ULONG m_id;
    GUID m_component;
    ULONG m_lastData = 0;
    std::vector<BYTE> m_monitor;
};

// The probe's server object: a fixed table of three tasks behind IKelvoTaskManager,
// IKelvoServer with a real window handle and an in-memory client list, and IKelvoTaskNotify
// acting as a client callback would: it reads the caller's task data during the call and
// writes it back changed.
class ProbeServer final : public ProbeObject<IKelvoTaskManager, IKelvoServer, IKelvoTaskNotify>
{
  public:
    ProbeServer()
    {
        for (ULONG id : kTaskIds)
            m_tasks.push_back(new (std::nothrow) ProbeTask(id));
        m_window = ::CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
    }
    ~ProbeServer()
    {
        // This drops just the server's own reference; a task that a client still holds outlives
        // the server. The null test is for a server that failed Valid().
        for (ProbeTask* t : m_tasks)
            if (t)
                t->Release();
        if (m_window)
            ::DestroyWindow(m_window);
    }
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;

    // A constructor cannot return an error, so CreateInstance asks here before it gives the object
    // away. Find() and EnumTasks rely on that and use the table entries without a null test.
    bool Valid() const noexcept
    {
        return m_window && std::all_of(m_tasks.begin(), m_tasks.end(), [](ProbeTask* t) { return t; });
    }

    void* Interface(REFIID riid) noexcept override
    {
        if (riid == IID_IUnknown || riid == IID_IKelvoTaskManager)
            return static_cast<IKelvoTaskManager*>(this);
        if (riid == IID_IKelvoServer)
            return static_cast<IKelvoServer*>(this);
        if (riid == IID_IKelvoTaskNotify)
            return static_cast<IKelvoTaskNotify*>(this);
        return nullptr;
    }

    // IKelvoTaskManager
    STDMETHODIMP CreateTask(ULONG, ULONG nMonSize, const BYTE* pMonitor, ULONG nActSize, const BYTE* pAction,
                            ULONG* pulTaskID) noexcept override
    {
        // No task is added to the table; only the arguments are checked. If the callee finds 0 in
        // the out-parameter, the caller gets exactly kCreatedTaskBase, while a stale 7 would come
        // back as kCreatedTaskBase + 7.
        if (!pulTaskID || !pMonitor || !pAction || nMonSize < 12 || nActSize < 28)
            return E_INVALIDARG;
        // Reports what arrived in the out-parameter, so that the caller can see that a
        // remote call never hands the callee the caller's stale value.
        *pulTaskID = kCreatedTaskBase + *pulTaskID;
        return S_OK;
    }
    STDMETHODIMP CreateTaskEx(ULONG, const BYTE*, ULONG*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP DeleteTask(ULONG) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP EnumTasks(ULONG fFlags, const GUID* Component, ULONG nTasks, ULONG* pTaskID,
                           ULONG* pnTasks) noexcept override
    {
        if (!pTaskID || !pnTasks)
            return E_INVALIDARG;
        std::vector<ULONG> ids;
        // With EF_COMPONENT set and a null Component nothing matches, and the call succeeds with a
        // count of 0.
        for (ProbeTask* t : m_tasks)
            if (!(fFlags & EF_COMPONENT) || (Component && *Component == t->Component()))
                ids.push_back(t->Id());
        *pnTasks = static_cast<ULONG>(ids.size());
        // The count is already stored, but no id has been written. Without the filter, a caller
        // with room for 2 gets this error and a count of 3, not a partial list.
        if (nTasks < ids.size())
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        std::copy(ids.begin(), ids.end(), pTaskID);
        return S_OK;
    }
    STDMETHODIMP EnumTasksEx(ULONG, ULONG, const GUID*, ULONG, ULONG*, ULONG*) noexcept override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetTaskInfo(ULONG ulTaskID, IKelvoTaskInfo** ppKelvoTaskInfo) noexcept override
    {
        if (!ppKelvoTaskInfo)
            return E_POINTER;
        ProbeTask* t = Find(ulTaskID);
        if (!t)
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        *ppKelvoTaskInfo = static_cast<IKelvoTaskInfoEx*>(t);
        // The caller receives a reference of its own to release; the table keeps its one. GetTask
        // needs no such line because QueryInterface adds the reference.
        t->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetTask(ULONG ulTaskID, REFIID riid, void** ppv) noexcept override
    {
        if (!ppv)
            return E_POINTER;
        ProbeTask* t = Find(ulTaskID);
        if (!t)
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        return t->QueryInterface(riid, ppv);
    }

    // IKelvoServer
    STDMETHODIMP GetVersion(ULONG nWhich, ULONG* pulVersion) noexcept override
    {
        if (nWhich != 0)
            return E_NOTIMPL;
        *pulVersion = kVersion;
        return S_OK;
    }
    STDMETHODIMP GetMachineTaskManager(ULONG, REFIID, void** ppv) noexcept override
    {
        if (ppv)
            *ppv = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetWindow(HWND* phWnd) noexcept override
    {
        *phWnd = m_window;
        return S_OK;
    }
    STDMETHODIMP AddClient(ULONG, LPCWSTR pszClient) noexcept override
    {
        if (!pszClient)
            return E_FAIL;
        // Growing the list can throw, and an exception leaving a noexcept method would end the
        // process, so it is turned into an HRESULT.
        try
        {
            // Names are compared by content and case, so "a" and "A" are two clients. Refusing
            // duplicates here lets RemoveClient stop at the first match.
            if (std::find(m_clients.begin(), m_clients.end(), pszClient) != m_clients.end())
                return HRESULT_FROM_WIN32(ERROR_DUP_NAME);
            m_clients.emplace_back(pszClient);
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    STDMETHODIMP RemoveClient(ULONG, LPCWSTR pszClient) noexcept override
    {
        if (!pszClient)
            return E_FAIL;
        auto it = std::find(m_clients.begin(), m_clients.end(), pszClient);
        if (it == m_clients.end())
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        m_clients.erase(it);
        return S_OK;
    }
    STDMETHODIMP Reserved1() noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Reserved2() noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Shutdown() noexcept override { return E_NOTIMPL; }

    // IKelvoTaskNotify
    STDMETHODIMP NotifyData(ULONG ulTaskID, ULONG ulData, IKelvoTaskInfo* pTaskInfo) noexcept override
    {
        if (!pTaskInfo)
            return E_POINTER;
        ULONG size = 0;
        // The first call offers no buffer and has to fail with ERROR_INSUFFICIENT_BUFFER, leaving
        // the length in size; success at this point becomes E_UNEXPECTED. The call runs back into
        // the client while its own NotifyData call is still waiting.
        HRESULT hr = pTaskInfo->GetData(0, nullptr, &size);
        if (hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            return FAILED(hr) ? hr : E_UNEXPECTED;
        try
        {
            std::vector<BYTE> data(size);
            hr = pTaskInfo->GetData(size, data.data(), &size);
            if (FAILED(hr))
                return hr;
            // The sum wraps at a byte, and the low byte of the task id goes on the end, so both
            // arguments show in the result. Data {1, 255} with ulData 2 and task 5 goes back as
            // {3, 1, 5}, one byte longer than it came.
            for (BYTE& b : data)
                b = static_cast<BYTE>(b + ulData);
            data.push_back(static_cast<BYTE>(ulTaskID));
            return pTaskInfo->SetData(static_cast<ULONG>(data.size()), data.data());
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
    }
    STDMETHODIMP NotifyStatus(ULONG, ULONG, IKelvoTaskInfo*) noexcept override { return E_NOTIMPL; }

  private:
    ProbeTask* Find(ULONG id) const noexcept
    {
        for (ProbeTask* t : m_tasks)
            if (t->Id() == id)
                return t;
        return nullptr;
    }

    std::vector<ProbeTask*> m_tasks;
    std::vector<std::wstring> m_clients;
    HWND m_window = nullptr;
};

} // namespace

namespace
{
// The class id comes from the command line: "idl_probe_server.exe {clsid} -Embedding".
bool ClassFromCommandLine(CLSID* clsid) noexcept
{
    const wchar_t* line = ::GetCommandLineW();
    const wchar_t* open = std::wcschr(line, L'{');
    // A braced GUID has 38 characters: 32 hex digits, 4 hyphens and 2 braces. The length test
    // keeps the copy inside the command line, and the copy is needed because CLSIDFromString wants
    // a string that ends at the closing brace.
    if (!open || std::wcslen(open) < 38)
        return false;
    wchar_t text[39];
    std::wmemcpy(text, open, 38);
    text[38] = L'\0';
    return SUCCEEDED(::CLSIDFromString(text, clsid));
}
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    s_mainThread = ::GetCurrentThreadId();
    CLSID clsid;
    if (!ClassFromCommandLine(&clsid))
        return 3;
    static KelvoTest::StaticClassFactory<ProbeServer> s_factory;
    // Bounded life: a client that never comes, or dies holding objects, does not leave the
    // process behind. A test run needs a few seconds at most.
    return KelvoTest::ServeClassObject(clsid, &s_factory, [] { KelvoTest::PumpUntilIdle(60000); });
}
