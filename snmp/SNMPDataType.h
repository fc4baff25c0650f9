// SNMPDataType: the abstract root of the library's value classes.
//
// A value object holds its value in the form callers give and read it (mostly text), checks it
// against its type's rule and produces its text form. The text handed out by toString stays
// owned by the object; for the number types it is rewritten on every call, so a caller that
// keeps it across a later call or a change of the value copies it.
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/SnmpTypes.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API SNMPDataType
{
  public:
    virtual ~SNMPDataType() = default;
    // The value type (the BER tag it is written with), or EnumDataType::None.
    virtual EnumDataType getDataType() const noexcept = 0;
    // The value's text; null when no value is set.
    virtual const char* toString() const noexcept = 0;
    // 0 when the stored value satisfies the type's rule, else the type's negative code.
    virtual int isValid() const noexcept = 0;

  protected:
    SNMPDataType() noexcept = default;
    SNMPDataType(const SNMPDataType&) noexcept = default;
    SNMPDataType& operator=(const SNMPDataType&) noexcept = default;
};
} // namespace Kelvo::Snmp
