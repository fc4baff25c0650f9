// The task object's COM identity, size negotiation of GetMonitor / GetAction / GetData, and
// the GUID selectors.
#include <gtest/gtest.h>

#include <cstring>

#include "TestObjects.h"
#include "common/ModuleLock.h"
#include "engine/Task.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
// The three GUIDs differ from each other, so a read or write that reaches the wrong field shows
// up. kComponent and kClassId go in during setup, and kOther is what SetGuid writes over them.
const GUID kComponent = {0xA1B2C3D4, 0x1122, 0x3344, {0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}};
const GUID kClassId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
const GUID kOther = {0xFEDCBA98, 0x7654, 0x3210, {1, 1, 2, 3, 5, 8, 13, 21}};
} // namespace

// Takes one reference per interface into its own com_ptr, compares the raw addresses, then gives
// the references back while watching the module lock count.
TEST(Task, InterfacesAndLifetime)
{
    // The count belongs to the module, not to this task, so the checks below compare against this
    // starting value instead of against fixed numbers.
    const LONG locksBefore = ModuleLock::Count();
    com_ptr<CTask> task = MakeTask(nullptr);
    ASSERT_TRUE(task);
    EXPECT_EQ(locksBefore + 1, ModuleLock::Count()); // a live task keeps the server running

    com_ptr<IUnknown> unknown;
    com_ptr<IKelvoTaskInfo> info;
    com_ptr<IKelvoTaskInfoEx> infoEx;
    com_ptr<IKelvoTaskAct> act;
    ASSERT_EQ(S_OK, task->QueryInterface(IID_IUnknown, unknown.put_void()));
    ASSERT_EQ(S_OK, task->QueryInterface(IID_IKelvoTaskInfo, info.put_void()));
    ASSERT_EQ(S_OK, task->QueryInterface(IID_IKelvoTaskInfoEx, infoEx.put_void()));
    ASSERT_EQ(S_OK, task->QueryInterface(IID_IKelvoTaskAct, act.put_void()));
    // Primary pointer for IUnknown and both info interfaces; a second pointer for the act.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(info.get()));
    // The casts to void* compare the addresses as they are. Comparing the typed pointers could let
    // the compiler convert derived to base first and hide a difference.
    EXPECT_EQ(static_cast<void*>(info.get()), static_cast<void*>(infoEx.get()));
    EXPECT_EQ(static_cast<void*>(task->Info()), static_cast<void*>(infoEx.get()));
    EXPECT_EQ(static_cast<void*>(task->TaskAct()), static_cast<void*>(act.get()));
    EXPECT_NE(static_cast<void*>(act.get()), static_cast<void*>(unknown.get()));
    // Identity from the second pointer too.
    com_ptr<IUnknown> fromAct;
    ASSERT_EQ(S_OK, act->QueryInterface(IID_IUnknown, fromAct.put_void()));
    EXPECT_EQ(unknown.get(), fromAct.get());

    // Starts as a non-null dummy so that the nullptr check below proves QueryInterface clears the
    // out pointer when it refuses an interface.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, task->QueryInterface(IID_IKelvoTaskManager, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(E_POINTER, task->QueryInterface(IID_IUnknown, nullptr));

    // Six references now; the count falls back as they go.
    EXPECT_EQ(7u, task->AddRef());
    // The six holders are task, unknown, info, infoEx, act and fromAct, so AddRef returns 7 and
    // Release returns 6. Info() and TaskAct() hand out plain pointers and add nothing to the
    // count, and neither does the refused QueryInterface.
    EXPECT_EQ(6u, task->Release());
    unknown.reset();
    info.reset();
    infoEx.reset();
    act.reset();
    fromAct.reset();
    // The lock counts the live object, not its references: five of the six are gone and the count
    // is still one above the start. It drops when task lets go of the last one.
    EXPECT_EQ(locksBefore + 1, ModuleLock::Count());
    task.reset();
    EXPECT_EQ(locksBefore, ModuleLock::Count());
}

