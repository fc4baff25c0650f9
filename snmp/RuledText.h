// RuledText: an owned text that only ever holds what its rule accepts.
//
// The text value classes (OID and the address classes) store their value in one: setting
// checks the rule first and keeps the old text on failure, and copies go through the same
// check, so copying from an object without a valid value leaves the destination as it was.
#pragma once

#include "snmp/OwnedText.h"

namespace Kelvo::Snmp
{
// Rule: 0 when the text is acceptable (a null text included, if the rule says so), else the
// type's negative code.
using TextRule = int (*)(const char* text) noexcept;

template <TextRule Rule> class RuledText
{
  public:
    RuledText() noexcept = default;
    // A stored text always satisfies the rule, so a copy needs no second check: a source
    // with a text hands it over, a source without one changes nothing.
    RuledText(const RuledText& other) noexcept { m_text.assignFrom(other.m_text); }
    RuledText& operator=(const RuledText& other) noexcept
    {
        if (this != &other && other.m_text.has())
            m_text.assignFrom(other.m_text);
        return *this;
    }

    const char* get() const noexcept { return m_text.get(); }
    bool has() const noexcept { return m_text.has(); }
    std::size_t size() const noexcept { return m_text.size(); }

    // The rule's code; the text is stored only when it is 0.
    int set(const char* text) noexcept
    {
        const int rc = Rule(text);
        if (rc == 0 && text) // no rule accepts null; a null text is never stored
            m_text.assign(text);
        return rc;
    }
    // Stores a text the caller has produced in a form the rule accepts (a decoder's).
    void setChecked(const char* text, std::size_t length) noexcept { m_text.assign(text, length); }
    // The rule applied to the stored text.
    int check() const noexcept { return Rule(m_text.get()); }

  private:
    OwnedText m_text;
};
} // namespace Kelvo::Snmp
