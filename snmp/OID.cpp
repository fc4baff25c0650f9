// OID text rule and its BER form: the first two arcs combined as 40*X+Y, every number in base
// 128 with the top bit set on all but its last octet.
#include "snmp/OID.h"

#include <charconv>
#include <cstring>

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/ElementCodec.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
namespace
{
// Octets of one number in base 128.
std::size_t base128Length(std::uint32_t v) noexcept
{
    std::size_t n = 1;
    while (v >>= 7)
        ++n;
    return n;
}

// Decimal digits of v; arcs are mostly below 100, so those take the short way.
char* putDecimal(char* out, std::uint32_t v) noexcept
{
    if (v < 10)
    {
        *out++ = static_cast<char>('0' + v);
        return out;
    }
    if (v < 100)
    {
        *out++ = static_cast<char>('0' + v / 10);
        *out++ = static_cast<char>('0' + v % 10);
        return out;
    }
    return std::to_chars(out, out + 10, v).ptr;
}

std::uint8_t* putBase128(std::uint8_t* out, std::uint32_t v) noexcept
{
    if (v < 0x80)
    {
        *out++ = static_cast<std::uint8_t>(v); // most arcs: one octet
        return out;
    }
    const std::size_t n = base128Length(v);
    for (std::size_t i = n; i-- > 0;)
        *out++ = static_cast<std::uint8_t>(((v >> (7 * i)) & 0x7F) | (i ? 0x80 : 0));
    return out;
}

// The OID rule and the encoding of the text in one pass. False when the rule refuses the text.
// encodable is false when a number does not fit the wire form's 32 bits.
bool parseText(const char* text, OID::ParsedText& out) noexcept
{
    if (!text)
        return false;
    const char* p = text;
    std::uint8_t* q = out.content;
    std::uint64_t first = 0;
    out.arcs = 0;
    out.encodable = true;
    out.canonical = true;
    while (*p != '\0')
    {
        const unsigned d0 = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (d0 > 9)
            return false; // an arc must start with a digit (also after a dot)
        const unsigned d1 = static_cast<unsigned char>(p[1]) - unsigned{'0'};
        std::uint64_t arc = 0;
        if (d1 > 9)
        {
            arc = d0; // most arcs are one or two digits: those take the short way
            ++p;
        }
        else if (static_cast<unsigned char>(p[2]) - unsigned{'0'} > 9)
        {
            arc = d0 * 10 + d1;
            if (d0 == 0)
                out.canonical = false; // a leading zero
            p += 2;
        }
        else
        {
            if (d0 == 0)
                out.canonical = false;
            do
            {
                if (arc <= 0xFFFFFFFFull) // beyond that the arc is too large anyway; stop growing
                    arc = arc * 10 + static_cast<unsigned>(*p - '0');
                ++p;
            } while (*p >= '0' && *p <= '9');
        }
        if (static_cast<std::size_t>(p - text) > kMaxOidTextLength)
            return false;
        if (arc > 0xFFFFFFFFull)
            out.encodable = false;
        else if (out.arcs == 0)
        {
            first = 40 * arc;
            if (arc > 2)
                out.canonical = false; // reads back with a first arc of 2
        }
        else if (out.arcs == 1)
        {
            if (arc >= 40 && first < 80)
                out.canonical = false; // 40*X+Y reads back with a larger X
            first += arc;
            if (first > 0xFFFFFFFFull)
                out.encodable = false;
            else if (out.encodable)
                q = putBase128(q, static_cast<std::uint32_t>(first));
        }
        else if (out.encodable)
            q = putBase128(q, static_cast<std::uint32_t>(arc));
        ++out.arcs;
        if (*p == '\0')
            break;
        if (*p != '.' || p[1] == '\0')
            return false; // a dot must be followed by an arc
        ++p;
    }
    if (out.arcs < 2)
        *q++ = 0;
    out.textLength = static_cast<std::size_t>(p - text);
    out.length = static_cast<std::size_t>(q - out.content);
    return true;
}
} // namespace

