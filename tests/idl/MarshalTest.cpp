// Calls across two processes through KelvoPS.dll: the probe server runs as a local server
// and every call below goes through a proxy in this process and a stub in the probe. The
// cases are the ones that break with a careless interface definition: size negotiation
// with a NULL or too small buffer, NULL input buffers, an id array that is too short, an
// out-parameter that the callee reads, interface pointers chosen by IID, strings and a
// window handle.
#include "KelvoSrv.h"
#include "ProbeContract.h"
#include "ProbeRegistration.h"

#include "common/UniqueResource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace KelvoProbe;
using Kelvo::com_ptr;

namespace
{
constexpr HRESULT kTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr BYTE kSentinel = 0xCD;
constexpr ULONG kIdSentinel = 0xDEADBEEF;

// HRESULTs compared through this print in hexadecimal when a check fails.
struct Hr
{
    HRESULT value;
    bool operator==(const Hr& o) const { return value == o.value; }
};
void PrintTo(const Hr& hr, std::ostream* os)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr.value));
    *os << text;
}
#define EXPECT_HR(call, want) EXPECT_EQ(Hr{(call)}, Hr{(want)})
#define ASSERT_HR(call, want) ASSERT_EQ(Hr{(call)}, Hr{(want)})

class CrossProcess : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_HRESULT_SUCCEEDED(m_com.hr());
        ASSERT_HRESULT_SUCCEEDED(m_probe.Result());
        ASSERT_HRESULT_SUCCEEDED(::CoCreateInstance(m_probe.Clsid(), nullptr, CLSCTX_LOCAL_SERVER,
                                                    IID_IKelvoTaskManager, m_manager.put_void()));
        // Only a proxy answers IClientSecurity: the object really lives in another process.
        com_ptr<IClientSecurity> security;
        ASSERT_HRESULT_SUCCEEDED(m_manager.query(IID_IClientSecurity, security));
    }

    com_ptr<IKelvoTaskInfo> Task(ULONG id)
    {
        com_ptr<IKelvoTaskInfo> task;
        EXPECT_HRESULT_SUCCEEDED(m_manager->GetTaskInfo(id, task.put()));
        return task;
    }

    ProbeClass m_probe;
    Kelvo::unique_couninitialize m_com;
    com_ptr<IKelvoTaskManager> m_manager;
};

