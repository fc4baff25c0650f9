// Header checks of SetMonitor / SetAction (sizes, versions, type codes), what reaches the
// concrete class, and the header property scheme of monitors and actions.
#include <gtest/gtest.h>

#include "TestObjects.h"
#include "engine/Task.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
enum class Kind
{
    Monitor,
    Action
};

struct HeaderCase
{
    const char* what;
    Kind kind;
    ULONG size;     // bytes passed (0 with a null pointer)
    bool nullBlock; // pass a null pointer
    ULONG version;
    USHORT type;
    HRESULT expected;
    bool created; // an object exists afterwards
};

const HeaderCase kHeaderCases[] = {
    // MonitorBlock: the task's checks.
    {"monitor null", Kind::Monitor, 28, true, 0x10000, 7, E_INVALIDARG, false},
    {"monitor 11 bytes", Kind::Monitor, 11, false, 0x10000, 7, E_INVALIDARG, false},
    {"monitor 12 bytes reach the class, which wants 28", Kind::Monitor, 12, false, 0x10000, 7, E_FAIL, true},
    {"monitor full block", Kind::Monitor, 28, false, 0x10000, 7, S_OK, true},
    {"monitor longer layout", Kind::Monitor, 28, false, 0x10001, 7, S_OK, true},
    {"monitor version 0x10002", Kind::Monitor, 28, false, 0x10002, 7, E_INVALIDARG, false},
    {"monitor version 0x0FFFF passes the task, not the class", Kind::Monitor, 28, false, 0x0FFFF, 7, E_FAIL,
     true},
    {"monitor version 0", Kind::Monitor, 28, false, 0, 7, E_FAIL, true},
    {"monitor type 0", Kind::Monitor, 28, false, 0x10000, 0, E_INVALIDARG, false},
    {"monitor type 8", Kind::Monitor, 28, false, 0x10000, 8, E_INVALIDARG, false},
    {"monitor type 254", Kind::Monitor, 28, false, 0x10000, 254, E_INVALIDARG, false},
    {"monitor type 1", Kind::Monitor, 28, false, 0x10000, 1, S_OK, true},
    {"monitor type 6", Kind::Monitor, 28, false, 0x10000, 6, S_OK, true},
    {"monitor type 255", Kind::Monitor, 28, false, 0x10000, 255, S_OK, true},
    // ActionBlock.
    {"action null", Kind::Action, 44, true, 0x10000, 1, E_INVALIDARG, false},
    {"action 27 bytes", Kind::Action, 27, false, 0x10000, 0, E_INVALIDARG, false},
    {"action type 0 header", Kind::Action, 28, false, 0x10000, 0, S_OK, true},
    {"action 28 bytes reach the class, which wants 44", Kind::Action, 28, false, 0x10000, 1, E_FAIL, true},
    {"action version 0x10001", Kind::Action, 44, false, 0x10001, 1, E_INVALIDARG, false},
    {"action version 0x0FFFF", Kind::Action, 44, false, 0x0FFFF, 1, E_INVALIDARG, false},
    {"action type 4", Kind::Action, 44, false, 0x10000, 4, E_INVALIDARG, false},
    {"action type 254", Kind::Action, 44, false, 0x10000, 254, E_INVALIDARG, false},
    {"action type 3", Kind::Action, 44, false, 0x10000, 3, S_OK, true},
    {"action type 255", Kind::Action, 44, false, 0x10000, 255, S_OK, true},
};

std::vector<BYTE> BlockFor(const HeaderCase& c)
{
    std::vector<BYTE> block = c.kind == Kind::Monitor ? MonitorBlock(c.type) : ActionBlock(c.type);
    block.resize(c.size < block.size() ? block.size() : c.size);
    WriteU32(block.data(), kOffVersion, c.version);
    return block;
}
} // namespace

TEST(BlockHeader, TaskChecksAndCreationByType)
{
    TestLog log;
    TestFactory factory(&log);
    for (const HeaderCase& c : kHeaderCases)
    {
        SCOPED_TRACE(c.what);
        com_ptr<CTask> task = MakeTask(&factory);
        ASSERT_TRUE(task);
        const std::vector<BYTE> block = BlockFor(c);
        const BYTE* p = c.nullBlock ? nullptr : block.data();
        if (c.kind == Kind::Monitor)
        {
            EXPECT_EQ(c.expected, task->SetMonitor(c.size, p));
            EXPECT_EQ(c.created, task->Monitor() != nullptr);
            ULONG value = 0;
            if (c.created)
            {
                // A refused version is kept in the object; the type word is taken only on success.
                // The class checks its own size before the header is parsed.
                EXPECT_EQ(S_OK, task->GetMonitorProperty(1, &value));
                EXPECT_EQ(c.size >= kTestMonitorSize ? c.version : 0u, value);
                EXPECT_EQ(S_OK, task->GetMonitorProperty(2, &value));
                EXPECT_EQ(SUCCEEDED(c.expected) ? MakeTypeWord(c.type, 0) : 0u, value);
            }
            else
            {
                EXPECT_EQ(E_FAIL, task->GetMonitorProperty(1, &value));
            }
        }
        else
        {
            EXPECT_EQ(c.expected, task->SetAction(c.size, p));
            EXPECT_EQ(c.created, task->Action() != nullptr);
            if (c.created)
            {
                EXPECT_EQ(SUCCEEDED(c.expected) ? MakeTypeWord(c.type, 0) : 0u, task->Action()->TypeWord());
            }
        }
    }
}

