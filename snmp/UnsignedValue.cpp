// Text and BER form of the unsigned value types.
#include "snmp/UnsignedValue.h"

#include <charconv>

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/ElementCodec.h"

namespace Kelvo::Snmp
{
template <EnumDataType Type> const char* UnsignedValue<Type>::toString() const noexcept
{
    *std::to_chars(m_text, m_text + sizeof m_text - 1, m_value).ptr = '\0';
    return m_text;
}

template <EnumDataType Type> bool UnsignedValue<Type>::encodeTo(BerBuilder& out) const noexcept
{
    return out.addUnsigned(static_cast<std::uint8_t>(Type), m_value);
}

template <EnumDataType Type> bool UnsignedValue<Type>::decodeFrom(BerReader& in) noexcept
{
    return in.readUnsigned(static_cast<std::uint8_t>(Type), m_value);
}

template <EnumDataType Type>
int UnsignedValue<Type>::encode(std::uint8_t* buffer, std::size_t capacity) const noexcept
{
    return encodeElement(*this, buffer, capacity);
}

template <EnumDataType Type>
int UnsignedValue<Type>::decode(const std::uint8_t* data, std::size_t length) noexcept
{
    return decodeElement(*this, data, length);
}

// The member bodies are visible only in this source file, and the header declares these three as
// extern templates; a further type needs a line in both places.
template class UnsignedValue<EnumDataType::Counter>;
template class UnsignedValue<EnumDataType::Gauge>;
template class UnsignedValue<EnumDataType::TimeTicks>;
} // namespace Kelvo::Snmp
