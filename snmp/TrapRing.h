// TrapRing: an application's own ring of trap records, a mapping named after the application
// (name + "TrapRing") that the library's reader makes before it registers and offers in its
// register request. The trap server writes every trap queued for the application into the
// free slots and signals the application's "TrapReadStartEvent" once per batch (only when the
// reader had caught up); the reader takes every slot up to the write count. One writer and one
// reader, each owning its own count, so neither takes a lock and a process that holds the
// shared record's mutex delays nobody's traps. Each slot is a whole trap record in the shared
// record's layout (TrapRecord), read with the same checks.
//
//   offset  size  field
//      0      4   magic "KTRG" (0x4752544B)
//      4      4   number of slots
//      8      4   write count (the server's): records written so far, modulo 2^32
//     12      4   read count (the reader's): records taken so far, modulo 2^32
//     16      4   the trap server's process id once it has taken the ring, else 0
//     64   n*1568 the slots; record k lives in slot k modulo n
//
// The mapping can be opened by any process of the session: both sides check the counts (a
// write count more than n ahead of the read count is no state the other side makes) and each
// slot's record before they use it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "snmp/TrapRecord.h"

namespace Kelvo::Snmp
{
class TrapRing
{
  public:
    static constexpr std::uint32_t kMagic = 0x4752544B;
    static constexpr std::uint32_t kSlots = 512;
    static constexpr std::size_t kHeaderSize = 64;
    static constexpr std::size_t kBytes = kHeaderSize + kSlots * TrapRecord::kSize;

    TrapRing() = default;
    // A view of at least kBytes; the reader's side fills in the header.
    static void initialize(void* view) noexcept
    {
        std::memset(view, 0, kHeaderSize);
        auto* ring = static_cast<std::uint32_t*>(view);
        ring[1] = kSlots;
        std::atomic_ref<std::uint32_t>(ring[0]).store(kMagic, std::memory_order_release);
    }
    // False when the view is not a ring of this layout.
    [[nodiscard]] bool attach(void* view, std::size_t viewBytes) noexcept
    {
        if (!view || viewBytes < kBytes)
            return false;
        m_words = static_cast<std::uint32_t*>(view);
        if (load(0) != kMagic || load(1) != kSlots)
        {
            m_words = nullptr;
            return false;
        }
        return true;
    }
    bool attached() const noexcept { return m_words != nullptr; }

    std::uint32_t writeCount() const noexcept { return load(2); }
    std::uint32_t readCount() const noexcept { return load(3); }
    void setWriteCount(std::uint32_t n) noexcept { store(2, n); }
    void setReadCount(std::uint32_t n) noexcept { store(3, n); }
    std::uint32_t serverProcess() const noexcept { return load(4); }
    void setServerProcess(std::uint32_t id) noexcept { store(4, id); }

    // Slots free for the writer whose own write count is written: 0 when the reader's count
    // makes no sense (it is then treated as a full ring until the reader sets it right).
    std::uint32_t freeSlots(std::uint32_t written) const noexcept
    {
        const std::uint32_t used = written - readCount();
        return used > kSlots ? 0 : kSlots - used;
    }
    std::uint8_t* slot(std::uint32_t index) noexcept
    {
        return reinterpret_cast<std::uint8_t*>(m_words) + kHeaderSize +
               static_cast<std::size_t>(index % kSlots) * TrapRecord::kSize;
    }

  private:
    // seq_cst on both sides: the writer stores its count and then reads the reader's, the
    // reader stores its count and then reads the writer's, so at least one of them sees the
    // other's latest store (a batch written as the reader goes to sleep is never missed).
    std::uint32_t load(int word) const noexcept
    {
        return std::atomic_ref<std::uint32_t>(m_words[word]).load(std::memory_order_seq_cst);
    }
    void store(int word, std::uint32_t value) noexcept
    {
        std::atomic_ref<std::uint32_t>(m_words[word]).store(value, std::memory_order_seq_cst);
    }

    std::uint32_t* m_words = nullptr;
};
} // namespace Kelvo::Snmp