int OID::isValidValue(const char* text) noexcept
{
    if (!text)
        return Result::InvalidOid;
    const std::size_t n = std::strlen(text);
    if (n > kMaxOidTextLength)
        return Result::InvalidOid;
    bool afterDigit = false; // the previous character was a digit
    for (std::size_t i = 0; i < n; ++i)
    {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            afterDigit = true;
        else if (c == '.' && afterDigit)
            afterDigit = false;
        else
            return Result::InvalidOid;
    }
    // The empty text is valid; otherwise it must not end in a dot.
    return n == 0 || afterDigit ? Result::Success : Result::InvalidOid;
}

int OID::setValue(const char* text) noexcept
{
    ParsedText parsed;
    if (!parseText(text, parsed))
        return Result::InvalidOid;
    m_value.setChecked(text, parsed.textLength);
    keepWire(parsed);
    return Result::Success;
}

void OID::keepWire(const ParsedText& parsed) const noexcept
{
    m_wireLength = 0;
    // The kept octets stand for the text in both directions: a decode that meets them keeps
    // the text. So only a text that those octets read back to may keep them: not one of
    // fewer than two arcs (written as 00, which reads as 0.0), nor one spelled otherwise than
    // a decode spells it (1.45.1 and 2.5.1 are the same octets; so are 1.3.06 and 1.3.6).
    if (parsed.encodable && parsed.canonical && parsed.arcs >= 2 && parsed.length <= kWireCache)
    {
        std::memcpy(m_wire, parsed.content, parsed.length);
        m_wireLength = static_cast<std::uint8_t>(parsed.length);
    }
}

bool OID::encodeTo(BerBuilder& out) const noexcept
{
    const char* text = m_value.get();
    if (!text)
        return false;
    if (m_wireLength)
        return out.addByte(Tag::ObjectId) && out.addLength(m_wireLength) &&
               out.addBytes(m_wire, m_wireLength);
    ParsedText parsed;
    if (!parseText(text, parsed) || !parsed.encodable)
        return false;
    keepWire(parsed);
    return out.addByte(Tag::ObjectId) && out.addLength(parsed.length) &&
           out.addBytes(parsed.content, parsed.length);
}

bool OID::decodeFrom(BerReader& in) noexcept
{
    BerReader content;
    if (!in.readElement(Tag::ObjectId, content))
        return false;
    // Room for 255 characters plus the longest arc text that could push past them.
    char text[kMaxOidTextLength + 32];
    char* out = text;
    char* const limit = text + kMaxOidTextLength;
    const std::uint8_t* p = content.data();
    const std::uint8_t* const end = p + content.remaining();
    const std::size_t length = content.remaining();
    if (m_wireLength && m_wireLength == length && std::memcmp(m_wire, p, length) == 0)
        return true; // the octets of the value already held
    if (p == end)
        *out++ = '0';
    bool canonical = p != end; // the form encodeTo writes: no empty content, no leading 80
    bool numberStart = true;
    bool first = true;
    std::uint32_t v = 0;
    bool open = false; // inside a number whose last octet has not come yet
    for (; p != end; ++p)
    {
        if (v > (0xFFFFFFFFu >> 7))
            return false; // the number would not fit in 32 bits
        if (numberStart && *p == 0x80)
            canonical = false;
        numberStart = false;
        v = (v << 7) | (*p & 0x7Fu);
        open = true;
        if (*p & 0x80)
            continue;
        numberStart = true;
        if (first)
        {
            const std::uint32_t x = v < 40 ? 0 : v < 80 ? 1 : 2;
            *out++ = static_cast<char>('0' + x);
            *out++ = '.';
            out = putDecimal(out, v - 40 * x);
            first = false;
        }
        else
        {
            *out++ = '.';
            out = putDecimal(out, v);
        }
        if (out > limit)
            return false;
        v = 0;
        open = false;
    }
    if (open)
        return false; // the content ends inside a number
    m_value.setChecked(text, static_cast<std::size_t>(out - text));
    m_wireLength = 0;
    if (canonical && length <= kWireCache)
    {
        std::memcpy(m_wire, content.data(), length);
        m_wireLength = static_cast<std::uint8_t>(length);
    }
    return true;
}

int OID::encode(std::uint8_t* buffer, std::size_t capacity) const noexcept
{
    return encodeElement(*this, buffer, capacity);
}

int OID::decode(const std::uint8_t* data, std::size_t length) noexcept
{
    return decodeElement(*this, data, length);
}
} // namespace Kelvo::Snmp
