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
// A text of at most 255 characters has at most 128 arcs.
constexpr std::size_t kMaxArcs = kMaxOidTextLength / 2 + 1;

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
    const std::size_t n = base128Length(v);
    for (std::size_t i = n; i-- > 0;)
        *out++ = static_cast<std::uint8_t>(((v >> (7 * i)) & 0x7F) | (i ? 0x80 : 0));
    return out;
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

bool OID::encodeTo(BerBuilder& out) const noexcept
{
    const char* p = m_value.get();
    if (!p)
        return false;
    if (m_wireLength)
        return out.addByte(Tag::ObjectId) && out.addLength(m_wireLength) &&
               out.addBytes(m_wire, m_wireLength);
    const char* const end = p + m_value.size();
    // One pass over the text: each arc is read and written at once, the first two combined.
    std::uint8_t content[kMaxArcs * 5];
    std::uint8_t* q = content;
    std::size_t count = 0;
    std::uint64_t first = 0;
    while (p != end)
    {
        std::uint64_t arc = 0;
        const char* const start = p;
        for (; p != end && *p >= '0' && *p <= '9'; ++p)
        {
            arc = arc * 10 + static_cast<unsigned>(*p - '0');
            if (arc > 0xFFFFFFFFull)
                return false; // an arc beyond 32 bits
        }
        if (p == start || count == kMaxArcs)
            return false;
        if (p != end)
        {
            if (*p != '.' || p + 1 == end)
                return false;
            ++p;
        }
        if (count == 0)
            first = 40 * arc;
        else if (count == 1)
        {
            first += arc;
            if (first > 0xFFFFFFFFull)
                return false;
            q = putBase128(q, static_cast<std::uint32_t>(first));
        }
        else
            q = putBase128(q, static_cast<std::uint32_t>(arc));
        ++count;
    }
    // Fewer than two arcs: the single content octet 00, which reads back as 0.0 and so is not
    // kept as this text's octets.
    const bool keep = count >= 2;
    if (!keep)
        *q++ = 0;
    const std::size_t length = static_cast<std::size_t>(q - content);
    if (keep && length <= kWireCache)
    {
        std::memcpy(m_wire, content, length);
        m_wireLength = static_cast<std::uint8_t>(length);
    }
    return out.addByte(Tag::ObjectId) && out.addLength(length) && out.addBytes(content, length);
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
