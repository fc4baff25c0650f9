// UnsignedValue: the common body of the unsigned 32-bit value types Counter, Gauge and
// TimeTicks, which differ only in their type number (and BER tag) and, for TimeTicks, one
// extra text form.
//
// Every value is valid. The wire form is the shortest two's-complement encoding of a
// non-negative number: 200 -> 42 02 00 C8, 4294967295 -> 41 05 00 FF FF FF FF.
#pragma once

#include "snmp/SnmpExport.h"

#include <cstddef>
#include <cstdint>

#include "snmp/SNMPDataType.h"

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

template <EnumDataType Type> class UnsignedValue : public SNMPDataType
{
  public:
    EnumDataType getDataType() const noexcept override { return Type; }
    // "%u"; the buffer is rewritten on every call.
    const char* toString() const noexcept override;
    int isValid() const noexcept override { return 0; }

    std::uint32_t getValue() const noexcept { return m_value; }
    // Always 0.
    int setValue(std::uint32_t value) noexcept
    {
        m_value = value;
        return 0;
    }

    [[nodiscard]] int encode(std::uint8_t* buffer, std::size_t capacity) const noexcept;
    // 0 to 5 content octets (with 5 the first must be 00); 0 or -1.
    [[nodiscard]] int decode(const std::uint8_t* data, std::size_t length) noexcept;
    [[nodiscard]] bool encodeTo(BerBuilder& out) const noexcept;
    [[nodiscard]] bool decodeFrom(BerReader& in) noexcept;

  protected:
    explicit UnsignedValue(std::uint32_t value = 0) noexcept : m_value(value) {}
    UnsignedValue(const UnsignedValue& other) noexcept : SNMPDataType(other), m_value(other.m_value) {}
    UnsignedValue& operator=(const UnsignedValue& other) noexcept
    {
        m_value = other.m_value;
        return *this;
    }

  private:
    std::uint32_t m_value;
    mutable char m_text[11] = {};
};

extern template class KELVO_SNMP_API UnsignedValue<EnumDataType::Counter>;
extern template class KELVO_SNMP_API UnsignedValue<EnumDataType::Gauge>;
extern template class KELVO_SNMP_API UnsignedValue<EnumDataType::TimeTicks>;
} // namespace Kelvo::Snmp
