// IPv4 text rule, hex text and the IpAddress element.
#include "snmp/IPAddress.h"

#include <charconv>
#include <cstring>

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/ElementCodec.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
// One pass over the characters gathers a part's value and stores its octet when the part closes. A
// failure further on leaves the earlier octets already written, so the array counts only when the
// result is true.
bool IPAddress::parse(const char* text, std::size_t length, std::uint8_t octets[4]) noexcept
{
    if (!text || length > 15)
        return false;
    std::size_t part = 0;
    std::size_t digits = 0;
    unsigned value = 0;
    for (std::size_t i = 0; i <= length; ++i)
    {
        // The position just past the end reads as a dot, so the last part closes through the same
        // branch as the others. text[length] is not read, so the text needs no terminator there.
        const char c = i < length ? text[i] : '.';
        if (c >= '0' && c <= '9')
        {
            // The cap of three digits also keeps value at 999 or less, so the sum below cannot
            // overflow.
            if (++digits > 3)
                return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
            continue;
        }
        // A dot, or the end of the text, closes a part.
        if (c != '.' || digits == 0 || value > 255 || part == 4)
            return false;
        // The part == 4 test above comes first, so a fifth part, as in 1.2.3.4.5, is refused
        // before it could write past the array.
        octets[part++] = static_cast<std::uint8_t>(value);
        digits = 0;
        value = 0;
    }
    return part == 4;
}

int IPAddress::isValidAddress(const char* text) noexcept
{
    std::uint8_t octets[4];
    return text && parse(text, std::strlen(text), octets) ? Result::Success : Result::InvalidIPAddress;
}

const char* IPAddress::toHexString() const noexcept
{
    static constexpr char digits[] = "0123456789abcdef";
    std::uint8_t octets[4];
    // Cleared first, so a missing or refused value gives the empty text and not the digits of an
    // earlier call.
    m_hex[0] = '\0';
    if (m_value.has() && parse(m_value.get(), m_value.size(), octets))
    {
        for (int i = 0; i < 4; ++i)
        {
            // High nibble first: 192 is 0xC0 and gives c0.
            m_hex[2 * i] = digits[octets[i] >> 4];
            m_hex[2 * i + 1] = digits[octets[i] & 0x0F];
        }
        m_hex[8] = '\0';
    }
    return m_hex;
}

bool IPAddress::encodeTo(BerBuilder& out) const noexcept
{
    // parse writes the octets right behind the two header bytes, and nothing is added to out until
    // the text has passed.
    std::uint8_t element[6] = {Tag::IpAddress, 4};
    if (!m_value.has() || !parse(m_value.get(), m_value.size(), element + 2))
        return false;
    return out.addBytes(element, sizeof element);
}

bool IPAddress::decodeFrom(BerReader& in) noexcept
{
    // A wrong tag or a content length other than four puts the reader back where it was.
    BerReader saved = in;
    BerReader content;
    if (!in.readElement(Tag::IpAddress, content) || content.remaining() != 4)
    {
        in = saved;
        return false;
    }
    const std::uint8_t* o = content.data();
    char text[16];
    char* p = text;
    for (int i = 0; i < 4; ++i)
    {
        if (i)
            *p++ = '.';
        p = std::to_chars(p, text + sizeof text, o[i]).ptr;
    }
    *p = '\0';
    // Four octets always make a valid text; it is stored through the rule all the same.
    return setValue(text) == Result::Success;
}

int IPAddress::encode(std::uint8_t* buffer, std::size_t capacity) const noexcept
{
    return encodeElement(*this, buffer, capacity);
}

int IPAddress::decode(const std::uint8_t* data, std::size_t length) noexcept
{
    return decodeElement(*this, data, length);
}
} // namespace Kelvo::Snmp
