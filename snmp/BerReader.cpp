// Bounds-checked reading of tags, lengths and integers.
#include "snmp/BerReader.h"

namespace Kelvo::Snmp
{
namespace
{
// Sign-extends and accumulates 1 to 5 content octets. The caller has checked the count.
std::int64_t accumulateSigned(const std::uint8_t* p, std::size_t n) noexcept
{
    // The signed cast extends the sign, so FF starts as -1. The shifts below go through an
    // unsigned type to avoid shifting a negative number.
    std::int64_t v = static_cast<std::int8_t>(p[0]);
    for (std::size_t i = 1; i < n; ++i)
        v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << 8) | p[i];
    return v;
}
} // namespace

bool BerReader::readAnyElement(std::uint8_t& tag, BerReader& content) noexcept
{
    if (m_left < 2)
        return false;
    const std::uint8_t first = m_data[1];
    std::size_t header = 2;
    std::size_t length = first;
    if (first >= 0x80)
    {
        const std::size_t octets = first & 0x7F;
        // Four octets at most keep the length within 32 bits, so accumulating it cannot overflow.
        if (octets == 0 || octets > 4)
            return false;
        if (m_left - 2 < octets)
            return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = (length << 8) | m_data[2 + i];
        header += octets;
    }
    // The checks above guarantee that header does not exceed m_left, so this subtraction cannot
    // wrap, whereas header + length might.
    if (length > m_left - header)
        return false;
    tag = m_data[0];
    content = BerReader(m_data + header, length);
    m_data += header + length;
    m_left -= header + length;
    return true;
}

bool BerReader::readElement(std::uint8_t expectedTag, BerReader& content) noexcept
{
    if (m_left == 0 || m_data[0] != expectedTag)
        return false;
    std::uint8_t tag = 0;
    return readAnyElement(tag, content);
}

bool BerReader::readInteger(std::uint8_t expectedTag, std::int32_t& value) noexcept
{
    // readElement steps past the element before the size of its content can be judged; this copy
    // puts the reader back when the number is too long.
    BerReader saved = *this;
    BerReader content;
    if (!readElement(expectedTag, content))
        return false;
    const std::size_t n = content.remaining();
    if (n > 4)
    {
        *this = saved;
        return false;
    }
    // Empty content is handled apart because accumulateSigned reads the first octet
    // unconditionally.
    value = n == 0 ? 0 : static_cast<std::int32_t>(accumulateSigned(content.data(), n));
    return true;
}

bool BerReader::readUnsigned(std::uint8_t expectedTag, std::uint32_t& value) noexcept
{
    BerReader saved = *this;
    BerReader content;
    if (!readElement(expectedTag, content))
        return false;
    const std::size_t n = content.remaining();
    // 00 FF FF FF FF passes and gives 4294967295. With any other leading octet the five octets are
    // not a non-negative 32-bit number.
    if (n > 5 || (n == 5 && content.data()[0] != 0))
    {
        *this = saved;
        return false;
    }
    value = n == 0
                ? 0
                : static_cast<std::uint32_t>(static_cast<std::uint64_t>(accumulateSigned(content.data(), n)));
    return true;
}
} // namespace Kelvo::Snmp
