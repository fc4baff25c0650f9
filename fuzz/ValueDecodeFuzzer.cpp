// One value class's decode on any octets (the class is chosen at build time with
// KELVO_FUZZ_VALUE). An accepted value is written again and read back: the second writing
// must equal the first.
#include "FuzzChecks.h"

#include "snmp/Counter.h"
#include "snmp/Gauge.h"
#include "snmp/IPAddress.h"
#include "snmp/Integer.h"
#include "snmp/Null.h"
#include "snmp/OID.h"
#include "snmp/OctetString.h"
#include "snmp/TimeTicks.h"

#ifndef KELVO_FUZZ_VALUE
#error KELVO_FUZZ_VALUE names the value class to fuzz
#endif

using namespace Kelvo::Snmp;
using Value = KELVO_FUZZ_VALUE;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Value v;
    if (v.decode(data, size) != 0)
        return 0;
    std::uint8_t first[2048], second[2048];
    const int n1 = v.encode(first, sizeof first);
    if (n1 < 0)
        KelvoFuzz::finding("a decoded value cannot be written");
    Value again;
    if (again.decode(first, static_cast<std::size_t>(n1)) != 0)
        KelvoFuzz::finding("a written value is not read back");
    const int n2 = again.encode(second, sizeof second);
    if (n2 != n1 || !std::equal(first, first + n1, second))
        KelvoFuzz::finding("the second writing differs from the first");
    return 0;
}
