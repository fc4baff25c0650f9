// The spool monitor: its block, direct mode against a fake spooler (filters, deletions, the
// refresh of a discarded notification), and provider mode over the real named pipe with this
// test playing the print provider (the provider list and the provider's installation, the
// answers to questions, string filters, malformed records).
#include "server/ServerCreationTable.h"
#include "monitors/SpoolMonitor.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Action.h"
#include "engine/Task.h"
#include "engine/TaskObjectFactory.h"
#include "support/FakeSpooler.h"
#include "monitors/SpoolPipeServer.h"
#include "monitors/SpoolerRestart.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
constexpr DWORD kWaitMs = 30000;

// One OnData as the action saw it, with the task's data buffer at that time.
struct Call
{
    ULONG value;
    std::vector<BYTE> data;
};

// One OnData ('D') or OnStatus ('S') with the thread it came on.
struct Event
{
    char kind;
    ULONG value;
    DWORD thread;
};

// The action of the test tasks: records each OnData; can answer a question through the
// task's SetData, change the buffer's size, or fail. Keeps every OnData and OnStatus in
// order, with its thread.
class RecordingAction final : public CAction
{
  public:
    using CAction::CAction;

    bool OnStatus(ULONG ulStatus) noexcept override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back({'S', ulStatus, ::GetCurrentThreadId()});
        return true;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

