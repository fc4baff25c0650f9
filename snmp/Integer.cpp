// Integer rule, text and BER form.
#include "snmp/Integer.h"

#include <charconv>
#include <limits>

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/ElementCodec.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
Integer::Integer(std::int32_t value) noexcept
{
    (void)setValue(value);
}

// The conversion may use 11 of the 12 characters, just enough for -2147483648, and the last stays
// free for the terminator, which to_chars does not write.
const char* Integer::toString() const noexcept
{
    *std::to_chars(m_text, m_text + sizeof m_text - 1, m_value).ptr = '\0';
    return m_text;
}

int Integer::isValidValue(std::int32_t value) noexcept
{
    // Refusing the minimum leaves a symmetric range, -2147483647 to 2147483647.
    return value == std::numeric_limits<std::int32_t>::min() ? Result::InvalidInteger : Result::Success;
}

int Integer::setValue(std::int32_t value) noexcept
{
    const int rc = isValidValue(value);
    if (rc == Result::Success)
        m_value = value;
    return rc;
}

bool Integer::encodeTo(BerBuilder& out) const noexcept
{
    // The rule is not applied here, so a -2147483648 taken in by decodeFrom is passed on for
    // encoding like other values.
    return out.addInteger(Tag::Integer, m_value);
}

bool Integer::decodeFrom(BerReader& in) noexcept
{
    // Reads straight into the member, bypassing setValue and its check.
    return in.readInteger(Tag::Integer, m_value);
}

int Integer::encode(std::uint8_t* buffer, std::size_t capacity) const noexcept
{
    return encodeElement(*this, buffer, capacity);
}

int Integer::decode(const std::uint8_t* data, std::size_t length) noexcept
{
    return decodeElement(*this, data, length);
}
} // namespace Kelvo::Snmp
