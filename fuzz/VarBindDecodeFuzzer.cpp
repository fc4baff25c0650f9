// VarBind::decode on any octets, into a binding holding a NULL (any type accepted) and into
// bindings holding each value type (only that type accepted). An accepted binding is written
// as part of a set request and read back to the same octets.
#include "FuzzChecks.h"

#include "snmp/ValueFactory.h"

using namespace Kelvo::Snmp;

namespace
{
void roundTrip(VarBind& decoded)
{
    ReqRespPDU pdu;
    if (pdu.addVarBind(decoded) != 0)
        return; // a decoded value may be invalid by its rule (INTEGER -2147483648)
    KelvoFuzz::checkAnswerRoundTrip(pdu);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr EnumDataType kTypes[] = {
        EnumDataType::Null,      EnumDataType::Integer, EnumDataType::OctetString, EnumDataType::OID,
        EnumDataType::IPAddress, EnumDataType::Counter, EnumDataType::Gauge,       EnumDataType::TimeTicks};
    for (const EnumDataType type : kTypes)
    {
        VarBind b{OID("1.3")};
        b.setValue(ValueFactory::create(type).get());
        if (b.decode(data, size) != 0)
            continue;
        if (type != EnumDataType::Null && b.getValue()->getDataType() != type)
            KelvoFuzz::finding("a binding accepted a value of another type");
        roundTrip(b);
    }
    return 0;
}
