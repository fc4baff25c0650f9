// The physical address rule: 12 hex digits.
#include "snmp/PhysAddress.h"

#include "snmp/HexText.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
int PhysAddress::isValidAddress(const char* text) noexcept
{
    return isHexText(text, 12) ? Result::Success : Result::InvalidPhysAddress;
}
} // namespace Kelvo::Snmp
