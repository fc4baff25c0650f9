// The server window's message table: which tasks watch which window message number.
//
// A message monitor enters itself under the number it watches while its thread runs and
// leaves before the thread ends; the server window's procedure hands every message it
// receives to Dispatch, which calls OnServerMessage on each monitor entered under that
// number, in the order they were entered.
//
// Register and unregister come from monitor threads while Dispatch runs on the main thread.
// One short lock guards the table; Dispatch holds it while it calls the monitors, so once
// UnregisterMessageTask has returned no call of OnServerMessage on that monitor is running
// or will start (the monitor may then close what OnServerMessage uses). OnServerMessage must
// therefore only record the message and signal, never block or enter the table again; the
// main thread never waits for a monitor thread while it holds the lock.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

#include "engine/MessageTableInterface.h"

namespace Kelvo
{
class MessageTable final : public IMessageTable
{
  public:
    MessageTable() = default;
    MessageTable(const MessageTable&) = delete;
    MessageTable& operator=(const MessageTable&) = delete;

    // The table that the server window of this process dispatches from. It lives as long as
    // the process, so a monitor that leaves it during shutdown, after the window is gone,
    // still finds it.
    [[nodiscard]] static MessageTable& ForServerWindow() noexcept;

    // Appends the monitor to the list kept for the number. False only when memory ran out.
    [[nodiscard]] bool RegisterMessageTask(UINT message, IServerMessageTarget* monitor) noexcept override;
    // Removes the first entry of the monitor under the number; the number goes when its list
    // becomes empty. Unknown pairs are ignored.
    void UnregisterMessageTask(UINT message, IServerMessageTarget* monitor) noexcept override;
    // Calls OnServerMessage on every monitor entered under the number, in list order.
    void Dispatch(UINT message, WPARAM wParam, LPARAM lParam) noexcept;

    // Number of entries under a message number (0 when the number is not in the table).
    [[nodiscard]] size_t CountFor(UINT message) const noexcept;

  private:
    mutable std::mutex m_lock;
    std::map<UINT, std::vector<IServerMessageTarget*>> m_entries;
};
} // namespace Kelvo
