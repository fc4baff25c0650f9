// The SNMPv1 message wrapper, written with the builder and read with the bounded reader.
#include "snmp/Envelope.h"

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SnmpTypes.h"
#include "snmp/Target.h"

namespace Kelvo::Snmp
{
bool Envelope::writeHeader(BerBuilder& out, const char* community, std::size_t length) noexcept
{
    if (!community)
        return false;
    const std::uint8_t version[3] = {Tag::Integer, 1, 0};
    return out.addBytes(version, sizeof version) && out.addByte(Tag::OctetString) && out.addLength(length) &&
           out.addBytes(community, length);
}

int Envelope::encode(ReqRespPDU& pdu, const Target& target, std::uint8_t* buffer, std::size_t capacity)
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

bool Envelope::read(const std::uint8_t* data, std::size_t count, View& out) noexcept
{
    if (!data)
        return false;
    BerReader datagram(data, count);
    BerReader message;
    if (!datagram.readElement(Tag::Sequence, message) || !datagram.empty())
        return false;
    std::uint8_t version[3] = {};
    if (!message.readByte(version[0]) || !message.readByte(version[1]) || !message.readByte(version[2]) ||
        version[0] != Tag::Integer || version[1] != 1 || version[2] != 0)
        return false;
    BerReader community;
    if (!message.readElement(Tag::OctetString, community))
        return false;
    if (!message.peekByte(out.pduTag))
        return false;
    out.community = community.data();
    out.communityLength = community.remaining();
    out.pdu = message.data();
    out.pduLength = message.remaining();
    return true;
}

int Envelope::decodeResponse(const std::uint8_t* data, std::size_t count, ReqRespPDU& pdu) noexcept
{
    View view;
    if (!read(data, count, view) || view.pduTag != Tag::GetResponse)
        return -1;
    return pdu.decode(view.pdu, view.pduLength);
}
} // namespace Kelvo::Snmp
