// OctetString text rule, hexadecimal conversions and BER form.
#include "snmp/OctetString.h"

#include <cstring>

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/ElementCodec.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
OctetString::OctetString(const char* text, int format) noexcept
{
    (void)setValue(text, format);
}

OctetString::OctetString(const OctetString& other) noexcept : SNMPDataType(other)
{
    (void)setValue(other.m_value.get(), other.m_format);
    m_hex.assignFrom(other.m_hex);
}

OctetString& OctetString::operator=(const OctetString& other) noexcept
{
    if (this != &other)
    {
        (void)setValue(other.m_value.get(), other.m_format);
        m_hex.assignFrom(other.m_hex);
    }
    return *this;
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
    m_value.assign(rc == Result::ZeroLengthOctetString ? "" : text);
    return Result::Success;
}

int OctetString::setHexString(const char* text) noexcept
{
    if (!text || !*text)
        return Result::GeneralError;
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
    dest[2 * n] = '\0';
}

bool OctetString::encodeTo(BerBuilder& out) const noexcept
{
    const char* text = m_value.get();
    if (!text)
        return false;
    const std::size_t n = m_value.size();
    if (m_format != kHexFormat)
        return out.addByte(Tag::OctetString) && out.addLength(n) && out.addBytes(text, n);
    const std::size_t octets = n / 2;
    for (std::size_t i = 0; i < 2 * octets; ++i)
    {
        if (BtoH(text[i]) > 15)
            return false;
    }
    std::uint8_t content[kMaxOctetStringSize / 2];
    AtoH(content, text, octets);
    return out.addByte(Tag::OctetString) && out.addLength(octets) && out.addBytes(content, octets);
}

bool OctetString::decodeFrom(BerReader& in) noexcept
{
    BerReader saved = in;
    BerReader content;
    if (!in.readElement(Tag::OctetString, content))
        return false;
    const std::size_t n = content.remaining();
    if (n > kMaxOctetStringSize)
    {
        in = saved;
        return false;
    }
    const std::uint8_t* octets = content.data();
    char hex[2 * kMaxOctetStringSize + 1];
    HtoA(hex, octets, n);
    m_hex.assign(hex, 2 * n);
    const void* zero = n ? std::memchr(octets, 0, n) : nullptr;
    const std::size_t textLength = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - octets) : n;
    m_value.assign(reinterpret_cast<const char*>(octets), textLength);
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
