// ReqRespPDU::decode on any octets, read into requests of one and four NULL bindings.
#include "FuzzChecks.h"

using namespace Kelvo::Snmp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const int count : {1, 4})
    {
        ReqRespPDU pdu = KelvoFuzz::nullRequest(count);
        if (pdu.decode(data, size) == 0)
            KelvoFuzz::checkAnswerRoundTrip(pdu);
    }
    return 0;
}
