// The creation table: which class a task makes for each monitor and action type code.
//
// To plug in a class, include its header below and add one line to its table. A code that
// has no line is refused like an unknown code.
#include "creation/CreationTable.h"

#include <new>

#include "actions/CustomAction.h"
#include "actions/ExecAction.h"
#include "actions/InvokeAction.h"
#include "engine/Action.h"
#include "engine/Monitor.h"
#include "monitors/CustomMonitor.h"
#include "monitors/MsgMonitor.h"
#include "monitors/SNMPAgentMonitor.h"
#include "monitors/SpoolMonitor.h"
#include "monitors/SpoolPipeServer.h"
#include "monitors/TaskMergeMonitor.h"
#include "monitors/USBMonitor.h"
#include "monitors/soap/SOAPMonitor.h"
#include "tray/DisplayAction.h"
#include "tray/SysTrayMonitor.h"

namespace Kelvo
{
namespace
{
using Services = CreationTable::Services;

template <typename T> CMonitor* NewMonitor(CTask* task, const Services&) noexcept
{
    return new (std::nothrow) T(task);
}

template <typename T> CAction* NewAction(CTask* task, const Services&) noexcept
{
    return new (std::nothrow) T(task);
}

CMonitor* NewMsgMonitor(CTask* task, const Services& services) noexcept
{
    return new (std::nothrow) CMsgMonitor(task, services.messages);
}

CMonitor* NewTaskMergeMonitor(CTask* task, const Services& services) noexcept
{
    return new (std::nothrow) CTaskMergeMonitor(task, services.tasks);
}

CMonitor* NewUSBMonitor(CTask* task, const Services& services) noexcept
{
    return new (std::nothrow) CUSBMonitor(task, services.devices);
}

CMonitor* NewSpoolMonitor(CTask* task, const Services& services) noexcept
{
    return new (std::nothrow) CSpoolMonitor(task, services.spool.Spooler(), services.spool);
}

CMonitor* NewSysTrayMonitor(CTask* task, const Services& services) noexcept
{
    return new (std::nothrow) CSysTrayMonitor(task, services.tray);
}

CAction* NewDisplayAction(CTask* task, const Services& services) noexcept
{
    return new (std::nothrow) CDisplayAction(task, services.tray);
}

struct MonitorClass
{
    USHORT type;
    CMonitor* (*create)(CTask* task, const Services& services) noexcept;
};

struct ActionClass
{
    USHORT type;
    CAction* (*create)(CTask* task, const Services& services) noexcept;
};

// One line per monitor class.
constexpr MonitorClass s_monitorClasses[] = {
    {MONITOR_TASKMERGE, &NewTaskMergeMonitor},
    {MONITOR_SPOOL, &NewSpoolMonitor},
    {MONITOR_MESSAGE, &NewMsgMonitor},
    {MONITOR_USB, &NewUSBMonitor},
    {MONITOR_SNMPAGENT, &NewMonitor<CSNMPAgentMonitor>},
    {MONITOR_SOAP, &NewMonitor<CSOAPMonitor>},
    {MONITOR_SYSTRAY, &NewSysTrayMonitor},
    {MONITOR_CUSTOM, &NewMonitor<CCustomMonitor>},
};

// One line per action class.
constexpr ActionClass s_actionClasses[] = {
    {ACTION_NONE, &NewAction<CAction>},
    {ACTION_INVOKE, &NewAction<CInvokeAct>},
    {ACTION_DISPLAY, &NewDisplayAction},
    {ACTION_EXEC, &NewAction<CExecAction>},
    {ACTION_CUSTOM, &NewAction<CCustomAction>},
};

// The object for the type from its line of the table.
template <typename T, typename Line, size_t N>
HRESULT CreateFromTable(const Line (&table)[N], USHORT type, CTask* task, const Services& services,
                        std::unique_ptr<T>& object) noexcept
{
    object.reset();
    for (const Line& line : table)
    {
        if (line.type == type)
        {
            object.reset(line.create(task, services));
            return object ? S_OK : E_OUTOFMEMORY;
        }
    }
    return E_INVALIDARG;
}
} // namespace

HRESULT CreationTable::CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept
{
    return CreateFromTable(s_monitorClasses, type, task, m_services, monitor);
}

HRESULT CreationTable::CreateAction(USHORT type, CTask* task, std::unique_ptr<CAction>& action) const noexcept
{
    return CreateFromTable(s_actionClasses, type, task, m_services, action);
}
} // namespace Kelvo
