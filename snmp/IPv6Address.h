// IPv6Address: an IPv6 address text, kept exactly as it was set (a "%" scope suffix included).
//
// Rule (code -3), applied to the part before the first "%" (at most 255 characters): groups
// of one to four hex digits separated by ":", at most one "::" standing for one or more zero
// groups, optionally a dotted IPv4 address as the last 32 bits; without "::" the groups fill
// exactly 16 octets. It shares the value type number 64 with IPAddress but has no wire form
// of its own: SNMPv1 carries IPv4 addresses only.
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/NetworkAddress.h"
#include "snmp/RuledText.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API IPv6Address : public NetworkAddress
{
  public:
    IPv6Address() noexcept = default;
    // Calls setValue and ignores its result.
    explicit IPv6Address(const char* text) noexcept { (void)m_value.set(text); }
    // Copies go through the rule, each object with a text of its own.
    IPv6Address(const IPv6Address&) noexcept = default;
    IPv6Address& operator=(const IPv6Address&) noexcept = default;

    EnumDataType getDataType() const noexcept override { return EnumDataType::IPAddress; }
    const char* toString() const noexcept override { return m_value.get(); }
    int isValid() const noexcept override { return m_value.check(); }
    EnumAddressType getAddressType() const noexcept override { return EnumAddressType::IPv6Address; }
    const char* getValue() const noexcept override { return m_value.get(); }
    [[nodiscard]] int setValue(const char* text) noexcept override { return m_value.set(text); }

    // The IPv6 rule: 0 or -3.
    static int isValidAddress(const char* text) noexcept;

  private:
    RuledText<&IPv6Address::isValidAddress> m_value;
};
} // namespace Kelvo::Snmp
