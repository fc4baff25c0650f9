// What every fuzzer checks beyond the sanitizers: the round trip of anything a decoder
// accepted. Re-encoding a decoded value and decoding that again must give the same octets
// (the first round may normalise, e.g. a value text cut at a 00 octet); a difference is a
// finding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snmp/BerReader.h"
#include "snmp/Envelope.h"
#include "snmp/Null.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/Target.h"

namespace KelvoFuzz
{
using Octets = std::vector<std::uint8_t>;

[[noreturn]] inline void finding(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

// A request for count bindings whose values are NULL (so answers fill them with any type).
inline Kelvo::Snmp::ReqRespPDU nullRequest(int count)
{
    using namespace Kelvo::Snmp;
    ReqRespPDU pdu;
    for (int i = 0; i < count; ++i)
    {
        VarBind b{OID("1.3.6.1.2.1.1.1.0")};
        Null null;
        b.setValue(null);
        (void)pdu.addVarBind(b);
    }
    (void)pdu.setPDUType(EnumPDUType::Get);
    return pdu;
}

// Every name of an accepted answer reads as its own octets spell it: written and read into a
// fresh OID, it gives the same text (the request's text must not survive when it is another
// spelling of the octets received).
inline void checkNamesSpellTheirOctets(const Kelvo::Snmp::ReqRespPDU& answer)
{
    using namespace Kelvo::Snmp;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(answer.getVarBindCount()); ++i)
    {
        const OID& name = answer.getVarBind(i).getOID();
        std::uint8_t octets[300];
        const int n = name.encode(octets, sizeof octets);
        OID fresh;
        if (n < 0 || fresh.decode(octets, static_cast<std::size_t>(n)) != 0)
            finding("an accepted name cannot be written and read again");
        if (std::strcmp(fresh.getValue(), name.getValue()) != 0)
            finding("a name does not read as its octets spell it");
    }
}

// A get request named from texts that the OID rule accepts but that are not spelled as a
// decode spells their octets (1.45.1 is 2.5.1 on the wire, 1.3.06 is 1.3.6), written once
// as the manager does before it reads the answer.
inline Kelvo::Snmp::ReqRespPDU respelledRequest()
{
    using namespace Kelvo::Snmp;
    ReqRespPDU pdu;
    for (const char* name : {"1.45.1", "1.3.06.1.2.1.1.1.0", "0.40"})
        (void)pdu.addVarBind(VarBind(OID(name)));
    (void)pdu.setPDUType(EnumPDUType::Get);
    static Octets s_out(kMaxRequestSize);
    if (Envelope::encode(pdu, Target(), s_out.data(), s_out.size()) < 0)
        finding("a request of valid names cannot be written");
    return pdu;
}

// The answer pdu (just accepted) written as a set request, read back as an answer into a fresh
// request of the same count, and written again: both writings must be the same octets.
inline void checkAnswerRoundTrip(const Kelvo::Snmp::ReqRespPDU& answer)
{
    using namespace Kelvo::Snmp;
    const Target target;
    ReqRespPDU first = answer;
    (void)first.setPDUType(EnumPDUType::Set);
    // Buffers kept across runs: a fresh 64 KiB per input would dominate the run time.
    static Octets s_first(kMaxRequestSize), s_second(kMaxRequestSize);
    const int n1 = Envelope::encode(first, target, s_first.data(), s_first.size());
    if (n1 < 0)
        finding("an accepted answer cannot be written again");
    const Octets e1(s_first.begin(), s_first.begin() + n1);

    // The set request becomes an answer by its PDU tag, which follows version and community.
    Octets asAnswer = e1;
    BerReader message, skipped;
    BerReader whole(asAnswer.data(), asAnswer.size());
    if (!whole.readElement(Tag::Sequence, message) || !message.readElement(Tag::Integer, skipped) ||
        !message.readElement(Tag::OctetString, skipped) || message.empty() ||
        message.data()[0] != Tag::SetRequest)
        finding("a written set request does not have the layout of a message");
    asAnswer[static_cast<std::size_t>(message.data() - asAnswer.data())] = Tag::GetResponse;
    ReqRespPDU second = nullRequest(answer.getVarBindCount());
    if (Envelope::decodeResponse(asAnswer.data(), asAnswer.size(), second) != 0)
        finding("a written answer is not read back");
    (void)second.setPDUType(EnumPDUType::Set);
    const int n2 = Envelope::encode(second, target, s_second.data(), s_second.size());
    if (n2 != n1 || !std::equal(e1.begin(), e1.end(), s_second.begin()))
        finding("the second writing differs from the first");
}
} // namespace KelvoFuzz
