// OctetString: an OCTET STRING value, held as text.
//
// The format says how the text stands for the octets: kHexFormat (1) means the text is
// hexadecimal digit pairs, any other format that the text's characters are the octets
// themselves. A decode keeps two texts: the octets up to the first 00 as the value text, and
// all octets as upper-case hexadecimal (toHexString), so binary values are never lost. The
// hex text of a decode is made from the received octets when it is first asked for.
#pragma once

#include "snmp/SnmpExport.h"

#include <cstddef>
#include <cstdint>

#include "snmp/OwnedText.h"
#include "snmp/SNMPDataType.h"

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

class KELVO_SNMP_API OctetString : public SNMPDataType
{
  public:
    static constexpr int kTextFormat = 0;
    static constexpr int kHexFormat = 1;

    OctetString() noexcept = default;
    // Calls setValue and ignores its result.
    explicit OctetString(const char* text, int format = kTextFormat) noexcept;
    // setValue(source text, source format), then the hex text is replaced by the source's.
    OctetString(const OctetString& other) noexcept;
    OctetString& operator=(const OctetString& other) noexcept;

    EnumDataType getDataType() const noexcept override { return EnumDataType::OctetString; }
    const char* toString() const noexcept override { return m_value.get(); }
    int isValid() const noexcept override { return 0; }

    const char* getValue() const noexcept { return m_value.get(); }
    int getFormat() const noexcept { return m_format; }
    // Stores the format first, then the text: null or longer than 1024 characters gives -6
    // and keeps the old text; the empty text is stored and gives 0. The hex text is left as
    // the last decode made it.
    [[nodiscard]] int setValue(const char* text, int format) noexcept;
    // All octets of the last decode as upper-case hexadecimal; null when none.
    const char* toHexString() const noexcept;
    // Replaces the hex text; null or empty gives -1.
    [[nodiscard]] int setHexString(const char* text) noexcept;

    // Writes 04, length, octets; -1 when no value is set, the buffer is too small, or a hex
    // format text holds a character that is no hexadecimal digit (such a text stands for no
    // octets). An odd final hex digit is ignored.
    [[nodiscard]] int encode(std::uint8_t* buffer, std::size_t capacity) const noexcept;
    // Reads one element of at most 1024 content octets; 0 or -1.
    [[nodiscard]] int decode(const std::uint8_t* data, std::size_t length) noexcept;
    [[nodiscard]] bool encodeTo(BerBuilder& out) const noexcept;
    [[nodiscard]] bool decodeFrom(BerReader& in) noexcept;
    // The same for an element of another tag whose content is octets (Opaque, 0x44).
    [[nodiscard]] bool decodeFrom(BerReader& in, std::uint8_t tag) noexcept;

    // The text rule: 0, -6 (null, longer than 1024) or -58 (empty).
    static int isValidValue(const char* text) noexcept;

    // Hexadecimal conversions.
    // Nibble of a digit 0-9, A-F, a-f; 255 for any other character.
    static std::uint8_t BtoH(char c) noexcept;
    // Digit 0-9, A-F of a nibble; the byte 255 for anything above 15.
    static char HtoB(std::uint8_t nibble) noexcept;
    // n octets from 2n characters, high nibble first. Characters are not checked (see BtoH).
    static void AtoH(std::uint8_t* dest, const char* text, std::size_t n) noexcept;
    // 2n upper-case digits and a terminating NUL.
    static void HtoA(char* dest, const std::uint8_t* octets, std::size_t n) noexcept;

  private:
    void copyFrom(const OctetString& other) noexcept;
    // Turns the octets of the last decode into the hex text before they are replaced.
    void makeHexText() const noexcept;

    // The value text; after a decode it holds every received octet (the text is what comes
    // before the first 00), and m_hexPending says that the hex text is still to be made.
    OwnedText m_value;
    int m_format = kTextFormat;
    mutable OwnedText m_hex;
    mutable bool m_hexPending = false;
};
} // namespace Kelvo::Snmp
