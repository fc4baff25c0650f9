// The test components: a custom monitor component (IKelvoCustomMonitor with the optional
// IKelvoCustomSchedule) and a custom action component (IKelvoCustomAction) that journal every
// call (ComponentContract.h) and behave as their component data asks. Built as an in-process
// server DLL and, with KELVO_COMPONENT_EXE, as a local server program.
#include "KelvoSrv.h"
#include "custom/ComponentContract.h"
#include "support/LocalServerMain.h"
#include "support/StaticClassFactory.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using namespace KelvoComponent;

std::atomic<LONG> s_objects{0};
DWORD s_mainThread = 0;
DWORD s_owner = 0; // the test process that registered the classes (from the class id)
std::atomic<LONG> s_locks{0};
std::mutex s_journalLock;
std::vector<std::wstring> s_journals; // where DllCanUnloadNow reports

void Append(const std::wstring& path, const std::wstring& line)
{
    if (path.empty())
        return;
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string bytes;
    for (wchar_t c : line + L"\t" + std::to_wstring(::GetCurrentThreadId()) + L"\n")
        bytes.push_back(static_cast<char>(c)); // the journal is ASCII
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

std::wstring Num(ULONG v)
{
    return std::to_wstring(v);
}

// Always eight digits, which the tests match literally: S_OK gives 00000000, E_FAIL gives
// 80004005.
std::wstring Hr(HRESULT hr)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%08lX", static_cast<unsigned long>(hr));
    return text;
}

// What both components share: the reference count, the journal, the behaviour and the task.
class ComponentBase
{
  protected:
    ComponentBase() noexcept { ++s_objects; }
    virtual ~ComponentBase()
    {
        // Still set only if Terminate did not come after the last Initialize that passed a task.
        if (m_task)
            m_task->Release();
#ifdef KELVO_COMPONENT_EXE
        // Posting to the thread by its id works from whichever thread drops the last reference;
        // wWinMain's loop then ends.
        if (--s_objects == 0)
            ::PostThreadMessageW(s_mainThread, WM_QUIT, 0, 0);
#else
        --s_objects;
#endif
    }

    // Until SetBlock has delivered a path m_journal is empty, so earlier calls, such as an
    // Initialize that comes first, leave no line.
    void Log(const std::wstring& line)
    {
        std::lock_guard<std::mutex> guard(s_journalLock);
        Append(m_journal, line);
    }

    // Takes the behaviour and journal from the component data behind prefix bytes.
    void TakeData(const BYTE* block, ULONG size, ULONG prefix)
    {
        {
            // The inner scope gives the lock back before SetBlock goes on to Log, which takes it
            // again.
            std::lock_guard<std::mutex> guard(s_journalLock);
            // A block too short to reach the journal path changes nothing; behaviour and parameter
            // keep their earlier values, zero at first.
            if (size >= prefix + kOffJournal)
            {
                // Copied bytewise because the block promises no alignment for these fields.
                std::memcpy(&m_behaviour, block + prefix + kOffBehaviour, 4);
                std::memcpy(&m_parameter, block + prefix + kOffParameter, 4);
                std::wstring path;
                // The path ends at a zero character or at the end of the block. Testing at + 1
                // keeps the two-byte copy inside the block when a single odd byte is left over.
                for (ULONG at = prefix + kOffJournal; at + 1 < size; at += 2)
                {
                    wchar_t c = 0;
                    std::memcpy(&c, block + at, 2);
                    if (!c)
                        break;
                    path.push_back(c);
                }
                // The first path wins: a later SetBlock can change behaviour and parameter but not
                // the journal, and the Process line is written once per object. Two objects with
                // the same path enter it twice in s_journals.
                if (m_journal.empty() && !path.empty())
                {
                    m_journal = path;
                    s_journals.push_back(path);
                    Append(m_journal, L"Process " + Num(::GetCurrentProcessId()));
                }
            }
        }
    }

