// TrapQueue: the traps that arrived while the server was handing an earlier one to the
// applications, in arrival order, up to a fixed bound. A trap that finds the queue full is
// counted as lost, never waited for: the receiving thread must go on emptying the socket.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>

#include "common/UniqueResource.h"
#include "snmp/TrapRecord.h"

namespace Kelvo::TrapServer
{
class TrapQueue
{
  public:
    // Traps held at most: a burst of this many arriving faster than they are handed on is
    // kept whole (about 1 KiB each at the most, so at most about 17 MiB).
    static constexpr std::size_t kBound = 16384;

    TrapQueue() noexcept : m_ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    TrapQueue(const TrapQueue&) = delete;
    TrapQueue& operator=(const TrapQueue&) = delete;

    bool ok() const noexcept { return static_cast<bool>(m_ready); }
    // Signalled while the queue holds a trap.
    HANDLE readyEvent() const noexcept { return m_ready.get(); }

    // False when the queue is full (or out of memory): the trap is lost.
    [[nodiscard]] bool push(const Snmp::TrapRecord& trap) noexcept
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_items.size() >= kBound)
        {
            ++m_lost;
            return false;
        }
        try
        {
            m_items.push_back(trap);
        }
        catch (const std::bad_alloc&)
        {
            ++m_lost;
            return false;
        }
        ::SetEvent(m_ready.get());
        return true;
    }
    // False when the queue is empty.
    [[nodiscard]] bool pop(Snmp::TrapRecord& trap) noexcept
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_items.empty())
            return false;
        trap = m_items.front();
        m_items.pop_front();
        if (m_items.empty())
            ::ResetEvent(m_ready.get());
        return true;
    }
    std::uint64_t lost() const noexcept
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lost;
    }

  private:
    mutable std::mutex m_lock;
    std::deque<Snmp::TrapRecord> m_items;
    std::uint64_t m_lost = 0;
    unique_handle m_ready;
};
} // namespace Kelvo::TrapServer