// Once a task has an object, later blocks go to it whatever their type; it refuses others,
// so a task never changes the kind of its monitor or action.
TEST(BlockHeader, ExistingObjectKeepsItsKind)
{
    TestLog log;
    TestFactory factory(&log);
    com_ptr<CTask> task = MakeTask(&factory);

    // A refused first block still leaves the object behind; a later good block reaches it.
    std::vector<BYTE> shortBlock = MonitorBlock(MONITOR_MESSAGE);
    ASSERT_EQ(E_FAIL, task->SetMonitor(12, shortBlock.data()));
    CMonitor* first = task->Monitor();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(S_OK, task->SetMonitor(kTestMonitorSize, MonitorBlock(MONITOR_MESSAGE).data()));
    EXPECT_EQ(first, task->Monitor());

    // Another type code, even an unknown one, goes to the same object, which refuses it.
    EXPECT_EQ(E_FAIL, task->SetMonitor(kTestMonitorSize, MonitorBlock(MONITOR_SPOOL).data()));
    EXPECT_EQ(E_FAIL, task->SetMonitor(kTestMonitorSize, MonitorBlock(200).data()));
    EXPECT_EQ(first, task->Monitor());
    EXPECT_EQ(MakeTypeWord(MONITOR_MESSAGE, 0), first->TypeWord());
    // Version above 0x10001 is still the task's own check.
    EXPECT_EQ(
        E_INVALIDARG,
        task->SetMonitor(kTestMonitorSize,
                         MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Idle, 0, 1, 1, 0x10002).data()));

    ASSERT_EQ(S_OK, task->SetAction(kTestActionSize, ActionBlock(ACTION_EXEC).data()));
    CAction* action = task->Action();
    EXPECT_EQ(E_FAIL, task->SetAction(kTestActionSize, ActionBlock(ACTION_INVOKE).data()));
    EXPECT_EQ(E_FAIL, task->SetAction(kTestActionSize, ActionBlock(100).data()));
    EXPECT_EQ(action, task->Action());
    EXPECT_EQ(ACTION_EXEC, action->Type());
}

// The creation table: type 0 is the do-nothing action, codes outside the tables are refused
// whatever classes exist.
TEST(BlockHeader, CreationTable)
{
    com_ptr<CTask> task = MakeTask(nullptr);
    for (USHORT type : {0, 8, 100, 254})
    {
        EXPECT_EQ(E_INVALIDARG, task->SetMonitor(kTestMonitorSize, MonitorBlock(type).data())) << type;
        EXPECT_EQ(nullptr, task->Monitor());
    }
    for (USHORT type : {4, 100, 254})
        EXPECT_EQ(E_INVALIDARG, task->SetAction(kTestActionSize, ActionBlock(type).data())) << type;
    const GUID component = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::vector<BYTE> block = ActionBlock(ACTION_NONE, component, GUID_NULL, 0, 0x55);
    ASSERT_EQ(S_OK, task->SetAction(kActionHeaderSize, block.data()));
    ASSERT_NE(nullptr, task->Action());
    EXPECT_EQ(0u, task->Action()->TypeWord());
    EXPECT_EQ(0x55u, task->Action()->Options());
    EXPECT_TRUE(IsEqualGUID(component, task->Action()->Component()));
    // The do-nothing action accepts every event.
    for (ULONG value : {0ul, 1ul, 0x10000ul, 0xFFFFFFFFul})
    {
        EXPECT_EQ(S_OK, task->TaskAct()->OnData(value));
        EXPECT_EQ(S_OK, task->TaskAct()->OnStatus(value));
    }
}

