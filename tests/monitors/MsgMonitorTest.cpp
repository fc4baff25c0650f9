// The message monitor: its block, the filters, the data record, named messages, coalescing,
// the subtype rule, and its entry in the server window's message table. The messages are
// handed to the table as the server window's procedure does; the actions are recorders.
#include "server/ServerCreationTable.h"
#include "monitors/MsgMonitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/UniqueResource.h"
#include "engine/Action.h"
#include "engine/Task.h"
#include "engine/TaskObjectFactory.h"
#include "monitors/MessageRecord.h"
#include "monitors/MsgBlocks.h"
#include "server/MessageTable.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
constexpr DWORD kWaitMs = 30000;
constexpr UINT kMessage = WM_APP + 0x123;

// One OnData as the action saw it, with the wParam of the task's data record at that time.
struct Call
{
    ULONG value;
    unsigned long long recordWParam;
};

// The action of the test tasks: records each OnData, and can hold the monitor thread inside
// OnData until the test lets it go.
class RecordingAction final : public CAction
{
  public:
    using CAction::CAction;

    bool OnData(ULONG ulData) noexcept override
    {
        Call call{ulData, 0};
        if (CMonitor* monitor = Task()->Monitor())
        {
            BYTE record[kMessageRecordSize] = {};
            ULONG size = sizeof(record);
            if (monitor->GetData(record, &size))
                std::memcpy(&call.recordWParam, record + kOffRecordWParam, 8);
        }
        std::unique_lock<std::mutex> lock(m_lock);
        m_calls.push_back(call);
        m_changed.notify_all();
        if (m_holdNext)
        {
            m_holdNext = false;
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return !m_held; });
        }
        return true;
    }

    bool WaitForCalls(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_calls.size() >= count; });
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    // The next OnData keeps the monitor thread until Release.
    void HoldNext()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holdNext = true;
    }
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_held = false;
        m_changed.notify_all();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    bool m_holdNext = false;
    bool m_held = false;
};

// The server's monitors, and the recording action for the do-nothing action's code.
class TestFactory final : public TaskObjectFactory
{
  public:
    HRESULT CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        return ServerCreationTable().CreateMonitor(type, task, monitor);
    }
    HRESULT CreateAction(USHORT type, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        action.reset(new (std::nothrow) RecordingAction(task));
        return action ? S_OK : E_OUTOFMEMORY;
    }
};

const TestFactory s_factory;

std::vector<BYTE> NoAction()
{
    std::vector<BYTE> block(kActionHeaderSize, 0);
    ActionBlockHeader header;
    header.version = kActionVersion;
    header.Write(block.data());
    return block;
}

struct TestTask
{
    com_ptr<CTask> task;
    RecordingAction* action = nullptr;
    CMsgMonitor* monitor = nullptr;
};

TestTask MakeTask(const std::vector<BYTE>& monitorBlock, ULONG id = 7)
{
    TestTask t;
    EXPECT_EQ(CTask::Create(t.task, s_factory), S_OK);
    t.task->SetId(id);
    EXPECT_EQ(t.task->SetMonitor(static_cast<ULONG>(monitorBlock.size()), monitorBlock.data()), S_OK);
    const auto action = NoAction();
    EXPECT_EQ(t.task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
    t.action = dynamic_cast<RecordingAction*>(t.task->Action());
    t.monitor = dynamic_cast<CMsgMonitor*>(t.task->Monitor());
    EXPECT_NE(t.action, nullptr);
    EXPECT_NE(t.monitor, nullptr);
    return t;
}

MessageTable& Table() { return MessageTable::ForServerWindow(); }

// The monitor is in the table as soon as Start has returned.
bool HasEntries(UINT message, size_t count) { return Table().CountFor(message) == count; }

std::vector<BYTE> Data(CTask* task)
{
    ULONG size = 0;
    (void)task->GetData(0, nullptr, &size);
    std::vector<BYTE> data(size);
    EXPECT_EQ(task->GetData(size, data.data(), &size), S_OK);
    return data;
}

unsigned long long U64(const std::vector<BYTE>& data, size_t offset)
{
    unsigned long long v = 0;
    std::memcpy(&v, data.data() + offset, 8);
    return v;
}
} // namespace

