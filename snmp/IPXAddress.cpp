// The IPX address rule: 8 digits of network number, 12 of node address.
#include "snmp/IPXAddress.h"

#include <cstring>

#include "snmp/HexText.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
IPXAddress::IPXAddress(const char* text) noexcept
{
    (void)setValue(text);
}

IPXAddress::IPXAddress(const char* network, const char* node) noexcept
{
    (void)setValue(network, node);
}

IPXAddress::IPXAddress(const IPXAddress& other) noexcept : NetworkAddress(other)
{
    m_value.assignFrom(other.m_value);
}

IPXAddress& IPXAddress::operator=(const IPXAddress& other) noexcept
{
    // The source is tested first, so assigning from an object without a value keeps the address
    // already held here.
    if (this != &other && other.m_value.has())
        m_value.assignFrom(other.m_value);
    return *this;
}

int IPXAddress::isValidAddress(const char* text, int mode) noexcept
{
    std::size_t length = 0;
    switch (mode)
    {
    case kWholeAddress:
        length = 20;
        break;
    case kNetworkNumber:
        length = 8;
        break;
    case kNodeAddress:
        length = 12;
        break;
    default:
        // An unknown mode is refused before the text is looked at.
        return Result::InvalidIPXAddress;
    }
    // A null text fails here too, so isValid on an object without a value gives the rule's error
    // code. Longer texts fail because the terminator must follow the last expected digit.
    return isHexText(text, length) ? Result::Success : Result::InvalidIPXAddress;
}

int IPXAddress::setValue(const char* text) noexcept
{
    const int rc = isValidAddress(text, kWholeAddress);
    if (rc != Result::Success)
        return rc;
    // The rule has just proved exactly 20 digits, so the length needs no measuring.
    m_value.assign(text, 20);
    return Result::Success;
}

int IPXAddress::setValue(const char* network, const char* node) noexcept
{
    // Both parts are checked before anything is stored, so a bad node address leaves the old value
    // whole.
    if (isValidAddress(network, kNetworkNumber) != Result::Success ||
        isValidAddress(node, kNodeAddress) != Result::Success)
        return Result::InvalidIPXAddress;
    char text[21];
    // Network 0000000A and node 00001B2C3D4E join to 0000000A00001B2C3D4E.
    std::memcpy(text, network, 8);
    std::memcpy(text + 8, node, 12);
    m_value.assign(text, 20);
    return Result::Success;
}
} // namespace Kelvo::Snmp
