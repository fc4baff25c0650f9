// The textual IPv6 address rule.
#include "snmp/IPv6Address.h"

#include <cstring>

#include "snmp/IPAddress.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
namespace
{
bool isHexDigit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// s[0, n) is the address part (before any "%").
bool isIPv6Text(const char* s, std::size_t n) noexcept
{
    if (n == 0)
        return false;
    std::size_t i = 0;
    std::size_t groups = 0; // 16-bit groups written out (an IPv4 tail counts two)
    bool compressed = false;
    if (s[0] == ':')
    {
        if (n < 2 || s[1] != ':')
            return false;
        compressed = true;
        i = 2;
    }
    while (i < n)
    {
        std::size_t j = i;
        while (j < n && isHexDigit(s[j]))
            ++j;
        if (j < n && s[j] == '.')
        {
            // A dotted IPv4 tail: the rest of the text, worth two groups.
            std::uint8_t octets[4];
            if (!IPAddress::parse(s + i, n - i, octets))
                return false;
            groups += 2;
            i = n;
            break;
        }
        const std::size_t digits = j - i;
        if (digits == 0 || digits > 4)
            return false;
        if (++groups > 8)
            return false;
        i = j;
        if (i == n)
            break;
        if (s[i] != ':')
            return false;
        ++i;
        if (i == n)
            return false; // ends in a single ":"
        if (s[i] == ':')
        {
            if (compressed)
                return false; // a second "::"
            compressed = true;
            ++i;
        }
    }
    return compressed ? groups <= 7 : groups == 8;
}
} // namespace

int IPv6Address::isValidAddress(const char* text) noexcept
{
    if (!text)
        return Result::InvalidIPAddress;
    const char* percent = std::strchr(text, '%');
    const std::size_t n = percent ? static_cast<std::size_t>(percent - text) : std::strlen(text);
    if (n > 255)
        return Result::InvalidIPAddress;
    return isIPv6Text(text, n) ? Result::Success : Result::InvalidIPAddress;
}
} // namespace Kelvo::Snmp
