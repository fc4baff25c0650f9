// Type number to class: creation, copies and the dispatch of encode and decode.
#include "snmp/ValueFactory.h"

#include <type_traits>

#include "snmp/CopyAs.h"
#include "snmp/Counter.h"
#include "snmp/Gauge.h"
#include "snmp/IPAddress.h"
#include "snmp/Integer.h"
#include "snmp/Null.h"
#include "snmp/OID.h"
#include "snmp/OctetString.h"
#include "snmp/TimeTicks.h"

namespace Kelvo::Snmp
{
namespace
{
// Calls visit with a null pointer of the class that a value type number names, or returns
// the fallback for a number that names none.
template <class Result, class Visit> Result withClassOf(EnumDataType type, Result fallback, Visit&& visit)
{
    switch (type)
    {
    case EnumDataType::Integer:
        return visit(static_cast<Integer*>(nullptr));
    case EnumDataType::OctetString:
        return visit(static_cast<OctetString*>(nullptr));
    case EnumDataType::Null:
        return visit(static_cast<Null*>(nullptr));
    case EnumDataType::OID:
        return visit(static_cast<OID*>(nullptr));
    case EnumDataType::IPAddress:
        return visit(static_cast<IPAddress*>(nullptr));
    case EnumDataType::Counter:
        return visit(static_cast<Counter*>(nullptr));
    case EnumDataType::Gauge:
        return visit(static_cast<Gauge*>(nullptr));
    case EnumDataType::TimeTicks:
        return visit(static_cast<TimeTicks*>(nullptr));
    default:
        return fallback;
    }
}

// The value as its class. Type 64 is shared by IPAddress and IPv6Address (which has no wire
// form), so that one class is checked; the others are named by their number alone.
template <class T, class Value> auto* asClass(Value& value) noexcept
{
    using Target = std::conditional_t<std::is_const_v<Value>, const T, T>;
    if constexpr (std::is_same_v<T, IPAddress>)
        return dynamic_cast<Target*>(&value);
    else
        return static_cast<Target*>(&value);
}

template <class Pointer> using ClassOf = std::remove_pointer_t<Pointer>;

// A function's static, so that bindings made while other statics start find it in place.
Null& sharedNullObject() noexcept
{
    static Null s_null;
    return s_null;
}

} // namespace

void ValueDeleter::operator()(SNMPDataType* value) const noexcept
{
    if (value != &sharedNullObject())
        delete value;
}

ValuePtr ValueFactory::sharedNull() noexcept
{
    return ValuePtr(&sharedNullObject());
}

bool ValueFactory::isValueType(int type) noexcept
{
    return withClassOf(static_cast<EnumDataType>(type), false, [](auto*) { return true; });
}

ValuePtr ValueFactory::create(EnumDataType type)
{
    return withClassOf(type, ValuePtr(), [](auto* tag) {
        using T = ClassOf<decltype(tag)>;
        if constexpr (std::is_same_v<T, Null>)
            return sharedNull();
        else
            return ValuePtr(new T());
    });
}

ValuePtr ValueFactory::copy(const SNMPDataType& source)
{
    // An IPv6Address (type 64) is no IPAddress: the copy stays an IPAddress without value.
    return withClassOf(source.getDataType(), ValuePtr(), [&](auto* tag) {
        using T = ClassOf<decltype(tag)>;
        if constexpr (std::is_same_v<T, Null>)
            return sharedNull();
        else
            return ValuePtr(copyAs<T>(source).release());
    });
}

bool ValueFactory::encode(const SNMPDataType& value, BerBuilder& out) noexcept
{
    return withClassOf(value.getDataType(), false, [&](auto* tag) {
        const auto* typed = asClass<ClassOf<decltype(tag)>>(value);
        return typed && typed->encodeTo(out);
    });
}

bool ValueFactory::decode(SNMPDataType& value, BerReader& in) noexcept
{
    return withClassOf(value.getDataType(), false, [&](auto* tag) {
        auto* typed = asClass<ClassOf<decltype(tag)>>(value);
        return typed && typed->decodeFrom(in);
    });
}
} // namespace Kelvo::Snmp
