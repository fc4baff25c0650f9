// The shared trap record: checked field access and the decoder of the SNMPv1 trap it carries.
#include "snmp/TrapRecord.h"

#include <cstring>
#include <memory>
#include <new>

#include "snmp/BerReader.h"
#include "snmp/IPAddress.h"
#include "snmp/IPXAddress.h"
#include "snmp/Null.h"
#include "snmp/PhysAddress.h"
#include "snmp/SnmpResult.h"
#include "snmp/SnmpTypes.h"
#include "snmp/TrapPDU.h"
#include "snmp/VarBind.h"

namespace Kelvo::Snmp
{
namespace
{
constexpr int kGenericEnterpriseSpecific = 6;
constexpr int kFirstSpecificCode = 17;
constexpr int kLastSpecificCode = 22;

// The address object for the record's sender, or null for a kind without address class.
std::unique_ptr<NetworkAddress> senderAddress(std::uint8_t kind, const char* text)
{
    // The kind byte comes unchecked from the record, so any value can arrive here; decodeTrapPdu
    // turns the null into a failed decode.
    switch (kind)
    {
    case TrapRecord::SenderPhysical:
        return std::make_unique<PhysAddress>(text);
    case TrapRecord::SenderIPv4:
        return std::make_unique<IPAddress>(text);
    case TrapRecord::SenderIPX:
        return std::make_unique<IPXAddress>(text);
    default:
        return nullptr;
    }
}

// Compares the encoding octet by octet, so another encoding of the same number, such as 02 02 00
// 01 for 02 01 01, does not match. Octets read before a mismatch stay consumed, so callers give up
// instead of trying again.
bool readFixed(BerReader& in, const std::uint8_t* expected, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint8_t b = 0;
        if (!in.readByte(b) || b != expected[i])
            return false;
    }
    return true;
}

// Reads the fields in the order they have on the wire, since each read moves pdu on to the next
// one. Fields are stored as they are read, so trap keeps the earlier ones when a later one fails.
int decodeTrapPdu(const TrapRecord& record, BerReader& pdu, TrapPDU& trap)
{
    if (!trap.getEnterprise().decodeFrom(pdu))
        return -1;

    IPAddress agent;
    if (!agent.decodeFrom(pdu))
        return -1;
    if (std::strcmp(agent.getValue(), "0.0.0.0") == 0)
    {
        const char* text = record.senderText();
        if (!text)
            return -1;
        // An unlisted sender kind or a text that makes no valid address fails the whole trap, but
        // only when the agent address is all zeros; otherwise the sender fields are not looked at.
        const auto sender = senderAddress(record.senderKind(), text);
        if (!sender || trap.setSourceAddress(*sender) != Result::Success)
            return -1;
    }
    else if (trap.setSourceAddress(agent) != Result::Success)
    {
        return -1;
    }

    // generic-trap: exactly 02 01 and one octet, read as a signed number.
    static constexpr std::uint8_t genericHeader[2] = {Tag::Integer, 1};
    std::uint8_t genericOctet = 0;
    if (!readFixed(pdu, genericHeader, 2) || !pdu.readByte(genericOctet))
        return -1;
    // The cast makes octet FF -1, which the lower bound then refuses.
    const int generic = static_cast<std::int8_t>(genericOctet);
    if (generic < 0 || generic > kGenericEnterpriseSpecific)
        return -1;
    trap.setTrapType(generic);

    std::int32_t specific = 0;
    if (!pdu.readInteger(Tag::Integer, specific))
        return -1;
    // Only generic type 6 limits the specific code: with 6, code 17 passes and 23 fails, while
    // types 0 to 5 accept any code that readInteger delivers.
    if (generic == kGenericEnterpriseSpecific &&
        (specific < kFirstSpecificCode || specific > kLastSpecificCode))
        return -1;
    trap.setTrapCode(specific);

    std::uint32_t ticks = 0;
    if (!pdu.readUnsigned(Tag::TimeTicks, ticks))
        return -1;
    (void)trap.getTrapTime().setValue(ticks);

    BerReader list;
    // The bindings must be the last element: octets left in pdu after them fail the decode. An
    // empty list is accepted and gives a trap without bindings.
    if (!pdu.readElement(Tag::Sequence, list) || !pdu.empty())
        return -1;
    Null null;
    while (!list.empty())
    {
        std::uint8_t tag = 0;
        // Peeking leaves the tag in place, because decodeFrom reads the whole binding, tag
        // included.
        if (!list.peekByte(tag) || tag != Tag::Sequence)
            return -1;
        // A fresh binding with a NULL value takes the class of the received tag.
        VarBind binding;
        (void)binding.setValue(null);
        if (!binding.decodeFrom(list))
            return -1;
        (void)trap.addVarBind(binding); // a binding the trap refuses is left out
    }
    return 0;
}
} // namespace

