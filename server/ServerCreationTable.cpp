// The creation table of the server process.
#include "server/ServerCreationTable.h"

#include "creation/CreationTable.h"
#include "server/MessageTable.h"
#include "taskmanager/GlobalTaskDirectory.h"

namespace Kelvo
{
const TaskObjectFactory& ServerCreationTable() noexcept
{
    static const GlobalTaskDirectory s_tasks;
    static const CreationTable s_table({MessageTable::ForServerWindow(), s_tasks});
    return s_table;
}
} // namespace Kelvo