    // Calls back into the server: the task pointer, and with CallServer a server object.
    void Callback(const wchar_t* where)
    {
        // Builds one line and logs it only after all calls have returned, so the journal lock is
        // not held while the server may call back in. For task 7 inside Start, with CallServer and
        // all well, it reads "Callback Start 00000000 7 00000000 listed".
        std::wstring line = std::wstring(L"Callback ") + where;
        IKelvoTaskInfoEx* info = nullptr;
        // Without a task the line carries E_POINTER (80004003) and id 0 instead of being left out.
        HRESULT hr = m_task ? m_task->QueryInterface(IID_IKelvoTaskInfoEx, reinterpret_cast<void**>(&info)) : E_POINTER;
        ULONG state = 0;
        ULONG id = 0;
        if (SUCCEEDED(hr))
        {
            // hr ends up as the first failure among the query, GetState and GetTaskID. The state
            // itself isn't journalled; the call is made for its round trip.
            hr = info->GetState(&state);
            if (SUCCEEDED(hr))
                hr = info->GetTaskID(&id);
            info->Release();
        }
        line += L" " + Hr(hr) + L" " + Num(id);
        if (m_behaviour & CallServer)
        {
            IKelvoTaskManager* tasks = nullptr;
            // Asks for a local server even when this component already runs inside the server, so
            // the call takes COM's activation path there too.
            HRESULT enumHr = ::CoCreateInstance(CLSID_KelvoServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelvoTaskManager,
                                                reinterpret_cast<void**>(&tasks));
            ULONG ids[256] = {};
            ULONG count = 0;
            if (SUCCEEDED(enumHr))
            {
                enumHr = tasks->EnumTasks(0, nullptr, 256, ids, &count);
                tasks->Release();
            }
            bool found = false;
            // Checks the array's size as well as count, so a count above 256 can't lead past the
            // end of ids.
            for (ULONG i = 0; i < count && i < 256; ++i)
                found = found || ids[i] == id;
            line += L" " + Hr(enumHr) + L" " + (found ? L"listed" : L"unlisted");
        }
        Log(line);
    }

    // GetBlock and GetData with the size negotiation (or the lie the behaviour asks for).
    HRESULT Read(const std::vector<BYTE>& bytes, ULONG nSize, BYTE* p, ULONG* pn, bool oversize, ULONG lie)
    {
        // Normally the caller learns the size from *pn and calls again: with 40 bytes stored, a
        // null buffer or an nSize of 30 gives *pn = 40 and ERROR_INSUFFICIENT_BUFFER. A null
        // buffer gets that error even when nothing is stored.
        if (!pn)
            return E_POINTER;
        const ULONG size = static_cast<ULONG>(bytes.size());
        if (oversize)
        {
            // Only the reported size is a lie: the copy stays within both the caller's buffer and
            // the stored bytes, and S_OK is returned.
            if (p)
                std::memcpy(p, bytes.data(), std::min(nSize, size));
            *pn = lie;
            return S_OK;
        }
        *pn = size;
        if (!p || nSize < size)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        // Skipped when empty, since data() of an empty vector may be null.
        if (size)
            std::memcpy(p, bytes.data(), size);
        return S_OK;
    }

    // Starts at one for the creator; Factory::CreateInstance gives that reference back after its
    // query.
    std::atomic<LONG> m_refs{1};
    std::wstring m_journal;
    ULONG m_behaviour = 0;
    ULONG m_parameter = 0;
    // An owned reference, taken in Initialize and given back in Terminate or the destructor; null
    // outside that span.
    IUnknown* m_task = nullptr;
    // The whole block as last set, header included; GetBlock returns it unchanged.
    std::vector<BYTE> m_block;
};

class MonitorComponent final : public IKelvoCustomMonitor, public IKelvoCustomSchedule, public ComponentBase
{
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown always goes through IKelvoCustomMonitor: the class has two IUnknown bases, and
        // COM needs one identity pointer per object. NoSchedule takes effect only after SetBlock
        // has delivered the behaviour.
        if (riid == IID_IUnknown || riid == IID_IKelvoCustomMonitor)
            *ppv = static_cast<IKelvoCustomMonitor*>(this);
        else if (riid == IID_IKelvoCustomSchedule && !(m_behaviour & NoSchedule))
            *ppv = static_cast<IKelvoCustomSchedule*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() noexcept override
    {
        // The count is copied first because the members are gone after delete.
        const LONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }

