// VarBind: a variable binding, an object identifier paired with a value.
//
// The value is owned and is always an object of one of the eight value classes (types 2, 4,
// 5, 6, 64, 65, 66, 67), or absent. A get request sends each binding with a NULL value; the
// answer replaces it with an object of the type the agent sent. A binding that already holds
// a value of another type (a set request's) accepts only an answer of that same type.
#pragma once

#include "snmp/SnmpExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "snmp/OID.h"
#include "snmp/SNMPDataType.h"
#include "snmp/ValueFactory.h"

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

class KELVO_SNMP_API VarBind
{
  public:
    VarBind() noexcept = default;
    // Copies the name (by the OID copy rules); no value.
    explicit VarBind(const OID& name) noexcept;
    // Copies the name and makes a copy of the value of the same class.
    VarBind(const VarBind& other);
    // Assigns the name, then setValue with the source's value: a source without value leaves
    // this binding's value as it is.
    VarBind& operator=(const VarBind& other);
    // Moving a binding in takes over its value as it is (also none); the name is assigned by
    // the OID copy rules. Lists rely on it to close the gap when a binding is deleted.
    VarBind(VarBind&&) noexcept = default;
    VarBind& operator=(VarBind&& other) noexcept;
    ~VarBind() = default;

    OID& getOID() noexcept { return m_name; }
    const OID& getOID() const noexcept { return m_name; }
    // Always 0; an invalid name leaves the old one.
    int setOID(const OID& name) noexcept;

    // The value object, or null when the binding has none.
    SNMPDataType* getValue() noexcept { return m_value.get(); }
    const SNMPDataType* getValue() const noexcept { return m_value.get(); }
    bool hasValue() const noexcept { return m_value != nullptr; }
    // -16 for null. Otherwise the old value goes and a copy of the same class takes its place;
    // a value of no SNMP type (an IPXAddress) leaves the binding without value, still 0.
    int setValue(const SNMPDataType* value);
    int setValue(const SNMPDataType& value) { return setValue(&value); }

    // The name's isValid, then the value's; a binding without value may be valid.
    int isValid() const noexcept;

    // Writes the binding for a request of the given type: get and get-next send NULL (the
    // value becomes a Null), set sends the value, which must exist and be of a value type.
    // Octets written, or -1 (another PDU type, no or no writable value, no room).
    [[nodiscard]] int encode(std::uint8_t* buffer, std::size_t capacity, EnumPDUType type);
    // Reads one binding (starting at its SEQUENCE tag) into this one: the name is replaced by
    // the received one, the value as described above. The binding's content must be exactly
    // the name and the value. 0 or -1; a failure may leave the new name in place.
    [[nodiscard]] int decode(const std::uint8_t* data, std::size_t length) noexcept;

    // The same on the library's builder and reader.
    [[nodiscard]] bool encodeTo(BerBuilder& out, EnumPDUType type);
    [[nodiscard]] bool decodeFrom(BerReader& in) noexcept;

  private:
    OID m_name;
    ValuePtr m_value;
};
} // namespace Kelvo::Snmp
