// Trap records: validity, source address copies by class and binding lists.
#include "snmp/TrapPDU.h"

#include "snmp/CopyAs.h"
#include "snmp/IPAddress.h"
#include "snmp/IPXAddress.h"
#include "snmp/PhysAddress.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
TrapPDU::TrapPDU(const TrapPDU& other)
    : m_enterprise(other.m_enterprise), m_trapType(other.m_trapType), m_trapCode(other.m_trapCode),
      m_trapTime(other.m_trapTime), m_list(other.m_list)
{
    // The address is held by a unique_ptr, so the copy gets an object of its own through
    // setSourceAddress. An address that fails its validity check is not copied.
    if (other.m_source)
        (void)setSourceAddress(*other.m_source);
}

TrapPDU& TrapPDU::operator=(const TrapPDU& other)
{
    // Returning here keeps the list from being assigned from its own elements.
    if (this == &other)
        return *this;
    if (other.m_source)
        (void)setSourceAddress(*other.m_source);
    if (!other.m_list.empty())
        (void)m_list.assign(other.m_list.first(), other.m_list.count());
    m_enterprise = other.m_enterprise;
    m_trapTime = other.m_trapTime;
    m_trapType = other.m_trapType;
    m_trapCode = other.m_trapCode;
    return *this;
}

int TrapPDU::isValid() const noexcept
{
    // The null test must stand before the call through m_source. A default-constructed trap fails
    // on its type of -1; the trap code is not checked.
    if (m_trapType < 0 || m_trapType > 6 || !m_source || m_source->isValid() != Result::Success ||
        m_enterprise.isValid() != Result::Success || m_trapTime.isValid() != Result::Success)
        return Result::GeneralError;
    return Result::Success;
}

int TrapPDU::setSourceAddress(const NetworkAddress& address)
{
    // Checked before m_source is touched, so a refused address leaves the present source in place.
    if (address.isValid() != Result::Success)
        return Result::GeneralError;
    switch (address.getAddressType())
    {
    case EnumAddressType::IPAddress:
        m_source = copyAs<IPAddress>(address);
        break;
    case EnumAddressType::IPXAddress:
        m_source = copyAs<IPXAddress>(address);
        break;
    case EnumAddressType::PhysAddress:
        m_source = copyAs<PhysAddress>(address);
        break;
    default:
        // Success here does not mean that a source exists: isValid reports such a trap as invalid.
        m_source.reset();
        break;
    }
    return Result::Success;
}
} // namespace Kelvo::Snmp
