// decodePacket on any datagram, read into requests of one, two and three NULL bindings, into
// requests whose names are spelled otherwise than their octets (each accepted name must then
// read as its octets spell it) and into a set request whose values fix the expected types.
// An accepted answer must survive the round trip of FuzzChecks.h.
#include "FuzzChecks.h"

#include "snmp/Integer.h"
#include "snmp/OctetString.h"

using namespace Kelvo::Snmp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (int count = 1; count <= 3; ++count)
    {
        ReqRespPDU pdu = KelvoFuzz::nullRequest(count);
        if (Envelope::decodeResponse(data, size, pdu) == 0)
            KelvoFuzz::checkAnswerRoundTrip(pdu);
    }
    // Answers of one to three bindings for names spelled otherwise than their octets.
    ReqRespPDU respelled = KelvoFuzz::respelledRequest();
    for (std::uint32_t count = 3; count >= 1; --count)
    {
        ReqRespPDU pdu = respelled;
        while (static_cast<std::uint32_t>(pdu.getVarBindCount()) > count)
            (void)pdu.deleteVarBind(count);
        if (Envelope::decodeResponse(data, size, pdu) == 0)
        {
            KelvoFuzz::checkNamesSpellTheirOctets(pdu);
            KelvoFuzz::checkAnswerRoundTrip(pdu);
        }
    }
    ReqRespPDU set;
    VarBind a{OID("1.3.6.1.2.1.1.6.0")}, b{OID("1.3.6.1.2.1.1.7.0")};
    a.setValue(OctetString("ab", 0));
    b.setValue(Integer(1));
    (void)set.addVarBind(a);
    (void)set.addVarBind(b);
    (void)set.setPDUType(EnumPDUType::Set);
    if (Envelope::decodeResponse(data, size, set) == 0)
        KelvoFuzz::checkAnswerRoundTrip(set);
    return 0;
}