    bool OnData(ULONG ulData) noexcept override
    {
        Call call{ulData, {}};
        ULONG size = 0;
        (void)Task()->GetData(0, nullptr, &size);
        call.data.resize(size);
        if (size)
            (void)Task()->GetData(size, call.data.data(), &size);
        if (answer && call.data.size() == kSpoolEventDataSize)
        {
            std::vector<BYTE> data = call.data;
            WriteU32(data.data(), 4, verdict);
            WriteU32(data.data(), 12, 0xA5A5A5A5);
            (void)Task()->SetData(static_cast<ULONG>(data.size()), data.data());
        }
        if (resize)
        {
            const BYTE shorter[8] = {};
            (void)Task()->SetData(sizeof(shorter), shorter);
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_calls.push_back(std::move(call));
            m_events.push_back({'D', ulData, ::GetCurrentThreadId()});
        }
        m_changed.notify_all();
        return !fail;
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
    std::vector<ULONG> Values()
    {
        std::vector<ULONG> values;
        for (const Call& c : Calls())
            values.push_back(c.value);
        return values;
    }

    // Set by the test before the task starts.
    bool answer = false;
    ULONG verdict = 0;
    bool resize = false;
    bool fail = false;

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::vector<Event> m_events;
};

// Spool monitors on the test's spooler and pipe server, recording actions.
class SpoolFactory final : public TaskObjectFactory
{
  public:
    SpoolFactory(ISpooler& spooler, SpoolPipeServer& server) : m_spooler(spooler), m_server(server) {}
    HRESULT CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        if (type != MONITOR_SPOOL)
            return E_INVALIDARG;
        monitor.reset(new (std::nothrow) CSpoolMonitor(task, m_spooler, m_server));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateAction(USHORT, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        action.reset(new (std::nothrow) RecordingAction(task));
        return action ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ISpooler& m_spooler;
    SpoolPipeServer& m_server;
};

std::vector<BYTE> SpoolBlock(USHORT subtype, ULONG mask, const std::wstring& printer = L"",
                             const std::wstring& driver = L"", const std::wstring& port = L"")
{
    std::vector<BYTE> block(kSpoolBlockSize, 0);
    MonitorBlockHeader header;
    header.version = kMonitorVersion;
    header.type = MONITOR_SPOOL;
    header.subtype = subtype;
    header.Write(block.data());
    WriteU32(block.data(), kOffSpoolMask, mask);
    WriteSpoolString(block.data(), kOffSpoolStrings[0], printer);
    WriteSpoolString(block.data(), kOffSpoolStrings[1], driver);
    WriteSpoolString(block.data(), kOffSpoolStrings[2], port);
    return block;
}

struct TestTask
{
    com_ptr<CTask> task;
    RecordingAction* action = nullptr;
    CSpoolMonitor* monitor = nullptr;
};

TestTask MakeTask(const TaskObjectFactory& factory, const std::vector<BYTE>& block, ULONG id = 9)
{
    TestTask t;
    EXPECT_EQ(CTask::Create(t.task, factory), S_OK);
    t.task->SetId(id);
    EXPECT_EQ(t.task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), S_OK);
    std::vector<BYTE> action(kActionHeaderSize, 0);
    ActionBlockHeader header;
    header.version = kActionVersion;
    header.Write(action.data());
    EXPECT_EQ(t.task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
    t.action = dynamic_cast<RecordingAction*>(t.task->Action());
    t.monitor = dynamic_cast<CSpoolMonitor*>(t.task->Monitor());
    EXPECT_NE(t.action, nullptr);
    EXPECT_NE(t.monitor, nullptr);
    return t;
}

std::vector<BYTE> Data(CTask* task)
{
    ULONG size = 0;
    (void)task->GetData(0, nullptr, &size);
    std::vector<BYTE> data(size);
    if (size)
    {
        EXPECT_EQ(task->GetData(size, data.data(), &size), S_OK);
    }
    return data;
}

SpoolNotifyEntry Entry(WORD type, WORD field, DWORD id, const std::wstring& text = L"")
{
    SpoolNotifyEntry e;
    e.type = type;
    e.field = field;
    e.id = id;
    e.text = text;
    e.bufferBytes = text.empty() ? 0 : static_cast<DWORD>((text.size() + 1) * 2);
    return e;
}

SpoolNotification Info(std::vector<SpoolNotifyEntry> entries, DWORD flags = 0)
{
    SpoolNotification n;
    n.flags = flags;
    n.entries = std::move(entries);
    return n;
}

// A pipe name of this test process only, so that test processes running side by side never
// meet on one pipe.
std::wstring TestPipeName()
{
    static int s_count = 0;
    return L"\\\\.\\pipe\\KelvoServerTest\\" + std::to_wstring(::GetCurrentProcessId()) + L"." +
           std::to_wstring(++s_count);
}

// Connects to the server's pipe, waiting (bounded) for the server thread to make it.
unique_file OpenServerPipe(const std::wstring& pipeName, DWORD access)
{
    unique_file pipe;
    for (int attempt = 0; attempt < 1500 && !pipe; ++attempt)
    {
        pipe.reset(::CreateFileW(pipeName.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe)
            break;
        if (::GetLastError() == ERROR_PIPE_BUSY)
            (void)::WaitNamedPipeW(pipeName.c_str(), 10000);
        else
            ::Sleep(20);
    }
    EXPECT_TRUE(static_cast<bool>(pipe)) << "no pipe " << ::GetLastError();
    return pipe;
}

// Plays the print provider: connects, writes the bytes, reads the answer (when asked to)
// until the server has sent a whole record or closed the connection, and closes. The bytes
// of the answer.
std::vector<BYTE> SendToServer(const std::wstring& pipeName, const std::vector<BYTE>& bytes, bool readAnswer = true)
{
    unique_file pipe = OpenServerPipe(pipeName, GENERIC_READ | GENERIC_WRITE);
    if (!pipe)
        return {};
    DWORD written = 0;
    if (!bytes.empty())
    {
        EXPECT_TRUE(::WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }
    if (!readAnswer)
        return {};
    std::vector<BYTE> answer(kSpoolRecordSize + 16);
    DWORD total = 0;
    while (total < kSpoolRecordSize)
    {
        DWORD got = 0;
        if (!::ReadFile(pipe.get(), answer.data() + total, static_cast<DWORD>(answer.size()) - total, &got, nullptr) ||
            got == 0)
            break;
        total += got;
    }
    answer.resize(total);
    return answer;
}

// A record with every byte set (leading bytes and data words included), the strings given.
std::vector<BYTE> Record(ULONG eventCode, const std::wstring& s1 = L"", const std::wstring& s2 = L"",
                         const std::wstring& s3 = L"")
{
    std::vector<BYTE> record(kSpoolRecordSize);
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<BYTE>(i * 7 + 3);
    WriteU32(record.data(), kOffSpoolEventCode, eventCode);
    WriteSpoolString(record.data(), kOffSpoolStrings[0], s1);
    WriteSpoolString(record.data(), kOffSpoolStrings[1], s2);
    WriteSpoolString(record.data(), kOffSpoolStrings[2], s3);
    for (ULONG w = 0; w < 4; ++w)
        WriteU32(record.data(), kOffSpoolEventData + 4 * w, 0x1000 + w * 0x10);
    return record;
}

class SpoolDirectTest : public ::testing::Test
{
  protected:
    FakeSpooler m_spooler;
    SpoolPipeServer m_server{m_spooler, TestPipeName()};
    SpoolFactory m_factory{m_spooler, m_server};

    // Starts the task and waits until its thread has asked for notifications.
    void StartAndWaitForNotify(TestTask& t)
    {
        ASSERT_EQ(t.task->Start(), S_OK);
        ASSERT_TRUE(m_spooler.WaitForChangeRequest(kWaitMs));
    }
};

class SpoolProviderTest : public ::testing::Test
{
  protected:
    FakeSpooler m_spooler;
    SpoolPipeServer m_server{m_spooler, TestPipeName()};
    SpoolFactory m_factory{m_spooler, m_server};
};
} // namespace

TEST(SpoolMonitorBlock, RoundTripAndRefusals)
{
    FakeSpooler spooler;
    SpoolPipeServer server(spooler, TestPipeName());
    CSpoolMonitor monitor(nullptr, spooler, server);
    const auto block = SpoolBlock(1, 0x1234, L"Printer", L"Driver", L"Port");
    ASSERT_TRUE(monitor.SetBlock(block.data(), kSpoolBlockSize));
    EXPECT_EQ(monitor.TypeWord(), kSpoolProviderTypeWord);

    std::vector<BYTE> out(kSpoolBlockSize + 8, 0xCC);
    ULONG size = kSpoolBlockSize - 1;
    EXPECT_FALSE(monitor.GetBlock(out.data(), &size));
    EXPECT_EQ(size, kSpoolBlockSize);
    size = static_cast<ULONG>(out.size());
    ASSERT_TRUE(monitor.GetBlock(out.data(), &size));
    EXPECT_EQ(size, kSpoolBlockSize);
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + kSpoolBlockSize), block);

