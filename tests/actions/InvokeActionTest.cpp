// The invoke action: its block and class id, and the calls it makes to a client's callback
// object living in another process (kelvo_notify_server, registered per test), from the main
// thread, from threads of every apartment kind and from a monitor's worker thread.
#include "server/ServerCreationTable.h"
#include "actions/InvokeAction.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "actions/NotifyRegistration.h"
#include "actions/Recording.h"
#include "common/UniqueResource.h"
#include "engine/Monitor.h"
#include "engine/Task.h"
#include "engine/TaskObjectFactory.h"
#include "support/RegistrySandbox.h"
#include "taskmanager/TaskManager.h"

using namespace Kelvo;
using namespace KelvoTest;
using KelvoNotify::HexBytes;
using KelvoNotify::Mode;
using KelvoNotify::NotifyClass;

namespace
{
// Exercises CInvokeAct first as a bare block, then inside a task and a task manager, and finally
// with real calls into another process. MakeInvokeTask joins an action block from InvokeBlock to a
// FiringMonitor, which InvokeTestFactory supplies while taking the action from the real creation
// table. The callback tests raise an event, then read the files the server process wrote and
// compare them with the arguments sent and the data the task holds afterwards. A record exists by
// the time the event call returns, so raising and reading simply follow each other.
constexpr HRESULT kTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
// In WaitFired this is the limit of the wait. In Run it is only the length of one round, because
// the loop there starts again.
constexpr DWORD kEventTimeoutMs = 60000;
constexpr GUID kNeverRegistered = {
    0x3c0d7e51, 0x6a2f, 0x4e88, {0xb1, 0x94, 0x0f, 0x5a, 0x73, 0xd2, 0x1e, 0x66}};
constexpr GUID kOtherClass = {0x81f2b6c4, 0x2d17, 0x4a09, {0x8e, 0x3b, 0xc7, 0x15, 0x60, 0x9a, 0xd4, 0x2f}};
// Fills the component field of each block, so that code which reads or writes the wrong GUID field
// gives a visibly different value.
constexpr GUID kComponent = {0x6b3e0f27, 0x94c1, 0x4d5a, {0xa8, 0x72, 0x1d, 0xe9, 0x04, 0xb6, 0x5c, 0x31}};

// The defaults give a block that is accepted, and each further parameter lets a test spoil just
// one property. The size must at least cover the header fields written here.
std::vector<BYTE> InvokeBlock(const GUID& classId, ULONG typeWord = kInvokeTypeWord,
                              ULONG size = kInvokeBlockSize, ULONG version = kActionVersion)
{
    std::vector<BYTE> block(size, 0);
    WriteU32(block.data(), kOffVersion, version);
    WriteU32(block.data(), kOffTypeWord, typeWord);
    WriteU32(block.data(), kOffOptions, 0x5);
    WriteGuid(block.data(), kOffComponent, kComponent);
    // A block of 43 bytes cannot hold the whole class id, and writing it would run past the end of
    // the vector.
    if (size >= kInvokeBlockSize)
        WriteGuid(block.data(), kOffInvokeClassId, classId);
    return block;
}

std::string Narrow(const std::wstring& s)
{
    // Each unit is narrowed on its own, which keeps the text intact only for ASCII such as the
    // hexadecimal digits compared here.
    return std::string(s.begin(), s.end());
}

// A monitor that does what real monitors do on their worker thread: publish the event's data,
// report it to the task and wait for the stop event. Its block is the bare header; the value
// it fires and the data it publishes are set before Start.
class FiringMonitor final : public CMonitor
{
  public:
    // The event is manual-reset and starts unset, so a WaitFired that begins after the event was
    // fired still returns at once.
    explicit FiringMonitor(CTask* task) noexcept
        : CMonitor(task), m_fired(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    // The members are written without a lock, so the worker thread must not be running yet. Empty
    // data means that Run fires nothing.
    void Arm(ULONG value, std::vector<BYTE> data)
    {
        m_value = value;
        m_data = std::move(data);
    }
    bool Run() noexcept override
    {
        if (!m_data.empty())
        {
            (void)SetData(m_data.data(), static_cast<ULONG>(m_data.size()));
            // The result is stored before the event is set, because WaitFired reads it as soon as
            // its wait ends.
            m_result = FireData(m_value);
            ::SetEvent(m_fired.get());
        }
        // A false return only starts another wait; the thread leaves Run when WaitForStop returns
        // true.
        while (!WaitForStop(kEventTimeoutMs))
        {
        }
        return true;
    }
    // True when the event was reported within the time-out; the result is the task's answer.
    bool WaitFired(HRESULT* result) const noexcept
    {
        // Pumps while it waits, as a single-threaded apartment must.
        DWORD index = 0;
        HANDLE fired = m_fired.get();
        // If the wait ends with anything but S_OK, the caller gets false and must not rely on
        // *result, which starts out as E_PENDING.
        const HRESULT hr = ::CoWaitForMultipleHandles(0, kEventTimeoutMs, 1, &fired, &index);
        *result = m_result;
        return hr == S_OK;
    }

  private:
    unique_handle m_fired;
    ULONG m_value = 0;
    std::vector<BYTE> m_data;
    HRESULT m_result = E_PENDING;
};

// The real action classes with the firing monitor for every monitor type code.
class InvokeTestFactory final : public TaskObjectFactory
{
  public:
    HRESULT CreateMonitor(USHORT, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        // The non-throwing new matters because the function is noexcept: running out of memory
        // becomes an error code instead of ending the process.
        monitor.reset(new (std::nothrow) FiringMonitor(task));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateAction(USHORT type, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        return ServerCreationTable().CreateAction(type, task, action);
    }
};

std::vector<BYTE> MonitorHeader()
{
    std::vector<BYTE> block(kMonitorHeaderSize, 0);
    WriteU32(block.data(), kOffVersion, kMonitorVersion);
    WriteU16(block.data(), kOffType, MONITOR_MESSAGE);
    return block;
}

// Asks for the size with an empty buffer first, then fetches. Any answer other than "too small"
// yields an empty vector, so a task without data and a failed query look the same to the caller.
std::vector<BYTE> TaskData(CTask* task)
{
    ULONG size = 0;
    HRESULT hr = task->GetData(0, nullptr, &size);
    if (hr != kTooSmall)
        return {};
    std::vector<BYTE> data(size);
    EXPECT_EQ(task->GetData(size, data.data(), &size), S_OK);
    data.resize(size);
    return data;
}

// Static storage lets the factory outlive the tasks and the manager that are created with it.
const InvokeTestFactory s_factory;

// A task with the firing monitor, the given action block and id, and initial data.
com_ptr<CTask> MakeInvokeTask(ULONG id, const GUID& classId,
                              const std::vector<BYTE>& data = {0x11, 0x22, 0x33})
{
    com_ptr<CTask> task;
    // EXPECT is used here because a failing ASSERT returns without a value, which a function with
    // a return type does not allow.
    EXPECT_EQ(CTask::Create(task, s_factory), S_OK);
    task->SetId(id);
    const auto monitor = MonitorHeader();
    EXPECT_EQ(task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data()), S_OK);
    const auto action = InvokeBlock(classId);
    EXPECT_EQ(task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
    // An empty vector leaves the task without any data, rather than calling SetData with a size of
    // zero.
    if (!data.empty())
    {
        EXPECT_EQ(task->SetData(static_cast<ULONG>(data.size()), data.data()), S_OK);
    }
    return task;
}

// Every test has a record directory and both server classes registered under this process's
// class ids, and runs in a single-threaded apartment like the server's main thread.
class InvokeCallback : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(m_com.hr()));
        ASSERT_EQ(m_succeeding.Result(), S_OK);
        ASSERT_EQ(m_failing.Result(), S_OK);
    }

