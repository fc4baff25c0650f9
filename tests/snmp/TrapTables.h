// SNMPv1 trap messages as net-snmp's snmptrap -v 1 sent them (captured on loopback), and
// variants of them that the trap decoder must refuse. The decode of each real trap is written
// above it. The fuzzer of the trap record is seeded from these tables.
#pragma once

namespace KelvoTest::TrapTables
{
// snmptrap -v 1 -c public HOST 1.3.6.1.4.1.2435.2.3.9.1 127.0.0.1 6 17 12345
//          1.3.6.1.2.1.1.5.0 s "printer" 1.3.6.1.2.1.1.3.0 t 500
// enterprise 1.3.6.1.4.1.2435.2.3.9.1, agent 127.0.0.1, generic 6, specific 17, time 12345,
// bindings sysName.0 = "printer", sysUpTime.0 = TimeTicks 500.
inline constexpr const char* kEnterpriseSpecific17 =
    "30 51 02 01 00 04 06 70 75 62 6c 69 63"
    " a4 44 06 0b 2b 06 01 04 01 93 03 02 03 09 01 40 04 7f 00 00 01 02 01 06 02 01 11 43 02 30 39"
    " 30 25 30 13 06 08 2b 06 01 02 01 01 05 00 04 07 70 72 69 6e 74 65 72"
    " 30 0e 06 08 2b 06 01 02 01 01 03 00 43 02 01 f4";

// snmptrap -v 1 -c public HOST 1.3.6.1.4.1.9999 0.0.0.0 0 0 ''
// enterprise 1.3.6.1.4.1.9999, agent 0.0.0.0 (the sender's address takes its place), generic 0
// (coldStart), specific 0, time 1037767 (the sender's uptime), no bindings.
inline constexpr const char* kColdStartAgentZero =
    "30 29 02 01 00 04 06 70 75 62 6c 69 63"
    " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 00 02 01 00 43 03 0f d5 c7 30 00";

// snmptrap -v 1 -c public HOST 1.3.6.1.4.1.9999 10.1.2.3 2 0 4294967295
//          1.3.6.1.2.1.2.2.1.1.1 i -5  1.3.6.1.4.1.1.1 a 10.9.8.7  1.3.6.1.4.1.1.2 c 4000000000
//          1.3.6.1.4.1.1.3 u 77  1.3.6.1.4.1.1.4 o 1.3.6.1.6  1.3.6.1.4.1.1.5 x 00FF10
//          1.3.6.1.4.1.1.6 n ""
// enterprise 1.3.6.1.4.1.9999, agent 10.1.2.3, generic 2 (linkDown), specific 0, time
// 4294967295; bindings INTEGER -5, IpAddress 10.9.8.7, Counter 4000000000, Gauge 77, OID
// 1.3.6.1.6, OCTET STRING 00 FF 10, NULL.
inline constexpr const char* kLinkDownEveryType =
    "30 81 9c 02 01 00 04 06 70 75 62 6c 69 63"
    " a4 81 8e 06 07 2b 06 01 04 01 ce 0f 40 04 0a 01 02 03 02 01 02 02 01 00 43 05 00 ff ff ff ff"
    " 30 70 30 0f 06 0a 2b 06 01 02 01 02 02 01 01 01 02 01 fb"
    " 30 0f 06 07 2b 06 01 04 01 01 01 40 04 0a 09 08 07"
    " 30 10 06 07 2b 06 01 04 01 01 02 41 05 00 ee 6b 28 00"
    " 30 0c 06 07 2b 06 01 04 01 01 03 42 01 4d"
    " 30 0f 06 07 2b 06 01 04 01 01 04 06 04 2b 06 01 06"
    " 30 0e 06 07 2b 06 01 04 01 01 05 04 03 00 ff 10"
    " 30 0b 06 07 2b 06 01 04 01 01 06 05 00";

struct RefusedTrap
{
    const char* name;
    const char* hex;
};

// Each differs from a real trap above in the one place its name says.
inline constexpr RefusedTrap kRefusedTraps[] = {
    {"generic-trap 7",
     "30 29 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 07 02 01 00 43 03 0f d5 c7 30 00"},
    {"generic-trap -1 (ff read as a signed octet)",
     "30 29 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 ff 02 01 00 43 03 0f d5 c7 30 00"},
    {"generic-trap written in two octets",
     "30 2a 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1d 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 02 00 00 02 01 00 43 03 0f d5 c7 30 00"},
    {"enterprise specific with code 16",
     "30 51 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 44 06 0b 2b 06 01 04 01 93 03 02 03 09 01 40 04 7f 00 00 01 02 01 06 02 01 10 43 02 30 39"
     " 30 25 30 13 06 08 2b 06 01 02 01 01 05 00 04 07 70 72 69 6e 74 65 72"
     " 30 0e 06 08 2b 06 01 02 01 01 03 00 43 02 01 f4"},
    {"enterprise specific with code 23",
     "30 51 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 44 06 0b 2b 06 01 04 01 93 03 02 03 09 01 40 04 7f 00 00 01 02 01 06 02 01 17 43 02 30 39"
     " 30 25 30 13 06 08 2b 06 01 02 01 01 05 00 04 07 70 72 69 6e 74 65 72"
     " 30 0e 06 08 2b 06 01 02 01 01 03 00 43 02 01 f4"},
    {"version 1 (SNMPv2c)",
     "30 29 02 01 01 04 06 70 75 62 6c 69 63"
     " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 00 02 01 00 43 03 0f d5 c7 30 00"},
    {"a GetResponse PDU tag in place of the Trap-PDU",
     "30 29 02 01 00 04 06 70 75 62 6c 69 63"
     " a2 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 00 02 01 00 43 03 0f d5 c7 30 00"},
    {"agent-addr of three octets",
     "30 28 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1b 06 07 2b 06 01 04 01 ce 0f 40 03 00 00 00 02 01 00 02 01 00 43 03 0f d5 c7 30 00"},
    {"time-stamp tagged as an INTEGER",
     "30 29 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 00 02 01 00 02 03 0f d5 c7 30 00"},
    {"a binding whose value tag is 0x46 (Counter64, no SNMPv1 type)",
     "30 38 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 2b 06 07 2b 06 01 04 01 ce 0f 40 04 0a 01 02 03 02 01 02 02 01 00 43 01 00"
     " 30 11 30 0f 06 0a 2b 06 01 02 01 02 02 01 01 01 46 01 fb"},
    {"a binding whose value tag is 0x80",
     "30 38 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 2b 06 07 2b 06 01 04 01 ce 0f 40 04 0a 01 02 03 02 01 02 02 01 00 43 01 00"
     " 30 11 30 0f 06 0a 2b 06 01 02 01 02 02 01 01 01 80 01 fb"},
    {"an element in the binding list that is no SEQUENCE",
     "30 29 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 0a 01 02 03 02 01 02 02 01 00 43 01 00 30 02 05 00"},
    {"a binding whose length runs past its list",
     "30 2b 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1e 06 07 2b 06 01 04 01 ce 0f 40 04 0a 01 02 03 02 01 02 02 01 00 43 01 00 30 04 30 05 05 00"},
    {"one octet after the message",
     "30 29 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 00 02 01 00 43 03 0f d5 c7 30 00 00"},
    {"one octet after the binding list, inside the PDU",
     "30 2a 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1d 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 00 02 01 00 43 03 0f d5 c7 30 00 00"},
    {"the message cut inside the binding list",
     "30 29 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 00 02 01 00 43 03 0f d5 c7 30"},
    {"indefinite length (0x80) of the message",
     "30 80 02 01 00 04 06 70 75 62 6c 69 63"
     " a4 1c 06 07 2b 06 01 04 01 ce 0f 40 04 00 00 00 00 02 01 00 02 01 00 43 03 0f d5 c7 30 00"},
};
} // namespace KelvoTest::TrapTables