    struct Case
    {
        const char* what;
        std::vector<BYTE> block;
        ULONG size;
    };
    auto otherType = block;
    WriteU16(otherType.data(), kOffType, MONITOR_MESSAGE);
    auto unterminated = block;
    for (size_t i = 0; i < kSpoolStringUnits; ++i)
        WriteU16(unterminated.data(), kOffSpoolStrings[2] + 2 * i, L'x');
    auto badVersion = block;
    WriteU32(badVersion.data(), kOffVersion, 0x20000);
    const Case refused[] = {
        {"one byte short", block, kSpoolBlockSize - 1},
        {"another type", otherType, kSpoolBlockSize},
        {"port name without terminator", unterminated, kSpoolBlockSize},
        {"version refused by the base", badVersion, kSpoolBlockSize},
    };
    for (const Case& c : refused)
    {
        EXPECT_FALSE(monitor.SetBlock(c.block.data(), c.size)) << c.what;
        size = static_cast<ULONG>(out.size());
        ASSERT_TRUE(monitor.GetBlock(out.data(), &size));
        EXPECT_EQ(ReadSpoolString(out.data(), kOffSpoolStrings[2]), L"Port") << c.what;
    }
}

TEST(SpoolMonitorBlock, OtherSubtypeIsAcceptedButNeverStarts)
{
    FakeSpooler spooler;
    SpoolPipeServer server(spooler, TestPipeName());
    SpoolFactory factory(spooler, server);
    TestTask t = MakeTask(factory, SpoolBlock(2, 0x100));
    EXPECT_EQ(t.task->Start(), E_FAIL);
    EXPECT_EQ(server.ListCount(), 0u);
    EXPECT_EQ(spooler.OpenPrinters(), 0);
}

TEST_F(SpoolDirectTest, EmptyFiltersFireEveryJobWithItsId)
{
    TestTask t = MakeTask(m_factory, SpoolBlock(0, 0x100, L"Office"));
    StartAndWaitForNotify(t);
    EXPECT_EQ(m_spooler.OpenedName(), L"Office");
    EXPECT_EQ(m_spooler.Filter(), 0x100u);

    m_spooler.Notify(0x2, Info({Entry(kSpoolNotifyJob, 0, 11)}));       // no bit of the mask
    m_spooler.Notify(0x300, Info({Entry(kSpoolNotifyJob, 0, 42), Entry(kSpoolNotifyJob, 0, 43)}));
    m_spooler.Notify(0x100, Info({Entry(kSpoolNotifyPrinter, 4, 0, L"Drv")})); // no job: id stays
    ASSERT_TRUE(t.action->WaitForCalls(2));
    ASSERT_EQ(t.task->Stop(), S_OK);

    const auto calls = t.action->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, 0x300u);
    ASSERT_EQ(calls[0].data.size(), 4u);
    EXPECT_EQ(ReadU32(calls[0].data.data(), 0), 42u);
    EXPECT_EQ(calls[1].value, 0x100u);
    EXPECT_EQ(ReadU32(Data(t.task.get()).data(), 0), 42u);
    ULONG last = 0;
    EXPECT_EQ(t.task->GetMonitorProperty(4, &last), S_OK);
    EXPECT_EQ(last, 0x100u);
    EXPECT_EQ(m_spooler.OpenPrinters(), 0); // closed when the thread ended
}

TEST_F(SpoolDirectTest, DriverFilterMatchesWholeNamesAndDeletionsAlwaysFire)
{
    TestTask t = MakeTask(m_factory, SpoolBlock(0, 0x400704, L"", L"Laser 5"));
    m_spooler.jobDrivers[7] = L"Laser 5";
    m_spooler.jobDrivers[8] = L"Laser 50";
    StartAndWaitForNotify(t);
    EXPECT_EQ(m_spooler.OpenedName(), L""); // the local print server

    struct Case
    {
        DWORD bits;
        SpoolNotification info;
        bool fires;
    };
    const Case cases[] = {
        {0x100, Info({Entry(kSpoolNotifyJob, 8, 8, L"Laser 50")}), false},   // a longer name
        {0x100, Info({Entry(kSpoolNotifyJob, 8, 9, L"laser 5")}), false},    // case differs
        {0x100, Info({Entry(kSpoolNotifyJob, 0, 7)}), true},                 // from the job's details
        {0x100, Info({Entry(kSpoolNotifyJob, 0, 9), Entry(kSpoolNotifyJob, 8, 9, L"Laser 5")}), true},
        {0x100, Info({Entry(kSpoolNotifyPrinter, 4, 0, L"Laser 5")}), true}, // the printer's driver
        {0x100, Info({Entry(kSpoolNotifyPrinter, 5, 0, L"Laser 5")}), false}, // another field
        {0x400, Info({Entry(kSpoolNotifyJob, 8, 9, L"Other")}), true},       // job deleted
        {0x4, Info({}), true},                                               // printer deleted
        {0x400000, Info({}), true},                                          // port deleted
    };
    std::vector<ULONG> expected;
    for (const Case& c : cases)
    {
        m_spooler.Notify(c.bits, c.info);
        if (c.fires)
            expected.push_back(c.bits);
    }
    // A last notification, a printer deletion, marks the end of the sequence.
    m_spooler.Notify(0x104, Info({}));
    expected.push_back(0x104);
    ASSERT_TRUE(t.action->WaitForCalls(expected.size()));
    ASSERT_EQ(t.task->Stop(), S_OK);
    EXPECT_EQ(t.action->Values(), expected);
}