    // The server renames a record into place before its call returns, so a finished call already
    // has its file and no waiting is needed.
    std::vector<Recording> Records() const { return m_records.WaitForRecordings(0, 0); }

    // The order of the members matters. The directory must exist before its path goes to the two
    // registrations, and COM is set up before them. Destruction runs backwards, so the classes are
    // unregistered first.
    ScratchDir m_records;
    unique_couninitialize m_com;
    NotifyClass m_succeeding{Mode::Succeed, m_records.Path()};
    NotifyClass m_failing{Mode::Fail, m_records.Path()};
};
} // namespace

TEST(InvokeActionBlock, CreationTableBlockRoundTripAndClassIdSelector)
{
    com_ptr<CTask> task;
    ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
    const auto block = InvokeBlock(kOtherClass);
    ASSERT_EQ(task->SetAction(static_cast<ULONG>(block.size()), block.data()), S_OK);
    ASSERT_NE(dynamic_cast<CInvokeAct*>(task->Action()), nullptr);

    // The buffer is larger than the block and filled with a marker, so a write past byte 43 would
    // show.
    std::vector<BYTE> out(64, 0xCC);
    ULONG size = 0;
    // One byte too few must be refused, yet still report the 44 bytes that are needed.
    EXPECT_EQ(task->GetAction(kInvokeBlockSize - 1, out.data(), &size), kTooSmall);
    EXPECT_EQ(size, kInvokeBlockSize);
    ASSERT_EQ(task->GetAction(static_cast<ULONG>(out.size()), out.data(), &size), S_OK);
    EXPECT_EQ(size, kInvokeBlockSize);
    EXPECT_EQ(std::memcmp(out.data(), block.data(), kInvokeBlockSize), 0);
    EXPECT_EQ(out[kInvokeBlockSize], 0xCC) << "nothing is written behind the block";

    // The task's class id selector reads and writes the block's field.
    GUID guid = GUID_NULL;
    ASSERT_EQ(task->GetGuid(GUID_ACTION_CLSID, &guid), S_OK);
    EXPECT_TRUE(::IsEqualGUID(guid, kOtherClass));
    ASSERT_EQ(task->SetGuid(GUID_ACTION_CLSID, &kNeverRegistered), S_OK);
    ASSERT_EQ(task->GetAction(static_cast<ULONG>(out.size()), out.data(), &size), S_OK);
    EXPECT_TRUE(::IsEqualGUID(ReadGuid(out.data(), kOffInvokeClassId), kNeverRegistered));
    // The neighbouring GUID must survive SetGuid, which shows that the selector touches the class
    // id alone.
    EXPECT_TRUE(::IsEqualGUID(ReadGuid(out.data(), kOffComponent), kComponent));
}

