// PhysAddress: a physical (MAC) address as 12 hex digits. Rule (code -11). It is no SNMP
// value type (getDataType -1).
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/NetworkAddress.h"
#include "snmp/RuledText.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API PhysAddress : public NetworkAddress
{
  public:
    PhysAddress() noexcept = default;
    // Calls setValue and ignores its result.
    explicit PhysAddress(const char* text) noexcept { (void)m_value.set(text); }
    // Copies go through the rule.
    PhysAddress(const PhysAddress&) noexcept = default;
    PhysAddress& operator=(const PhysAddress&) noexcept = default;

    EnumDataType getDataType() const noexcept override { return EnumDataType::None; }
    const char* toString() const noexcept override { return m_value.get(); }
    int isValid() const noexcept override { return m_value.check(); }
    EnumAddressType getAddressType() const noexcept override { return EnumAddressType::PhysAddress; }
    const char* getValue() const noexcept override { return m_value.get(); }
    [[nodiscard]] int setValue(const char* text) noexcept override { return m_value.set(text); }

    // 0, or -11 unless the text is exactly 12 hex digits.
    static int isValidAddress(const char* text) noexcept;

  private:
    RuledText<&PhysAddress::isValidAddress> m_value;
};
} // namespace Kelvo::Snmp