    STDMETHODIMP Initialize(IUnknown* pTask) noexcept override
    {
        Log(L"Initialize " + Num(pTask ? 1 : 0));
        if (pTask)
        {
            pTask->AddRef();
            if (m_task)
                m_task->Release();
            m_task = pTask;
        }
        return (m_behaviour & FailInitialize) ? E_FAIL : S_OK;
    }
    STDMETHODIMP Terminate() noexcept override
    {
        Log(L"Terminate");
        JoinFiring();
        if (m_task)
            m_task->Release();
        m_task = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetBlock(ULONG nSize, BYTE* pBlock, ULONG* pnSize) noexcept override
    {
        Log(L"GetBlock " + Num(nSize));
        return Read(m_block, nSize, pBlock, pnSize, (m_behaviour & OversizeBlock) != 0, nSize + 100);
    }
    STDMETHODIMP SetBlock(ULONG nSize, const BYTE* pBlock) noexcept override
    {
        if (!pBlock)
            return E_POINTER;
        TakeData(pBlock, nSize, 28);
        m_block.assign(pBlock, pBlock + nSize);
        Log(L"SetBlock " + Num(nSize) + L" " + HexBytes(pBlock, nSize));
        return S_OK;
    }
    STDMETHODIMP Start() noexcept override
    {
        Log(L"Start");
        if (m_behaviour & CallbackInStart)
            Callback(L"Start");
        if (m_behaviour & FailStart)
            return E_FAIL;
        if ((m_behaviour & FireOnStart) && m_task && !m_fireThread)
        {
            IKelvoTaskAct* act = nullptr;
            if (FAILED(m_task->QueryInterface(IID_IKelvoTaskAct, reinterpret_cast<void**>(&act))))
                return E_FAIL;
            IStream* stream = nullptr;
            const HRESULT hr = ::CoMarshalInterThreadInterfaceInStream(IID_IKelvoTaskAct, act, &stream);
            act->Release();
            if (FAILED(hr))
                return hr;
            m_fireStream = stream;
            m_fireThread = ::CreateThread(nullptr, 0, &MonitorComponent::FireThread, this, 0, nullptr);
            if (!m_fireThread)
                return E_FAIL;
        }
        return S_OK;
    }
    STDMETHODIMP Stop() noexcept override
    {
        Log(L"Stop");
        JoinFiring();
        return S_OK;
    }
    STDMETHODIMP GetData(ULONG nSize, BYTE* pData, ULONG* pnSize) noexcept override
    {
        Log(L"GetData " + Num(nSize));
        if (m_behaviour & HugeData)
        {
            if (!pnSize)
                return E_POINTER;
            *pnSize = 0xFFFFFFF0;
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        }
        std::vector<BYTE> data;
        {
            std::lock_guard<std::mutex> guard(m_dataLock);
            data = m_data;
        }
        return Read(data, nSize, pData, pnSize, (m_behaviour & OversizeData) != 0, 0xFFFFFFF0);
    }
    STDMETHODIMP SetData(ULONG nSize, const BYTE* pData, ULONG nDataSize) noexcept override
    {
        Log(L"SetData " + Num(nSize) + L" " + Num(nDataSize) + L" " + HexBytes(pData, pData ? std::min(nSize, nDataSize) : 0));
        std::lock_guard<std::mutex> guard(m_dataLock);
        if (pData)
            m_data.assign(pData, pData + std::min(nSize, nDataSize));
        else
            m_data.clear();
        return S_OK;
    }
    STDMETHODIMP GetProperty(ULONG nIndex, ULONG*) noexcept override
    {
        Log(L"Unexpected GetProperty " + Num(nIndex));
        return E_NOTIMPL;
    }
    STDMETHODIMP SetProperty(ULONG nIndex, ULONG) noexcept override
    {
        Log(L"Unexpected SetProperty " + Num(nIndex));
        return E_NOTIMPL;
    }
    STDMETHODIMP OpenPoll() noexcept override
    {
        Log(L"OpenPoll");
        m_polls = 0;
        return S_OK;
    }
    STDMETHODIMP Poll() noexcept override
    {
        const ULONG k = ++m_polls;
        Log(L"Poll " + Num(k));
        if (m_behaviour & SignalPoll)
        {
            if (HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, PollEventName(m_parameter).c_str()))
            {
                ::SetEvent(event);
                ::CloseHandle(event);
            }
        }
        if (m_behaviour & CallbackInPoll)
            Callback(L"Poll");
        if (m_behaviour & HangInPoll)
            Hang();
        if ((m_behaviour & FireInPoll) && m_task)
        {
            IKelvoTaskAct* act = nullptr;
            HRESULT hr = m_task->QueryInterface(IID_IKelvoTaskAct, reinterpret_cast<void**>(&act));
            if (SUCCEEDED(hr))
            {
                hr = act->OnData(m_parameter + k);
                act->Release();
            }
            Log(L"Fired " + Num(m_parameter + k) + L" " + Hr(hr));
        }
        return S_OK;
    }
    STDMETHODIMP ClosePoll() noexcept override
    {
        Log(L"ClosePoll");
        return S_OK;
    }

