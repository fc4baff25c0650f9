// ValueFactory: makes, copies and codes the eight SNMP value classes by their type number.
//
// Bindings and traps hold their values as SNMPDataType pointers; this is the one place that
// maps a type number (or a received tag) to a class. encode and decode expect objects this
// factory made (or of those classes): their type number then names their class.
#pragma once

#include "snmp/SnmpExport.h"

#include <memory>

#include "snmp/SNMPDataType.h"

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

// Deletes a value object, except the one NULL value that every binding without a real value
// shares: a Null holds nothing and changes nothing, so one object serves them all and a get
// request's bindings cost no allocation.
struct KELVO_SNMP_API ValueDeleter
{
    void operator()(SNMPDataType* value) const noexcept;
};
using ValuePtr = std::unique_ptr<SNMPDataType, ValueDeleter>;

class KELVO_SNMP_API ValueFactory
{
  public:
    // The shared NULL value (see ValueDeleter).
    static ValuePtr sharedNull() noexcept;
    // A new object with no value (or 0) of the class of type 2, 4, 5, 6, 64, 65, 66 or 67;
    // null for any other type (64 makes an IPAddress).
    static ValuePtr create(EnumDataType type);
    // A new object of the class that source's type names, assigned from it by that class's
    // copy rules; null when the type is none of the eight. An IPv6Address (type 64) becomes
    // an IPAddress without value, because its text fails the IPv4 rule.
    static ValuePtr copy(const SNMPDataType& source);
    // Writes the value element; false for a class without a wire form.
    [[nodiscard]] static bool encode(const SNMPDataType& value, BerBuilder& out) noexcept;
    // Reads one element of the value's type into it.
    [[nodiscard]] static bool decode(SNMPDataType& value, BerReader& in) noexcept;
    // True for the eight value type numbers.
    static bool isValueType(int type) noexcept;
};
} // namespace Kelvo::Snmp
