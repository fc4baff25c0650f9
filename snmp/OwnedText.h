// OwnedText: a text a value object owns, which may also be "not set" (the library's null
// text).
//
// Texts of up to kInline characters (object identifiers, addresses, short strings: nearly
// every value a poll reads) live inside the object; longer ones on the heap. Assigning reuses
// the storage already held, so a value decoded again and again does not allocate once it has
// grown to its size.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace Kelvo::Snmp
{
class OwnedText
{
  public:
    static constexpr std::size_t kInline = 47;

    OwnedText() noexcept { m_inline[0] = '\0'; }
    OwnedText(const OwnedText& other) noexcept : OwnedText() { assignFrom(other); }
    OwnedText& operator=(const OwnedText& other) noexcept
    {
        if (this != &other)
            assignFrom(other);
        return *this;
    }
    OwnedText(OwnedText&& other) noexcept : OwnedText() { take(other); }
    OwnedText& operator=(OwnedText&& other) noexcept
    {
        if (this != &other)
            take(other);
        return *this;
    }

    // The NUL-terminated text, or null when none is set.
    const char* get() const noexcept { return m_set ? data() : nullptr; }
    bool has() const noexcept { return m_set; }
    std::size_t size() const noexcept { return m_size; }

    // Copies length characters (which may include 00 octets) and a terminating NUL.
    void assign(const char* text, std::size_t length) noexcept
    {
        char* dest = reserve(length);
        std::memmove(dest, text, length);
        dest[length] = '\0';
        m_size = length;
        m_set = true;
    }
    void assign(const char* text) noexcept { assign(text, std::strlen(text)); }
    // Room for length characters and the NUL, to be filled by the caller and then committed.
    char* reserve(std::size_t length) noexcept
    {
        if (length > m_capacity)
        {
            const std::size_t capacity = length > 2 * m_capacity ? length : 2 * m_capacity;
            m_heap.reset(new char[capacity + 1]); // not value-initialised: it is written next
            m_capacity = capacity;
        }
        return data();
    }
    void commit(std::size_t length) noexcept
    {
        data()[length] = '\0';
        m_size = length;
        m_set = true;
    }
    // Copies another text, "not set" included.
    void assignFrom(const OwnedText& other) noexcept
    {
        if (other.m_set)
            assign(other.data(), other.m_size);
        else
            reset();
    }
    void reset() noexcept
    {
        data()[0] = '\0';
        m_size = 0;
        m_set = false;
    }

  private:
    char* data() noexcept { return m_heap ? m_heap.get() : m_inline; }
    const char* data() const noexcept { return m_heap ? m_heap.get() : m_inline; }

    void take(OwnedText& other) noexcept
    {
        if (other.m_heap)
        {
            m_heap = std::move(other.m_heap);
            m_capacity = other.m_capacity;
            m_size = other.m_size;
            m_set = other.m_set;
        }
        else
        {
            assignFrom(other);
        }
        other.m_capacity = kInline;
        other.reset();
    }

    std::unique_ptr<char[]> m_heap;
    std::size_t m_capacity = kInline;
    std::size_t m_size = 0;
    bool m_set = false;
    char m_inline[kInline + 1];
};
} // namespace Kelvo::Snmp