TEST(MsgMonitorFilters, EachOptionBitComparesItsHalf)
{
    MsgMonitorParams p;
    p.wParamLow = 5;
    p.wParamHigh = 7;
    p.lParamLow = 0x1111;
    p.lParamHigh = 0x2222;
    struct Case
    {
        ULONG options;
        WPARAM w;
        LPARAM l;
        bool passes;
    } cases[] = {
        {0x0, 0x123, 0x456, true},
        {0x1, 0xFFFF0005, 0, true},
        {0x1, 0x6, 0, false},
        {0x2, 0x00070000, 0, true},
        {0x2, 0x00080005, 0, false},
        {0x3, 0xABCD000000070005ull, 0, true}, // bits 32 to 63 play no part
        {0x3, 0x00060005, 0, false},
        {0x4, 0, 0x99991111, true},
        {0x4, 0, 0x11110000, false},
        {0x8, 0, 0x22220000, true},
        {0x8, 0, 0x11112222, false},
        {0xC, 0x5, static_cast<LPARAM>(0x7777777722221111ull), true},
        {0xF, 0x00070005, 0x22221111, true},
        {0xF, 0x00070005, 0x22221112, false},
        {0xF0, 0x1, 0x1, true}, // bits above 0x8 are ignored
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.Passes(c.options, c.w, c.l), c.passes)
            << "options " << c.options << " wParam " << std::hex << c.w << " lParam " << c.l;
}

TEST(MsgMonitorBlock, ReadBackNegotiatesTheSizeAndRefusalsKeepTheParameters)
{
    const auto block = MakeMsgBlock(0, 0x5, 0x4321, {1, 2, 3, 4}, L"");
    TestTask t = MakeTask(block);
    std::vector<BYTE> out(kMsgBlockSize, 0);
    ULONG size = 0;
    EXPECT_EQ(t.task->GetMonitor(kMsgBlockSize - 1, out.data(), &size), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, kMsgBlockSize);
    ASSERT_EQ(t.task->GetMonitor(kMsgBlockSize, out.data(), &size), S_OK);
    EXPECT_EQ(size, kMsgBlockSize);
    EXPECT_EQ(out, block);

    auto shortBlock = block;
    shortBlock.resize(kMsgBlockSize - 1);
    auto otherType = MakeMsgBlock(0, 0, 1);
    WriteU16(otherType.data(), kOffType, MONITOR_TASKMERGE);
    auto unterminated = MakeMsgBlock(0, 0, 1);
    for (size_t i = 0; i < kMsgNameUnits; ++i)
        WriteU16(unterminated.data(), kOffMsgName + 2 * i, L'n');
    for (const auto& bad : {shortBlock, otherType, unterminated})
        EXPECT_EQ(t.task->SetMonitor(static_cast<ULONG>(bad.size()), bad.data()), E_FAIL);
    ASSERT_EQ(t.task->GetMonitor(kMsgBlockSize, out.data(), &size), S_OK);
    EXPECT_EQ(out, block);
}

// Options 0: every message with the watched number fires, with the number as value; the data
// is the 48-byte record of that message.
TEST(MsgMonitor, EveryMessageOfTheNumberFiresAndIsRecorded)
{
    TestTask t = MakeTask(MakeMsgBlock(0, 0, kMessage));
    EXPECT_EQ(Data(t.task.get()), std::vector<BYTE>(kMessageRecordSize, 0));
    ASSERT_EQ(t.task->Start(), S_OK);
    ASSERT_TRUE(HasEntries(kMessage, 1));

    const WPARAM w = 0x1234567800000005ull;
    const LPARAM l = static_cast<LPARAM>(0x9ABCDEF000000006ull);
    Table().Dispatch(kMessage + 1, 1, 1); // another number: not this monitor's
    Table().Dispatch(kMessage, w, l);
    ASSERT_TRUE(t.action->WaitForCalls(1));
    EXPECT_EQ(t.action->Calls()[0].value, kMessage);

    const auto data = Data(t.task.get());
    ASSERT_EQ(data.size(), kMessageRecordSize);
    EXPECT_EQ(ReadU32(data.data(), kOffRecordMessage), kMessage);
    EXPECT_EQ(U64(data, kOffRecordWParam), w);
    EXPECT_EQ(U64(data, kOffRecordLParam), static_cast<unsigned long long>(l));
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 32, 40, 47})
        EXPECT_EQ(data[i], 0) << "byte " << i;
    ULONG last = 0;
    EXPECT_EQ(t.task->GetMonitorProperty(4, &last), S_OK);
    EXPECT_EQ(last, kMessage);

    EXPECT_EQ(t.task->Stop(), S_OK);
    EXPECT_EQ(Table().CountFor(kMessage), 0u);
}

