// TimeTicks: an SNMPv1 TimeTicks (tag 0x43), hundredths of a second, with a text form in
// days, hours, minutes and seconds.
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/UnsignedValue.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API TimeTicks : public UnsignedValue<EnumDataType::TimeTicks>
{
  public:
    TimeTicks() noexcept = default;
    explicit TimeTicks(std::uint32_t value) noexcept : UnsignedValue(value) {}

    // "%d Days %d Hours %d Minutes %d Seconds", leaving out every part that is 0 (8640000
    // gives "1 Days ", a value below 100 the empty text). Rewritten on every call.
    const char* toFormattedString() const noexcept;

  private:
    mutable char m_formatted[61] = {};
};
} // namespace Kelvo::Snmp
