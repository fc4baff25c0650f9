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
    const char* text = m_value.get();
    if (!text)
        return false;
    std::uint32_t arcs[kMaxArcs];
    std::size_t count = 0;
    const char* p = text;
    const char* end = text + m_value.size();
    while (p != end)
    {
        if (count == kMaxArcs)
            return false;
        std::uint32_t arc = 0;
        const auto [next, ec] = std::from_chars(p, end, arc);
        if (ec != std::errc() || next == p)
            return false; // out of range for 32 bits, or not a number
        arcs[count++] = arc;
        p = next;
        if (p != end)
        {
            if (*p != '.' || p + 1 == end)
                return false;
            ++p;
        }
    }
    if (count < 2)
    {
        const std::uint8_t empty[3] = {Tag::ObjectId, 1, 0};
        return out.addBytes(empty, sizeof empty);
    }
    const std::uint64_t first = 40ull * arcs[0] + arcs[1];
    if (first > 0xFFFFFFFFull)
        return false;
    std::uint8_t content[kMaxArcs * 5];
    std::uint8_t* q = putBase128(content, static_cast<std::uint32_t>(first));
    for (std::size_t i = 2; i < count; ++i)
        q = putBase128(q, arcs[i]);
    const std::size_t length = static_cast<std::size_t>(q - content);
    return out.addByte(Tag::ObjectId) && out.addLength(length) && out.addBytes(content, length);
}

bool OID::decodeFrom(BerReader& in) noexcept
{
    BerReader content;
    if (!in.readElement(Tag::ObjectId, content))
        return false;
    // Room for 255 characters plus the longest arc text that could push past them.
    char text[kMaxOidTextLength + 32];
    std::size_t length = 0;
    if (content.empty())
    {
        text[length++] = '0';
    }
    const std::uint8_t* p = content.data();
    const std::uint8_t* const end = p + content.remaining();
    bool first = true;
    std::uint32_t v = 0;
    bool open = false; // inside a number whose last octet has not come yet
    for (; p != end; ++p)
    {
        if (v > (0xFFFFFFFFu >> 7))
            return false; // the number would not fit in 32 bits
        v = (v << 7) | (*p & 0x7Fu);
        open = true;
        if (*p & 0x80)
            continue;
        char* out = text + length;
        char* const limit = text + sizeof text;
        if (first)
        {
            const std::uint32_t x = v < 40 ? 0 : v < 80 ? 1 : 2;
            *out++ = static_cast<char>('0' + x);
            *out++ = '.';
            out = std::to_chars(out, limit, v - 40 * x).ptr;
            first = false;
        }
        else
        {
            *out++ = '.';
            out = std::to_chars(out, limit, v).ptr;
        }
        length = static_cast<std::size_t>(out - text);
        if (length > kMaxOidTextLength)
            return false;
        v = 0;
        open = false;
    }
    if (open)
        return false; // the content ends inside a number
    m_value.setChecked(text, length);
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
