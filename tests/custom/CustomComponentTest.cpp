// Client components as monitors and actions: the custom monitor and the custom action with
// test components of our own, in-process (a DLL in this process's apartment) and as local
// servers in processes of their own, driven through tasks of a real global task manager.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions/CustomAction.h"
#include "common/ModuleLock.h"
#include "common/UniqueResource.h"
#include "custom/ComponentRegistration.h"
#include "engine/Blocks.h"
#include "engine/ComponentLink.h"
#include "engine/Monitor.h"
#include "engine/Task.h"
#include "engine/TaskObjectFactory.h"
#include "monitors/CustomMonitor.h"
#include "monitors/TaskMergeMonitor.h"
#include "server/ServerCreationTable.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

using namespace Kelvo;
using namespace KelvoComponent;
using Lines = std::vector<std::string>;

namespace
{
std::vector<BYTE> MonitorBlockFor(const CLSID& clsid, const std::vector<BYTE>& data = {},
                                  ULONG version = kMonitorVersion, USHORT subtype = 0, ULONG options = 0)
{
    std::vector<BYTE> block(kCustomMonitorMinBlockSize, 0);
    WriteU32(block.data(), kOffVersion, version);
    WriteU16(block.data(), kOffSubtype, subtype);
    WriteU16(block.data(), kOffType, MONITOR_CUSTOM);
    WriteU32(block.data(), kOffOptions, options);
    WriteGuid(block.data(), kOffCustomMonitorClassId, clsid);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

std::vector<BYTE> ActionBlockFor(const CLSID& clsid, const std::vector<BYTE>& data = {}, USHORT subtype = 0,
                                 ULONG options = 0)
{
    std::vector<BYTE> block(kCustomActionMinBlockSize, 0);
    WriteU32(block.data(), kOffVersion, kActionVersion);
    WriteU16(block.data(), kOffSubtype, subtype);
    WriteU16(block.data(), kOffType, ACTION_CUSTOM);
    WriteU32(block.data(), kOffOptions, options);
    WriteGuid(block.data(), kOffCustomActionClassId, clsid);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

// A task merge block of the cycle layout: N polls per cycle, the two intervals, the task ids.
std::vector<BYTE> MergeBlock(ULONG polls, ULONG cycle, ULONG interval, const std::vector<ULONG>& ids)
{
    std::vector<BYTE> block(kTaskMergeBlockSizeEx, 0);
    WriteU32(block.data(), kOffVersion, kMonitorVersionEx);
    WriteU16(block.data(), kOffType, MONITOR_TASKMERGE);
    WriteU32(block.data(), 44, polls);
    WriteU32(block.data(), 48, cycle);
    WriteU32(block.data(), 52, interval);
    WriteU32(block.data(), 56, static_cast<ULONG>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        WriteU32(block.data(), 60 + 4 * i, ids[i]);
    return block;
}

std::string Hex(const std::vector<BYTE>& bytes)
{
    std::string text;
    char pair[4];
    for (BYTE b : bytes)
    {
        std::snprintf(pair, sizeof(pair), "%02X", b);
        text += pair;
    }
    return text;
}

bool Has(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t Count(const Lines& lines, const std::string& prefix)
{
    return LinesStarting(lines, prefix).size();
}

// Serves this thread's messages and COM calls until pred holds; at most timeoutMs.
template <typename Pred> bool PumpUntil(Pred pred, DWORD timeoutMs = 30000)
{
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!pred())
    {
        if (::GetTickCount64() >= end)
            return false;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// The lines of a journal that were not written on the given thread.
Lines LinesOffThread(const std::wstring& journal, DWORD thread)
{
    Lines off;
    for (const JournalLine& line : ReadJournalThreads(journal))
    {
        if (line.thread != thread)
            off.push_back(line.text + " (thread " + std::to_string(line.thread) + ")");
    }
    return off;
}

// The threads that wrote a journal.
std::vector<DWORD> JournalThreads(const std::wstring& journal)
{
    std::vector<DWORD> threads;
    for (const JournalLine& line : ReadJournalThreads(journal))
    {
        if (std::find(threads.begin(), threads.end(), line.thread) == threads.end())
            threads.push_back(line.thread);
    }
    return threads;
}

const char* HostName(Host host)
{
    return host == Host::InProcess ? "in-process" : "local server";
}

// Everything the tests share: COM on this thread, the registered classes, a real global task
// manager with the server's creation table. Its tasks are TF_NOSAVE and get their ids from
// the test, so the manager writes nothing to the registry. (A registry sandbox is not used:
// with HKEY_LOCAL_MACHINE redirected, Wine fails every call that a component in another
// process makes into this process, with 0x800706BF.)
class CustomFixture
{
  protected:
    void Open()
    {
        ASSERT_TRUE(SUCCEEDED(m_com.hr()));
        ASSERT_EQ(m_classes.Result(), S_OK);
        ASSERT_EQ(GlobalTaskManager::Create(&ServerCreationTable()), S_OK);
        m_global = GlobalTaskManager::Get();
        ASSERT_TRUE(m_global);
    }
    void Close()
    {
        if (m_global)
        {
            m_global->StopTasks();
            m_global->ReleaseTasks();
        }
        m_global.reset();
        GlobalTaskManager::Release();
        ::CoFreeUnusedLibraries();
    }

    HRESULT Create(ULONG flags, const std::vector<BYTE>& monitor, const std::vector<BYTE>& action, ULONG* id)
    {
        *id = m_nextId++;
        return m_global->CreateTask(flags, static_cast<ULONG>(monitor.size()), monitor.data(),
                                    static_cast<ULONG>(action.size()), action.data(), id);
    }
    com_ptr<CTask> Find(ULONG id) { return m_global->Find(id); }

    unique_couninitialize m_com{COINIT_APARTMENTTHREADED};
    ComponentClasses m_classes;
    ULONG m_nextId = 0x100;
    com_ptr<CTaskManager> m_global;
};

class CustomComponents : public CustomFixture, public ::testing::TestWithParam<Host>
{
  protected:
    void SetUp() override { Open(); }
    void TearDown() override { Close(); }
    Host HostUnderTest() const { return GetParam(); }
};

class CustomBlocks : public CustomFixture, public ::testing::Test
{
  protected:
    void SetUp() override { Open(); }
    void TearDown() override { Close(); }
};
} // namespace

// ---- Blocks ----

TEST_F(CustomBlocks, MonitorBlocksAreCheckedBeforeAComponentIsMade)
{
    const CLSID registered = m_classes.Class(MonitorRole, Host::InProcess);
    const CLSID unregistered = ClassFor(::GetCurrentProcessId(), MonitorRole, 0x7777);
    struct Case
    {
        const char* what;
        std::vector<BYTE> block;
        bool accepted;
        bool headerTaken; // version, type word and options read back through the properties
    };
    std::vector<BYTE> shortBlock = MonitorBlockFor(registered);
    shortBlock.pop_back();
    std::vector<BYTE> otherType = MonitorBlockFor(registered);
    WriteU16(otherType.data(), kOffType, MONITOR_MESSAGE);
    const Case cases[] = {
        {"28 bytes, registered class", MonitorBlockFor(registered, {}, kMonitorVersion, 3, 0x55), true, true},
        {"version 0x10001", MonitorBlockFor(registered, {}, kMonitorVersionEx, 1, 7), true, true},
        {"version 0x0000FFFF (high half 0)", MonitorBlockFor(registered, {}, 0xFFFF, 1, 7), true, true},
        {"version 0x20000", MonitorBlockFor(registered, {}, 0x20000, 1, 7), false, false},
        {"27 bytes", shortBlock, false, false},
        {"another type", otherType, false, false},
        {"GUID_NULL", MonitorBlockFor(GUID_NULL, {}, kMonitorVersion, 9, 0x99), false, true},
        {"class not registered", MonitorBlockFor(unregistered, {}, kMonitorVersion, 2, 0x22), false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CCustomMonitor monitor(nullptr);
        EXPECT_EQ(monitor.SetBlock(c.block.data(), static_cast<ULONG>(c.block.size())), c.accepted);
        ULONG version = 0, typeWord = 0, options = 0;
        ASSERT_TRUE(monitor.GetProperty(1, &version));
        ASSERT_TRUE(monitor.GetProperty(2, &typeWord));
        ASSERT_TRUE(monitor.GetProperty(3, &options));
        if (c.headerTaken)
        {
            EXPECT_EQ(version, ReadU32(c.block.data(), kOffVersion));
            EXPECT_EQ(typeWord, ReadU32(c.block.data(), kOffTypeWord));
            EXPECT_EQ(options, ReadU32(c.block.data(), kOffOptions));
        }
        else
            EXPECT_EQ(version | typeWord | options, 0u);

        // Only an accepted block has a component, and the block read back is the component's:
        // the very bytes it was given.
        std::vector<BYTE> back(64, 0xEE);
        ULONG size = static_cast<ULONG>(back.size());
        EXPECT_EQ(monitor.GetBlock(back.data(), &size), c.accepted);
        if (c.accepted)
        {
            back.resize(size);
            EXPECT_EQ(back, c.block);
        }
        else
            EXPECT_EQ(size, 64u); // no component: the size is left alone
        EXPECT_FALSE(!c.accepted && monitor.Start());
        (void)monitor.Terminate();
    }
}

TEST_F(CustomBlocks, ActionBlocksAreCheckedBeforeAComponentIsMade)
{
    const CLSID registered = m_classes.Class(ActionRole, Host::InProcess);
    const CLSID unregistered = ClassFor(::GetCurrentProcessId(), ActionRole, 0x7777);
    std::vector<BYTE> shortBlock = ActionBlockFor(registered);
    shortBlock.pop_back();
    std::vector<BYTE> otherType = ActionBlockFor(registered);
    WriteU16(otherType.data(), kOffType, ACTION_EXEC);
    struct Case
    {
        const char* what;
        std::vector<BYTE> block;
        bool accepted;
        bool headerTaken;
    };
    const Case cases[] = {
        {"44 bytes, registered class", ActionBlockFor(registered, {}, 4, 0x44), true, true},
        {"43 bytes", shortBlock, false, false},
        {"another type", otherType, false, false},
        {"GUID_NULL", ActionBlockFor(GUID_NULL, {}, 5, 0x66), false, true},
        {"class not registered", ActionBlockFor(unregistered, {}, 6, 0x77), false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CCustomAction action(nullptr);
        EXPECT_EQ(action.SetBlock(c.block.data(), static_cast<ULONG>(c.block.size())), c.accepted);
        ULONG typeWord = 0, options = 0;
        ASSERT_TRUE(action.GetProperty(2, &typeWord));
        ASSERT_TRUE(action.GetProperty(3, &options));
        EXPECT_EQ(typeWord, c.headerTaken ? ReadU32(c.block.data(), kOffTypeWord) : 0u);
        EXPECT_EQ(options, c.headerTaken ? ReadU32(c.block.data(), kOffOptions) : 0u);
        std::vector<BYTE> back(64, 0xEE);
        ULONG size = static_cast<ULONG>(back.size());
        EXPECT_EQ(action.GetBlock(back.data(), &size), c.accepted);
        if (c.accepted)
        {
            back.resize(size);
            EXPECT_EQ(back, c.block);
        }
        // Without a component every event fails.
        EXPECT_EQ(action.OnData(1), c.accepted);
        (void)action.Terminate();
        EXPECT_FALSE(action.OnData(2));
    }
}

// ---- The forwarding table, slot by slot ----

TEST_P(CustomComponents, MonitorForwardsEveryOperationToItsComponent)
{
    SCOPED_TRACE(HostName(HostUnderTest()));
    const std::wstring journal = NewJournal(L"monitor");
    const std::vector<BYTE> monitor =
        MonitorBlockFor(m_classes.Class(MonitorRole, HostUnderTest()), ComponentData(0, 0, journal), kMonitorVersion,
                        2, 0x1234);
    const std::vector<BYTE> action = ActionBlockFor(m_classes.Class(ActionRole, Host::InProcess),
                                                    ComponentData(0, 0, NewJournal(L"action")));
    ULONG id = 0;
    ASSERT_EQ(Create(TF_NOSAVE, monitor, action, &id), S_OK);
    com_ptr<CTask> task = Find(id);
    ASSERT_TRUE(task);
    ASSERT_TRUE(WaitForJournal(journal, [](const Lines& l) { return Has(l, "Start"); }));

    // SetBlock(size, whole block), Initialize(task), Start.
    Lines lines = ReadJournal(journal);
    EXPECT_TRUE(Has(lines, "SetBlock " + std::to_string(monitor.size()) + " " + Hex(monitor)));
    EXPECT_TRUE(Has(lines, "Initialize 1"));

    // SetData passes the size twice; GetData hands the component's data back.
    const std::vector<BYTE> data = {0xA1, 0xB2, 0xC3};
    ASSERT_EQ(task->SetData(3, data.data()), S_OK);
    BYTE out[8] = {};
    ULONG size = 0;
    ASSERT_EQ(task->GetData(sizeof(out), out, &size), S_OK);
    EXPECT_EQ(std::vector<BYTE>(out, out + size), data);

    // GetBlock: below 28 bytes the component is not asked and no size is reported.
    std::vector<BYTE> back(27);
    size = 0;
    EXPECT_TRUE(FAILED(task->GetMonitor(27, back.data(), &size)));
    back.resize(512);
    ASSERT_EQ(task->GetMonitor(512, back.data(), &size), S_OK);
    back.resize(size);
    EXPECT_EQ(back, monitor);

    // Properties stay the base's: the header as the block gave it.
    ULONG options = 0;
    ASSERT_EQ(task->GetMonitorProperty(3, &options), S_OK);
    EXPECT_EQ(options, 0x1234u);

    ASSERT_EQ(task->Stop(), S_OK);
    ASSERT_EQ(m_global->DeleteTask(id), S_OK);
    task.reset();
    // Every reference the server took is given back. Not so for a local server under Wine:
    // its revoked registration in the global interface table keeps the component's process
    // holding the object (without the registration it is released here).
    const bool inProcess = HostUnderTest() == Host::InProcess;
    ASSERT_TRUE(WaitForJournal(journal, [&](const Lines& l) { return Has(l, inProcess ? "Released" : "Terminate"); }));
    lines = ReadJournal(journal);
    const Lines expected = {"SetData 3 3 A1B2C3", "GetData 8", "GetBlock 512", "Stop", "Terminate"};
    Lines calls;
    for (const std::string& line : lines)
    {
        if (line.rfind("SetData", 0) == 0 || line.rfind("GetData", 0) == 0 || line.rfind("GetBlock", 0) == 0 ||
            line == "Stop" || line == "Terminate")
            calls.push_back(line);
    }
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Count(lines, "Unexpected"), 0u);
    // Terminate asks the platform to unload unused libraries, which asks the DLL.
    if (HostUnderTest() == Host::InProcess)
        EXPECT_GE(Count(lines, "CanUnloadNow"), 1u);
}

TEST_P(CustomComponents, MonitorFiresFromItsOwnThreadThroughTheTaskToTheActionComponent)
{
    SCOPED_TRACE(HostName(HostUnderTest()));
    const std::wstring monitorJournal = NewJournal(L"monitor");
    const std::wstring actionJournal = NewJournal(L"action");
    // The component fires from a thread of its own and calls back into the task from Start;
    // the action component calls back from OnData.
    const std::vector<BYTE> monitor = MonitorBlockFor(m_classes.Class(MonitorRole, HostUnderTest()),
                                                      ComponentData(FireOnStart | CallbackInStart, 100, monitorJournal));
    const std::vector<BYTE> action =
        ActionBlockFor(m_classes.Class(ActionRole, HostUnderTest()), ComponentData(CallbackInData, 0, actionJournal));
    ULONG id = 0;
    ASSERT_EQ(Create(TF_NOSAVE, monitor, action, &id), S_OK);

    ASSERT_TRUE(WaitForJournal(actionJournal, [](const Lines& l) { return Count(l, "Callback OnData") == 3; }));
    ASSERT_TRUE(WaitForJournal(monitorJournal, [](const Lines& l) { return Count(l, "Fired") == 3; }));
    const Lines actionLines = ReadJournal(actionJournal);
    const Lines ons = LinesStarting(actionLines, "OnData ");
    ASSERT_EQ(ons.size(), 3u);
    for (ULONG i = 0; i < 3; ++i)
        EXPECT_EQ(ons[i].substr(0, ons[i].find(" thread")), "OnData " + std::to_string(101 + i));
    const std::string callback = "Callback OnData 00000000 " + std::to_string(id);
    EXPECT_EQ(Count(actionLines, callback), 3u);
    EXPECT_TRUE(Has(actionLines, "SetBlock " + std::to_string(action.size()) + " " + Hex(action)));

    const Lines monitorLines = ReadJournal(monitorJournal);
    EXPECT_TRUE(Has(monitorLines, "Callback Start 00000000 " + std::to_string(id)));
    for (const std::string& fired : LinesStarting(monitorLines, "Fired"))
        EXPECT_NE(fired.find(" 00000000 "), std::string::npos) << fired;
    EXPECT_EQ(m_global->DeleteTask(id), S_OK);
}

TEST_P(CustomComponents, MergeMonitorDrivesTheComponentThroughItsSchedule)
{
    SCOPED_TRACE(HostName(HostUnderTest()));
    const std::wstring monitorJournal = NewJournal(L"monitor");
    const std::wstring actionJournal = NewJournal(L"action");
    const std::vector<BYTE> monitor = MonitorBlockFor(m_classes.Class(MonitorRole, HostUnderTest()),
                                                      ComponentData(FireInPoll | CallbackInPoll, 500, monitorJournal));
    const std::vector<BYTE> action =
        ActionBlockFor(m_classes.Class(ActionRole, Host::InProcess), ComponentData(0, 0, actionJournal));
    ULONG polled = 0;
    ASSERT_EQ(Create(TF_NOSAVE | TF_NOSTART, monitor, action, &polled), S_OK);
    const std::vector<BYTE> merge = MergeBlock(2, 150, 100, {polled});
    std::vector<BYTE> none(kActionHeaderSize, 0);
    WriteU32(none.data(), kOffVersion, kActionVersion);
    ULONG merging = 0;
    ASSERT_EQ(Create(TF_NOSAVE, merge, none, &merging), S_OK);
    ASSERT_TRUE(WaitForJournal(monitorJournal, [](const Lines& l) { return Count(l, "Poll ") >= 4; }));
    ASSERT_EQ(m_global->DeleteTask(merging), S_OK);
    ASSERT_TRUE(WaitForJournal(monitorJournal, [](const Lines& l) { return Has(l, "ClosePoll"); }));

    const Lines lines = ReadJournal(monitorJournal);
    // SetSchedule(16, the merge task's schedule) and OpenPoll once, BeforePoll before every
    // Poll, ClosePoll at the end; the poll's own callback into the task works.
    const Lines schedules = LinesStarting(lines, "SetSchedule");
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0], "SetSchedule 16 " + std::to_string(merging) + " 2 150 100");
    EXPECT_EQ(Count(lines, "OpenPoll"), 1u);
    Lines hooks;
    for (const std::string& line : lines)
    {
        if (line == "OpenPoll" || line == "BeforePoll" || line.rfind("Poll ", 0) == 0 || line == "ClosePoll")
            hooks.push_back(line);
    }
    ASSERT_GE(hooks.size(), 3u);
    EXPECT_EQ(hooks.front(), "OpenPoll");
    EXPECT_EQ(hooks.back(), "ClosePoll");
    for (size_t i = 1; i + 1 < hooks.size(); i += 2)
    {
        EXPECT_EQ(hooks[i], "BeforePoll") << i;
        EXPECT_EQ(hooks[i + 1], "Poll " + std::to_string((i + 1) / 2)) << i;
    }
    EXPECT_EQ(Count(lines, "Callback Poll 00000000 " + std::to_string(polled)), Count(lines, "Poll "));
    EXPECT_EQ(Count(lines, "Unexpected"), 0u);
    // The polls fired the polled task, whose action component got every value.
    ASSERT_TRUE(WaitForJournal(actionJournal, [](const Lines& l) { return Count(l, "OnData 501 ") == 1; }));
    EXPECT_EQ(m_global->DeleteTask(polled), S_OK);

    if (HostUnderTest() == Host::InProcess)
    {
        // An apartment component is called in its own apartment only, whichever thread polls
        // it, and released there once its task is gone.
        ASSERT_TRUE(WaitForJournal(monitorJournal, [](const Lines& l) { return Has(l, "Released"); }));
        EXPECT_EQ(LinesOffThread(monitorJournal, ::GetCurrentThreadId()), Lines{});
    }
    else
    {
        // In its own process every call arrives on the component's one apartment thread.
        ASSERT_TRUE(WaitForJournal(monitorJournal, [](const Lines& l) { return Has(l, "Terminate"); }));
        EXPECT_EQ(JournalThreads(monitorJournal).size(), 1u);
    }
}

TEST_P(CustomComponents, SizesThatTheComponentReportsAreChecked)
{
    SCOPED_TRACE(HostName(HostUnderTest()));
    const std::wstring journal = NewJournal(L"monitor");
    const std::vector<BYTE> monitor = MonitorBlockFor(m_classes.Class(MonitorRole, HostUnderTest()),
                                                      ComponentData(OversizeBlock | OversizeData, 0, journal));
    const std::vector<BYTE> action = ActionBlockFor(m_classes.Class(ActionRole, HostUnderTest()),
                                                    ComponentData(OversizeBlock, 0, NewJournal(L"action")));
    ULONG id = 0;
    ASSERT_EQ(Create(TF_NOSAVE | TF_NOSTART, monitor, action, &id), S_OK);
    com_ptr<CTask> task = Find(id);
    ASSERT_TRUE(task);

    // The components claim success with sizes beyond the buffer: refused, no size passed on.
    std::vector<BYTE> buffer(256);
    ULONG size = 12345;
    EXPECT_TRUE(FAILED(task->GetMonitor(256, buffer.data(), &size)));
    EXPECT_EQ(size, 0u);
    size = 12345;
    EXPECT_TRUE(FAILED(task->GetAction(256, buffer.data(), &size)));
    EXPECT_EQ(size, 0u);
    size = 12345;
    EXPECT_TRUE(FAILED(task->GetData(8, buffer.data(), &size)));
    EXPECT_EQ(size, 0u);
    // Saving reads the blocks: it fails rather than write what the component claimed.
    ASSERT_EQ(task->SetFlags(0), E_FAIL);
    EXPECT_EQ(m_global->DeleteTask(id), S_OK);
}

TEST_P(CustomComponents, FailingComponentsFailTheirTaskAndNothingElse)
{
    SCOPED_TRACE(HostName(HostUnderTest()));
    const bool inProcess = HostUnderTest() == Host::InProcess;
    const CLSID monitorClass = m_classes.Class(MonitorRole, HostUnderTest());
    const CLSID actionClass = m_classes.Class(ActionRole, HostUnderTest());
    const std::vector<BYTE> plainMonitor = MonitorBlockFor(monitorClass, ComponentData(0, 0, NewJournal(L"m")));
    const std::vector<BYTE> plainAction = ActionBlockFor(actionClass, ComponentData(0, 0, NewJournal(L"a")));
    ULONG healthy = 0;
    ASSERT_EQ(Create(TF_NOSAVE, plainMonitor, plainAction, &healthy), S_OK);
    const LONG locks = ModuleLock::Count();

    struct Case
    {
        const char* what;
        ULONG monitorBits;
        ULONG actionBits;
    };
    const Case cases[] = {
        {"monitor Initialize fails", FailInitialize, 0},
        {"monitor Start fails", FailStart, 0},
        {"action Initialize fails", 0, FailInitialize},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::wstring monitorJournal = NewJournal(L"failing-monitor");
        const std::wstring actionJournal = NewJournal(L"failing-action");
        ULONG id = 0;
        EXPECT_EQ(Create(TF_NOSAVE, MonitorBlockFor(monitorClass, ComponentData(c.monitorBits, 0, monitorJournal)),
                         ActionBlockFor(actionClass, ComponentData(c.actionBits, 0, actionJournal)), &id),
                  E_FAIL);
        EXPECT_FALSE(Find(id));
        const std::wstring& failing = c.monitorBits ? monitorJournal : actionJournal;
        EXPECT_TRUE(WaitForJournal(failing, [](const Lines& l) { return Has(l, "Initialize 1"); }));
        // Nothing of the failed task stays: not the task with its module lock, and not its
        // components, released where they were made.
        EXPECT_TRUE(PumpUntil([&] { return ModuleLock::Count() == locks; }))
            << ModuleLock::Count() << " module locks, " << locks << " before";
        if (inProcess)
        {
            for (const std::wstring& journal : {monitorJournal, actionJournal})
            {
                EXPECT_TRUE(WaitForJournal(journal, [](const Lines& l) { return Has(l, "Released"); }))
                    << std::string(journal.begin(), journal.end());
                EXPECT_EQ(LinesOffThread(journal, ::GetCurrentThreadId()), Lines{});
            }
        }
    }
    // The healthy task is untouched.
    com_ptr<CTask> task = Find(healthy);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->Stop(), S_OK);
    EXPECT_EQ(task->Start(), S_OK);
    EXPECT_EQ(task->OnData(7), S_OK);
    EXPECT_EQ(m_global->DeleteTask(healthy), S_OK);
}

// Saving checks that the blocks load back, without a second instance of either component
// (for a local server, a second process): not when the task is created, and not after a
// client gave its monitor another block.
TEST_P(CustomComponents, SavingATaskMakesNoSecondComponent)
{
    SCOPED_TRACE(HostName(HostUnderTest()));
    // The task's entry goes to a scratch key that stands in for HKEY_CURRENT_USER.
    const std::wstring scratchPath = L"Software\\KelvoTest\\custom-save-" + std::to_wstring(::GetCurrentProcessId());
    unique_hkey scratch;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, scratchPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                scratch.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, scratch.get()), ERROR_SUCCESS);
    struct Restore
    {
        std::wstring path;
        ~Restore()
        {
            ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
            ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
        }
    } restore{scratchPath};

    const std::wstring monitorJournal = NewJournal(L"saved-monitor");
    const std::wstring actionJournal = NewJournal(L"saved-action");
    const CLSID monitorClass = m_classes.Class(MonitorRole, HostUnderTest());
    ULONG id = 0;
    ASSERT_EQ(Create(TF_NOSTART, MonitorBlockFor(monitorClass, ComponentData(0, 1, monitorJournal)),
                     ActionBlockFor(m_classes.Class(ActionRole, HostUnderTest()), ComponentData(0, 0, actionJournal)),
                     &id),
              S_OK);
    com_ptr<CTask> task = Find(id);
    ASSERT_TRUE(task);
    const std::vector<BYTE> changed = MonitorBlockFor(monitorClass, ComponentData(0, 2, monitorJournal));
    ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(changed.size()), changed.data()), S_OK);
    ASSERT_EQ(task->Save(), S_OK);

    // The entry holds the block that the component answers.
    std::vector<BYTE> stored(4096);
    DWORD size = static_cast<DWORD>(stored.size());
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, CTask::TaskKeyPath(id).c_str(), L"Monitor", RRF_RT_REG_BINARY, nullptr,
                             stored.data(), &size),
              ERROR_SUCCESS);
    stored.resize(size);
    EXPECT_EQ(stored, changed);
    // One object of each component ever wrote to its journal.
    EXPECT_EQ(Count(ReadJournal(monitorJournal), "Process "), 1u);
    EXPECT_EQ(Count(ReadJournal(actionJournal), "Process "), 1u);
    task.reset();
    EXPECT_EQ(m_global->DeleteTask(id), S_OK);
}

