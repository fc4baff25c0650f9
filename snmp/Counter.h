// Counter: an SNMPv1 Counter (tag 0x41), an unsigned 32-bit count that wraps.
#pragma once

#include "snmp/UnsignedValue.h"

namespace Kelvo::Snmp
{
class Counter : public UnsignedValue<EnumDataType::Counter>
{
  public:
    Counter() noexcept = default;
    explicit Counter(std::uint32_t value) noexcept : UnsignedValue(value) {}
};
} // namespace Kelvo::Snmp