TEST_F(SpoolDirectTest, PortFilterIsACaseSensitiveSubstring)
{
    TestTask t = MakeTask(m_factory, SpoolBlock(0, 0x100, L"", L"", L"USB"));
    m_spooler.jobPrinters[3] = L"Desk";
    m_spooler.ports[L"Desk"] = L"XUSB002";
    m_spooler.jobPrinters[4] = L"Hall";
    m_spooler.ports[L"Hall"] = L"usb003";
    StartAndWaitForNotify(t);

    struct Case
    {
        SpoolNotification info;
        bool fires;
        ULONG marker; // change bits that tell the notifications apart (no deletion among them)
    };
    const Case cases[] = {
        {Info({Entry(kSpoolNotifyPrinter, 3, 0, L"USB001")}), true, 0x100},   // a prefix
        {Info({Entry(kSpoolNotifyPrinter, 3, 0, L"usb001")}), false, 0x101},  // case differs
        {Info({Entry(kSpoolNotifyJob, 2, 5, L"LPT1")}), false, 0x102},
        {Info({Entry(kSpoolNotifyJob, 2, 5, L"NE01:USB")}), true, 0x103},     // the job's port
        {Info({Entry(kSpoolNotifyJob, 0, 3)}), true, 0x108},                  // from the job's printer
        {Info({Entry(kSpoolNotifyJob, 0, 4)}), false, 0x109},
    };
    std::vector<ULONG> expected;
    for (const Case& c : cases)
    {
        m_spooler.Notify(c.marker, c.info);
        if (c.fires)
            expected.push_back(c.marker);
    }
    m_spooler.Notify(0x1100, Info({Entry(kSpoolNotifyPrinter, 3, 0, L"USB")}));
    expected.push_back(0x1100);
    ASSERT_TRUE(t.action->WaitForCalls(expected.size()));
    ASSERT_EQ(t.task->Stop(), S_OK);
    EXPECT_EQ(t.action->Values(), expected);
}

TEST_F(SpoolDirectTest, DiscardedNotificationIsFetchedAgainWithRefresh)
{
    TestTask t = MakeTask(m_factory, SpoolBlock(0, 0x100, L"", L"Ink"));
    StartAndWaitForNotify(t);
    // The discarded information would not pass; the refreshed one does.
    // The refresh answer is in place before the notification is signalled, so the monitor
    // finds it however its thread and this one are scheduled.
    m_spooler.SetRefreshAnswer(0x0, Info({Entry(kSpoolNotifyJob, 8, 2, L"Ink")}));
    m_spooler.Notify(0x100, Info({Entry(kSpoolNotifyJob, 8, 1, L"Toner")}, kSpoolNotifyDiscarded));
    ASSERT_TRUE(t.action->WaitForCalls(1));
    ASSERT_EQ(t.task->Stop(), S_OK);
    EXPECT_EQ(t.action->Values(), std::vector<ULONG>{0x100});
    EXPECT_EQ(ReadU32(Data(t.task.get()).data(), 0), 2u);
    EXPECT_EQ(m_spooler.FetchRefreshFlags(), (std::vector<bool>{false, true}));
}

// SetState can clear TS_STARTED of a running task, so a second Start reaches the monitor. In
// either mode it is refused and the running monitor goes on as before: one thread (direct),
// one entry in the provider list (provider), each event heard once.
TEST_F(SpoolDirectTest, SecondStartOfARunningMonitorIsRefusedInBothModes)
{
    TestTask direct = MakeTask(m_factory, SpoolBlock(0, 0x100), 1);
    StartAndWaitForNotify(direct);
    TestTask provider = MakeTask(m_factory, SpoolBlock(1, 0x2), 2);
    ASSERT_EQ(provider.task->Start(), S_OK);
    const DWORD worker = direct.monitor->ThreadId();
    for (TestTask* t : {&direct, &provider})
    {
        ASSERT_EQ(t->task->SetState(t->task->State() & ~TS_STARTED), S_OK);
        EXPECT_EQ(t->task->Start(), E_FAIL);
        ASSERT_EQ(t->task->SetState(t->task->State() | TS_STARTED), S_OK);
    }
    EXPECT_EQ(direct.monitor->ThreadId(), worker);
    EXPECT_EQ(m_server.ListCount(), 1u);

    m_spooler.Notify(0x100, Info({Entry(kSpoolNotifyJob, 0, 5)}));
    ASSERT_TRUE(direct.action->WaitForCalls(1));
    const auto record = Record(0x2);
    EXPECT_EQ(SendToServer(m_server.PipeName(), record), record);
    EXPECT_EQ(provider.action->Calls().size(), 1u);

    EXPECT_EQ(direct.task->Stop(), S_OK);
    EXPECT_EQ(provider.task->Stop(), S_OK);
    EXPECT_EQ(direct.monitor->ThreadId(), 0u);
    EXPECT_EQ(m_server.ListCount(), 0u);
    EXPECT_FALSE(m_server.IsThreadRunning());
    EXPECT_EQ(direct.action->Calls().size(), 1u);
}

TEST_F(SpoolDirectTest, PrinterOrNotificationFailureEndsTheThreadOnly)
{
    for (int which = 0; which < 2; ++which)
    {
        m_spooler.openFails = which == 0;
        m_spooler.notifyFails = which == 1;
        TestTask t = MakeTask(m_factory, SpoolBlock(0, 0x100));
        EXPECT_EQ(t.task->Start(), S_OK) << which;
        EXPECT_EQ(t.task->Stop(), S_OK) << which;
        EXPECT_TRUE(t.action->Calls().empty());
        EXPECT_EQ(m_spooler.OpenPrinters(), 0) << which;
    }
}

