// BerReader: a bounds-checked view over received octets, for the BER subset of SNMPv1.
//
// The reader only ever moves forward inside the octets it was given; every length is checked
// against what remains before anything is read, and a failed read leaves the reader where it
// was. Constructed elements are read by handing out a second reader over exactly their
// content, so an element can never read into its neighbour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kelvo::Snmp
{
class BerReader
{
  public:
    BerReader() noexcept = default;
    BerReader(const std::uint8_t* data, std::size_t length) noexcept : m_data(data), m_left(data ? length : 0)
    {
    }

    const std::uint8_t* data() const noexcept { return m_data; }
    std::size_t remaining() const noexcept { return m_left; }
    bool empty() const noexcept { return m_left == 0; }

    // The next octet without consuming it.
    [[nodiscard]] bool peekByte(std::uint8_t& value) const noexcept
    {
        if (m_left == 0)
            return false;
        value = m_data[0];
        return true;
    }
    [[nodiscard]] bool readByte(std::uint8_t& value) noexcept
    {
        if (m_left == 0)
            return false;
        value = *m_data++;
        --m_left;
        return true;
    }
    [[nodiscard]] bool skip(std::size_t count) noexcept
    {
        if (count > m_left)
            return false;
        m_data += count;
        m_left -= count;
        return true;
    }

    // Reads one element: a one-octet tag, its length octets and the content, which must lie
    // inside the remaining octets. Length forms: below 0x80 the length itself; 0x81 to 0x84
    // followed by one to four octets, most significant first. 0x80 (indefinite) and 0x85 or
    // above are refused. On success content covers the content and the reader stands behind
    // the element; on failure nothing is consumed.
    [[nodiscard]] bool readAnyElement(std::uint8_t& tag, BerReader& content) noexcept;
    // As readAnyElement, and the tag must be the given one.
    [[nodiscard]] bool readElement(std::uint8_t expectedTag, BerReader& content) noexcept;

    // A signed integer element with the given tag: 0 to 4 content octets, the first one's
    // sign extended; zero octets read as 0.
    [[nodiscard]] bool readInteger(std::uint8_t expectedTag, std::int32_t& value) noexcept;
    // An unsigned element (Counter, Gauge, TimeTicks): 0 to 5 content octets, and with 5 the
    // first must be 00. The octets are read as a signed number and truncated to 32 bits, so
    // 41 01 FF reads as 4294967295.
    [[nodiscard]] bool readUnsigned(std::uint8_t expectedTag, std::uint32_t& value) noexcept;

  private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_left = 0;
};
} // namespace Kelvo::Snmp