    // IKelvoCustomSchedule: only SetSchedule and BeforePoll are the server's.
    STDMETHODIMP Reserved3() noexcept override { return Unexpected(3); }
    STDMETHODIMP Reserved4() noexcept override { return Unexpected(4); }
    STDMETHODIMP Reserved5() noexcept override { return Unexpected(5); }
    STDMETHODIMP Reserved6() noexcept override { return Unexpected(6); }
    STDMETHODIMP Reserved7() noexcept override { return Unexpected(7); }
    STDMETHODIMP Reserved8() noexcept override { return Unexpected(8); }
    STDMETHODIMP Reserved9() noexcept override { return Unexpected(9); }
    STDMETHODIMP Reserved10() noexcept override { return Unexpected(10); }
    STDMETHODIMP Reserved11() noexcept override { return Unexpected(11); }
    STDMETHODIMP Reserved12() noexcept override { return Unexpected(12); }
    STDMETHODIMP Reserved13() noexcept override { return Unexpected(13); }
    STDMETHODIMP Reserved14() noexcept override { return Unexpected(14); }
    STDMETHODIMP Reserved15() noexcept override { return Unexpected(15); }
    STDMETHODIMP Reserved16() noexcept override { return Unexpected(16); }
    STDMETHODIMP Reserved17() noexcept override { return Unexpected(17); }
    STDMETHODIMP Reserved18() noexcept override { return Unexpected(18); }
    STDMETHODIMP SetSchedule(ULONG nSize, const KelvoPollSchedule* p) noexcept override
    {
        // The size, then task id, polls per cycle, cycle interval and poll interval: "SetSchedule
        // 16 7 0 0 100" for task 7 polled every 100. A null schedule gives "-" after the size.
        Log(L"SetSchedule " + Num(nSize) + L" " +
            (p ? Num(p->ulTaskID) + L" " + Num(p->nPollsPerCycle) + L" " + Num(p->nCycleInterval) + L" " +
                     Num(p->nPollInterval)
               : std::wstring(L"-")));
        return (m_behaviour & FailSetSchedule) ? E_FAIL : S_OK;
    }
    STDMETHODIMP Reserved20() noexcept override { return Unexpected(20); }
    STDMETHODIMP BeforePoll() noexcept override
    {
        Log(L"BeforePoll");
        return S_OK;
    }

  private:
    ~MonitorComponent() override
    {
        // Must happen here, not in the base destructor: the thread uses m_data, m_dataLock and
        // m_fireStream, which are destroyed before the base part.
        JoinFiring();
        Log(L"Released");
    }

    // Blocks the calling thread until the test lets go or goes away.
    void Hang()
    {
        Log(L"Hanging");
        HANDLE waits[2] = {::CreateEventW(nullptr, TRUE, FALSE, HangEventName(m_parameter).c_str()),
                           ::OpenProcess(SYNCHRONIZE, FALSE, s_owner)};
        const DWORD count = waits[1] ? 2 : 1;
        const DWORD result = waits[0] ? ::WaitForMultipleObjects(count, waits, FALSE, 120000) : WAIT_FAILED;
        for (HANDLE h : waits)
        {
            if (h)
                ::CloseHandle(h);
        }
        Log(L"Hung " + Num(result));
    }

