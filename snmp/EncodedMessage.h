// EncodedMessage: the whole SNMPv1 message of one request, ready to send.
//
// Written into a buffer inside the object, which holds every request of a few bindings; a
// longer one gets a buffer of the longest size.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "snmp/Envelope.h"
#include "snmp/SnmpTypes.h"

namespace Kelvo::Snmp
{
class ReqRespPDU;
class Target;

class EncodedMessage
{
  public:
    bool encode(ReqRespPDU& pdu, const Target& target)
    {
        int n = Envelope::encode(pdu, target, m_local, sizeof m_local);
        if (n < 0)
        {
            m_heap.reset(new (std::nothrow) std::uint8_t[kMaxRequestSize]);
            if (!m_heap)
                return false;
            n = Envelope::encode(pdu, target, m_heap.get(), kMaxRequestSize);
        }
        if (n < 0)
            return false;
        m_size = static_cast<std::uint32_t>(n);
        return true;
    }
    const char* data() const noexcept { return reinterpret_cast<const char*>(m_heap ? m_heap.get() : m_local); }
    std::uint32_t size() const noexcept { return m_size; }

  private:
    std::uint8_t m_local[kReceiveBufferSize];
    std::unique_ptr<std::uint8_t[]> m_heap;
    std::uint32_t m_size = 0;
};

} // namespace Kelvo::Snmp
