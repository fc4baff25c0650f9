// Integer-only formatter for exec action parameters.
//
// The rules follow the platform's wsprintfW for the conversions it shares with us: flags
// '-', '#' and '0'; '#' puts 0x/0X before any hexadecimal value, outside the width; the
// precision is the least length of the number with its sign, and the value 0 always prints
// one digit; '0' pads between the sign (or prefix) and the digits up to the width, even when
// a precision is given; 'h' does not narrow an integer.
#include "actions/ParameterFormat.h"

#include <algorithm>

namespace Kelvo
{
namespace
{
// Appends to a string that may grow to a fixed number of units and no further.
class BoundedWriter
{
  public:
    explicit BoundedWriter(size_t limit) : m_limit(limit) { m_text.reserve(std::min<size_t>(limit, 512)); }

    void Put(wchar_t unit)
    {
        if (m_text.size() < m_limit)
            m_text.push_back(unit);
        else
            m_truncated = true;
    }
    void Put(std::wstring_view text)
    {
        for (wchar_t unit : text)
            Put(unit);
    }
    void Repeat(wchar_t unit, size_t count)
    {
        const size_t room = m_limit - m_text.size();
        if (count > room)
        {
            m_truncated = true;
            count = room;
        }
        m_text.append(count, unit);
    }
    [[nodiscard]] bool Full() const noexcept { return m_text.size() >= m_limit; }

    std::wstring Finish()
    {
        // A cut right behind the first half of a surrogate pair would leave half a character.
        if (m_truncated && !m_text.empty() && IS_HIGH_SURROGATE(m_text.back()))
            m_text.pop_back();
        return std::move(m_text);
    }