// A message that fails the filters is recorded all the same, and does not fire; the next one
// that passes fires with its own record. (A failing message handled before the passing one
// arrives shows up as an extra call; one folded into the passing one cannot, by design.)
TEST(MsgMonitor, FiltersDecideWhichMessagesFire)
{
    struct Case
    {
        ULONG options;
        MsgFilter filter;
        WPARAM failW;
        LPARAM failL;
        WPARAM passW;
        LPARAM passL;
    } cases[] = {
        {0x1, {5, 0, 0, 0}, 6, 0, 0xFFFF0005, 0},
        {0x2, {0, 9, 0, 0}, 0x00080000, 0, 0x00090001, 0},
        {0x3, {5, 9, 0, 0}, 0x00080005, 0, 0xABCD000000090005ull, 0},
        {0x4, {0, 0, 0x11, 0}, 0, 0x12, 0, 0x77770011},
        {0x8, {0, 0, 0, 0x22}, 0, 0x00230000, 0, 0x00220000},
    };
    UINT message = kMessage + 0x10;
    for (const auto& c : cases)
    {
        ++message;
        TestTask t = MakeTask(MakeMsgBlock(0, c.options, message, c.filter));
        ASSERT_EQ(t.task->Start(), S_OK);
        ASSERT_TRUE(HasEntries(message, 1));
        Table().Dispatch(message, c.failW, c.failL);
        EXPECT_EQ(U64(Data(t.task.get()), kOffRecordWParam), c.failW) << "a filtered message is still recorded";
        Table().Dispatch(message, c.passW, c.passL);
        ASSERT_TRUE(t.action->WaitForCalls(1)) << "options " << c.options;
        EXPECT_EQ(t.task->Stop(), S_OK);
        const auto calls = t.action->Calls();
        ASSERT_EQ(calls.size(), 1u) << "options " << c.options << " first call record wParam " << calls[0].recordWParam
                                    << " value " << calls[0].value;
        EXPECT_EQ(calls[0].value, message);
        EXPECT_EQ(calls[0].recordWParam, c.passW);
    }
}

// Messages that arrive before the thread wakes are tested once, against the latest: here the
// thread is held inside the action while a passing and then a failing message arrive, so
// neither fires; the next passing message does.
TEST(MsgMonitor, MessagesBeforeTheThreadWakesCoalesceIntoTheLatest)
{
    TestTask t = MakeTask(MakeMsgBlock(0, 0x1, kMessage, {5, 0, 0, 0}));
    ASSERT_EQ(t.task->Start(), S_OK);
    ASSERT_TRUE(HasEntries(kMessage, 1));

    t.action->HoldNext();
    Table().Dispatch(kMessage, 0x10005, 0);
    ASSERT_TRUE(t.action->WaitUntilHeld());
    Table().Dispatch(kMessage, 0x20005, 0); // passes, but is superseded before it is looked at
    Table().Dispatch(kMessage, 0x30006, 0); // fails
    t.action->Release();
    Table().Dispatch(kMessage, 0x40005, 0);
    ASSERT_TRUE(t.action->WaitForCalls(2));
    EXPECT_EQ(t.task->Stop(), S_OK);

    const auto calls = t.action->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].recordWParam, 0x10005u);
    EXPECT_EQ(calls[1].recordWParam, 0x40005u);
}

