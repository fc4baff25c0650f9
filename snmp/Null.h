// Null: the NULL value (05 00), the placeholder value of a get request's bindings.
#pragma once

#include "snmp/SnmpExport.h"

#include <cstddef>
#include <cstdint>

#include "snmp/SNMPDataType.h"

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

class KELVO_SNMP_API Null : public SNMPDataType
{
  public:
    Null() noexcept = default;
    Null(const Null&) noexcept = default;
    Null& operator=(const Null&) noexcept = default;

    EnumDataType getDataType() const noexcept override { return EnumDataType::Null; }
    const char* toString() const noexcept override { return ""; }
    int isValid() const noexcept override { return 0; }

    const char* getValue() const noexcept { return ""; }
    // Changes nothing.
    int setValue() noexcept { return 0; }

    // 05 00.
    [[nodiscard]] int encode(std::uint8_t* buffer, std::size_t capacity) const noexcept;
    // The length must be 0; 0 or -1.
    [[nodiscard]] int decode(const std::uint8_t* data, std::size_t length) noexcept;
    [[nodiscard]] bool encodeTo(BerBuilder& out) const noexcept;
    [[nodiscard]] bool decodeFrom(BerReader& in) noexcept;
};
} // namespace Kelvo::Snmp
