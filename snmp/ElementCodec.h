// The public buffer forms of a value class's encode and decode, over its encodeTo/decodeFrom
// on the library's builder and reader: encode returns the octets written or -1, decode 0 or
// -1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"

namespace Kelvo::Snmp
{
template <class Value>
int encodeElement(const Value& value, std::uint8_t* buffer, std::size_t capacity) noexcept
{
    BerBuilder out(buffer, capacity);
    if (!value.encodeTo(out) || !out.ok())
        return -1;
    return static_cast<int>(out.size());
}

template <class Value> int decodeElement(Value& value, const std::uint8_t* data, std::size_t length) noexcept
{
    BerReader in(data, length);
    return value.decodeFrom(in) ? 0 : -1;
}
} // namespace Kelvo::Snmp
