// A check shared by the address classes whose texts are hexadecimal digits.
#pragma once

#include <cstddef>

namespace Kelvo::Snmp
{
// True when text is exactly length characters long, each a hex digit of either case.
inline bool isHexText(const char* text, std::size_t length) noexcept
{
    if (!text)
        return false;
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false; // also the terminating NUL of a text that is too short
    }
    return text[length] == '\0';
}
} // namespace Kelvo::Snmp
