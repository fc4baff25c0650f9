// The BER form of NULL.
#include "snmp/Null.h"

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/ElementCodec.h"

namespace Kelvo::Snmp
{
// Writes and reads NULL as a tag and a zero length, with no state of its own; the buffer forms
// hand the object to the shared element helpers.
bool Null::encodeTo(BerBuilder& out) const noexcept
{
    const std::uint8_t element[2] = {Tag::Null, 0};
    return out.addBytes(element, sizeof element);
}

bool Null::decodeFrom(BerReader& in) noexcept
{
    BerReader saved = in;
    BerReader content;
    if (!in.readElement(Tag::Null, content))
        return false;
    // A NULL with content is refused, and the reader returns to where it stood before the call.
    if (!content.empty())
    {
        in = saved;
        return false;
    }
    return true;
}

int Null::encode(std::uint8_t* buffer, std::size_t capacity) const noexcept
{
    return encodeElement(*this, buffer, capacity);
}

int Null::decode(const std::uint8_t* data, std::size_t length) noexcept
{
    return decodeElement(*this, data, length);
}
} // namespace Kelvo::Snmp
