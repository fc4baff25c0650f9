// copyAs: a new object of class T, assigned from source when source is of that class (and
// left as T's default otherwise). Used where a value or address is copied by its kind.
#pragma once

#include <memory>
#include <typeinfo>

namespace Kelvo::Snmp
{
template <class T, class Base> std::unique_ptr<Base> copyAs(const Base& source)
{
    auto made = std::make_unique<T>();
    if (typeid(source) == typeid(T))
        *made = static_cast<const T&>(source); // the common case, without a full dynamic_cast
    else if (const T* typed = dynamic_cast<const T*>(&source))
        *made = *typed;
    return made;
}
} // namespace Kelvo::Snmp
