// NetworkAddress: the abstract root of the address classes (IPv4, IPv6, IPX, physical).
//
// Targets and traps hold their addresses through it. In every address class toString and
// getValue return the same text.
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/SNMPDataType.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API NetworkAddress : public SNMPDataType
{
  public:
    virtual EnumAddressType getAddressType() const noexcept = 0;
    // The address text (owned by the object), null when none is set.
    virtual const char* getValue() const noexcept = 0;
    // Validates the text by the class's rule; on failure returns its code and keeps the old
    // value.
    virtual int setValue(const char* text) = 0;

  protected:
    NetworkAddress() noexcept = default;
    NetworkAddress(const NetworkAddress&) noexcept = default;
    NetworkAddress& operator=(const NetworkAddress&) noexcept = default;
};
} // namespace Kelvo::Snmp