TEST_F(CustomBlocks, ActionWhoseInitializeFailsReleasesItsComponent)
{
    const std::wstring journal = NewJournal(L"action");
    const std::vector<BYTE> block =
        ActionBlockFor(m_classes.Class(ActionRole, Host::InProcess), ComponentData(FailInitialize, 0, journal));
    com_ptr<CTask> task;
    ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
    ASSERT_EQ(task->SetAction(static_cast<ULONG>(block.size()), block.data()), S_OK);
    ASSERT_TRUE(task->Action()->OnData(1)); // reaches the component before Initialize
    EXPECT_FALSE(task->Action()->Initialize());
    EXPECT_FALSE(task->Action()->OnData(2));
    EXPECT_FALSE(task->Action()->OnStatus(3));
    const Lines lines = ReadJournal(journal);
    EXPECT_EQ(Count(lines, "OnData 1 "), 1u);
    EXPECT_EQ(Count(lines, "OnData 2 "), 0u);
    EXPECT_EQ(Count(lines, "OnStatus"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, CustomComponents, ::testing::Values(Host::InProcess, Host::Local),
                         [](const ::testing::TestParamInfo<Host>& info) {
                             return info.param == Host::InProcess ? "InProcess" : "LocalServer";
                         });

// ---- Components that disappear ----

TEST_F(CustomBlocks, KilledComponentsFailTheirTaskCleanlyAndTheOthersGoOn)
{
    const std::wstring monitorJournal = NewJournal(L"killed-monitor");
    const std::wstring actionJournal = NewJournal(L"killed-action");
    const std::wstring firingJournal = NewJournal(L"firing");
    // Classes of their own: after a kill no activation of them may follow.
    const std::vector<BYTE> killedMonitor =
        MonitorBlockFor(m_classes.Class(MonitorRole, Host::Local, 9), ComponentData(0, 0, monitorJournal));
    const std::vector<BYTE> killedAction =
        ActionBlockFor(m_classes.Class(ActionRole, Host::Local, 9), ComponentData(0, 0, actionJournal));
    const std::vector<BYTE> firingMonitor =
        MonitorBlockFor(m_classes.Class(MonitorRole, Host::InProcess), ComponentData(FireOnStart, 40, firingJournal));
    const std::vector<BYTE> healthyAction =
        ActionBlockFor(m_classes.Class(ActionRole, Host::InProcess), ComponentData(0, 0, NewJournal(L"healthy")));

    ULONG monitorTask = 0, actionTask = 0, healthyTask = 0;
    ASSERT_EQ(Create(TF_NOSAVE, killedMonitor, healthyAction, &monitorTask), S_OK);
    ASSERT_EQ(Create(TF_NOSAVE | TF_NOSTART, firingMonitor, killedAction, &actionTask), S_OK);
    ASSERT_EQ(Create(TF_NOSAVE | TF_NOSTART, MonitorBlockFor(m_classes.Class(MonitorRole, Host::InProcess),
                                                             ComponentData(0, 0, NewJournal(L"other"))),
                     healthyAction, &healthyTask),
              S_OK);

    for (const std::wstring& journal : {monitorJournal, actionJournal})
    {
        const DWORD pid = ComponentProcess(journal);
        ASSERT_NE(pid, 0u);
        ASSERT_NE(pid, ::GetCurrentProcessId());
        unique_handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        ASSERT_TRUE(process);
        ASSERT_TRUE(::TerminateProcess(process.get(), 9));
        ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    }

    // The monitor's component is gone: its operations fail, the first one drops it.
    com_ptr<CTask> task = Find(monitorTask);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->Stop(), E_FAIL);
    BYTE buffer[256];
    ULONG size = 0;
    EXPECT_TRUE(FAILED(task->GetMonitor(sizeof(buffer), buffer, &size)));
    EXPECT_EQ(task->SetData(1, buffer), E_FAIL);
    EXPECT_EQ(task->Start(), KELVO_E_ALREADY_STARTED); // its state is as the failed Stop left it

    // The action's component is gone: the events that the firing monitor sends fail.
    com_ptr<CTask> firing = Find(actionTask);
    ASSERT_TRUE(firing);
    ASSERT_EQ(firing->Start(), S_OK);
    ASSERT_TRUE(WaitForJournal(firingJournal, [](const Lines& l) { return Count(l, "Fired") == 3; }));
    for (const std::string& fired : LinesStarting(ReadJournal(firingJournal), "Fired"))
        EXPECT_NE(fired.find(" 80004005 "), std::string::npos) << fired;

    // Both tasks can still be deleted, and the others go on.
    EXPECT_EQ(m_global->DeleteTask(monitorTask), S_OK);
    EXPECT_EQ(m_global->DeleteTask(actionTask), S_OK);
    com_ptr<CTask> healthy = Find(healthyTask);
    ASSERT_TRUE(healthy);
    EXPECT_EQ(healthy->Start(), S_OK);
    EXPECT_EQ(healthy->OnData(5), S_OK);
    EXPECT_EQ(m_global->DeleteTask(healthyTask), S_OK);
}

// ---- Calls that need the main thread while it stops a task ----

// The merge monitor's worker reaches an in-process component in the main thread's apartment,
// so each of its calls waits for the main thread. The main thread meanwhile deletes the merge
// task and waits for that worker: the wait must serve the call.
TEST_F(CustomBlocks, StoppingAMergeTaskServesTheCallItsWorkerIsWaitingFor)
{
    const std::wstring monitorJournal = NewJournal(L"monitor");
    ULONG polled = 0;
    ASSERT_EQ(Create(TF_NOSAVE | TF_NOSTART,
                     MonitorBlockFor(m_classes.Class(MonitorRole, Host::InProcess),
                                     ComponentData(0, 0, monitorJournal)),
                     ActionBlockFor(m_classes.Class(ActionRole, Host::InProcess),
                                    ComponentData(0, 0, NewJournal(L"action"))),
                     &polled),
              S_OK);
    std::vector<BYTE> none(kActionHeaderSize, 0);
    WriteU32(none.data(), kOffVersion, kActionVersion);
    ULONG merging = 0;
    ASSERT_EQ(Create(TF_NOSAVE, MergeBlock(0, 0, 100, {polled}), none, &merging), S_OK);

    // Once polling runs, the worker's calls into the component arrive as messages for this
    // thread, which serves nothing here until the deletion's wait.
    ASSERT_TRUE(WaitForJournal(monitorJournal, [](const Lines& l) { return Count(l, "Poll ") >= 1; }));

    // A stop that does not serve the pending call never returns: end the program with a
    // message rather than hang until the test's time-out.
    unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE doneEvent = done.get();
    unique_handle watchdog(::CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
            if (::WaitForSingleObject(static_cast<HANDLE>(event), 60000) != WAIT_OBJECT_0)
            {
                std::fputs("deadlock: DeleteTask of the merge task did not return in 60 s\n", stderr);
                std::fflush(stderr);
                ::ExitProcess(3);
            }
            return 0;
        },
        doneEvent, 0, nullptr));
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(m_global->DeleteTask(merging), S_OK);
    ::SetEvent(doneEvent);
    ::WaitForSingleObject(watchdog.get(), INFINITE);

    // The pending call was served, and the polling session closed.
    const Lines lines = ReadJournal(monitorJournal);
    EXPECT_EQ(Count(lines, "ClosePoll"), 1u);
    EXPECT_EQ(m_global->DeleteTask(polled), S_OK);
}