  private:
    std::wstring m_text;
    size_t m_limit;
    bool m_truncated = false;
};

enum class Size
{
    Default,
    Short, // h: taken, but an integer keeps all its bits
    Long,  // l, I32, w
    Wide64 // ll, I64
};

struct Spec
{
    bool leftAlign = false;
    bool hexPrefix = false;
    bool zeroPad = false;
    size_t width = 0;
    size_t precision = 0;
    Size size = Size::Default;
    bool wPrefix = false; // 'w' is a size prefix for characters only
    wchar_t type = 0;
};

// Widths and precisions saturate here, far below any overflow; the writer stops at the output
// limit, so a huge width costs nothing.
constexpr size_t kNumberCeiling = 1000000000;

// Reads decimal digits, saturating at the ceiling.
size_t ReadNumber(std::wstring_view f, size_t& i, size_t ceiling)
{
    size_t n = 0;
    while (i < f.size() && f[i] >= L'0' && f[i] <= L'9')
    {
        n = std::min(ceiling, n * 10 + static_cast<size_t>(f[i] - L'0'));
        ++i;
    }
    return n;
}

// Parses one conversion that starts behind its '%' at f[i]. On success i is behind the
// conversion character; on failure (a conversion we do not perform) false.
bool ParseSpec(std::wstring_view f, size_t& i, Spec& spec)
{
    for (; i < f.size(); ++i)
    {
        if (f[i] == L'-')
            spec.leftAlign = true;
        else if (f[i] == L'#')
            spec.hexPrefix = true;
        else if (f[i] == L'0')
            spec.zeroPad = true;
        else
            break;
    }
    spec.width = ReadNumber(f, i, kNumberCeiling);
    if (i < f.size() && f[i] == L'.')
    {
        ++i;
        spec.precision = ReadNumber(f, i, kNumberCeiling);
    }
    if (i < f.size())
    {
        if (f[i] == L'h')
        {
            spec.size = Size::Short;
            ++i;
        }
        else if (f[i] == L'l')
        {
            ++i;
            spec.size = Size::Long;
            if (i < f.size() && f[i] == L'l')
            {
                spec.size = Size::Wide64;
                ++i;
            }
        }
        else if (f[i] == L'w')
        {
            spec.wPrefix = true;
            ++i;
        }
        else if (f.substr(i, 3) == L"I64")
        {
            spec.size = Size::Wide64;
            i += 3;
        }
        else if (f.substr(i, 3) == L"I32")
        {
            spec.size = Size::Long;
            i += 3;
        }
    }
    if (i >= f.size())
        return false;
    const wchar_t type = f[i];
    switch (type)
    {
    case L'c':
    case L'C':
        break;
    case L'd':
    case L'i':
    case L'u':
    case L'x':
    case L'X':
    case L'o':
        if (spec.wPrefix)
            return false;
        break;
    default:
        return false;
    }
    spec.type = type;
    ++i;
    return true;
}

std::wstring Digits(unsigned long long value, unsigned base, bool upper)
{
    const wchar_t* digitSet = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    wchar_t buffer[24];
    size_t n = 0;
    do
    {
        buffer[n++] = digitSet[value % base];
        value /= base;
    } while (value != 0);
    std::reverse(buffer, buffer + n);
    return std::wstring(buffer, n);
}

void EmitInteger(BoundedWriter& out, const Spec& spec, ULONG raw)
{
    bool negative = false;
    unsigned long long magnitude = 0;
    const bool isSigned = spec.type == L'd' || spec.type == L'i';
    if (spec.size == Size::Wide64)
    {
        // A 32-bit value read as 64 bits: zero-extended, never negative.
        magnitude = raw;
    }
    else if (isSigned && static_cast<LONG>(raw) < 0)
    {
        negative = true;
        magnitude = static_cast<unsigned long long>(-static_cast<long long>(static_cast<LONG>(raw)));
    }
    else
        magnitude = raw;

    unsigned base = 10;
    if (spec.type == L'x' || spec.type == L'X')
        base = 16;
    else if (spec.type == L'o')
        base = 8;
    const std::wstring digits = Digits(magnitude, base, spec.type == L'X');

    const wchar_t* prefix = nullptr;
    if (spec.hexPrefix && base == 16)
        prefix = spec.type == L'X' ? L"0X" : L"0x";

    const size_t numberLength = (negative ? 1 : 0) + digits.size();
    const size_t precisionZeros = spec.precision > numberLength ? spec.precision - numberLength : 0;
    const size_t contentLength = numberLength + precisionZeros;
    const size_t pad = spec.width > contentLength ? spec.width - contentLength : 0;

    if (!spec.leftAlign && !spec.zeroPad)
        out.Repeat(L' ', pad);
    if (prefix)
        out.Put(prefix);
    if (negative)
        out.Put(L'-');
    if (!spec.leftAlign && spec.zeroPad)
        out.Repeat(L'0', pad);
    out.Repeat(L'0', precisionZeros);
    out.Put(digits);
    if (spec.leftAlign)
        out.Repeat(L' ', pad);
}

void EmitCharacter(BoundedWriter& out, const Spec& spec, ULONG raw)
{
    // In the wide formatter %c and %lc/%wc print a UTF-16 unit, %hc and %C an ANSI character.
    const bool ansi = (spec.type == L'C' && spec.size != Size::Long && !spec.wPrefix) ||
                      (spec.type == L'c' && spec.size == Size::Short);
    wchar_t unit = static_cast<wchar_t>(raw & 0xFFFF);
    if (ansi)
    {
        const char byte = static_cast<char>(raw & 0xFF);
        unit = 0;
        if (byte != 0 && ::MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1) != 1)
            unit = 0;
    }
    const size_t length = unit != 0 ? 1 : 0;
    const size_t pad = spec.width > length ? spec.width - length : 0;
    if (!spec.leftAlign)
        out.Repeat(L' ', pad);
    // A NUL would end the parameter string early; it prints nothing.
    if (unit != 0)
        out.Put(unit);
    if (spec.leftAlign)
        out.Repeat(L' ', pad);
}
} // namespace

std::wstring FormatParameters(std::wstring_view format, std::span<const ULONG> values, size_t maxUnits)
{
    BoundedWriter out(maxUnits);
    size_t next = 0;
    size_t i = 0;
    while (i < format.size() && !out.Full())
    {
        const wchar_t unit = format[i];
        if (unit != L'%')
        {
            out.Put(unit);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%')
        {
            out.Put(L'%');
            i += 2;
            continue;
        }
        const size_t start = i;
        size_t pos = i + 1;
        Spec spec;
        if (!ParseSpec(format, pos, spec))
        {
            // Not a conversion we perform: the '%' is plain text and scanning goes on behind
            // it, so "%s" comes out as "%s" and a '%' before a valid conversion still works.
            out.Put(format[start]);
            i = start + 1;
            continue;
        }
        const ULONG value = next < values.size() ? values[next] : 0;
        ++next;
        if (spec.type == L'c' || spec.type == L'C')
            EmitCharacter(out, spec, value);
        else
            EmitInteger(out, spec, value);
        i = pos;
    }
    if (i < format.size())
        out.Put(format[i]); // marks the output as cut
    return out.Finish();
}
} // namespace Kelvo
