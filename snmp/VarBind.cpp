// Variable bindings: value copies by class and the binding's BER form.
#include "snmp/VarBind.h"

#include "snmp/OctetString.h"

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/Null.h"
#include "snmp/SnmpResult.h"
#include "snmp/ValueFactory.h"

namespace Kelvo::Snmp
{
VarBind::VarBind(const OID& name) noexcept : m_name(name) {}

VarBind::VarBind(const VarBind& other) : m_name(other.m_name)
{
    // When the source holds no value the new binding has none either, unlike assignment, which
    // then keeps the target's value.
    if (other.m_value)
        m_value = ValueFactory::copy(*other.m_value);
}

VarBind& VarBind::operator=(const VarBind& other)
{
    if (this != &other)
    {
        // The name goes first and independently of the value. For a source without value, setValue
        // gets null, returns its error and changes nothing, which is why the result is dropped.
        m_name = other.m_name;
        (void)setValue(other.m_value.get());
    }
    return *this;
}

VarBind& VarBind::operator=(VarBind&& other) noexcept
{
    if (this != &other)
    {
        m_name = other.m_name;
        // Ownership passes without a copy, so the source ends up without value; if it had none,
        // the old value here is deleted.
        m_value = std::move(other.m_value);
    }
    return *this;
}

int VarBind::setOID(const OID& name) noexcept
{
    m_name = name;
    return Result::Success;
}

int VarBind::setValue(const SNMPDataType* value)
{
    if (!value)
        return Result::InvalidValueInVarBind;
    // Copy first: value may be this binding's own object.
    ValuePtr made = ValueFactory::copy(*value);
    m_value = std::move(made);
    return Result::Success;
}

int VarBind::isValid() const noexcept
{
    const int rc = m_name.isValid();
    if (rc != Result::Success)
        return rc;
    return m_value ? m_value->isValid() : Result::Success;
}

bool VarBind::encodeTo(BerBuilder& out, EnumPDUType type)
{
    // The mark remembers where the SEQUENCE began so that closeElement can finish it. The early
    // returns leave it open, so after false the builder's content is not a usable binding.
    const std::size_t mark = out.openElement(Tag::Sequence);
    if (!m_name.encodeTo(out))
        return false;
    switch (type)
    {
    case EnumPDUType::Get:
    case EnumPDUType::GetNext: {
        // The request asks for the value: send NULL. A Null already there is kept as it is.
        if (!m_value || m_value->getDataType() != EnumDataType::Null)
            m_value = ValueFactory::sharedNull();
        // A NULL element is only its tag and a zero length, so it is written directly. The binding
        // itself now holds a Null too, which lets decodeFrom accept an answer of any value type.
        const std::uint8_t null[2] = {Tag::Null, 0};
        return out.addBytes(null, sizeof null) && out.closeElement(mark);
    }
    case EnumPDUType::Set:
        if (!m_value || !ValueFactory::isValueType(static_cast<int>(m_value->getDataType())))
            return false;
        break;
    default:
        return false;
    }
    // The size is compared because a value that encodes successfully but adds no octets would
    // leave a SEQUENCE with a name and nothing after it.
    const std::size_t before = out.size();
    if (!ValueFactory::encode(*m_value, out) || out.size() == before)
        return false;
    return out.closeElement(mark);
}

namespace
{
constexpr std::uint8_t kOpaqueTag = 0x44;
} // namespace

bool VarBind::decodeFrom(BerReader& in) noexcept
{
    BerReader content;
    if (!in.readElement(Tag::Sequence, content))
        return false;
    if (!m_name.decodeFrom(content))
        return false;
    std::uint8_t tagOctet = 0;
    if (!content.peekByte(tagOctet) || !m_value)
        return false;
    // Read as a signed octet: tags 0x80 and above are negative and match no value type.
    const int tag = static_cast<std::int8_t>(tagOctet);
    if (tagOctet == kOpaqueTag)
    {
        // Opaque (SNMPv1's application type 4) wraps octets the library does not interpret
        // (agents send floating-point load averages so): its octets become an OCTET STRING.
        if (m_value->getDataType() == EnumDataType::Null)
            m_value = ValueFactory::create(EnumDataType::OctetString);
        if (!m_value || m_value->getDataType() != EnumDataType::OctetString)
            return false;
        return static_cast<OctetString*>(m_value.get())->decodeFrom(content, kOpaqueTag) && content.empty();
    }
    if (m_value->getDataType() == EnumDataType::Null)
    {
        ValuePtr made = ValueFactory::create(static_cast<EnumDataType>(tag));
        if (!made)
            return false;
        m_value = std::move(made);
    }
    else if (static_cast<int>(m_value->getDataType()) != tag)
    {
        return false;
    }
    // The binding holds exactly its name and its value.
    return ValueFactory::decode(*m_value, content) && content.empty();
}

int VarBind::encode(std::uint8_t* buffer, std::size_t capacity, EnumPDUType type)
{
    BerBuilder out(buffer, capacity);
    if (!encodeTo(out, type) || !out.ok())
        return -1;
    return static_cast<int>(out.size());
}

int VarBind::decode(const std::uint8_t* data, std::size_t length) noexcept
{
    BerReader in(data, length);
    return decodeFrom(in) ? 0 : -1;
}
} // namespace Kelvo::Snmp