    HRESULT Unexpected(int slot)
    {
        Log(L"Unexpected Schedule" + std::to_wstring(slot));
        return E_NOTIMPL;
    }

    // Waits for the firing thread, serving calls that come in meanwhile: its OnData may be
    // marshalled into this very apartment.
    void JoinFiring()
    {
        // Makes the call repeatable: after Stop has joined, Terminate and the destructor find
        // nothing to wait for.
        if (!m_fireThread)
            return;
        DWORD index = 0;
        // In a single-threaded apartment this wait dispatches incoming COM calls, which a plain
        // wait would block. If it fails or times out, a plain wait of up to another minute
        // follows.
        if (FAILED(::CoWaitForMultipleHandles(0, 60000, 1, &m_fireThread, &index)))
            ::WaitForSingleObject(m_fireThread, 60000);
        ::CloseHandle(m_fireThread);
        m_fireThread = nullptr;
    }

    static DWORD WINAPI FireThread(void* parameter) noexcept
    {
        auto* self = static_cast<MonitorComponent*>(parameter);
        // Joins the multithreaded apartment, so the thread needs no message loop.
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IKelvoTaskAct* act = nullptr;
        // Releases the stream whether or not the unmarshalling works.
        HRESULT hr = ::CoGetInterfaceAndReleaseStream(self->m_fireStream, IID_IKelvoTaskAct,
                                                      reinterpret_cast<void**>(&act));
        self->m_fireStream = nullptr;
        // Fires three times: parameter 20 gives 21, 22 and 23. If the unmarshalling failed, its
        // error is journalled three times instead.
        for (ULONG i = 1; i <= 3; ++i)
        {
            const ULONG value = self->m_parameter + i;
            {
                // The value is stored before OnData, so a GetData made in answer finds it. The
                // lock is released before the call, since that GetData takes it too, perhaps on
                // another thread while this one waits.
                std::lock_guard<std::mutex> guard(self->m_dataLock);
                self->m_data.assign(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + 4);
            }
            const HRESULT fired = SUCCEEDED(hr) ? act->OnData(value) : hr;
            self->Log(L"Fired " + Num(value) + L" " + Hr(fired) + L" thread " + Num(::GetCurrentThreadId()));
        }
        // The interface has to go before CoUninitialize, which is called only if the
        // initialisation succeeded.
        if (act)
            act->Release();
        if (SUCCEEDED(init))
            ::CoUninitialize();
        return 0;
    }

    // Non-null from a successful Start until JoinFiring has closed it.
    HANDLE m_fireThread = nullptr;
    IStream* m_fireStream = nullptr;
    std::mutex m_dataLock;
    std::vector<BYTE> m_data;
    ULONG m_polls = 0;
};

