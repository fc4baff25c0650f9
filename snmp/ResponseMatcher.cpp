// The answer rules shared by unicast requests and broadcasts.
#include "snmp/ResponseMatcher.h"

#include <cstring>

#include "snmp/BerReader.h"
#include "snmp/SNMPManager.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
bool ResponseMatcher::envelopeMatches(const std::uint8_t* data, std::size_t count) const noexcept
{
    BerReader datagram(data, count);
    BerReader message;
    if (!datagram.readElement(Tag::Sequence, message) || !datagram.empty())
        return false;
    BerReader version;
    BerReader community;
    if (!message.readElement(Tag::Integer, version) || !message.readElement(Tag::OctetString, community))
        return false;
    if (m_community)
    {
        const std::size_t length = std::strlen(m_community);
        if (community.remaining() != length || std::memcmp(community.data(), m_community, length) != 0)
            return false;
    }
    BerReader pdu;
    BerReader field;
    BerReader list;
    if (!message.readElement(Tag::GetResponse, pdu) || !pdu.readElement(Tag::Integer, field) ||
        !pdu.readElement(Tag::Integer, field) || !pdu.readElement(Tag::Integer, field) ||
        !pdu.readElement(Tag::Sequence, list))
        return false;
    int bindings = 0;
    while (!list.empty())
    {
        std::uint8_t tag = 0;
        BerReader binding;
        if (!list.readAnyElement(tag, binding) || tag != Tag::Sequence)
            return false;
        ++bindings;
    }
    return bindings == m_request.getVarBindCount();
}

ResponseMatcher::Verdict ResponseMatcher::judge(const std::uint8_t* data, std::size_t count,
                                                ReqRespPDU& answer) const
{
    if (!data || !envelopeMatches(data, count))
        return Verdict::NotAnswer;
    const bool decoded = SNMPManager::decodePacket(data, count, answer) == Result::Success;
    // A refusal carries its status; the bindings it repeats are held to the same rules.
    if (!decoded && answer.getErrorStatus() <= 0)
        return Verdict::NotAnswer;
    // The codec keeps the request id's low octet, as requests write it.
    if ((answer.getRequestID() & 0xFF) != (m_request.getRequestID() & 0xFF))
        return Verdict::NotAnswer;
    if (m_request.getPDUType() != EnumPDUType::GetNext)
    {
        for (int i = 0; i < m_request.getVarBindCount(); ++i)
        {
            const char* asked = m_request.getVarBind(static_cast<std::uint32_t>(i)).getOID().getValue();
            const char* got = answer.getVarBind(static_cast<std::uint32_t>(i)).getOID().getValue();
            if (!asked || !got || std::strcmp(asked, got) != 0)
                return Verdict::NotAnswer;
        }
    }
    return decoded ? Verdict::Answer : Verdict::Refusal;
}
} // namespace Kelvo::Snmp
