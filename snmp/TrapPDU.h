// TrapPDU: one SNMPv1 trap as the trap reader delivers it: enterprise, the agent that sent it,
// generic and specific trap numbers, time stamp and bindings.
#pragma once

#include "snmp/SnmpExport.h"

#include <cstdint>
#include <memory>

#include "snmp/NetworkAddress.h"
#include "snmp/OID.h"
#include "snmp/TimeTicks.h"
#include "snmp/VarBindList.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API TrapPDU
{
  public:
    TrapPDU() noexcept = default;
    TrapPDU(const TrapPDU& other);
    // Copies enterprise, time, trap type and trap code; the source address and the list only
    // when the source has them (a destination keeps its own otherwise).
    TrapPDU& operator=(const TrapPDU& other);
    ~TrapPDU() = default;

    OID& getEnterprise() noexcept { return m_enterprise; }
    const OID& getEnterprise() const noexcept { return m_enterprise; }
    // The agent's address, or null when there is none.
    NetworkAddress* getSourceAddress() noexcept { return m_source.get(); }
    const NetworkAddress* getSourceAddress() const noexcept { return m_source.get(); }
    int getTrapType() const noexcept { return m_trapType; }
    int getTrapCode() const noexcept { return m_trapCode; }
    TimeTicks& getTrapTime() noexcept { return m_trapTime; }
    const TimeTicks& getTrapTime() const noexcept { return m_trapTime; }
    VarBind* getVarBindList() noexcept { return m_list.first(); }
    const VarBind* getVarBindList() const noexcept { return m_list.first(); }
    int getVarBindCount() const noexcept { return m_list.count(); }

    // -1 unless the trap type is 0 to 6, a valid source address is present and the enterprise
    // and time are valid; the list is not examined.
    int isValid() const noexcept;

    // For the trap reader, which fills a trap from a received message.
    // -1 for an invalid address. An IPv4, IPX or physical address replaces the source with a
    // copy of its class; an IPv6 address leaves the trap without source (result 0).
    int setSourceAddress(const NetworkAddress& address);
    // Results as for ReqRespPDU (-9 for an invalid binding or index).
    int addVarBind(const VarBind& binding) { return m_list.add(binding); }
    int setVarBind(const VarBind& binding, std::uint32_t index) { return m_list.set(index, binding); }
    int setVarBindList(const VarBind* list, int count) { return m_list.assign(list, count); }
    void setTrapType(int type) noexcept { m_trapType = type; }
    void setTrapCode(int code) noexcept { m_trapCode = code; }

  private:
    OID m_enterprise;
    std::unique_ptr<NetworkAddress> m_source;
    int m_trapType = -1;
    int m_trapCode = -1;
    TimeTicks m_trapTime;
    VarBindList m_list;
};
} // namespace Kelvo::Snmp