TEST(Task, FieldsAtCreation)
{
    com_ptr<CTask> task = MakeTask(nullptr);
    // Starts at 1 so that GetTaskID has to store the 0 itself to pass.
    ULONG value = 1;
    ASSERT_EQ(S_OK, task->GetTaskID(&value));
    EXPECT_EQ(0u, value);
    ASSERT_EQ(S_OK, task->GetFlags(&value));
    EXPECT_EQ(0u, value);
    ASSERT_EQ(S_OK, task->GetState(&value));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(HKEY_CURRENT_USER, task->RootKey());
    EXPECT_TRUE(task->RootSubkey().empty());
    // The key name is the id as eight uppercase hex digits, padded with zeros: 0x1A gives
    // 0000001A, and 0xFFFFFFFF fills the full width.
    task->SetId(0x1A);
    ASSERT_EQ(S_OK, task->GetTaskID(&value));
    EXPECT_EQ(0x1Au, value);
    EXPECT_EQ(L"Software\\Ulmera\\Tasks\\0000001A", CTask::TaskKeyPath(0x1A));
    EXPECT_EQ(L"Software\\Ulmera\\Tasks\\FFFFFFFF", CTask::TaskKeyPath(0xFFFFFFFF));
    // Without monitor or action the methods that need them fail.
    BYTE buffer[64];
    // In the calls below size serves twice: its value is the capacity, and its address receives
    // the size of the block.
    ULONG size = sizeof(buffer);
    EXPECT_EQ(E_FAIL, task->GetMonitor(size, buffer, &size));
    EXPECT_EQ(E_FAIL, task->GetAction(size, buffer, &size));
    EXPECT_EQ(E_FAIL, task->GetData(size, buffer, &size));
    EXPECT_EQ(E_FAIL, task->SetData(1, buffer));
    EXPECT_EQ(E_FAIL, task->TaskAct()->OnData(1));
    EXPECT_EQ(E_FAIL, task->TaskAct()->OnStatus(1));
}

TEST(Task, BlockSizeNegotiation)
{
    TestLog log;
    TestFactory factory(&log);
    com_ptr<CTask> task = MakeTask(&factory);
    // The parameters are mostly nonzero and differ from each other, so the byte comparison further
    // down would notice swapped or dropped fields.
    const std::vector<BYTE> monitor =
        MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Polling, 4, 500, 200, 0x10001, 2, 7);
    const std::vector<BYTE> action = ActionBlock(ACTION_NONE, kComponent, GUID_NULL, 3, 0x99);
    ASSERT_EQ(S_OK, task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data()));
    ASSERT_EQ(S_OK, task->SetAction(static_cast<ULONG>(action.size()), action.data()));

    BYTE buffer[64];
    ULONG size = 0;
    EXPECT_EQ(E_INVALIDARG, task->GetMonitor(sizeof(buffer), buffer, nullptr));
    EXPECT_EQ(E_INVALIDARG, task->GetAction(sizeof(buffer), buffer, nullptr));
    EXPECT_EQ(E_INVALIDARG, task->GetData(sizeof(buffer), buffer, nullptr));

    // Monitor: ask for the size, then read with it; a short buffer is left alone.
    EXPECT_EQ(KELVO_E_BUFFER_TOO_SMALL, task->GetMonitor(0, nullptr, &size));
    EXPECT_EQ(kTestMonitorSize, size);
    // A null buffer counts as too small here even when the stated capacity would do. GetData
    // treats the same combination as an invalid argument once it holds data.
    EXPECT_EQ(KELVO_E_BUFFER_TOO_SMALL, task->GetMonitor(sizeof(buffer), nullptr, &size));
    EXPECT_EQ(kTestMonitorSize, size);
    // The fill byte makes writes visible. With one byte too few, the first byte must still be
    // 0xEE, so nothing was copied in part.
    std::memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(KELVO_E_BUFFER_TOO_SMALL, task->GetMonitor(kTestMonitorSize - 1, buffer, &size));
    EXPECT_EQ(kTestMonitorSize, size);
    EXPECT_EQ(0xEE, buffer[0]);
    EXPECT_EQ(S_OK, task->GetMonitor(sizeof(buffer), buffer, &size));
    ASSERT_EQ(kTestMonitorSize, size);
    EXPECT_EQ(0, std::memcmp(monitor.data(), buffer, size));

    // The bare monitor header reader: 12 bytes, and no size change when it refuses.
    CMonitor* base = task->Monitor();
    size = 11;
    // Naming CMonitor:: bypasses virtual dispatch, so the base class reader runs and not an
    // override that returns the full block. Its size argument is the capacity on entry and the
    // written length on success; 11 is one short of the header.
    EXPECT_FALSE(base->CMonitor::GetBlock(buffer, &size));
    EXPECT_EQ(11u, size);
    size = 40;
    EXPECT_FALSE(base->CMonitor::GetBlock(nullptr, &size));
    EXPECT_EQ(40u, size);
    // The refusal left size at 40, which is now the capacity. Success cuts it down to the 12 bytes
    // written.
    EXPECT_TRUE(base->CMonitor::GetBlock(buffer, &size));
    EXPECT_EQ(kMonitorHeaderSize, size);
    EXPECT_EQ(0, std::memcmp(monitor.data(), buffer, kMonitorHeaderSize));

    // Action of type 0: always 28 bytes, the header exactly as set.
    EXPECT_EQ(KELVO_E_BUFFER_TOO_SMALL, task->GetAction(0, nullptr, &size));
    EXPECT_EQ(kActionHeaderSize, size);
    EXPECT_EQ(KELVO_E_BUFFER_TOO_SMALL, task->GetAction(27, buffer, &size));
    EXPECT_EQ(kActionHeaderSize, size);
    std::memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(S_OK, task->GetAction(28, buffer, &size));
    ASSERT_EQ(kActionHeaderSize, size);
    EXPECT_EQ(0, std::memcmp(action.data(), buffer, size));
    // Byte 28 is the first one past the header. It still holds the fill value, so the copy stopped
    // at the block's end.
    EXPECT_EQ(0xEE, buffer[28]);
}

