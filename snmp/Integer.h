// Integer: a signed 32-bit INTEGER value.
//
// Rule (code -2): every value but -2147483648. A decode stores what the wire holds without
// the rule, so a received -2147483648 is kept (and isValid then reports -2).
#pragma once

#include "snmp/SnmpExport.h"

#include <cstddef>
#include <cstdint>

#include "snmp/SNMPDataType.h"

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

class KELVO_SNMP_API Integer : public SNMPDataType
{
  public:
    Integer() noexcept = default;
    // Calls setValue and ignores its result: Integer(-2147483648) holds 0.
    explicit Integer(std::int32_t value) noexcept;
    Integer(const Integer& other) noexcept : SNMPDataType(other), m_value(other.m_value) {}
    Integer& operator=(const Integer& other) noexcept
    {
        m_value = other.m_value;
        return *this;
    }

    EnumDataType getDataType() const noexcept override { return EnumDataType::Integer; }
    // "%d"; the buffer is rewritten on every call.
    const char* toString() const noexcept override;
    int isValid() const noexcept override { return isValidValue(m_value); }

    std::int32_t getValue() const noexcept { return m_value; }
    // 0, or -2 with the old value kept.
    [[nodiscard]] int setValue(std::int32_t value) noexcept;

    // 02, length, shortest two's complement: 0 -> 02 01 00, 128 -> 02 02 00 80.
    [[nodiscard]] int encode(std::uint8_t* buffer, std::size_t capacity) const noexcept;
    // 0 to 4 content octets; 0 or -1.
    [[nodiscard]] int decode(const std::uint8_t* data, std::size_t length) noexcept;
    [[nodiscard]] bool encodeTo(BerBuilder& out) const noexcept;
    [[nodiscard]] bool decodeFrom(BerReader& in) noexcept;

    static int isValidValue(std::int32_t value) noexcept;

  private:
    std::int32_t m_value = 0;
    mutable char m_text[12] = {};
};
} // namespace Kelvo::Snmp