TEST_F(SpoolProviderTest, FirstStartInstallsAndServesLastStopRemovesAndRestarts)
{
    TestTask first = MakeTask(m_factory, SpoolBlock(1, 0x2, L"", L"", L""), 1);
    TestTask second = MakeTask(m_factory, SpoolBlock(1, 0x2), 2);
    first.task->AddState(TS_CREATED);
    second.task->AddState(TS_CREATED);
    ASSERT_EQ(first.task->Start(), S_OK);
    EXPECT_EQ(m_spooler.AddCalls(), 1);
    EXPECT_TRUE(m_server.IsThreadRunning());
    ASSERT_EQ(second.task->Start(), S_OK);
    EXPECT_EQ(m_spooler.AddCalls(), 1);
    EXPECT_EQ(m_server.ListCount(), 2u);

    // Both are offered a record, in the order of their starts.
    const auto record = Record(0x2);
    EXPECT_EQ(SendToServer(m_server.PipeName(), record), record);
    ASSERT_TRUE(first.action->WaitForCalls(1));
    ASSERT_TRUE(second.action->WaitForCalls(1));
    const std::vector<BYTE> eventData(record.begin() + kOffSpoolEventData, record.end());
    EXPECT_EQ(Data(second.task.get()), eventData);

    // The first leaves (even while being deleted); the pipe stays served for the second.
    first.task->AddState(TS_DELETING);
    ASSERT_EQ(first.task->Stop(), S_OK);
    EXPECT_EQ(m_spooler.DeleteCalls(), 0);
    EXPECT_TRUE(m_server.IsThreadRunning());
    EXPECT_EQ(SendToServer(m_server.PipeName(), record), record);
    ASSERT_TRUE(second.action->WaitForCalls(2));
    EXPECT_EQ(first.action->Calls().size(), 1u);

    second.task->AddState(TS_DELETING);
    ASSERT_EQ(second.task->Stop(), S_OK);
    EXPECT_FALSE(m_server.IsThreadRunning());
    EXPECT_EQ(m_spooler.DeleteCalls(), 1);
    EXPECT_EQ(m_spooler.RestartCalls(), 1);
    EXPECT_FALSE(m_server.RestartMarked());
}

TEST_F(SpoolProviderTest, InstallationByTaskStateAndResult)
{
    struct Case
    {
        const char* what;
        bool created;
        DWORD addResult;
        bool starts;
        int addCalls;
    };
    const Case cases[] = {
        {"a reloaded task installs nothing", false, ERROR_GEN_FAILURE, true, 0},
        {"access denied is tolerated", true, ERROR_ACCESS_DENIED, true, 1},
        {"any other error fails", true, ERROR_INVALID_NAME, false, 1},
    };
    for (const Case& c : cases)
    {
        FakeSpooler spooler;
        spooler.addProviderResult = c.addResult;
        SpoolPipeServer server(spooler, TestPipeName());
        SpoolFactory factory(spooler, server);
        TestTask t = MakeTask(factory, SpoolBlock(1, 0x2));
        if (c.created)
            t.task->AddState(TS_CREATED);
        EXPECT_EQ(t.task->Start(), c.starts ? S_OK : E_FAIL) << c.what;
        EXPECT_EQ(spooler.AddCalls(), c.addCalls) << c.what;
        EXPECT_EQ(server.ListCount(), c.starts ? 1u : 0u) << c.what;
        EXPECT_EQ(server.IsThreadRunning(), c.starts) << c.what;
        // A stop that is not part of a deletion leaves the provider installed.
        if (c.starts)
        {
            EXPECT_EQ(t.task->Stop(), S_OK) << c.what;
        }
        EXPECT_EQ(spooler.DeleteCalls(), 0) << c.what;
        EXPECT_EQ(spooler.RestartCalls(), 0) << c.what;
    }
}

TEST_F(SpoolProviderTest, FailedRemovalLeavesTheSpoolerAlone)
{
    m_spooler.deleteProviderResult = false;
    TestTask t = MakeTask(m_factory, SpoolBlock(1, 0x2));
    ASSERT_EQ(t.task->Start(), S_OK);
    t.task->AddState(TS_DELETING);
    ASSERT_EQ(t.task->Stop(), S_OK);
    EXPECT_EQ(m_spooler.DeleteCalls(), 1);
    EXPECT_EQ(m_spooler.RestartCalls(), 0);
    EXPECT_FALSE(m_server.IsThreadRunning());
}

