// TrapQueue: the datagrams the receiving thread took off the socket and the dispatcher has
// not looked at yet, in arrival order, up to a fixed bound. A datagram that finds the queue
// full is counted as lost, never waited for: the receiving thread must go on emptying the
// socket. The ready event is set only when the queue stops being empty and the dispatcher
// takes everything at once, so a burst costs a few signals, not one per datagram.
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
    // Datagrams held at most (about 1.5 KiB each, so at most about 25 MiB).
    static constexpr std::size_t kBound = 16384;

    TrapQueue() noexcept : m_ready(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    TrapQueue(const TrapQueue&) = delete;
    TrapQueue& operator=(const TrapQueue&) = delete;

    bool ok() const noexcept { return static_cast<bool>(m_ready); }
    // Auto-reset: set when a datagram arrives in an empty queue.
    HANDLE readyEvent() const noexcept { return m_ready.get(); }

    // False when the queue is full (or out of memory): the datagram is lost.
    [[nodiscard]] bool push(const Snmp::TrapRecord& trap) noexcept
    {
        bool wasEmpty = false;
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
            wasEmpty = m_items.size() == 1;
        }
        if (wasEmpty)
            ::SetEvent(m_ready.get());
        return true;
    }
    // Moves everything queued into out (which it empties first).
    void takeAll(std::deque<Snmp::TrapRecord>& out) noexcept
    {
        out.clear();
        std::lock_guard<std::mutex> lock(m_lock);
        out.swap(m_items);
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