TEST(InvokeActionBlock, MalformedBlocksAreRefusedAndChangeNothing)
{
    // No task is needed, since this action only stores and returns blocks and is never fired.
    CInvokeAct action(nullptr);
    const auto good = InvokeBlock(kOtherClass);
    ASSERT_TRUE(action.SetBlock(good.data(), kInvokeBlockSize));

    struct Case
    {
        const char* what;
        std::vector<BYTE> block;
        ULONG size;
    };
    // Each case departs from a valid block in size, type word or version alone. All carry a class
    // id different from the good block's, so even a partly stored one would fail the comparison
    // below.
    const Case cases[] = {
        {"one byte short", InvokeBlock(kNeverRegistered, kInvokeTypeWord, kInvokeBlockSize - 1),
         kInvokeBlockSize - 1},
        {"header only", InvokeBlock(kNeverRegistered, kInvokeTypeWord, kActionHeaderSize), kActionHeaderSize},
        {"subtype 1", InvokeBlock(kNeverRegistered, 0x10001), kInvokeBlockSize},
        {"display type", InvokeBlock(kNeverRegistered, 0x20000), kInvokeBlockSize},
        {"version 0x10001", InvokeBlock(kNeverRegistered, kInvokeTypeWord, kInvokeBlockSize, 0x10001),
         kInvokeBlockSize},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(action.SetBlock(c.block.data(), c.size));
        std::vector<BYTE> out(kInvokeBlockSize);
        ULONG size = kInvokeBlockSize;
        ASSERT_TRUE(action.GetBlock(out.data(), &size));
        EXPECT_EQ(out, good);
    }
    // The size is right here, so the null pointer alone must cause the refusal.
    EXPECT_FALSE(action.SetBlock(nullptr, kInvokeBlockSize));

    // A longer block is accepted; only its first 44 bytes are kept.
    auto longer = InvokeBlock(kNeverRegistered, kInvokeTypeWord, 60);
    ASSERT_TRUE(action.SetBlock(longer.data(), 60));
    // On input this is the room in the buffer, on output the bytes stored: 60 goes in and 44 comes
    // back.
    ULONG size = 60;
    std::vector<BYTE> out(60, 0xCC);
    ASSERT_TRUE(action.GetBlock(out.data(), &size));
    EXPECT_EQ(size, kInvokeBlockSize);
    EXPECT_TRUE(::IsEqualGUID(ReadGuid(out.data(), kOffInvokeClassId), kNeverRegistered));
}

