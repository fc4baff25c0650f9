// OwnedText: a text a value object owns, which may also be "not set" (the library's null
// text). Assigning a new text reuses the storage already held, so a value decoded again and
// again does not allocate once it has grown to its size.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace Kelvo::Snmp
{
class OwnedText
{
  public:
    // The NUL-terminated text, or null when none is set.
    const char* get() const noexcept { return m_set ? m_text.c_str() : nullptr; }
    bool has() const noexcept { return m_set; }
    std::size_t size() const noexcept { return m_text.size(); }

    void assign(const char* text, std::size_t length)
    {
        m_text.assign(text, length);
        m_set = true;
    }
    void assign(const char* text) { assign(text, std::strlen(text)); }
    // Copies another text, "not set" included.
    void assignFrom(const OwnedText& other)
    {
        if (other.m_set)
            assign(other.m_text.data(), other.m_text.size());
        else
            reset();
    }
    void reset() noexcept
    {
        m_text.clear();
        m_set = false;
    }

  private:
    std::string m_text;
    bool m_set = false;
};
} // namespace Kelvo::Snmp
