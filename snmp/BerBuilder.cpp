// Writing tags, lengths and integers with capacity checks and length patching.
#include "snmp/BerBuilder.h"

#include <cstring>

namespace Kelvo::Snmp
{
namespace
{
// Octet count of the shortest two's-complement form of a 64-bit value (1 to 5 for the values
// written here).
std::size_t twosComplementOctets(std::int64_t v) noexcept
{
    std::size_t n = 8;
    // Drop a leading octet while the nine top bits of what remains are all 0 or all 1.
    while (n > 1)
    {
        // Nine bits are the leading octet plus the sign bit of the next one. 127 shrinks to 7F,
        // but 128 stays at 00 80, because 80 alone would read as -128.
        const std::int64_t top9 = v >> (8 * n - 9);
        if (top9 != 0 && top9 != -1)
            break;
        --n;
    }
    return n;
}

bool addTwosComplement(BerBuilder& b, std::uint8_t tag, std::int64_t v) noexcept
{
    const std::size_t n = twosComplementOctets(v);
    std::uint8_t out[2 + 8];
    out[0] = tag;
    // The count is at most 8, so the one-octet length form is enough.
    out[1] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i)
        out[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * (n - 1 - i)));
    return b.addBytes(out, 2 + n);
}
} // namespace

bool BerBuilder::addByte(std::uint8_t value) noexcept
{
    if (m_failed || m_size >= m_capacity)
        return fail();
    m_buffer[m_size++] = value;
    return true;
}

bool BerBuilder::addBytes(const void* data, std::size_t count) noexcept
{
    // Compared by subtraction, so that a huge count cannot wrap; m_size never exceeds m_capacity.
    // A write that does not fit leaves no partial data.
    if (m_failed || count > m_capacity - m_size)
        return fail();
    // Null data is allowed with a count of 0, but memcpy must not be given a null pointer.
    if (count)
        std::memcpy(m_buffer + m_size, data, count);
    m_size += count;
    return true;
}

bool BerBuilder::addLength(std::size_t length) noexcept
{
    std::uint8_t out[3];
    if (length < 0x80)
    {
        out[0] = static_cast<std::uint8_t>(length);
        return addBytes(out, 1);
    }
    if (length <= 0xFF)
    {
        out[0] = 0x81;
        out[1] = static_cast<std::uint8_t>(length);
        return addBytes(out, 2);
    }
    if (length <= 0xFFFF)
    {
        out[0] = 0x82;
        out[1] = static_cast<std::uint8_t>(length >> 8);
        out[2] = static_cast<std::uint8_t>(length);
        return addBytes(out, 3);
    }
    return fail();
}

bool BerBuilder::addInteger(std::uint8_t tag, std::int32_t value) noexcept
{
    return addTwosComplement(*this, tag, value);
}

bool BerBuilder::addUnsigned(std::uint8_t tag, std::uint32_t value) noexcept
{
    // Widened before encoding, so the value stays non-negative: 4294967295 becomes length 05 and
    // content 00 FF FF FF FF.
    return addTwosComplement(*this, tag, static_cast<std::int64_t>(value));
}

std::size_t BerBuilder::openElement(std::uint8_t tag) noexcept
{
    const std::uint8_t header[2] = {tag, 0};
    addBytes(header, 2);
    // The mark is the offset of the first content octet, so the placeholder length sits at mark -
    // 1. After a failed write the mark is useless, but closeElement then fails as well.
    return m_size;
}

bool BerBuilder::closeElement(std::size_t mark) noexcept
{
    if (m_failed || mark > m_size || mark < 1)
        return fail();
    const std::size_t length = m_size - mark;
    if (length < 0x80)
    {
        m_buffer[mark - 1] = static_cast<std::uint8_t>(length);
        return true;
    }
    // Length octets needed beyond the placeholder, 0 meaning too long. A content of 200 octets
    // takes one (81 C8), one of 300 takes two (82 01 2C).
    const std::size_t extra = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 0;
    if (extra == 0 || extra > m_capacity - m_size)
        return fail();
    // The ranges overlap, hence memmove. Only octets from mark upwards move: marks of enclosing
    // elements stay valid, those of inner elements would not, so close the innermost element
    // first.
    std::memmove(m_buffer + mark + extra, m_buffer + mark, length);
    if (extra == 1)
    {
        m_buffer[mark - 1] = 0x81;
        m_buffer[mark] = static_cast<std::uint8_t>(length);
    }
    else
    {
        m_buffer[mark - 1] = 0x82;
        m_buffer[mark] = static_cast<std::uint8_t>(length >> 8);
        m_buffer[mark + 1] = static_cast<std::uint8_t>(length);
    }
    m_size += extra;
    return true;
}
} // namespace Kelvo::Snmp
