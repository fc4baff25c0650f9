// OctetString text rule, hexadecimal conversions and BER form.
#include "snmp/OctetString.h"

#include <cstring>

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/ElementCodec.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
// Keeps one value text and one hex text, and converts between octets and hex digits. A decode
// stores the raw octets in m_value and only raises m_hexPending; the hex digits are made from them
// on the first toHexString, or just before setValue overwrites them. Encoding reads m_value alone
// and lets m_format decide whether its characters are the octets or digit pairs.
OctetString::OctetString(const char* text, int format) noexcept
{
    (void)setValue(text, format);
}

OctetString::OctetString(const OctetString& other) noexcept : SNMPDataType(other)
{
    // The members start from their defaults, so a source without text leaves the new object
    // without one too.
    copyFrom(other);
}

OctetString& OctetString::operator=(const OctetString& other) noexcept
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

void OctetString::copyFrom(const OctetString& other) noexcept
{
    // As setValue(source text, source format) followed by taking the source's hex text: a
    // source without text leaves this one's text, and the hex text is the source's either way.
    m_format = other.m_format;
    if (other.m_value.has())
        m_value.assignFrom(other.m_value); // the received octets too, while their hex is pending
    // The flag is raised only where octets are stored, so a source without text cannot mark this
    // object's old text as pending.
    m_hexPending = other.m_hexPending;
    m_hex.assignFrom(other.m_hex);
}

void OctetString::makeHexText() const noexcept
{
    if (!m_hexPending)
        return;
    // The stored size is used, not strlen, so octets behind a 00 count: 0A 00 FF becomes 0A00FF.
    const std::size_t n = m_value.size();
    char* hex = m_hex.reserve(2 * n);
    HtoA(hex, reinterpret_cast<const std::uint8_t*>(m_value.get()), n);
    m_hex.commit(2 * n);
    m_hexPending = false;
}

const char* OctetString::toHexString() const noexcept
{
    // This const call may write mutable members, so threads sharing an object must take turns.
    makeHexText();
    return m_hex.get();
}

int OctetString::isValidValue(const char* text) noexcept
{
    if (!text)
        return Result::InvalidOctetString;
    const std::size_t n = std::strlen(text);
    if (n > kMaxOctetStringSize)
        return Result::InvalidOctetString;
    return n == 0 ? Result::ZeroLengthOctetString : Result::Success;
}

int OctetString::setValue(const char* text, int format) noexcept
{
    m_format = format;
    const int rc = isValidValue(text);
    if (rc == Result::InvalidOctetString)
        return rc;
    makeHexText(); // the hex text keeps what the last decode received
    m_value.assign(rc == Result::ZeroLengthOctetString ? "" : text);
    return Result::Success;
}

int OctetString::setHexString(const char* text) noexcept
{
    if (!text || !*text)
        return Result::GeneralError;
    // Dropping the flag stops a later toHexString from replacing this text with the last decode's
    // octets.
    m_hexPending = false;
    m_hex.assign(text);
    return Result::Success;
}

std::uint8_t OctetString::BtoH(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    return 255;
}

char OctetString::HtoB(std::uint8_t nibble) noexcept
{
    if (nibble <= 9)
        return static_cast<char>('0' + nibble);
    if (nibble <= 15)
        return static_cast<char>('A' + nibble - 10);
    return static_cast<char>(255);
}

void OctetString::AtoH(std::uint8_t* dest, const char* text, std::size_t n) noexcept
{
    // For example '4' and 'f' give 4 << 4 | 15, which is 4F.
    for (std::size_t i = 0; i < n; ++i)
        dest[i] = static_cast<std::uint8_t>((BtoH(text[2 * i]) << 4) | BtoH(text[2 * i + 1]));
}

void OctetString::HtoA(char* dest, const std::uint8_t* octets, std::size_t n) noexcept
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i)
    {
        dest[2 * i] = digits[octets[i] >> 4];
        dest[2 * i + 1] = digits[octets[i] & 0x0F];
    }
    // The NUL lands at index 2n, so dest needs 2n + 1 characters, even when n is 0.
    dest[2 * n] = '\0';
}

bool OctetString::encodeTo(BerBuilder& out) const noexcept
{
    const char* text = m_value.get();
    if (!text)
        return false;
    // The text ends at the first 00 (a decoded value holds the octets behind it as well).
    const std::size_t n = std::strlen(text);
    if (m_format != kHexFormat)
        return out.addByte(Tag::OctetString) && out.addLength(n) && out.addBytes(text, n);
    const std::size_t octets = n / 2;
    std::uint8_t content[kMaxOctetStringSize / 2];
    // A text of 1024 digits fills content exactly with 512 octets.
    if (octets > sizeof content)
        return false;
    // Only whole pairs are checked: "41F" gives one octet, 41, and its last character is neither
    // checked nor written. The check must precede AtoH, which would fold BtoH's 255 into an octet.
    for (std::size_t i = 0; i < 2 * octets; ++i)
    {
        if (BtoH(text[i]) > 15)
            return false;
    }
    AtoH(content, text, octets);
    return out.addByte(Tag::OctetString) && out.addLength(octets) && out.addBytes(content, octets);
}

bool OctetString::decodeFrom(BerReader& in) noexcept
{
    return decodeFrom(in, Tag::OctetString);
}

bool OctetString::decodeFrom(BerReader& in, std::uint8_t tag) noexcept
{
    BerReader saved = in;
    BerReader content;
    if (!in.readElement(tag, content))
        return false;
    const std::size_t n = content.remaining();
    if (n > kMaxOctetStringSize)
    {
        in = saved;
        return false;
    }
    m_value.assign(reinterpret_cast<const char*>(content.data()), n);
    m_hexPending = true;
    return true;
}

int OctetString::encode(std::uint8_t* buffer, std::size_t capacity) const noexcept
{
    return encodeElement(*this, buffer, capacity);
}

int OctetString::decode(const std::uint8_t* data, std::size_t length) noexcept
{
    return decodeElement(*this, data, length);
}
} // namespace Kelvo::Snmp