namespace
{
struct PropertyStep
{
    const char* what;
    Kind kind;
    bool write;
    ULONG index;
    ULONG value; // written, or expected when read
    HRESULT expected;
};

// Run in order on one task whose monitor has version 0x10000, type word 0x70003, options 5,
// and whose action is the do-nothing action with type word 0 and options 9.
const PropertyStep kPropertySteps[] = {
    {"monitor version", Kind::Monitor, false, 1, 0x10000, S_OK},
    {"monitor type word", Kind::Monitor, false, 2, 0x70003, S_OK},
    {"monitor options", Kind::Monitor, false, 3, 5, S_OK},
    {"monitor last data before any event", Kind::Monitor, false, 4, 0, S_OK},
    {"monitor index 0", Kind::Monitor, false, 0, 0, E_FAIL},
    {"monitor index 5", Kind::Monitor, false, 5, 0, E_FAIL},
    {"monitor version not raised", Kind::Monitor, true, 1, 0x10000, E_FAIL},
    {"monitor version beyond the longer layout", Kind::Monitor, true, 1, 0x10002, E_FAIL},
    {"monitor version raised", Kind::Monitor, true, 1, 0x10001, S_OK},
    {"monitor version now", Kind::Monitor, false, 1, 0x10001, S_OK},
    {"monitor version never lowered", Kind::Monitor, true, 1, 0x10000, E_FAIL},
    {"monitor version not raised twice", Kind::Monitor, true, 1, 0x10001, E_FAIL},
    {"monitor type word refused", Kind::Monitor, true, 2, 0x10000, E_FAIL},
    {"monitor type word unchanged", Kind::Monitor, false, 2, 0x70003, S_OK},
    {"monitor options stored", Kind::Monitor, true, 3, 0xABCD, S_OK},
    {"monitor options now", Kind::Monitor, false, 3, 0xABCD, S_OK},
    {"monitor last data stored", Kind::Monitor, true, 4, 77, S_OK},
    {"monitor last data now", Kind::Monitor, false, 4, 77, S_OK},
    {"monitor index 5 refused", Kind::Monitor, true, 5, 1, E_FAIL},
    {"action version", Kind::Action, false, 1, 0x10000, S_OK},
    {"action type word", Kind::Action, false, 2, 0, S_OK},
    {"action options", Kind::Action, false, 3, 9, S_OK},
    {"action index 4", Kind::Action, false, 4, 0, E_FAIL},
    {"action version not greater", Kind::Action, true, 1, 0x10000, E_FAIL},
    {"action version other value", Kind::Action, true, 1, 0x10001, E_FAIL},
    {"action type word refused", Kind::Action, true, 2, 0x30000, E_FAIL},
    {"action options stored", Kind::Action, true, 3, 0x1234, S_OK},
    {"action options now", Kind::Action, false, 3, 0x1234, S_OK},
    {"action index 4 refused", Kind::Action, true, 4, 1, E_FAIL},
};
} // namespace

TEST(BlockHeader, PropertyRules)
{
    TestLog log;
    TestFactory factory(&log);
    com_ptr<CTask> task = MakeTask(&factory);
    ULONG value = 0;
    EXPECT_EQ(E_FAIL, task->GetMonitorProperty(1, &value)); // no monitor yet
    EXPECT_EQ(E_FAIL, task->SetActionProperty(3, 1));       // no action yet
    ASSERT_EQ(S_OK, task->SetMonitor(
                        kTestMonitorSize,
                        MonitorBlock(MONITOR_MESSAGE, TestMonitorMode::Idle, 0, 1, 1, 0x10000, 3, 5).data()));
    ASSERT_EQ(S_OK, task->SetAction(kActionHeaderSize,
                                    ActionBlock(ACTION_NONE, GUID_NULL, GUID_NULL, 0, 9).data()));

    for (const PropertyStep& s : kPropertySteps)
    {
        SCOPED_TRACE(s.what);
        if (s.write)
        {
            EXPECT_EQ(s.expected, s.kind == Kind::Monitor ? task->SetMonitorProperty(s.index, s.value)
                                                          : task->SetActionProperty(s.index, s.value));
        }
        else
        {
            value = 0xDEADBEEF;
            EXPECT_EQ(s.expected, s.kind == Kind::Monitor ? task->GetMonitorProperty(s.index, &value)
                                                          : task->GetActionProperty(s.index, &value));
            if (SUCCEEDED(s.expected))
            {
                EXPECT_EQ(s.value, value);
            }
        }
    }
    // The raised version is what the block reads back.
    BYTE block[kTestMonitorSize];
    ULONG size = sizeof(block);
    ASSERT_EQ(S_OK, task->GetMonitor(size, block, &size));
    EXPECT_EQ(0x10001u, ReadU32(block, kOffVersion));
    EXPECT_EQ(0xABCDu, ReadU32(block, kOffOptions));
}

// An action that has no header yet (version 0) may have its version set to 0x10000 once.
TEST(BlockHeader, ActionVersionFromNothing)
{
    CAction action(nullptr);
    EXPECT_TRUE(action.SetProperty(1, 0x10000));
    EXPECT_FALSE(action.SetProperty(1, 0x10000));
    ULONG value = 0;
    EXPECT_TRUE(action.GetProperty(1, &value));
    EXPECT_EQ(0x10000u, value);
}
