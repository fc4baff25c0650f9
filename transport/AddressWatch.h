// AddressWatch: tells cheaply whether the machine's local addresses may have changed.
//
// The manager keeps its transports (a socket per local address) for its whole life and reads
// the local addresses again only when they change: on Windows through NotifyAddrChange (an
// event that one wait of no time reads), on Linux through a routing socket subscribed to
// address and link changes (one read that does not block). Where neither is available the
// watch answers "changed" at most every few seconds, so a change is still seen soon.
#pragma once

#include <chrono>

#include "snmp/SnmpExport.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API AddressWatch
{
  public:
    AddressWatch() noexcept = default;
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // True on the first call and whenever the addresses may have changed since the last call
    // that answered true.
    bool changed() noexcept;

  private:
    bool arm() noexcept;
    void close() noexcept;

    bool m_armed = false;
    bool m_failed = false; // no notification here: the periodic answer instead
    std::chrono::steady_clock::time_point m_lastPeriodic{};
#if defined(_WIN32)
    void* m_event = nullptr;
    void* m_handle = nullptr;
    alignas(8) unsigned char m_overlapped[64] = {};
#else
    int m_socket = -1;
#endif
};
} // namespace Kelvo::Snmp