// The restart after the provider's removal, against the fake's service and clock: the wait
// for "stopped" is bounded, and whatever ends it, the spooler is asked to start again; only a
// stop refused while the spooler runs leaves it alone.
TEST(SpoolerRestart, TheSpoolerIsStartedAgainWhateverEndsTheWait)
{
    struct Case
    {
        const char* what;
        bool stopRefused;
        DWORD stateWhenRefused;
        int pendingQueries;
        int failingQuery;
        int starts;
        DWORD stateAtStart;
        ULONGLONG maxPausedMs;
    };
    const Case cases[] = {
        {"stop pending for three queries", false, 0, 3, -1, 1, SERVICE_STOPPED, 4 * kSpoolerStopPollMs},
        {"stopped with the control", false, 0, 0, -1, 1, SERVICE_STOPPED, 0},
        {"never reports stopped", false, 0, -1, -1, 1, SERVICE_STOP_PENDING, kSpoolerStopWaitMs},
        {"a state query fails", false, 0, 5, 2, 1, SERVICE_STOP_PENDING, 2 * kSpoolerStopPollMs},
        {"stop refused, already stopped", true, SERVICE_STOPPED, 0, -1, 1, SERVICE_STOPPED, 0},
        {"stop refused while it runs", true, SERVICE_RUNNING, 0, -1, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeSpooler spooler;
        spooler.stopRefused = c.stopRefused;
        spooler.stateWhenRefused = c.stateWhenRefused;
        spooler.pendingQueries = c.pendingQueries;
        spooler.failingQuery = c.failingQuery;
        RestartSpooler(spooler);
        EXPECT_EQ(spooler.StopCalls(), 1);
        EXPECT_EQ(spooler.RestartCalls(), c.starts);
        EXPECT_EQ(spooler.StateAtStart(), c.stateAtStart);
        EXPECT_LE(spooler.PausedMs(), c.maxPausedMs);
        EXPECT_LE(spooler.StateQueries(), static_cast<int>(kSpoolerStopWaitMs / kSpoolerStopPollMs) + 1);
    }
}

TEST_F(SpoolProviderTest, QuestionsAreAnsweredByTheMatchingActions)
{
    struct Case
    {
        const char* what;
        ULONG firstMask;
        bool firstAnswers;
        ULONG firstVerdict;
        bool firstFails;
        bool firstResizes;
        ULONG secondVerdict;
        size_t secondCalls;
        bool unchanged;    // the record comes back byte for byte
        ULONG verdict;     // else data word 1 of the answer
        bool firstDataBack; // data words 2 and 3 as the first action left them
    };
    const Case cases[] = {
        {"no monitor has the bit", 0x200, false, 0, false, false, 0, 0, true, 0, false},
        {"both say yes", 0x100, true, 1, false, false, 1, 1, false, 1, false},
        {"the first says no: the second is not asked", 0x100, true, 0, false, false, 1, 0, false, 0, true},
        {"the first action fails", 0x100, true, 1, true, false, 1, 0, false, 0, false},
        {"the first action resizes the data", 0x100, false, 0, false, true, 1, 0, false, 0, false},
    };
    for (const Case& c : cases)
    {
        TestTask first = MakeTask(m_factory, SpoolBlock(1, c.firstMask), 1);
        first.action->answer = c.firstAnswers;
        first.action->verdict = c.firstVerdict;
        first.action->fail = c.firstFails;
        first.action->resize = c.firstResizes;
        // The second only hears questions; without the first's bit it would hear nothing.
        TestTask second = MakeTask(m_factory, SpoolBlock(1, c.firstMask == 0x100 ? 0x100 : 0x400), 2);
        second.action->answer = true;
        second.action->verdict = c.secondVerdict;
        ASSERT_EQ(first.task->Start(), S_OK) << c.what;
        ASSERT_EQ(second.task->Start(), S_OK) << c.what;

        const auto record = Record(kSpoolEventQuestion, L"P", L"D", L"Q");
        const auto answer = SendToServer(m_server.PipeName(), record);
        ASSERT_EQ(answer.size(), kSpoolRecordSize) << c.what;
        if (c.unchanged)
            EXPECT_EQ(answer, record) << c.what;
        else
        {
            EXPECT_EQ(std::vector<BYTE>(answer.begin(), answer.begin() + kOffSpoolEventData),
                      std::vector<BYTE>(record.begin(), record.begin() + kOffSpoolEventData))
                << c.what;
            EXPECT_EQ(ReadU32(answer.data(), kOffSpoolVerdict), c.verdict) << c.what;
            EXPECT_EQ(ReadU32(answer.data(), kOffSpoolEventData), 0x1000u) << c.what;
            if (c.firstDataBack || c.secondCalls)
            {
                EXPECT_EQ(ReadU32(answer.data(), kOffSpoolEventData + 12), 0xA5A5A5A5u) << c.what;
            }
        }
        EXPECT_EQ(first.action->Calls().size(), c.firstMask == 0x100 ? 1u : 0u) << c.what;
        EXPECT_EQ(second.action->Calls().size(), c.secondCalls) << c.what;
        ASSERT_EQ(first.task->Stop(), S_OK);
        ASSERT_EQ(second.task->Stop(), S_OK);
    }
}

TEST_F(SpoolProviderTest, OtherEventsComeBackUnchangedWhateverTheAction)
{
    TestTask t = MakeTask(m_factory, SpoolBlock(1, 0x6));
    t.action->answer = true;
    t.action->verdict = 1;
    ASSERT_EQ(t.task->Start(), S_OK);
    const auto record = Record(0x4);
    EXPECT_EQ(SendToServer(m_server.PipeName(), record), record);
    ASSERT_TRUE(t.action->WaitForCalls(1));
    EXPECT_EQ(t.action->Values(), std::vector<ULONG>{0x4});
    ULONG last = 0;
    EXPECT_EQ(t.task->GetMonitorProperty(4, &last), S_OK);
    EXPECT_EQ(last, 0x4u);
    ASSERT_EQ(t.task->Stop(), S_OK);
}

TEST_F(SpoolProviderTest, StringFiltersIgnoreCase)
{
    TestTask t = MakeTask(m_factory, SpoolBlock(1, 0x2, L"Front Desk", L"", L"Tray 2"));
    ASSERT_EQ(t.task->Start(), S_OK);
    struct Case
    {
        const wchar_t* s1;
        const wchar_t* s2;
        const wchar_t* s3;
        bool matches;
    };
    const Case cases[] = {
        {L"FRONT desk", L"anything", L"tray 2", true},
        {L"Front Desk", L"", L"Tray 2", true},
        {L"Front Desk ", L"", L"Tray 2", false}, // whole strings
        {L"Front Desk", L"", L"Tray 3", false},
        {L"", L"", L"Tray 2", false},
    };
    size_t expected = 0;
    for (const Case& c : cases)
    {
        const auto record = Record(0x2, c.s1, c.s2, c.s3);
        EXPECT_EQ(SendToServer(m_server.PipeName(), record), record);
        if (c.matches)
            ++expected;
        // The answer comes after the action: the count is final here.
        EXPECT_EQ(t.action->Calls().size(), expected) << static_cast<const void*>(c.s1);
    }
    ASSERT_EQ(t.task->Stop(), S_OK);
}

TEST_F(SpoolProviderTest, MalformedInputIsDroppedOrBoundedAndServingGoesOn)
{
    std::wstring longName(255, L'A');
    TestTask bounded = MakeTask(m_factory, SpoolBlock(1, 0x2, longName), 1);
    TestTask any = MakeTask(m_factory, SpoolBlock(1, 0x2), 2);
    ASSERT_EQ(bounded.task->Start(), S_OK);
    ASSERT_EQ(any.task->Start(), S_OK);

    // A record cut short by a provider that goes away, and a provider that sends nothing:
    // neither is answered nor reaches a monitor.
    auto record = Record(0x2, longName);
    (void)SendToServer(m_server.PipeName(), std::vector<BYTE>(record.begin(), record.begin() + 700), false);
    (void)SendToServer(m_server.PipeName(), {}, false);

    // Strings without terminators: each is bounded by its field, so 256 units of 'A' differ
    // from the 255 of the filter, and nothing is read beyond the field.
    auto unterminated = Record(0x2);
    for (size_t s = 0; s < 3; ++s)
        for (size_t i = 0; i < kSpoolStringUnits; ++i)
            WriteU16(unterminated.data(), kOffSpoolStrings[s] + 2 * i, L'A');
    EXPECT_EQ(SendToServer(m_server.PipeName(), unterminated), unterminated);
    EXPECT_TRUE(bounded.action->Calls().empty());
    EXPECT_EQ(any.action->Calls().size(), 1u);

    // The whole record of the first attempt is served as usual.
    EXPECT_EQ(SendToServer(m_server.PipeName(), record), record);
    EXPECT_EQ(bounded.action->Calls().size(), 1u);
    EXPECT_EQ(any.action->Calls().size(), 2u);
    ASSERT_EQ(bounded.task->Stop(), S_OK);
    ASSERT_EQ(any.task->Stop(), S_OK);
}

// TF_NOTIFYSTART and TF_NOTIFYEND ask a provider-mode monitor, as any monitor, for the start
// and end notices, on the thread that runs its events (the pipe thread): the start before
// any event, the end before Stop returns, both for a monitor that leaves a list that stays
// served and for the last one, whose Stop ends the thread.
TEST_F(SpoolProviderTest, StartAndEndNoticesComeFromThePipeThread)
{
    TestTask both = MakeTask(m_factory, SpoolBlock(1, 0x2), 1);
    TestTask endOnly = MakeTask(m_factory, SpoolBlock(1, 0x2), 2);
    both.task->StoreFlags(TF_NOSAVE | TF_NOTIFYSTART | TF_NOTIFYEND);
    endOnly.task->StoreFlags(TF_NOSAVE | TF_NOTIFYEND);
    ASSERT_EQ(both.task->Start(), S_OK);
    ASSERT_EQ(endOnly.task->Start(), S_OK);
    const auto record = Record(0x2);
    EXPECT_EQ(SendToServer(m_server.PipeName(), record), record);
    ASSERT_EQ(both.task->Stop(), S_OK);
    EXPECT_TRUE(m_server.IsThreadRunning());
    ASSERT_EQ(endOnly.task->Stop(), S_OK);
    EXPECT_FALSE(m_server.IsThreadRunning());

    const auto a = both.action->Events();
    const auto b = endOnly.action->Events();
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 2u);
    const DWORD pipeThread = a[1].thread; // the record's OnData ran on the pipe thread
    EXPECT_NE(pipeThread, ::GetCurrentThreadId());
    const Event expectedA[] = {{'S', 0x10000, pipeThread}, {'D', 0x2, pipeThread}, {'S', 0x20000, pipeThread}};
    const Event expectedB[] = {{'D', 0x2, pipeThread}, {'S', 0x20000, pipeThread}};
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ(a[i].kind, expectedA[i].kind) << i;
        EXPECT_EQ(a[i].value, expectedA[i].value) << i;
        EXPECT_EQ(a[i].thread, expectedA[i].thread) << i;
    }
    for (size_t i = 0; i < b.size(); ++i)
    {
        EXPECT_EQ(b[i].kind, expectedB[i].kind) << i;
        EXPECT_EQ(b[i].value, expectedB[i].value) << i;
        EXPECT_EQ(b[i].thread, expectedB[i].thread) << i;
    }
}