TEST(InvokeActionBlock, EnumTasksFindsInvokeActionsByClassId)
{
    // Declared before the manager, so it is torn down after it.
    RegistrySandbox sandbox;
    com_ptr<CTaskManager> manager;
    ASSERT_EQ(CTaskManager::Create(manager, &s_factory), S_OK);
    const auto monitor = MonitorHeader();
    auto create = [&](const GUID& classId) {
        const auto action = InvokeBlock(classId);
        ULONG id = 0;
        EXPECT_EQ(manager->CreateTask(TF_NOSAVE | TF_NOSTART, static_cast<ULONG>(monitor.size()),
                                      monitor.data(), static_cast<ULONG>(action.size()), action.data(), &id),
                  S_OK);
        return id;
    };
    const ULONG first = create(kOtherClass);
    const ULONG second = create(kNeverRegistered);
    const ULONG third = create(kOtherClass);

    auto find = [&](const GUID& classId) {
        // Eight slots are more than the three tasks created, so the search cannot run out of room;
        // count then trims the unused ones.
        std::vector<ULONG> ids(8);
        ULONG count = 0;
        EXPECT_EQ(
            manager->EnumTasks(EF_ACTION_CLSID, &classId, static_cast<ULONG>(ids.size()), ids.data(), &count),
            S_OK);
        ids.resize(count);
        return ids;
    };
    // The vectors are compared element by element, so the ids must also come in order of creation.
    EXPECT_EQ(find(kOtherClass), (std::vector<ULONG>{first, third}));
    EXPECT_EQ(find(kNeverRegistered), (std::vector<ULONG>{second}));
    // This GUID is in all three blocks, but as the component, so a search by class id must not
    // find it.
    EXPECT_EQ(find(kComponent), (std::vector<ULONG>{}));

    manager->StopTasks();
    manager->ReleaseTasks();
}

