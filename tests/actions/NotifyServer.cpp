// kelvo_notify_server.exe: a client's callback object for the invoke action tests, as a
// local server. It implements IKelvoTaskNotify, reads the task back through the task pointer
// it is given, appends to the task's data, and records each call to a file (NotifyContract.h).
//
// Each activation starts a process of its own (REGCLS_SINGLEUSE), which ends when its object
// is released, or after a bounded idle time if no client comes or a client dies holding it.
#include "KelvoSrv.h"
#include "NotifyContract.h"
#include "support/LocalServerMain.h"
#include "support/StaticClassFactory.h"

#include <shellapi.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace
{
using namespace KelvoNotify;

// Runs as a single-threaded COM server: WinMain takes the mode and directory from the command
// line, registers the factory and pumps messages, through which COM delivers the calls. The
// factory creates a NotifyObject, whose two callback methods end in Record; that reads and changes
// the task through ReadBack and saves the outcome with WriteRecord. When the last object goes, its
// destructor posts WM_QUIT and the loop ends. Objects live on the one apartment thread, so the
// counters and settings below need no lock.
DWORD s_mainThread = 0;
LONG s_objects = 0;
// Only ever grows, unlike s_objects, so a serial number is not used twice within a process.
ULONG s_serial = 0;
Mode s_mode = Mode::Succeed;
std::wstring s_directory;

std::string Utf8(const std::wstring& text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::wstring Hex(ULONG value)
{
    // Eight digits and the terminator fit easily. E_FAIL, for example, becomes 80004005.
    wchar_t text[16];
    std::swprintf(text, 16, L"%08lX", static_cast<unsigned long>(value));
    return text;
}

// Written under a temporary name and renamed, so that a record is complete or absent.
bool WriteRecord(const std::wstring& name, const std::wstring& text)
{
    const std::wstring path = s_directory + L"\\" + name;
    const std::wstring temp = path + L".tmp";
    HANDLE file =
        ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const std::string bytes = Utf8(text);
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    // The file was opened without sharing, so its handle has to be closed before the rename can
    // succeed.
    return ok && ::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

class NotifyObject final : public IKelvoTaskNotify
{
  public:
    NotifyObject() noexcept : m_serial(++s_serial) { ++s_objects; }
    ~NotifyObject()
    {
        // WM_QUIT makes GetMessageW return 0, which ends the loop in WinMain and with it the
        // process.
        if (--s_objects == 0)
            ::PostThreadMessageW(s_mainThread, WM_QUIT, 0, 0);
    }
    NotifyObject(const NotifyObject&) = delete;
    NotifyObject& operator=(const NotifyObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IKelvoTaskNotify)
        {
            *ppv = static_cast<IKelvoTaskNotify*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() noexcept override
    {
        // The count is copied because the member no longer exists once the object has deleted
        // itself.
        const ULONG r = --m_refs;
        if (r == 0)
            delete this;
        return r;
    }

    STDMETHODIMP NotifyData(ULONG ulTaskID, ULONG ulData, IKelvoTaskInfo* pTaskInfo) noexcept override
    {
        std::wstring reentry;
        if (s_mode == Mode::StopTask || s_mode == Mode::DeleteTask || s_mode == Mode::StopOther ||
            s_mode == Mode::DeleteOther)
            reentry = L"reentry=" + Hex(CallBack(ulTaskID, pTaskInfo)) + L"\n";
        const HRESULT hr = Record(L"NotifyData", ulTaskID, ulData, pTaskInfo, reentry);
        if (s_mode == Mode::Hang)
            ::Sleep(kHangMs); // a client that does not come back for a long time
        return hr;
    }
    STDMETHODIMP NotifyStatus(ULONG ulTaskID, ULONG ulStatus, IKelvoTaskInfo* pTaskInfo) noexcept override
    {
        return Record(L"NotifyStatus", ulTaskID, ulStatus, pTaskInfo);
    }

  private:
    // The client ending its own task from inside the callback.
    static HRESULT CallBack(ULONG taskId, IKelvoTaskInfo* task) noexcept
    {
        if (s_mode == Mode::StopTask)
            return task ? task->Stop() : E_POINTER;
        if (s_mode == Mode::StopOther || s_mode == Mode::DeleteOther)
        {
            taskId = TargetTask();
            if (!taskId)
                return E_INVALIDARG;
        }
        IKelvoTaskManager* manager = nullptr;
        HRESULT hr = ::CoCreateInstance(CLSID_KelvoServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelvoTaskManager,
                                        reinterpret_cast<void**>(&manager));
        if (SUCCEEDED(hr) && manager)
        {
            if (s_mode == Mode::StopOther)
            {
                IKelvoTaskInfo* other = nullptr;
                hr = manager->GetTaskInfo(taskId, &other);
                if (SUCCEEDED(hr) && other)
                {
                    hr = other->Stop();
                    other->Release();
                }
            }
            else
            {
                hr = manager->DeleteTask(taskId);
            }
            manager->Release();
        }
        return hr;
    }

    // The id in the record directory's "target" file; 0 when there is none.
    static ULONG TargetTask() noexcept
    {
        const std::wstring path = s_directory + L"\\target";
        FILE* file = _wfopen(path.c_str(), L"rb");
        if (!file)
            return 0;
        unsigned long id = 0;
        if (std::fscanf(file, "%lu", &id) != 1)
            id = 0;
        std::fclose(file);
        return id;
    }

    HRESULT Record(const wchar_t* method, ULONG taskId, ULONG value, IKelvoTaskInfo* task,
                   const std::wstring& extra = {}) noexcept
    {
        // Building the text can throw, and an exception leaving a noexcept method would end the
        // process before the caller got an answer.
        try
        {
            // Counted before use, so the first call is number 1 and each call of an object gets
            // its own file name, such as 1234-1-2.rec for the second call in process 1234.
            ++m_calls;
            std::wstring text = std::wstring(L"method=") + method + L"\n";
            text += L"task=" + std::to_wstring(taskId) + L"\n";
            text += L"value=" + std::to_wstring(value) + L"\n";
            text += L"pid=" + std::to_wstring(::GetCurrentProcessId()) + L"\n";
            text += L"object=" + std::to_wstring(m_serial) + L"\n";
            text += L"call=" + std::to_wstring(m_calls) + L"\n";
            text += extra;
            if (task)
                text += ReadBack(task, value);
            else
                text += L"readTaskId=none\n";
            const std::wstring name = std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(m_serial) + L"-" + std::to_wstring(m_calls) + L".rec";
            // A record that cannot be written gives E_UNEXPECTED, which a test can tell from the
            // E_FAIL of the fail mode.
            if (!WriteRecord(name, text))
                return E_UNEXPECTED;
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
        // The fail mode differs only here: the task's data has been changed and the record written
        // by now.
        return s_mode == Mode::Fail ? E_FAIL : S_OK;
    }

    // What a client reads and changes through the task during the call.
    static std::wstring ReadBack(IKelvoTaskInfo* task, ULONG value)
    {
        std::wstring text;
        IKelvoTaskInfoEx* ex = nullptr;
        ULONG id = 0;
        if (SUCCEEDED(task->QueryInterface(IID_IKelvoTaskInfoEx, reinterpret_cast<void**>(&ex))) && ex)
        {
            const HRESULT hr = ex->GetTaskID(&id);
            ex->Release();
            text += L"readTaskId=" + (SUCCEEDED(hr) ? std::to_wstring(id) : L"error " + Hex(hr)) + L"\n";
        }
        else
        {
            text += L"readTaskId=no interface\n";
        }

        std::vector<BYTE> data;
        ULONG size = 0;
        HRESULT hr = task->GetData(0, nullptr, &size);
        // Only a "too small" answer with a size leads to a second call. A success at once means
        // there is no data, and the record then has an empty readData.
        if (hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) && size != 0)
        {
            data.resize(size);
            hr = task->GetData(size, data.data(), &size);
            data.resize(SUCCEEDED(hr) ? size : 0);
        }
        // Without a successful read nothing is written back, as SetData would otherwise replace
        // the task's data with the single new byte.
        if (FAILED(hr))
        {
            text += L"readData=error " + Hex(hr) + L"\n";
            return text;
        }
        text += L"readData=" + HexBytes(data) + L"\n";
        // Only the low byte is kept, so 0x30002 appends 02.
        data.push_back(static_cast<BYTE>(value));
        hr = task->SetData(static_cast<ULONG>(data.size()), data.data());
        text += L"written=" + Hex(hr) + L"\n";
        return text;
    }

    // Starts with the creator's own reference, which CreateInstance drops after its
    // QueryInterface.
    ULONG m_refs = 1;
    const ULONG m_serial;
    ULONG m_calls = 0;
};


// "kelvo_notify_server.exe {clsid} ok|fail <directory> [-Embedding]"
bool ReadCommandLine(CLSID* clsid) noexcept
{
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv)
        return false;
    // Four arguments are the program, the class id, the mode and the directory. Anything after
    // them, such as the switch COM adds, is ignored.
    bool ok = argc >= 4 && SUCCEEDED(::CLSIDFromString(argv[1], clsid));
    if (ok)
    {
        s_mode = ModeOfWord(argv[2]);
        try
        {
            // The copy may throw, and it is caught here so that argv is still freed below.
            s_directory = argv[3];
        }
        catch (...)
        {
            ok = false;
        }
    }
    ::LocalFree(argv);
    return ok;
}
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    s_mainThread = ::GetCurrentThreadId();
    CLSID clsid;
    if (!ReadCommandLine(&clsid))
        return 3;
    static KelvoTest::StaticClassFactory<NotifyObject> s_factory;
    // Bounded life: a test needs a few seconds at most.
    return KelvoTest::ServeClassObject(clsid, &s_factory, [] { KelvoTest::PumpUntilIdle(60000); });
}