// ---- Where the components are let go of ----

namespace
{
// A monitor whose worker fires once, announcing it first, then waits for its stop.
class FiringMonitor final : public CMonitor
{
  public:
    FiringMonitor(CTask* task, HANDLE aboutToFire) noexcept : CMonitor(task), m_aboutToFire(aboutToFire) {}
    bool SetBlock(const void* pBlock, ULONG nSize) noexcept override { return CMonitor::SetBlock(pBlock, nSize); }
    bool Run() noexcept override
    {
        ::SetEvent(m_aboutToFire);
        (void)FireData(7);
        return !WaitForStop(INFINITE);
    }

  private:
    HANDLE m_aboutToFire;
};

class FiringFactory final : public TaskObjectFactory
{
  public:
    explicit FiringFactory(HANDLE aboutToFire) noexcept : m_aboutToFire(aboutToFire) {}
    HRESULT CreateMonitor(USHORT, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        monitor.reset(new (std::nothrow) FiringMonitor(task, m_aboutToFire));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateAction(USHORT type, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        return ServerCreationTable().CreateAction(type, task, action);
    }

  private:
    HANDLE m_aboutToFire;
};
} // namespace

// The task is deleted while its action runs on the monitor's worker (as when the action's
// client deletes it from inside the call), so the worker finishes the deletion and lets go of
// the task. The action component was made on this thread: it is released here, not on the
// worker.
TEST_F(CustomBlocks, AComponentIsReleasedOnItsOwnThreadWhenAWorkerEndsItsTask)
{
    unique_handle aboutToFire(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(aboutToFire);
    const FiringFactory factory(aboutToFire.get());
    const std::wstring journal = NewJournal(L"action");
    const std::vector<BYTE> action =
        ActionBlockFor(m_classes.Class(ActionRole, Host::InProcess), ComponentData(0, 0, journal));
    std::vector<BYTE> monitor(kMonitorHeaderSize, 0);
    WriteU32(monitor.data(), kOffVersion, kMonitorVersion);
    WriteU16(monitor.data(), kOffType, MONITOR_MESSAGE);

    com_ptr<CTask> task;
    ASSERT_EQ(CTask::Create(task, factory), S_OK);
    ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data()), S_OK);
    ASSERT_EQ(task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
    task->SetId(0x7001);
    ASSERT_TRUE(task->Monitor()->Initialize());
    ASSERT_TRUE(task->Action()->Initialize());
    ASSERT_EQ(task->Start(), S_OK);

    // The worker's call into the component waits for this thread, which serves nothing yet.
    ASSERT_EQ(::WaitForSingleObject(aboutToFire.get(), 30000), WAIT_OBJECT_0);
    const ULONGLONG end = ::GetTickCount64() + 30000;
    while (!task->InAction() && ::GetTickCount64() < end)
        ::Sleep(1);
    ASSERT_TRUE(task->InAction());
    EXPECT_FALSE(task->Retire(true)); // left to the worker
    task.reset();

    ASSERT_TRUE(WaitForJournal(journal, [](const Lines& l) { return Has(l, "Released"); }));
    EXPECT_EQ(Count(ReadJournal(journal), "OnData 7 "), 1u);
    EXPECT_EQ(LinesOffThread(journal, ::GetCurrentThreadId()), Lines{});
}

// ---- Components that call back into the server from inside a call ----

// An action component that answers each event by sending the task the next one, from inside
// its OnData: the nesting stops at the bound, where the innermost call back is refused with
// "recursion too deep" and everything unwinds.
TEST_F(CustomBlocks, RecursionThroughAComponentStopsAtTheBound)
{
    const std::wstring journal = NewJournal(L"recursing");
    ULONG id = 0;
    ASSERT_EQ(Create(TF_NOSAVE | TF_NOSTART,
                     MonitorBlockFor(m_classes.Class(MonitorRole, Host::InProcess),
                                     ComponentData(0, 0, NewJournal(L"monitor"))),
                     ActionBlockFor(m_classes.Class(ActionRole, Host::InProcess),
                                    ComponentData(RecurseInData, 1000, journal)),
                     &id),
              S_OK);
    com_ptr<CTask> task = Find(id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->OnData(1000), S_OK);
    const Lines lines = ReadJournal(journal);
    const std::string bound = std::to_string(ComponentLink::kMaxCallDepth);
    EXPECT_EQ(Count(lines, "OnData "), ComponentLink::kMaxCallDepth);
    EXPECT_TRUE(Has(lines, "Recursed " + bound + " 800703E9"));
    EXPECT_EQ(Count(lines, "Recursed "), ComponentLink::kMaxCallDepth);
    // The bound holds for the next event as well: nothing stays counted.
    EXPECT_EQ(task->OnData(1000), S_OK);
    EXPECT_EQ(Count(ReadJournal(journal), "OnData "), 2 * ComponentLink::kMaxCallDepth);
    EXPECT_EQ(m_global->DeleteTask(id), S_OK);
}
