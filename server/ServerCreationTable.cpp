// The creation table of the server process.
#include "server/ServerCreationTable.h"

#include "creation/CreationTable.h"
#include "platform/Win32DeviceAccess.h"
#include "server/MessageTable.h"
#include "server/ServerWindow.h"
#include "taskmanager/GlobalTaskDirectory.h"

namespace Kelvo
{
const TaskObjectFactory& ServerCreationTable() noexcept
{
    static const GlobalTaskDirectory s_tasks;
    static Win32DeviceAccess s_devices(ServerWindow::kClassName);
    static const CreationTable s_table({MessageTable::ForServerWindow(), s_tasks, s_devices});
    return s_table;
}
} // namespace Kelvo
