// OID: an object identifier, held as its dotted decimal text ("1.3.6.1.2.1.1.1.0").
//
// Rule (code -7): a text of at most 255 characters made of decimal digit groups separated by
// single dots, or the empty text. The wire form is the BER OBJECT IDENTIFIER; every arc is an
// unsigned 32-bit number on the wire, so an arc that does not fit is refused in both
// directions rather than wrapped. An OID is used by one thread at a time (its encoding is
// kept inside the object).
#pragma once

#include "snmp/SnmpExport.h"

#include <cstddef>
#include <cstdint>

#include "snmp/RuledText.h"
#include "snmp/SNMPDataType.h"

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

class KELVO_SNMP_API OID : public SNMPDataType
{
  public:
    OID() noexcept = default;
    // Calls setValue and ignores its result.
    explicit OID(const char* text) noexcept { (void)setValue(text); }
    // Copies go through the rule: copying an object without a valid value changes nothing,
    // also when the source is a temporary.
    OID(const OID&) noexcept = default;
    OID& operator=(const OID&) noexcept = default;

    EnumDataType getDataType() const noexcept override { return EnumDataType::OID; }
    const char* toString() const noexcept override { return m_value.get(); }
    // Every text an OID holds has passed the rule (set, decoded or copied from one that did),
    // so only the null text needs the rule's answer; a request's list checks each name again.
    int isValid() const noexcept override { return m_value.has() ? 0 : m_value.check(); }

    const char* getValue() const noexcept { return m_value.get(); }
    // 0, or -7 with the old value kept.
    [[nodiscard]] int setValue(const char* text) noexcept;

    // Writes the element (06, length, content) into buffer; octets written, or -1 when no
    // value is set, an arc does not fit in 32 bits or the buffer is too small. Fewer than two
    // arcs are written as 06 01 00.
    [[nodiscard]] int encode(std::uint8_t* buffer, std::size_t capacity) const noexcept;
    // Reads one element from data (starting at its tag); 0, or -1 with the value unchanged.
    [[nodiscard]] int decode(const std::uint8_t* data, std::size_t length) noexcept;

    // The same on the library's reader and builder (used by bindings, PDUs and traps).
    [[nodiscard]] bool encodeTo(BerBuilder& out) const noexcept;
    [[nodiscard]] bool decodeFrom(BerReader& in) noexcept;

    // The OID rule: 0 or -7.
    static int isValidValue(const char* text) noexcept;

    // A text read once for both the rule and the wire form (at most 128 arcs fit in 255
    // characters, each at most 5 octets).
    struct ParsedText
    {
        std::size_t textLength = 0;
        std::size_t arcs = 0;
        bool encodable = true;
        bool canonical = true; // the text is what a decode of its own octets gives
        std::size_t length = 0; // content octets
        std::uint8_t content[(kMaxOidTextLength / 2 + 1) * 5];
    };

  private:
    void keepWire(const ParsedText& parsed) const noexcept;

    // The content octets of the value's encoding, kept once made (or once received in the
    // form the encoder would write), so that a request polled again and again, and the answer
    // that repeats its names, skip the conversion between text and octets. Kept only while
    // the text is the one those octets read as. 0: none kept.
    static constexpr std::size_t kWireCache = 32;

    RuledText<&OID::isValidValue> m_value;
    mutable std::uint8_t m_wire[kWireCache] = {};
    mutable std::uint8_t m_wireLength = 0;
};
} // namespace Kelvo::Snmp
