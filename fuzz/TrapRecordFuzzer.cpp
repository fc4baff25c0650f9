// The trap record as the trap reader meets it: a whole record of 1568 bytes from the other
// side taken as it stands (any length field, any sender kind, texts without NUL), and any
// shorter input as the message of a record whose sender is an IPv4, physical or IPX address.
// A trap that decodes must hold what the decoder promises: a valid enterprise, a generic trap
// 0 to 6, a code 17 to 22 when it is enterprise specific, and a valid source address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmp/TrapPDU.h"
#include "snmp/TrapRecord.h"
#include "snmp/VarBind.h"

using namespace Kelvo::Snmp;

namespace
{
[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

void check(const TrapRecord& record)
{
    TrapPDU trap;
    if (record.decodeTrap(trap) != 0)
        return;
    if (trap.getEnterprise().isValid() != 0)
        finding("an accepted trap has an invalid enterprise");
    if (trap.getTrapType() < 0 || trap.getTrapType() > 6)
        finding("an accepted trap has a generic trap beyond 0..6");
    if (trap.getTrapType() == 6 && (trap.getTrapCode() < 17 || trap.getTrapCode() > 22))
        finding("an accepted enterprise specific trap has a code beyond 17..22");
    if (!trap.getSourceAddress() || trap.getSourceAddress()->isValid() != 0)
        finding("an accepted trap has no valid source");
    if (trap.isValid() != 0)
        finding("an accepted trap is not valid");
    for (int i = 0; i < trap.getVarBindCount(); ++i)
        if (trap.getVarBindList()[i].isValid() != 0 || !trap.getVarBindList()[i].getValue())
            finding("an accepted trap holds an invalid binding");
    TrapPDU copy = trap;
    if (copy.getVarBindCount() != trap.getVarBindCount())
        finding("a copy of an accepted trap lost bindings");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TrapRecord record;
    if (size == TrapRecord::kSize)
    {
        std::memcpy(record.bytes(), data, size);
        check(record);
        return 0;
    }
    if (size > TrapRecord::kMessageCapacity)
        size = TrapRecord::kMessageCapacity;
    static const struct
    {
        std::uint8_t kind;
        const char* text;
    } senders[] = {{TrapRecord::SenderIPv4, "10.0.0.5"},
                   {TrapRecord::SenderPhysical, "00A0C9140C2E"},
                   {TrapRecord::SenderIPX, "0000000100A0C9140C2E"}};
    for (const auto& s : senders)
    {
        if (!record.setTrap(data, size, s.kind, s.text))
            finding("a message of at most 1024 octets does not fit the record");
        check(record);
    }
    return 0;
}
