// IPAddress: an IPv4 address in dotted decimal text, also the SNMPv1 IpAddress value (0x40).
//
// Rule (code -3): at most 15 characters, exactly three dots, four parts of one to three
// decimal digits each with a value of at most 255 (leading zeros allowed: 01.002.3.4).
#pragma once

#include "snmp/SnmpExport.h"

#include <cstddef>
#include <cstdint>

#include "snmp/NetworkAddress.h"
#include "snmp/RuledText.h"

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

class KELVO_SNMP_API IPAddress : public NetworkAddress
{
  public:
    IPAddress() noexcept = default;
    // Calls setValue and ignores its result.
    explicit IPAddress(const char* text) noexcept { (void)m_value.set(text); }
    // Copies go through the rule: copying an object without a valid value changes nothing.
    IPAddress(const IPAddress&) noexcept = default;
    IPAddress& operator=(const IPAddress&) noexcept = default;

    EnumDataType getDataType() const noexcept override { return EnumDataType::IPAddress; }
    const char* toString() const noexcept override { return m_value.get(); }
    int isValid() const noexcept override { return m_value.check(); }
    EnumAddressType getAddressType() const noexcept override { return EnumAddressType::IPAddress; }
    const char* getValue() const noexcept override { return m_value.get(); }
    [[nodiscard]] int setValue(const char* text) noexcept override { return m_value.set(text); }

    // The four octets as eight lower-case hex digits (192.168.1.10 -> c0a8010a); the empty
    // text without a value. Rewritten on every call.
    const char* toHexString() const noexcept;

    // 40 04 and the four octets; -1 without a value or room.
    [[nodiscard]] int encode(std::uint8_t* buffer, std::size_t capacity) const noexcept;
    // Exactly four content octets; 0 or -1.
    [[nodiscard]] int decode(const std::uint8_t* data, std::size_t length) noexcept;
    [[nodiscard]] bool encodeTo(BerBuilder& out) const noexcept;
    [[nodiscard]] bool decodeFrom(BerReader& in) noexcept;

    // The IPv4 rule: 0 or -3.
    static int isValidAddress(const char* text) noexcept;
    // The IPv4 rule on a text of the given length, giving the four octets when it holds.
    static bool parse(const char* text, std::size_t length, std::uint8_t octets[4]) noexcept;

  private:
    RuledText<&IPAddress::isValidAddress> m_value;
    mutable char m_hex[9] = {};
};
} // namespace Kelvo::Snmp
