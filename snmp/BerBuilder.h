// BerBuilder: writes BER elements into a caller's buffer of fixed capacity.
//
// A constructed element is opened with one placeholder length octet and closed once its
// content is written; closing patches the length in the shortest form and, when the content
// needs two or three length octets, moves it up to make room. Running out of room sets a
// sticky failure: every later write fails too, so a caller checks ok() once at the end.
// Content errors (a value that cannot be written) are a caller's matter; it can drop what it
// wrote since a mark with truncate().
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kelvo::Snmp
{
class BerBuilder
{
  public:
    BerBuilder(std::uint8_t* buffer, std::size_t capacity) noexcept
        : m_buffer(buffer), m_capacity(buffer ? capacity : 0), m_failed(buffer == nullptr)
    {
    }

    // False once a write did not fit (or the buffer was null).
    bool ok() const noexcept { return !m_failed; }
    std::size_t size() const noexcept { return m_size; }
    std::uint8_t* data() const noexcept { return m_buffer; }

    bool addByte(std::uint8_t value) noexcept;
    bool addBytes(const void* data, std::size_t count) noexcept;
    // Shortest form: one octet below 128, 81 xx up to 255, 82 xx xx up to 65535. Longer
    // lengths are never written (a message is at most 65535 octets) and fail.
    bool addLength(std::size_t length) noexcept;
    // Whole primitive elements: tag, length, shortest two's-complement content.
    bool addInteger(std::uint8_t tag, std::int32_t value) noexcept;
    // An unsigned 32-bit number as the shortest non-negative two's-complement content (an
    // extra leading 00 when the top bit would be set).
    bool addUnsigned(std::uint8_t tag, std::uint32_t value) noexcept;

    // Opens a constructed element; returns the mark that closeElement takes.
    std::size_t openElement(std::uint8_t tag) noexcept;
    // Patches the element's length. Fails (sticky) when it does not fit.
    bool closeElement(std::size_t mark) noexcept;

    // Drops everything written after size (a mark or an earlier size()).
    void truncate(std::size_t size) noexcept
    {
        if (size < m_size)
            m_size = size;
    }

  private:
    bool fail() noexcept
    {
        m_failed = true;
        return false;
    }

    std::uint8_t* m_buffer;
    std::size_t m_capacity;
    std::size_t m_size = 0;
    bool m_failed;
};
} // namespace Kelvo::Snmp