TEST_F(InvokeCallback, EachEventCallsAFreshInstanceOnceWithTheTask)
{
    com_ptr<CTask> task = MakeInvokeTask(12, m_succeeding.Clsid());
    // The task is never started; the event is handed to it directly on this thread.
    EXPECT_EQ(task->OnData(5), S_OK);

    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Get(L"method"), L"NotifyData");
    EXPECT_EQ(records[0].Get(L"task"), L"12");
    EXPECT_EQ(records[0].Get(L"value"), L"5");
    EXPECT_EQ(records[0].Get(L"call"), L"1");
    // The pointer is the task itself: the client reads its id and data and changes the data.
    EXPECT_EQ(records[0].Get(L"readTaskId"), L"12");
    EXPECT_EQ(records[0].Get(L"readData"), L"112233");
    EXPECT_EQ(records[0].Get(L"written"), L"00000000");
    // The last byte is the low byte of the value 5, which the server appended during the call.
    EXPECT_EQ(TaskData(task.get()), (std::vector<BYTE>{0x11, 0x22, 0x33, 0x05}));

    EXPECT_EQ(task->OnStatus(0x30002), S_OK);
    records = Records();
    ASSERT_EQ(records.size(), 2u);
    // The order of the records is not relied on, so the status record is picked by its method. If
    // neither were one, records[1] would be taken and the next check would fail.
    const Recording& status = records[0].Get(L"method") == L"NotifyStatus" ? records[0] : records[1];
    const Recording& data = &status == &records[0] ? records[1] : records[0];
    EXPECT_EQ(status.Get(L"method"), L"NotifyStatus");
    EXPECT_EQ(status.Get(L"task"), L"12");
    // Records hold decimal numbers, so 0x30002 is expected as 196610.
    EXPECT_EQ(status.Get(L"value"), std::to_wstring(0x30002));
    EXPECT_EQ(status.Get(L"call"), L"1");
    // The second call already sees the byte that the first one appended.
    EXPECT_EQ(status.Get(L"readData"), L"11223305");
    // A second instance, not the first one kept: each activation is a server process of its own.
    EXPECT_NE(status.Get(L"pid") + L"/" + status.Get(L"object"),
              data.Get(L"pid") + L"/" + data.Get(L"object"));
}

TEST_F(InvokeCallback, EventsFailWithoutACallWhenNoClassCanServeThem)
{
    struct Case
    {
        const char* what;
        GUID classId;
    };
    const Case cases[] = {
        {"no class id", GUID_NULL},
        {"class never registered", kNeverRegistered},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        com_ptr<CTask> task = MakeInvokeTask(21, c.classId);
        EXPECT_EQ(task->OnData(1), E_FAIL);
        EXPECT_EQ(task->OnStatus(kStatusMonitorStarted), E_FAIL);
        // The server appends a byte on each successful read, so unchanged data is a further sign
        // that no call got through.
        EXPECT_EQ(TaskData(task.get()), (std::vector<BYTE>{0x11, 0x22, 0x33}));
    }
    EXPECT_TRUE(Records().empty());
}

TEST_F(InvokeCallback, AFailingCallbackFailsTheEvent)
{
    com_ptr<CTask> task = MakeInvokeTask(31, m_failing.Clsid());
    EXPECT_EQ(task->OnData(9), E_FAIL);
    // This goes to the action itself, which answers with a bool, while the line above goes through
    // the task and gets an HRESULT.
    EXPECT_FALSE(task->Action()->OnStatus(0x40001));
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u) << "the calls were made";
    const std::set<std::wstring> methods = {records[0].Get(L"method"), records[1].Get(L"method")};
    EXPECT_EQ(methods, (std::set<std::wstring>{L"NotifyData", L"NotifyStatus"}));
}