class ActionComponent final : public IKelvoCustomAction, public ComponentBase
{
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IKelvoCustomAction)
            return E_NOINTERFACE;
        *ppv = static_cast<IKelvoCustomAction*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() noexcept override
    {
        const LONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHODIMP Initialize(IUnknown* pTask) noexcept override
    {
        Log(L"Initialize " + Num(pTask ? 1 : 0));
        if (pTask)
        {
            pTask->AddRef();
            if (m_task)
                m_task->Release();
            m_task = pTask;
        }
        return (m_behaviour & FailInitialize) ? E_FAIL : S_OK;
    }
    STDMETHODIMP Terminate() noexcept override
    {
        Log(L"Terminate");
        if (m_task)
            m_task->Release();
        m_task = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetBlock(ULONG nSize, BYTE* pBlock, ULONG* pnSize) noexcept override
    {
        Log(L"GetBlock " + Num(nSize));
        return Read(m_block, nSize, pBlock, pnSize, (m_behaviour & OversizeBlock) != 0, nSize + 100);
    }
    STDMETHODIMP SetBlock(ULONG nSize, const BYTE* pBlock) noexcept override
    {
        if (!pBlock)
            return E_POINTER;
        TakeData(pBlock, nSize, 44);
        m_block.assign(pBlock, pBlock + nSize);
        Log(L"SetBlock " + Num(nSize) + L" " + HexBytes(pBlock, nSize));
        return S_OK;
    }
    STDMETHODIMP OnData(ULONG ulData) noexcept override
    {
        Log(L"OnData " + Num(ulData) + L" thread " + Num(::GetCurrentThreadId()));
        if (m_behaviour & CallbackInData)
            Callback(L"OnData");
        if ((m_behaviour & RecurseInData) && m_task && ulData - m_parameter < kRecursionLimit)
        {
            // Back into the task, which runs this action again from inside this call.
            IKelvoTaskAct* act = nullptr;
            HRESULT hr = m_task->QueryInterface(IID_IKelvoTaskAct, reinterpret_cast<void**>(&act));
            if (SUCCEEDED(hr))
            {
                hr = act->OnData(ulData + 1);
                act->Release();
            }
            Log(L"Recursed " + Num(ulData - m_parameter + 1) + L" " + Hr(hr));
        }
        return S_OK;
    }
    STDMETHODIMP OnStatus(ULONG ulStatus) noexcept override
    {
        Log(L"OnStatus " + Num(ulStatus));
        return S_OK;
    }

  private:
    ~ActionComponent() override { Log(L"Released"); }
};

KelvoTest::StaticClassFactory<MonitorComponent> s_monitorFactory(&s_locks);
KelvoTest::StaticClassFactory<ActionComponent> s_actionFactory(&s_locks);
} // namespace

#ifdef KELVO_COMPONENT_EXE
// kelvo_test_component.exe {clsid}: serves one activation of that class.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    CLSID clsid = {};
    Role role = MonitorRole;
    if (!argv || argc < 2 || FAILED(::CLSIDFromString(argv[1], &clsid)) || !IsComponentClass(clsid, &role))
        return 2;
    ::LocalFree(argv);
    s_mainThread = ::GetCurrentThreadId();
    IClassFactory* factory = role == MonitorRole ? static_cast<IClassFactory*>(&s_monitorFactory) : &s_actionFactory;
    // Ends with its last object, or with the test process that registered the class (its id
    // is in the class id), whichever comes first: a client that dies holding the object must
    // not leave this process behind.
    s_owner = clsid.Data1;
    return KelvoTest::ServeClassObject(
        clsid, factory,
        [&clsid] {
            HANDLE owner = ::OpenProcess(SYNCHRONIZE, FALSE, clsid.Data1);
            bool running = true;
            while (running)
            {
                const DWORD wait = ::MsgWaitForMultipleObjects(owner ? 1 : 0, &owner, FALSE, 120000, QS_ALLINPUT);
                if ((owner && wait == WAIT_OBJECT_0) || (wait == WAIT_TIMEOUT && s_objects.load() == 0))
                    break;
                MSG msg;
                while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                {
                    if (msg.message == WM_QUIT)
                    {
                        running = false;
                        break;
                    }
                    ::DispatchMessageW(&msg);
                }
            }
            if (owner)
                ::CloseHandle(owner);
        },
        {3, 4});
}
#else
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    Role role = MonitorRole;
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsComponentClass(clsid, &role))
        return CLASS_E_CLASSNOTAVAILABLE;
    s_owner = clsid.Data1;
    IClassFactory* factory = role == MonitorRole ? static_cast<IClassFactory*>(&s_monitorFactory) : &s_actionFactory;
    return factory->QueryInterface(riid, ppv);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    // Every call is journalled with its answer, 1 or 0, in each path the components of this module
    // have been given. Append is used since the journal lock is held for the walk through
    // s_journals.
    const bool unused = s_objects.load() == 0 && s_locks.load() == 0;
    std::lock_guard<std::mutex> guard(s_journalLock);
    for (const std::wstring& journal : s_journals)
        Append(journal, std::wstring(L"CanUnloadNow ") + (unused ? L"1" : L"0"));
    return unused ? S_OK : S_FALSE;
}
#endif
