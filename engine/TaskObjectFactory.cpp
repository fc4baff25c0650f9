// The creation table: which class a task makes for each monitor and action type code.
//
// To plug in a class, include its header below and add one line to its table. A code that
// has no line is refused like an unknown code.
#include "engine/TaskObjectFactory.h"

#include "engine/Action.h"
#include "engine/Monitor.h"
#include "actions/ExecAction.h"
#include "actions/InvokeAction.h"
#include "monitors/MsgMonitor.h"
#include "monitors/SpoolMonitor.h"
#include "monitors/TaskMergeMonitor.h"

namespace Kelvo
{
namespace
{
template <typename T> CMonitor* NewMonitor(CTask* task) noexcept
{
    try
    {
        return new T(task);
    }
    catch (...)
    {
        return nullptr;
    }
}

template <typename T> CAction* NewAction(CTask* task) noexcept
{
    try
    {
        return new T(task);
    }
    catch (...)
    {
        return nullptr;
    }
}

struct MonitorClass
{
    USHORT type;
    CMonitor* (*create)(CTask* task) noexcept;
};

struct ActionClass
{
    USHORT type;
    CAction* (*create)(CTask* task) noexcept;
};

// One line per monitor class: {MONITOR_xxx, &NewMonitor<CClass>},
constexpr MonitorClass s_monitorClasses[] = {
    {MONITOR_TASKMERGE, &NewMonitor<CTaskMergeMonitor>},
    {MONITOR_SPOOL, &NewMonitor<CSpoolMonitor>},
    {MONITOR_MESSAGE, &NewMonitor<CMsgMonitor>},
    {0, nullptr}, // end of the table
};

// One line per action class: {ACTION_xxx, &NewAction<CClass>},
constexpr ActionClass s_actionClasses[] = {
    {ACTION_NONE, &NewAction<CAction>},
    {ACTION_INVOKE, &NewAction<CInvokeAct>},
    {ACTION_EXEC, &NewAction<CExecAction>},
    {0, nullptr}, // end of the table
};
} // namespace

HRESULT TaskObjectFactory::CreateMonitor(USHORT type, CTask* task,
                                         std::unique_ptr<CMonitor>& monitor) const noexcept
{
    monitor.reset();
    for (const MonitorClass* entry = s_monitorClasses; entry->create; ++entry)
    {
        if (entry->type == type)
        {
            monitor.reset(entry->create(task));
            return monitor ? S_OK : E_OUTOFMEMORY;
        }
    }
    return E_INVALIDARG;
}

HRESULT TaskObjectFactory::CreateAction(USHORT type, CTask* task,
                                        std::unique_ptr<CAction>& action) const noexcept
{
    action.reset();
    for (const ActionClass* entry = s_actionClasses; entry->create; ++entry)
    {
        if (entry->type == type)
        {
            action.reset(entry->create(task));
            return action ? S_OK : E_OUTOFMEMORY;
        }
    }
    return E_INVALIDARG;
}

const TaskObjectFactory& TaskObjectFactory::Default() noexcept
{
    static const TaskObjectFactory s_default;
    return s_default;
}
} // namespace Kelvo