// A task object of this process, handed to the probe as a callback argument; the probe
// reads and changes its data during the call, as a client's callback does.
class CallerTask final : public IKelvoTaskInfo
{
  public:
    explicit CallerTask(std::vector<BYTE> data) : m_data(std::move(data)) {}
    const std::vector<BYTE>& Data() const { return m_data; }
    ULONG Refs() const { return m_refs; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (riid == IID_IUnknown || riid == IID_IKelvoTaskInfo)
        {
            *ppv = static_cast<IKelvoTaskInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack; the count only shows that the proxy let go of it.
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() noexcept override { return --m_refs; }

    STDMETHODIMP GetMonitor(ULONG, BYTE*, ULONG*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP SetMonitor(ULONG, const BYTE*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP GetAction(ULONG, BYTE*, ULONG*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP SetAction(ULONG, const BYTE*) noexcept override { return E_NOTIMPL; }
    STDMETHODIMP GetData(ULONG nDataSize, BYTE* pData, ULONG* pnSize) noexcept override
    {
        *pnSize = static_cast<ULONG>(m_data.size());
        if (nDataSize < m_data.size() || !pData)
            return kTooSmall;
        std::memcpy(pData, m_data.data(), m_data.size());
        return S_OK;
    }
    STDMETHODIMP SetData(ULONG nDataSize, const BYTE* pData) noexcept override
    {
        if (!pData)
            return E_INVALIDARG;
        m_data.assign(pData, pData + nDataSize);
        return S_OK;
    }
    STDMETHODIMP Start() noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Stop() noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Load() noexcept override { return E_NOTIMPL; }
    STDMETHODIMP Save() noexcept override { return E_NOTIMPL; }

  private:
    ULONG m_refs = 1;
    std::vector<BYTE> m_data;
};

struct GetCase
{
    const char* what;
    ULONG bufferSize; // bytes offered to the callee
    bool nullBuffer;
    HRESULT expected;
};

TEST_F(CrossProcess, GetMonitorNegotiatesTheSize)
{
    const ULONG id = kTaskIds[0];
    const GetCase cases[] = {
        {"null buffer of size 0", 0, true, kTooSmall},
        {"one byte short", kMonitorSize - 1, false, kTooSmall},
        {"ten bytes", 10, false, kTooSmall},
        {"exactly the block", kMonitorSize, false, S_OK},
        {"larger than the block", 4096, false, S_OK},
    };
    com_ptr<IKelvoTaskInfo> task = Task(id);
    ASSERT_TRUE(task);
    for (const GetCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> buffer(c.bufferSize, kSentinel);
        ULONG size = 0;
        EXPECT_HR(task->GetMonitor(c.bufferSize, c.nullBuffer ? nullptr : buffer.data(), &size), c.expected);
        EXPECT_EQ(size, kMonitorSize);
        for (ULONG i = 0; i < c.bufferSize; ++i)
        {
            // A refused call leaves every byte as it was; a filled one writes the block and
            // nothing behind it.
            const BYTE want = (SUCCEEDED(c.expected) && i < kMonitorSize) ? MonitorByte(id, i) : kSentinel;
            ASSERT_EQ(buffer[i], want) << "byte " << i;
        }
    }
}

TEST_F(CrossProcess, SetMonitorTakesNullAndRealBlocks)
{
    com_ptr<IKelvoTaskInfo> task = Task(kTaskIds[2]);
    ASSERT_TRUE(task);
    // NULL reaches the callee, which refuses it itself; the marshaller does not.
    EXPECT_HR(task->SetMonitor(0, nullptr), E_INVALIDARG);
    EXPECT_HR(task->SetMonitor(64, nullptr), E_INVALIDARG);

    std::vector<BYTE> block(20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<BYTE>(0xA0 + i);
    ASSERT_HR(task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), S_OK);

    ULONG size = 0;
    EXPECT_HR(task->GetMonitor(0, nullptr, &size), kTooSmall);
    ASSERT_EQ(size, block.size());
    std::vector<BYTE> back(size);
    ASSERT_HR(task->GetMonitor(size, back.data(), &size), S_OK);
    EXPECT_EQ(back, block);
}

struct EnumCase
{
    const char* what;
    ULONG arraySize;
    bool nullArray;
    HRESULT expected;
};

TEST_F(CrossProcess, EnumTasksNegotiatesTheCount)
{
    const EnumCase cases[] = {
        {"null array", 0, true, E_INVALIDARG},
        {"empty array", 0, false, kTooSmall},
        {"one short", kTaskCount - 1, false, kTooSmall},
        {"exact", kTaskCount, false, S_OK},
        {"larger", kTaskCount + 2, false, S_OK},
    };
    for (const EnumCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One spare element so that the empty array still has an address to pass.
        std::vector<ULONG> ids(c.arraySize + 1, kIdSentinel);
        ULONG count = kIdSentinel;
        EXPECT_HR(m_manager->EnumTasks(0, nullptr, c.arraySize, c.nullArray ? nullptr : ids.data(), &count),
                  c.expected);
        if (c.expected == E_INVALIDARG)
            continue;
        EXPECT_EQ(count, kTaskCount);
        for (ULONG i = 0; i < ids.size(); ++i)
        {
            const ULONG want = (SUCCEEDED(c.expected) && i < kTaskCount) ? kTaskIds[i] : kIdSentinel;
            EXPECT_EQ(ids[i], want) << "element " << i;
        }
    }
}

TEST_F(CrossProcess, EnumTasksSendsTheComponent)
{
    ULONG ids[kTaskCount] = {};
    ULONG count = 0;
    ASSERT_HR(m_manager->EnumTasks(EF_COMPONENT, &kComponent, kTaskCount, ids, &count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], kTaskIds[1]);

    // A NULL component crosses as NULL and matches nothing.
    ASSERT_HR(m_manager->EnumTasks(EF_COMPONENT, nullptr, kTaskCount, ids, &count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(CrossProcess, CreateTaskOutIdArrivesZeroedAndNullBlocksArrive)
{
    BYTE monitor[12] = {};
    BYTE action[28] = {};
    ULONG id = 77;
    ASSERT_HR(m_manager->CreateTask(0, sizeof monitor, monitor, sizeof action, action, &id), S_OK);
    // The callee saw 0, not the caller's 77: a remote CreateTask always asks for a new id.
    EXPECT_EQ(id, kCreatedTaskBase);

    EXPECT_HR(m_manager->CreateTask(0, 0, nullptr, sizeof action, action, &id), E_INVALIDARG);
    EXPECT_HR(m_manager->CreateTask(0, sizeof monitor, monitor, 0, nullptr, &id), E_INVALIDARG);
}

TEST_F(CrossProcess, GetTaskReturnsTheInterfaceAskedFor)
{
    const ULONG id = kTaskIds[1];
    com_ptr<IKelvoTaskAct> act;
    ASSERT_HR(m_manager->GetTask(id, IID_IKelvoTaskAct, act.put_void()), S_OK);
    ASSERT_TRUE(act);
    ASSERT_HR(act->OnData(0x55AA), S_OK);

    com_ptr<IKelvoTaskInfoEx> info;
    ASSERT_HR(m_manager->GetTask(id, IID_IKelvoTaskInfoEx, info.put_void()), S_OK);
    ULONG value = 0;
    ASSERT_HR(info->GetMonitorProperty(4, &value), S_OK);
    EXPECT_EQ(value, 0x55AAu) << "OnData through one pointer is seen through the other: same object";
    ULONG taskId = 0;
    ASSERT_HR(info->GetTaskID(&taskId), S_OK);
    EXPECT_EQ(taskId, id);

    GUID component = GUID_NULL;
    ASSERT_HR(info->GetGuid(GUID_ACTION_COMPONENT, &component), S_OK);
    EXPECT_TRUE(::IsEqualGUID(component, kComponent));
    EXPECT_HR(info->SetGuid(GUID_ACTION_COMPONENT, nullptr), E_POINTER);

    void* none = reinterpret_cast<void*>(1);
    EXPECT_HR(m_manager->GetTask(id, IID_IKelvoServer, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    com_ptr<IKelvoTaskInfo> missing;
    EXPECT_HR(m_manager->GetTask(99, IID_IKelvoTaskInfo, missing.put_void()), kNotFound);
    EXPECT_HR(m_manager->GetTaskInfo(99, missing.put()), kNotFound);
    EXPECT_FALSE(missing);
}

TEST_F(CrossProcess, CallbackReadsAndChangesTheCallersTask)
{
    com_ptr<IKelvoTaskNotify> notify;
    ASSERT_HRESULT_SUCCEEDED(m_manager.query(IID_IKelvoTaskNotify, notify));
    CallerTask task({1, 2, 3, 250});
    // The probe calls back into this apartment (GetData twice, SetData) while the call runs.
    ASSERT_HR(notify->NotifyData(9, 10, &task), S_OK);
    EXPECT_EQ(task.Data(), (std::vector<BYTE>{11, 12, 13, 4, 9}));
    EXPECT_HR(notify->NotifyData(9, 10, nullptr), E_POINTER);
    notify.reset();
    m_manager.reset();
    EXPECT_EQ(task.Refs(), 1u) << "the stub released every reference it took";
}

TEST_F(CrossProcess, ServerInterfacePassesWindowAndStrings)
{
    com_ptr<IKelvoServer> server;
    ASSERT_HRESULT_SUCCEEDED(m_manager.query(IID_IKelvoServer, server));

    ULONG version = 0;
    ASSERT_HR(server->GetVersion(0, &version), S_OK);
    EXPECT_EQ(version, kVersion);
    EXPECT_HR(server->GetVersion(1, &version), E_NOTIMPL);

    HWND window = nullptr;
    ASSERT_HR(server->GetWindow(&window), S_OK);
    ASSERT_TRUE(::IsWindow(window));
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    EXPECT_NE(owner, ::GetCurrentProcessId());

    EXPECT_HR(server->AddClient(0, nullptr), E_FAIL);
    EXPECT_HR(server->AddClient(0, L"alpha"), S_OK);
    EXPECT_HR(server->AddClient(0, L"alpha"), HRESULT_FROM_WIN32(ERROR_DUP_NAME));
    EXPECT_HR(server->RemoveClient(0, L"Alpha"), kNotFound) << "names compare case-sensitively";
    EXPECT_HR(server->RemoveClient(0, L"alpha"), S_OK);
}
} // namespace