// A name is registered as a window message when the thread starts; the block read back then
// holds the registered number, which is the one watched, and a restart registers it again.
TEST(MsgMonitor, NamedMessageIsWatchedUnderItsRegisteredNumber)
{
    const std::wstring name = L"KelvoTest.NamedMessage." + std::to_wstring(::GetCurrentProcessId());
    TestTask t = MakeTask(MakeMsgBlock(0, 0, 0x1234, {}, name));
    const UINT registered = ::RegisterWindowMessageW(name.c_str());
    ASSERT_GE(registered, 0xC000u);

    ASSERT_EQ(t.task->Start(), S_OK);
    ASSERT_TRUE(HasEntries(registered, 1));
    std::vector<BYTE> out(kMsgBlockSize);
    ULONG size = 0;
    ASSERT_EQ(t.task->GetMonitor(kMsgBlockSize, out.data(), &size), S_OK);
    EXPECT_EQ(ReadU32(out.data(), kOffMsgNumber), registered);
    EXPECT_EQ(Table().CountFor(0x1234), 0u);

    Table().Dispatch(registered, 1, 2);
    ASSERT_TRUE(t.action->WaitForCalls(1));
    EXPECT_EQ(t.action->Calls()[0].value, registered);

    EXPECT_EQ(t.task->Stop(), S_OK);
    EXPECT_EQ(Table().CountFor(registered), 0u);
    ASSERT_EQ(t.task->Start(), S_OK);
    EXPECT_TRUE(HasEntries(registered, 1));
    EXPECT_EQ(t.task->Stop(), S_OK);
}

TEST(MsgMonitor, OtherSubtypeRefusesToStart)
{
    TestTask t = MakeTask(MakeMsgBlock(1, 0, kMessage));
    EXPECT_EQ(t.task->Start(), E_FAIL);
    EXPECT_EQ(t.monitor->ThreadId(), 0u);
    EXPECT_EQ(Table().CountFor(kMessage), 0u);
    EXPECT_EQ(t.task->Stop(), HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE));
}

// Starts a task and then gives its running monitor a block of subtype 1.
static TestTask StartThenChangeSubtype()
{
    TestTask t = MakeTask(MakeMsgBlock(0, 0, kMessage));
    EXPECT_EQ(t.task->Start(), S_OK);
    EXPECT_TRUE(HasEntries(kMessage, 1));
    const auto other = MakeMsgBlock(1, 0, kMessage);
    EXPECT_EQ(t.task->SetMonitor(kMsgBlockSize, other.data()), S_OK);
    EXPECT_EQ(t.task->Stop(), E_FAIL);
    return t;
}

// A block that changes the subtype while the thread runs: Stop refuses and the monitor keeps
// working; with the subtype back, Stop works. A task released in that state still ends its
// thread and leaves the table.
TEST(MsgMonitor, SubtypeChangedWhileRunning)
{
    {
        TestTask t = StartThenChangeSubtype();
        Table().Dispatch(kMessage, 1, 1);
        EXPECT_TRUE(t.action->WaitForCalls(1)) << "the monitor keeps working";
        const auto back = MakeMsgBlock(0, 0, kMessage);
        ASSERT_EQ(t.task->SetMonitor(kMsgBlockSize, back.data()), S_OK);
        EXPECT_EQ(t.task->Stop(), S_OK);
        EXPECT_EQ(t.monitor->ThreadId(), 0u);
        EXPECT_EQ(Table().CountFor(kMessage), 0u);
    }
    {
        TestTask t = StartThenChangeSubtype();
        EXPECT_TRUE(t.monitor->Terminate());
        EXPECT_EQ(t.monitor->ThreadId(), 0u);
        EXPECT_EQ(Table().CountFor(kMessage), 0u);
    }
    {
        TestTask t = StartThenChangeSubtype();
        t.task.reset(); // the last reference: the thread ends with the monitor
        EXPECT_EQ(Table().CountFor(kMessage), 0u);
    }
}