// A provider that sends its record one byte at a time, each well within the time-out, holds
// the one pipe instance only as long as one exchange may take: the bound is on the whole
// exchange, not on each read. It loses the connection, and the next provider is served.
TEST_F(SpoolProviderTest, ATricklingProviderIsCutOffByOneBoundForTheExchange)
{
    constexpr DWORD kBoundMs = 1500;
    SpoolPipeServer server(m_spooler, TestPipeName(), kBoundMs);
    SpoolFactory factory(m_spooler, server);
    TestTask t = MakeTask(factory, SpoolBlock(1, 0x2));
    ASSERT_EQ(t.task->Start(), S_OK);
    const auto record = Record(0x2);
    {
        unique_file pipe = OpenServerPipe(server.PipeName(), GENERIC_READ | GENERIC_WRITE);
        ASSERT_TRUE(static_cast<bool>(pipe));
        // One byte every 400 ms: 40 of them take more than ten times the bound.
        constexpr size_t kMaxBytes = 40;
        size_t sent = 0;
        for (; sent < kMaxBytes; ++sent)
        {
            DWORD written = 0;
            if (!::WriteFile(pipe.get(), &record[sent], 1, &written, nullptr) || written != 1)
                break;
            ::Sleep(400);
        }
        EXPECT_LT(sent, kMaxBytes) << "the server still held the connection";
    }
    EXPECT_TRUE(t.action->Calls().empty());
    EXPECT_EQ(SendToServer(server.PipeName(), record), record);
    EXPECT_EQ(t.action->Calls().size(), 1u);
    ASSERT_EQ(t.task->Stop(), S_OK);
}

