// The server window's message table.
#include "server/MessageTable.h"

#include <algorithm>
#include <new>

namespace Kelvo
{
MessageTable& MessageTable::ForServerWindow() noexcept
{
    // The first call builds the table, and the language lets one thread build it while others that
    // arrive meanwhile wait.
    static MessageTable s_table;
    return s_table;
}

bool MessageTable::RegisterMessageTask(UINT message, IServerMessageTarget* monitor) noexcept
{
    // A null monitor is refused, so Dispatch can call each entry without checking it.
    if (!monitor)
        return false;
    try
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The same monitor may be entered twice under one number; Dispatch then calls it twice per
        // message, and it takes two UnregisterMessageTask calls to remove it.
        m_entries[message].push_back(monitor);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void MessageTable::UnregisterMessageTask(UINT message, IServerMessageTarget* monitor) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_entries.find(message);
    if (it == m_entries.end())
        return;
    auto& list = it->second;
    const auto pos = std::find(list.begin(), list.end(), monitor);
    if (pos != list.end())
        list.erase(pos);
    // Nothing may use list after this erase, because it refers into the map entry that goes.
    if (list.empty())
        m_entries.erase(it);
}

void MessageTable::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_entries.find(message);
    if (it == m_entries.end())
        return;
    for (IServerMessageTarget* monitor : it->second)
        monitor->OnServerMessage(message, wParam, lParam);
}

size_t MessageTable::CountFor(UINT message) const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_entries.find(message);
    return it == m_entries.end() ? 0 : it->second.size();
}
} // namespace Kelvo
