// The creation table of the server process.
#include "server/ServerCreationTable.h"

#include "creation/CreationTable.h"
#include "monitors/SpoolPipeServer.h"
#include "platform/Win32DeviceAccess.h"
#include "platform/Win32Spooler.h"
#include "server/MessageTable.h"
#include "server/ServerWindow.h"
#include "taskmanager/GlobalTaskDirectory.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"
#include "tray/TrayManager.h"

namespace Kelvo
{
namespace
{
class GlobalTrayHost final : public ITrayTaskHost
{
  public:
    HRESULT DeleteTask(ULONG taskId) noexcept override
    {
        // Looks the manager up on each deletion instead of holding one, so the tray may outlast
        // it; with no manager the caller gets KELVO_E_NOT_FOUND.
        com_ptr<CTaskManager> manager = GlobalTaskManager::Get();
        return manager ? manager->DeleteTask(taskId) : KELVO_E_NOT_FOUND;
    }
};
} // namespace

TrayManager& ServerTray() noexcept
{
    // Initialised in this order on the first call and destroyed in reverse, so the host exists for
    // as long as the tray it is given to.
    static GlobalTrayHost s_host;
    static TrayManager s_tray(s_host, &MessageTable::ForServerWindow());
    return s_tray;
}

SpoolPipeServer& ServerSpoolPipe() noexcept
{
    static Win32Spooler s_spooler;
    static SpoolPipeServer s_server(s_spooler, SpoolPipeServer::SessionPipeName());
    return s_server;
}

const TaskObjectFactory& ServerCreationTable() noexcept
{
    static const GlobalTaskDirectory s_tasks;
    static Win32DeviceAccess s_devices(ServerWindow::kClassName);
    static const CreationTable s_table({MessageTable::ForServerWindow(), s_tasks, s_devices, ServerTray(), ServerSpoolPipe()});
    return s_table;
}
} // namespace Kelvo