// The action runs in the apartment of whatever thread the event comes from and leaves that
// thread's COM state as it found it.
TEST_F(InvokeCallback, CallsFromEveryKindOfThreadLeaveItsApartmentAsItWas)
{
    struct Case
    {
        const char* what;
        bool initialise;
        DWORD model;
        HRESULT apartmentAfter; // CoGetApartmentType after the call, before the thread's own uninit
        APTTYPE typeAfter;
    };
    // The first case expects the thread to be still without COM after the call. That answer also
    // requires that no other thread holds a multithreaded apartment, because an uninitialised
    // thread would then belong to it implicitly. Its typeAfter is not compared.
    const Case cases[] = {
        {"no apartment", false, 0, CO_E_NOTINITIALIZED, APTTYPE_CURRENT},
        {"single-threaded apartment", true, COINIT_APARTMENTTHREADED, S_OK, APTTYPE_STA},
        {"multithreaded apartment", true, COINIT_MULTITHREADED, S_OK, APTTYPE_MTA},
    };
    // Records of earlier cases stay in the directory, so each case sends its own value, 101 to
    // 103, and looks for that.
    ULONG value = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        com_ptr<CTask> task = MakeInvokeTask(40, m_succeeding.Clsid(), {});
        ++value;
        bool result = false;
        HRESULT apartment = E_PENDING;
        APTTYPE type = APTTYPE_CURRENT;
        // The join at the end keeps the captured references valid. It blocks this thread without
        // pumping messages, so the call has to complete without help from this thread's apartment.
        std::thread([&] {
            // E_FAIL stands for "not initialised here" and keeps the thread from calling
            // CoUninitialize without a matching success.
            const HRESULT init = c.initialise ? ::CoInitializeEx(nullptr, c.model) : E_FAIL;
            result = task->Action()->OnData(value);
            APTTYPEQUALIFIER qualifier;
            apartment = ::CoGetApartmentType(&type, &qualifier);
            if (SUCCEEDED(init))
                ::CoUninitialize();
        }).join();
        EXPECT_TRUE(result);
        EXPECT_EQ(apartment, c.apartmentAfter);
        if (SUCCEEDED(c.apartmentAfter))
        {
            EXPECT_EQ(type, c.typeAfter);
        }
        const auto records = Records();
        bool seen = false;
        for (const auto& r : records)
            if (r.Get(L"value") == std::to_wstring(value))
            {
                seen = true;
                EXPECT_EQ(r.Get(L"readTaskId"), L"40");
                EXPECT_EQ(r.Get(L"readData"), L"");
            }
        EXPECT_TRUE(seen);
        // The task began without data, so only the appended byte is there, 0x65 for the value 101.
        EXPECT_EQ(TaskData(task.get()), (std::vector<BYTE>{static_cast<BYTE>(value)}));
    }
}

// As monitors do: the worker thread publishes data and reports the event; the client reads
// the data back through the task during the call, and its change is seen by the monitor.
TEST_F(InvokeCallback, MonitorThreadEventsReachTheClientWithTheTasksData)
{
    com_ptr<CTask> task = MakeInvokeTask(57, m_succeeding.Clsid(), {});
    // With this flag the start itself is reported as a status event, which accounts for the second
    // record expected below.
    task->StoreFlags(TF_NOTIFYSTART);
    auto* monitor = dynamic_cast<FiringMonitor*>(task->Monitor());
    ASSERT_NE(monitor, nullptr);
    // At 300 bytes the pattern is longer than one byte can count. It wraps modulo 256: index 0
    // gives 3, index 1 gives 10 and index 37 gives 262 - 256 = 6.
    std::vector<BYTE> pattern(300);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<BYTE>(i * 7 + 3);
    monitor->Arm(0x2A, pattern);

    ASSERT_EQ(task->Start(), S_OK);
    HRESULT fired = E_PENDING;
    const bool reported = monitor->WaitFired(&fired);
    // The task is stopped before the outcome is asserted, because a failing ASSERT leaves the test
    // at once and the worker thread would still be running.
    EXPECT_EQ(task->Stop(), S_OK);
    ASSERT_TRUE(reported);
    EXPECT_EQ(fired, S_OK);

    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    const Recording* data = nullptr;
    const Recording* status = nullptr;
    // The conditional chooses which pointer is assigned. Anything other than NotifyData lands in
    // status, whose method is checked below.
    for (const auto& r : records)
        (r.Get(L"method") == L"NotifyData" ? data : status) = &r;
    ASSERT_NE(data, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->Get(L"method"), L"NotifyStatus");
    EXPECT_EQ(status->Get(L"value"), std::to_wstring(kStatusMonitorStarted));
    EXPECT_EQ(status->Get(L"task"), L"57");
    EXPECT_EQ(data->Get(L"task"), L"57");
    EXPECT_EQ(data->Get(L"value"), std::to_wstring(0x2A));
    EXPECT_EQ(data->Get(L"readTaskId"), L"57");
    EXPECT_EQ(Narrow(data->Get(L"readData")), Narrow(HexBytes(pattern)));
    EXPECT_EQ(data->Get(L"written"), L"00000000");
    auto changed = pattern;
    changed.push_back(0x2A);
    EXPECT_EQ(TaskData(task.get()), changed);
}