TEST_F(SpoolProviderTest, ADestroyedMonitorLeavesTheList)
{
    {
        TestTask t = MakeTask(m_factory, SpoolBlock(1, 0x2));
        ASSERT_EQ(t.task->Start(), S_OK);
        EXPECT_EQ(m_server.ListCount(), 1u);
    }
    EXPECT_EQ(m_server.ListCount(), 0u);
    EXPECT_FALSE(m_server.IsThreadRunning());
    EXPECT_EQ(m_spooler.DeleteCalls(), 0);
}

TEST_F(SpoolProviderTest, PipeAdmitsOnlyTheSystemAccountAndThisUser)
{
    TestTask t = MakeTask(m_factory, SpoolBlock(1, 0x2));
    ASSERT_EQ(t.task->Start(), S_OK);
    unique_file pipe = OpenServerPipe(m_server.PipeName(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL);
    ASSERT_TRUE(static_cast<bool>(pipe));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    auto freeSd = make_scope_exit([&] { ::LocalFree(sd); });
    ASSERT_NE(dacl, nullptr);

    unique_handle token;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()));
    BYTE userBuffer[256] = {};
    DWORD needed = 0;
    ASSERT_TRUE(::GetTokenInformation(token.get(), TokenUser, userBuffer, sizeof(userBuffer), &needed));
    const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    BYTE systemSid[SECURITY_MAX_SID_SIZE] = {};
    DWORD systemSize = sizeof(systemSid);
    ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize));

    ASSERT_EQ(dacl->AceCount, 2u);
    bool sawSystem = false;
    bool sawUser = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        const PSID sid = &allowed->SidStart;
        sawSystem = sawSystem || ::EqualSid(sid, systemSid);
        sawUser = sawUser || ::EqualSid(sid, user);
    }
    EXPECT_TRUE(sawSystem);
    EXPECT_TRUE(sawUser);
    pipe.reset();
    ASSERT_EQ(t.task->Stop(), S_OK);
}

// The creation table makes spool monitors on the process's own spooler and pipe server. What
// this checks is ours whatever the platform's spooler can do: direct mode starts and stops;
// a provider-mode task that was reloaded rather than created asks nothing of the spooler
// (neither installation nor, on a stop outside a deletion, removal), joins the process's
// list and is served on the session's pipe; its stop ends the pipe thread.
TEST(SpoolMonitorPlatform, CreationTableMonitorsUseTheProcessPipeServer)
{
    com_ptr<CTask> direct;
    ASSERT_EQ(CTask::Create(direct, ServerCreationTable()), S_OK);
    const auto directBlock = SpoolBlock(0, 0x100);
    ASSERT_EQ(direct->SetMonitor(static_cast<ULONG>(directBlock.size()), directBlock.data()), S_OK);
    ASSERT_NE(dynamic_cast<CSpoolMonitor*>(direct->Monitor()), nullptr);
    EXPECT_EQ(direct->Start(), S_OK);
    EXPECT_EQ(direct->Stop(), S_OK);
    EXPECT_EQ(direct->Monitor()->ThreadId(), 0u);

    SpoolPipeServer& server = ServerSpoolPipe();
    EXPECT_EQ(server.PipeName(), SpoolPipeServer::SessionPipeName());
    EXPECT_EQ(server.PipeName().rfind(L"\\\\.\\pipe\\KelvoServer\\", 0), 0u);
    com_ptr<CTask> provider;
    ASSERT_EQ(CTask::Create(provider, ServerCreationTable()), S_OK);
    const auto providerBlock = SpoolBlock(1, 0x2);
    ASSERT_EQ(provider->SetMonitor(static_cast<ULONG>(providerBlock.size()), providerBlock.data()), S_OK);
    ActionBlockHeader header;
    header.version = kActionVersion;
    std::vector<BYTE> noAction(kActionHeaderSize, 0);
    header.Write(noAction.data());
    ASSERT_EQ(provider->SetAction(static_cast<ULONG>(noAction.size()), noAction.data()), S_OK);
    ASSERT_EQ(provider->Start(), S_OK);
    EXPECT_EQ(server.ListCount(), 1u);
    EXPECT_TRUE(server.IsThreadRunning());

    const auto record = Record(0x2);
    EXPECT_EQ(SendToServer(server.PipeName(), record), record);
    ULONG last = 0;
    EXPECT_EQ(provider->GetMonitorProperty(4, &last), S_OK);
    EXPECT_EQ(last, 0x2u) << "the record reached the monitor";

    EXPECT_EQ(provider->Stop(), S_OK);
    EXPECT_EQ(server.ListCount(), 0u);
    EXPECT_FALSE(server.IsThreadRunning());
    EXPECT_FALSE(server.RestartMarked());
}
