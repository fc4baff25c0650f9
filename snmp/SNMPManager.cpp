// The SNMPv1 message around a PDU, and the result texts.
#include "snmp/SNMPManager.h"

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
int SNMPManager::encodePacket(ReqRespPDU& pdu, const Target& target, std::uint8_t* buffer,
                              std::size_t capacity)
{
    if (!buffer)
        return -1;
    BerBuilder out(buffer, capacity < kMaxRequestSize ? capacity : kMaxRequestSize);
    const std::size_t message = out.openElement(Tag::Sequence);
    if (!target.encodeHeaderTo(out, pdu.getPDUType() != EnumPDUType::Set))
        return -1;
    if (!pdu.encodeTo(out))
        return -1;
    if (!out.closeElement(message) || !out.ok())
        return -1;
    return static_cast<int>(out.size());
}

int SNMPManager::decodePacket(const std::uint8_t* data, std::size_t count, ReqRespPDU& pdu) noexcept
{
    if (!data)
        return -1;
    BerReader datagram(data, count);
    BerReader message;
    if (!datagram.readElement(Tag::Sequence, message) || !datagram.empty())
        return -1;
    // Version 0, exactly as 02 01 00, then the community, which is skipped.
    std::uint8_t version[3] = {};
    if (!message.readByte(version[0]) || !message.readByte(version[1]) || !message.readByte(version[2]) ||
        version[0] != Tag::Integer || version[1] != 1 || version[2] != 0)
        return -1;
    BerReader community;
    if (!message.readElement(Tag::OctetString, community))
        return -1;
    std::uint8_t tag = 0;
    if (!message.peekByte(tag) || tag != Tag::GetResponse)
        return -1;
    return pdu.decode(message.data(), message.remaining());
}

const char* SNMPManager::errorToString(int code) noexcept
{
    return resultText(code);
}
} // namespace Kelvo::Snmp
