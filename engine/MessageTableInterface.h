// What a monitor that watches the server window's messages sees of the window's message
// table: it enters itself under a message number and leaves again. The table itself belongs
// to the server window (server/MessageTable.h); monitors get it through the creation table.
#pragma once

#include <windows.h>

namespace Kelvo
{
// Implemented by a monitor that watches window messages.
class IServerMessageTarget
{
  public:
    // Runs on the server window's thread, under the table's lock: record and signal only.
    virtual void OnServerMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept = 0;

  protected:
    ~IServerMessageTarget() = default;
};

class IMessageTable
{
  public:
    // Appends the monitor to the list kept for the number. False only when memory ran out.
    [[nodiscard]] virtual bool RegisterMessageTask(UINT message, IServerMessageTarget* monitor) noexcept = 0;
    // Removes the first entry of the monitor under the number; once it returns, no
    // OnServerMessage runs on that monitor any more. Unknown pairs are ignored.
    virtual void UnregisterMessageTask(UINT message, IServerMessageTarget* monitor) noexcept = 0;

  protected:
    ~IMessageTable() = default;
};
} // namespace Kelvo
