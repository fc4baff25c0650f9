// Binding list management and the BER form of request and response PDUs.
#include "snmp/ReqRespPDU.h"

#include "snmp/BerBuilder.h"
#include "snmp/BerReader.h"
#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
namespace
{
// request-id, error-status, error-index: an INTEGER of 1 to 4 content octets. A one-octet
// field is read as its octet, 0 to 255, which is how requests write these fields (the low
// octet of the request id); longer fields are read as signed numbers.
bool readHeaderField(BerReader& in, int& value) noexcept
{
    BerReader content;
    if (!in.readElement(Tag::Integer, content))
        return false;
    const std::size_t n = content.remaining();
    if (n == 0 || n > 4)
        return false;
    const std::uint8_t* p = content.data();
    if (n == 1)
    {
        value = p[0];
        return true;
    }
    std::uint32_t v = static_cast<std::int8_t>(p[0]) < 0 ? 0xFFFFFFFFu : 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    value = static_cast<int>(v);
    return true;
}
} // namespace

ReqRespPDU::ReqRespPDU(const VarBind* list, int count)
{
    (void)setVarBindList(list, count);
}

int ReqRespPDU::setPDUType(EnumPDUType type) noexcept
{
    if (type == EnumPDUType::None)
        return Result::InvalidPduType;
    m_type = type;
    return Result::Success;
}

bool ReqRespPDU::encodeTo(BerBuilder& out)
{
    if (m_type != EnumPDUType::Get && m_type != EnumPDUType::GetNext && m_type != EnumPDUType::Set)
        return false;
    const std::size_t pdu = out.openElement(static_cast<std::uint8_t>(m_type));
    const std::uint8_t fields[9] = {Tag::Integer, 1, static_cast<std::uint8_t>(m_requestId),
                                    Tag::Integer, 1, static_cast<std::uint8_t>(m_errorStatus),
                                    Tag::Integer, 1, static_cast<std::uint8_t>(m_errorIndex)};
    out.addBytes(fields, sizeof fields);
    const std::size_t list = out.openElement(Tag::Sequence);
    for (std::size_t i = 0; i < m_list.size(); ++i)
    {
        const std::size_t before = out.size();
        // A binding that cannot be written is left out; running out of room is not such a
        // binding, and the builder's sticky failure ends the whole encoding.
        if (!m_list[i].encodeTo(out, m_type))
            out.truncate(before);
    }
    return out.closeElement(list) && out.closeElement(pdu);
}

bool ReqRespPDU::decodeFrom(BerReader& in) noexcept
{
    std::uint8_t tag = 0;
    if (!in.peekByte(tag) || tag != Tag::GetResponse)
        return false;
    m_type = EnumPDUType::GetResponse;
    BerReader pdu;
    if (!in.readElement(Tag::GetResponse, pdu))
        return false;
    if (!readHeaderField(pdu, m_requestId) || !readHeaderField(pdu, m_errorStatus) ||
        !readHeaderField(pdu, m_errorIndex))
        return false;
    BerReader list;
    if (!pdu.readElement(Tag::Sequence, list) || !pdu.empty())
        return false;
    // Each received binding is tried at the position of the next unanswered one; one that
    // fails is passed over. Bindings beyond the request's count are not looked at.
    const std::size_t expected = m_list.size();
    std::size_t decoded = 0;
    std::uint8_t next = 0;
    while (decoded < expected && list.peekByte(next) && next == Tag::Sequence)
    {
        const std::uint8_t* start = list.data();
        BerReader content;
        if (!list.readAnyElement(tag, content))
            return false; // a binding that runs past its list
        BerReader element(start, static_cast<std::size_t>(list.data() - start));
        if (m_list[decoded].decodeFrom(element))
            ++decoded;
    }
    if (decoded != expected)
        return false;
    return m_errorStatus == 0;
}

int ReqRespPDU::encode(std::uint8_t* buffer, std::size_t capacity)
{
    BerBuilder out(buffer, capacity < kMaxRequestSize ? capacity : kMaxRequestSize);
    if (!encodeTo(out) || !out.ok())
        return -1;
    return static_cast<int>(out.size());
}

int ReqRespPDU::decode(const std::uint8_t* data, std::size_t length) noexcept
{
    BerReader in(data, length);
    return decodeFrom(in) && in.empty() ? 0 : -1;
}
} // namespace Kelvo::Snmp