// The data buffer comes with the monitor and needs no action. On a task without a monitor the same
// calls return E_FAIL; with one, the buffer exists from the start and is empty.
TEST(Task, DataSizeNegotiation)
{
    TestLog log;
    TestFactory factory(&log);
    com_ptr<CTask> task = MakeTask(&factory);
    ASSERT_EQ(S_OK, task->SetMonitor(kTestMonitorSize, MonitorBlock(MONITOR_MESSAGE).data()));
    BYTE buffer[16] = {};
    // Any nonzero start will do: it shows that the call below writes the 0.
    ULONG size = 99;
    // Empty buffer: a null buffer with size 0 succeeds with size 0.
    EXPECT_EQ(S_OK, task->GetData(0, nullptr, &size));
    EXPECT_EQ(0u, size);

    const BYTE data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(S_OK, task->SetData(sizeof(data), data));
    EXPECT_EQ(KELVO_E_BUFFER_TOO_SMALL, task->GetData(0, nullptr, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(KELVO_E_BUFFER_TOO_SMALL, task->GetData(4, buffer, &size));
    EXPECT_EQ(5u, size);
    // Capacity 5 would be enough for the five bytes, so this is not reported as too small. The
    // missing buffer makes it an invalid argument, and size becomes 0 instead of the needed 5.
    EXPECT_EQ(E_INVALIDARG, task->GetData(5, nullptr, &size)); // a size without a buffer
    EXPECT_EQ(0u, size);
    EXPECT_EQ(S_OK, task->GetData(sizeof(buffer), buffer, &size));
    ASSERT_EQ(5u, size);
    EXPECT_EQ(0, std::memcmp(data, buffer, 5));

    // Bytes cannot be taken from nowhere; an empty replacement clears the buffer.
    EXPECT_EQ(E_FAIL, task->SetData(3, nullptr));
    // The refused SetData did not disturb the earlier contents: five bytes are still there.
    EXPECT_EQ(S_OK, task->GetData(sizeof(buffer), buffer, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(S_OK, task->SetData(0, nullptr));
    EXPECT_EQ(S_OK, task->GetData(0, nullptr, &size));
    EXPECT_EQ(0u, size);
}

namespace
{
// One row describes how to set up a task and which selector to try on it. The same result is
// expected from GetGuid and from SetGuid.
struct GuidCase
{
    const char* what;
    // An int, not a USHORT like the block field, so that -1 can stand for a missing action. The
    // test casts it back when it builds the block.
    int actionType; // -1: no action
    USHORT actionSubtype;
    int monitorType; // -1: no monitor
    ULONG selector;
    HRESULT expected;
};

// The rows also fix the order of the checks. A missing action gives E_FAIL before the selector is
// looked at, even for the monitor's GUID: 0x8005 gives E_FAIL without an action and E_INVALIDARG
// with one. A known selector that does not suit the action or monitor type gives
// KELVO_E_NOT_FOUND.
const GuidCase kGuidCases[] = {
    {"no action", -1, 0, MONITOR_CUSTOM, GUID_ACTION_COMPONENT, E_FAIL},
    {"no action, custom monitor", -1, 0, MONITOR_CUSTOM, GUID_CUSTOM_MONITOR, E_FAIL},
    {"no action, bad selector", -1, 0, -1, 0x8005, E_FAIL},
    {"component of the do-nothing action", ACTION_NONE, 0, -1, GUID_ACTION_COMPONENT, S_OK},
    {"class id of the do-nothing action", ACTION_NONE, 0, -1, GUID_ACTION_CLSID, KELVO_E_NOT_FOUND},
    {"invoke action class id", ACTION_INVOKE, 0, -1, GUID_ACTION_CLSID, S_OK},
    {"invoke action with a subtype", ACTION_INVOKE, 1, -1, GUID_ACTION_CLSID, KELVO_E_NOT_FOUND},
    {"display action class id", ACTION_DISPLAY, 0, -1, GUID_ACTION_CLSID, S_OK},
    {"exec action class id", ACTION_EXEC, 0, -1, GUID_ACTION_CLSID, KELVO_E_NOT_FOUND},
    {"custom action as invoke", ACTION_CUSTOM, 0, -1, GUID_ACTION_CLSID, KELVO_E_NOT_FOUND},
    {"custom action class id", ACTION_CUSTOM, 0, -1, GUID_CUSTOM_ACTION, S_OK},
    {"custom action with a subtype", ACTION_CUSTOM, 7, -1, GUID_CUSTOM_ACTION, S_OK},
    {"invoke action as custom", ACTION_INVOKE, 0, -1, GUID_CUSTOM_ACTION, KELVO_E_NOT_FOUND},
    {"custom monitor without monitor", ACTION_NONE, 0, -1, GUID_CUSTOM_MONITOR, E_FAIL},
    {"custom monitor class id", ACTION_NONE, 0, MONITOR_CUSTOM, GUID_CUSTOM_MONITOR, S_OK},
    {"message monitor as custom", ACTION_NONE, 0, MONITOR_MESSAGE, GUID_CUSTOM_MONITOR, KELVO_E_NOT_FOUND},
    {"selector 0x8000", ACTION_NONE, 0, MONITOR_CUSTOM, 0x8000, E_INVALIDARG},
    {"selector 0x8005", ACTION_NONE, 0, MONITOR_CUSTOM, 0x8005, E_INVALIDARG},
    {"selector 0", ACTION_INVOKE, 0, -1, 0, E_INVALIDARG},
};
} // namespace

TEST(Task, GuidSelectors)
{
    TestLog log;
    TestFactory factory(&log);
    for (const GuidCase& c : kGuidCases)
    {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh task, because SetGuid changes the GUIDs and an action or monitor
        // would otherwise carry over to the next row.
        com_ptr<CTask> task = MakeTask(&factory);
        if (c.monitorType >= 0)
        {
            const std::vector<BYTE> block = MonitorBlock(static_cast<USHORT>(c.monitorType));
            ASSERT_EQ(S_OK, task->SetMonitor(kTestMonitorSize, block.data()));
            // The class id is set on the monitor object itself, so this has to come after
            // SetMonitor has created it.
            ASSERT_TRUE(task->Monitor()->SetClassGuid(kClassId));
        }
        if (c.actionType >= 0)
        {
            const std::vector<BYTE> block =
                ActionBlock(static_cast<USHORT>(c.actionType), kComponent, kClassId, c.actionSubtype);
            ASSERT_EQ(S_OK, task->SetAction(static_cast<ULONG>(block.size()), block.data()));
        }
        GUID guid = GUID_NULL;
        // The read comes before the write, so guid holds the value from the setup and not kOther.
        EXPECT_EQ(c.expected, task->GetGuid(c.selector, &guid));
        EXPECT_EQ(c.expected, task->SetGuid(c.selector, &kOther));
        if (FAILED(c.expected))
        {
            // A failed GetGuid must leave no GUID behind. The remaining checks need a selector
            // that works, so the row ends here.
            EXPECT_TRUE(IsEqualGUID(GUID_NULL, guid));
            continue;
        }
        // The component selector reads kComponent from the action header; the other selectors that
        // succeed read kClassId, whether it sits in the action or in the monitor. The second read
        // must then return kOther.
        EXPECT_TRUE(IsEqualGUID(c.selector == GUID_ACTION_COMPONENT ? kComponent : kClassId, guid));
        ASSERT_EQ(S_OK, task->GetGuid(c.selector, &guid));
        EXPECT_TRUE(IsEqualGUID(kOther, guid));
        EXPECT_EQ(E_POINTER, task->SetGuid(c.selector, nullptr));
        EXPECT_EQ(E_POINTER, task->GetGuid(c.selector, nullptr));
    }
}

// The component GUID written by SetGuid is the one in the action header.
TEST(Task, ComponentGuidIsTheHeaderField)
{
    // No factory is needed here: the do-nothing action can be set without one.
    com_ptr<CTask> task = MakeTask(nullptr);
    ASSERT_EQ(S_OK, task->SetAction(kActionHeaderSize, ActionBlock(ACTION_NONE, kComponent).data()));
    ASSERT_EQ(S_OK, task->SetGuid(GUID_ACTION_COMPONENT, &kOther));
    BYTE block[kActionHeaderSize];
    ULONG size = sizeof(block);
    ASSERT_EQ(S_OK, task->GetAction(size, block, &size));
    // Reads the GUID straight from the returned bytes at the component offset, so the check does
    // not depend on GetGuid agreeing with SetGuid.
    EXPECT_TRUE(IsEqualGUID(kOther, ReadGuid(block, kOffComponent)));
}
