// The printer record: construction and copies.
#include "snmp/Printer.h"

namespace Kelvo::Snmp
{
// Builds and copies the record, handling the Target part before the three fields.
Printer::Printer() : m_status(-1)
{
}

Printer::Printer(const NetworkAddress& address) : Target(address), m_status(-1)
{
}

Printer::Printer(const Printer& other)
    : Target(other), m_name(other.m_name), m_description(other.m_description), m_status(other.m_status)
{
}

Printer& Printer::operator=(const Printer& other)
{
    if (this == &other)
        return *this;
    Target::operator=(other);
    // OctetString's own assignment applies, so a source whose name has no text leaves the old name
    // text here.
    m_name = other.m_name;
    m_description = other.m_description;
    m_status = other.m_status;
    return *this;
}
} // namespace Kelvo::Snmp