TEST(MsgMonitor, TwoTasksOnTheSameMessageEachRecordAndFire)
{
    TestTask a = MakeTask(MakeMsgBlock(0, 0, kMessage), 1);
    TestTask b = MakeTask(MakeMsgBlock(0, 0x1, kMessage, {9, 0, 0, 0}), 2);
    ASSERT_EQ(a.task->Start(), S_OK);
    ASSERT_EQ(b.task->Start(), S_OK);
    ASSERT_TRUE(HasEntries(kMessage, 2));
    Table().Dispatch(kMessage, 9, 3);
    ASSERT_TRUE(a.action->WaitForCalls(1));
    ASSERT_TRUE(b.action->WaitForCalls(1));
    for (CTask* task : {a.task.get(), b.task.get()})
    {
        const auto data = Data(task);
        EXPECT_EQ(ReadU32(data.data(), kOffRecordMessage), kMessage);
        EXPECT_EQ(U64(data, kOffRecordLParam), 3u);
    }
    EXPECT_EQ(a.task->Stop(), S_OK);
    EXPECT_EQ(Table().CountFor(kMessage), 1u);
    EXPECT_EQ(b.task->Stop(), S_OK);
    EXPECT_EQ(Table().CountFor(kMessage), 0u);
}

// The record is written in place: a buffer that a client shortened grows back to the whole
// record (never written past its end), a longer one keeps its tail.
TEST(MsgMonitor, RecordFitsWhateverBufferTheClientLeft)
{
    TestTask t = MakeTask(MakeMsgBlock(0, 0, kMessage));
    const std::vector<BYTE> shortData(8, 0xAA);
    ASSERT_EQ(t.task->SetData(static_cast<ULONG>(shortData.size()), shortData.data()), S_OK);
    t.monitor->OnServerMessage(kMessage, 0x11, 0x22);
    auto data = Data(t.task.get());
    ASSERT_EQ(data.size(), kMessageRecordSize);
    EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + 8), shortData);
    EXPECT_EQ(ReadU32(data.data(), kOffRecordMessage), kMessage);
    EXPECT_EQ(U64(data, kOffRecordLParam), 0x22u);

    ASSERT_EQ(t.task->SetData(0, nullptr), S_OK);
    t.monitor->OnServerMessage(kMessage, 0x33, 0x44);
    data = Data(t.task.get());
    ASSERT_EQ(data.size(), kMessageRecordSize);
    EXPECT_EQ(U64(data, kOffRecordWParam), 0x33u);

    const std::vector<BYTE> longData(64, 0xBB);
    ASSERT_EQ(t.task->SetData(static_cast<ULONG>(longData.size()), longData.data()), S_OK);
    t.monitor->OnServerMessage(kMessage, 0x55, 0x66);
    data = Data(t.task.get());
    ASSERT_EQ(data.size(), 64u);
    EXPECT_EQ(U64(data, kOffRecordWParam), 0x55u);
    EXPECT_EQ(std::vector<BYTE>(data.begin() + 48, data.end()), std::vector<BYTE>(16, 0xBB));
}

// SetState can clear TS_STARTED of a running task, so the task lets a second Start through to
// the monitor. It must be refused without touching the running thread's event or entry: the
// monitor stays entered once and goes on firing, and one Stop ends it.
TEST(MsgMonitor, SecondStartOfARunningMonitorIsRefusedAndChangesNothing)
{
    TestTask t = MakeTask(MakeMsgBlock(0, 0, kMessage));
    ASSERT_EQ(t.task->Start(), S_OK);
    ASSERT_TRUE(HasEntries(kMessage, 1));
    const DWORD worker = t.monitor->ThreadId();

    ASSERT_EQ(t.task->SetState(t.task->State() & ~TS_STARTED), S_OK);
    EXPECT_EQ(t.task->Start(), E_FAIL);
    EXPECT_EQ(Table().CountFor(kMessage), 1u);
    EXPECT_EQ(t.monitor->ThreadId(), worker);

    Table().Dispatch(kMessage, 1, 2);
    ASSERT_TRUE(t.action->WaitForCalls(1)) << "the running monitor still fires";
    EXPECT_EQ(t.action->Calls()[0].value, kMessage);

    ASSERT_EQ(t.task->SetState(t.task->State() | TS_STARTED), S_OK);
    EXPECT_EQ(t.task->Stop(), S_OK);
    EXPECT_EQ(t.monitor->ThreadId(), 0u);
    EXPECT_EQ(Table().CountFor(kMessage), 0u);
}
