// Gauge: an SNMPv1 Gauge (tag 0x42), an unsigned 32-bit level.
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/UnsignedValue.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API Gauge : public UnsignedValue<EnumDataType::Gauge>
{
  public:
    Gauge() noexcept = default;
    explicit Gauge(std::uint32_t value) noexcept : UnsignedValue(value) {}
};
} // namespace Kelvo::Snmp