bool TrapRecord::setName(const char* name) noexcept
{
    if (!name)
        return false;
    const std::size_t length = std::strlen(name);
    if (length > kMaxNameLength)
        return false;
    // Clearing the whole field first removes the rest of a longer earlier name and supplies the
    // closing NUL, for which the length limit leaves room.
    std::memset(m_bytes.data() + kNameOffset, 0, kNameSize);
    std::memcpy(m_bytes.data() + kNameOffset, name, length);
    return true;
}

int TrapRecord::messageLength() const noexcept
{
    const std::int32_t length = readI32(kLengthOffset);
    // A result of 0 or more can be used as a size within the message area: 1024 is returned as it
    // is, 1025 gives -1.
    return length < 0 || static_cast<std::size_t>(length) > kMessageCapacity ? -1 : static_cast<int>(length);
}

bool TrapRecord::setTrap(const std::uint8_t* message, std::size_t length, std::uint8_t senderKind,
                         const char* senderText) noexcept
{
    // All checks come before the first write. The sender text may have at most 22 characters, so
    // that a NUL remains in its field; a null message is accepted only with length 0. The sender
    // kind is stored unchecked.
    if ((!message && length != 0) || length > kMessageCapacity || !senderText ||
        std::strlen(senderText) >= kSenderTextSize)
        return false;
    // The name field is not touched here; the application's name has to be set separately with
    // setName.
    setKind(Trap);
    std::memset(m_bytes.data() + kMessageOffset, 0, kMessageCapacity);
    if (length != 0)
        std::memcpy(m_bytes.data() + kMessageOffset, message, length);
    writeI32(kLengthOffset, static_cast<std::int32_t>(length));
    m_bytes[kSenderKindOffset] = senderKind;
    std::memset(m_bytes.data() + kSenderTextOffset, 0, kSenderTextSize);
    std::memcpy(m_bytes.data() + kSenderTextOffset, senderText, std::strlen(senderText));
    return true;
}

int TrapRecord::decodeTrap(TrapPDU& trap) const noexcept
{
    const int length = messageLength();
    if (length < 0)
        return -1;
    // The method is noexcept, so a failed allocation while addresses or bindings are built must be
    // caught here; it would otherwise end the process.
    try
    {
        BerReader datagram(message(), static_cast<std::size_t>(length));
        BerReader messageContent;
        if (!datagram.readElement(Tag::Sequence, messageContent) || !datagram.empty())
            return -1;
        // Version 0 exactly as 02 01 00, then the community, which is skipped.
        static constexpr std::uint8_t version[3] = {Tag::Integer, 1, 0};
        BerReader community, pdu;
        // The order of these conditions is the order of the message, as each one consumes its
        // element.
        if (!readFixed(messageContent, version, 3) ||
            !messageContent.readElement(Tag::OctetString, community) ||
            !messageContent.readElement(Tag::Trap, pdu) || !messageContent.empty())
            return -1;
        return decodeTrapPdu(*this, pdu, trap);
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
}

std::int32_t TrapRecord::readI32(std::size_t offset) const noexcept
{
    const std::uint8_t* p = m_bytes.data() + offset;
    // Built from single octets, so the result depends on neither the host's byte order nor
    // alignment: 00 04 00 00 gives 1024. Widening to unsigned first keeps the shift by 24 out of a
    // signed int's sign bit.
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

void TrapRecord::writeI32(std::size_t offset, std::int32_t value) noexcept
{
    const auto v = static_cast<std::uint32_t>(value);
    std::uint8_t* p = m_bytes.data() + offset;
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

const char* TrapRecord::terminatedText(std::size_t offset, std::size_t size) const noexcept
{
    // The search stops at the field's end, so a name field of 504 non-zero bytes gives null and
    // not a text that runs on into the message.
    const void* end = std::memchr(m_bytes.data() + offset, 0, size);
    return end ? reinterpret_cast<const char*>(m_bytes.data() + offset) : nullptr;
}
} // namespace Kelvo::Snmp
