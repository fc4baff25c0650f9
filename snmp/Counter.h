// Counter: an SNMPv1 Counter (tag 0x41), an unsigned 32-bit count that wraps.
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/UnsignedValue.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API Counter : public UnsignedValue<EnumDataType::Counter>
{
  public:
    Counter() noexcept = default;
    explicit Counter(std::uint32_t value) noexcept : UnsignedValue(value) {}
};
} // namespace Kelvo::Snmp
