// Encodings shared by the codec tests and the fuzzers' seed corpus (fuzz/SeedCorpus.cpp):
// valid elements with their values in both directions, and invalid encodings, each with the
// reason it must be refused. Hex texts may contain blanks.
#pragma once

#include <cstdint>

namespace KelvoTest::SnmpTables
{
struct HexCase
{
    const char* name;
    const char* hex;
};

// --- Messages --------------------------------------------------------------------------------

// Get request for sysDescr.0 (1.3.6.1.2.1.1.1.0), community "public", request id 0:
// 30 26 | 02 01 00 version 0 | 04 06 "public" | A0 19 GetRequest | 02 01 00 request-id
// 02 01 00 error-status | 02 01 00 error-index | 30 0E list | 30 0C binding | 06 08 name
// | 05 00 NULL
inline constexpr char kGetSysDescr[] =
    "30 26 02 01 00 04 06 70 75 62 6C 69 63 A0 19 02 01 00 02 01 00 02 01 00 30 0E 30 0C "
    "06 08 2B 06 01 02 01 01 01 00 05 00";

// The agent's answer to it: sysDescr.0 = OCTET STRING "hello".
inline constexpr char kResponseHello[] =
    "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
    "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F";

// An answer with one binding of every SNMPv1 value type, in this order:
// sysServices.0 = INTEGER 72; sysDescr.0 = OCTET STRING "printer"; 1.3.6.1.2.1.1.99.0 = NULL;
// sysObjectID.0 = OID 1.3.6.1.4.1.11.2.3.9.1; 1.3.6.1.2.1.4.20.1.1.0 = IpAddress 10.0.0.5;
// ifInOctets.1 = Counter 4294967295; ifSpeed.1 = Gauge 100000000; sysUpTime.0 = TimeTicks
// 9006100. Its lengths take the 81 xx form.
inline constexpr char kResponseAllTypes[] =
    "30 81 B3 02 01 00 04 06 70 75 62 6C 69 63 A2 81 A5 02 01 00 02 01 00 02 01 00 30 81 "
    "99 30 0D 06 08 2B 06 01 02 01 01 07 00 02 01 48 30 13 06 08 2B 06 01 02 01 01 01 00 "
    "04 07 70 72 69 6E 74 65 72 30 0C 06 08 2B 06 01 02 01 01 63 00 05 00 30 16 06 08 2B "
    "06 01 02 01 01 02 00 06 0A 2B 06 01 04 01 0B 02 03 09 01 30 12 06 0A 2B 06 01 02 01 "
    "04 14 01 01 00 40 04 0A 00 00 05 30 13 06 0A 2B 06 01 02 01 02 02 01 0A 01 41 05 00 "
    "FF FF FF FF 30 12 06 0A 2B 06 01 02 01 02 02 01 05 01 42 04 05 F5 E1 00 30 10 06 08 "
    "2B 06 01 02 01 01 03 00 43 04 00 89 6C 14";

// An answer with a second binding (sysName.0 = "extra") the request did not ask for.
inline constexpr char kResponseExtraBinding[] =
    "30 3E 02 01 00 04 06 70 75 62 6C 69 63 A2 31 02 01 00 02 01 00 02 01 00 30 26 30 11 "
    "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F 30 11 06 08 2B 06 01 02 01 01 05 "
    "00 04 05 65 78 74 72 61";

// Set request for sysLocation.0 = OCTET STRING "ab".
inline constexpr char kSetLocationAb[] =
    "30 28 02 01 00 04 06 70 75 62 6C 69 63 A3 1B 02 01 00 02 01 00 02 01 00 30 10 30 0E "
    "06 08 2B 06 01 02 01 01 06 00 04 02 61 62";

inline constexpr HexCase kMessageSeeds[] = {
    {"get-sysdescr", kGetSysDescr},
    {"response-hello", kResponseHello},
    {"response-all-types", kResponseAllTypes},
    {"response-extra-binding", kResponseExtraBinding},
    {"set-location", kSetLocationAb},
};

// Answers that were once read wrongly; they also seed the fuzzers.
// The answer to a get of 1.45.1: 1.45.1 and 2.5.1 are the same octets (06 02 55 01), and the
// name must read as the octets spell it, 2.5.1, with the value INTEGER 7.
inline constexpr char kResponse251[] =
    "30 21 02 01 00 04 06 70 75 62 6C 69 63 A2 14 02 01 00 02 01 00 02 01 00 30 09 30 07 06 02 "
    "55 01 02 01 07";

inline constexpr HexCase kRegressionAnswers[] = {
    {"answer-2.5.1-to-a-get-of-1.45.1", kResponse251},
};

// Answers to kGetSysDescr that decodePacket must refuse.
inline constexpr HexCase kRejectedResponses[] = {
    {"version 1", "30 2B 02 01 01 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
                  "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"version written in two octets",
     "30 2C 02 02 00 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 "
     "11 06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"community tagged as INTEGER",
     "30 2B 02 01 00 02 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"a GetRequest PDU instead of a GetResponse",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A0 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"a Trap PDU tag", "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A4 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
                       "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"error-status 2 (noSuchName), error-index 1",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 02 02 01 01 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"value tag 0x80 (noSuchObject of later versions)",
     "30 26 02 01 00 04 06 70 75 62 6C 69 63 A2 19 02 01 00 02 01 00 02 01 00 30 0E 30 0C "
     "06 08 2B 06 01 02 01 01 01 00 80 00"},
    {"value tag 0x46 (Counter64: no SNMPv1 type)",
     "30 27 02 01 00 04 06 70 75 62 6C 69 63 A2 1A 02 01 00 02 01 00 02 01 00 30 0F 30 0D "
     "06 08 2B 06 01 02 01 01 01 00 46 01 01"},
    {"one octet after the message",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F 00"},
    {"one octet after the binding list, inside the PDU",
     "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A2 1F 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F 00"},
    {"a second value inside the binding",
     "30 2D 02 01 00 04 06 70 75 62 6C 69 63 A2 20 02 01 00 02 01 00 02 01 00 30 15 30 13 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F 05 00"},
    {"message length one past the datagram",
     "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"PDU length one past the message",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1F 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"list length one past the PDU",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 14 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"binding length one past the list",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 12 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"OID length running into the value",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 09 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"value length one past the binding",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 06 68 65 6C 6C 6F"},
    {"no bindings for the one requested",
     "30 18 02 01 00 04 06 70 75 62 6C 69 63 A2 0B 02 01 00 02 01 00 02 01 00 30 00"},
    {"request-id tagged as OCTET STRING",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 04 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"error-index missing",
     "30 28 02 01 00 04 06 70 75 62 6C 69 63 A2 1B 02 01 00 02 01 00 30 13 30 11 06 08 2B "
     "06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"error-status of zero content octets",
     "30 2A 02 01 00 04 06 70 75 62 6C 69 63 A2 1D 02 01 00 02 00 02 01 00 30 13 30 11 06 "
     "08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"indefinite message length",
     "30 80 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F 00 00"},
    {"PDU length in five length octets",
     "30 2F 02 01 00 04 06 70 75 62 6C 69 63 A2 85 00 00 00 00 1E 02 01 00 02 01 00 02 01 "
     "00 30 13 30 11 06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"binding name is not an OID",
     "30 24 02 01 00 04 06 70 75 62 6C 69 63 A2 17 02 01 00 02 01 00 02 01 00 30 0C 30 0A "
     "04 01 78 04 05 68 65 6C 6C 6F"},
    {"OID arc beyond 32 bits in the name",
     "30 29 02 01 00 04 06 70 75 62 6C 69 63 A2 1C 02 01 00 02 01 00 02 01 00 30 11 30 0F "
     "06 06 2B 90 80 80 80 00 04 05 68 65 6C 6C 6F"},
    {"OID ending inside an arc",
     "30 25 02 01 00 04 06 70 75 62 6C 69 63 A2 18 02 01 00 02 01 00 02 01 00 30 0D 30 0B "
     "06 02 2B 86 04 05 68 65 6C 6C 6F"},
    {"NULL value with one content octet",
     "30 27 02 01 00 04 06 70 75 62 6C 69 63 A2 1A 02 01 00 02 01 00 02 01 00 30 0F 30 0D "
     "06 08 2B 06 01 02 01 01 01 00 05 01 00"},
    {"IpAddress of five octets",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 40 05 0A 00 00 05 00"},
    {"INTEGER of five octets",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 02 05 00 00 00 00 01"},
    {"Counter of five octets, the first not 00",
     "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 00 02 01 00 02 01 00 30 13 30 11 "
     "06 08 2B 06 01 02 01 01 01 00 41 05 01 FF FF FF FF"},
    {"the empty datagram", ""},
    {"a lone SEQUENCE tag", "30"},
};

// --- Value elements --------------------------------------------------------------------------

struct IntegerCase
{
    std::int32_t value;
    const char* hex;
};

// INTEGER: shortest two's complement, both directions.
inline constexpr IntegerCase kIntegerCases[] = {
    {0, "02 01 00"},
    {127, "02 01 7F"},
    {128, "02 02 00 80"},
    {-1, "02 01 FF"},
    {-128, "02 01 80"},
    {-129, "02 02 FF 7F"},
    {256, "02 02 01 00"},
    {2147483647, "02 04 7F FF FF FF"},
    {-2147483647, "02 04 80 00 00 01"},
};

// Readings of forms the encoder does not write.
inline constexpr IntegerCase kIntegerReadings[] = {
    {0, "02 00"},                           // zero content octets
    {1, "02 04 00 00 00 01"},               // not the shortest form
    {5, "02 81 01 05"},                     // long length form
    {-2147483647 - 1, "02 04 80 00 00 00"}, // stored without the setter's rule
};

inline constexpr HexCase kIntegerRejects[] = {
    {"five content octets", "02 05 00 00 00 00 01"}, {"content shorter than its length", "02 02 01"},
    {"tag of an OCTET STRING", "04 01 00"},          {"no length octet", "02"},
    {"indefinite length", "02 80 01 00 00"},         {"five length octets", "02 85 00 00 00 00 01 05"},
};

struct UnsignedCase
{
    std::uint8_t tag; // 0x41 Counter, 0x42 Gauge, 0x43 TimeTicks
    std::uint32_t value;
    const char* hex;
};

// Counter, Gauge, TimeTicks: shortest non-negative two's complement, both directions.
inline constexpr UnsignedCase kUnsignedCases[] = {
    {0x42, 200, "42 02 00 C8"},
    {0x41, 4294967295u, "41 05 00 FF FF FF FF"},
    {0x43, 4286578688u, "43 05 00 FF 80 00 00"},
    {0x41, 0, "41 01 00"},
    {0x42, 127, "42 01 7F"},
    {0x43, 128, "43 02 00 80"},
    {0x41, 65535, "41 03 00 FF FF"},
};

inline constexpr UnsignedCase kUnsignedReadings[] = {
    {0x41, 4294967295u, "41 01 FF"}, // read as signed, truncated to 32 bits
    {0x42, 0, "42 00"},              // zero content octets
    {0x43, 1, "43 05 00 00 00 00 01"},
};

// Refused by every unsigned type (written with the Counter tag).
inline constexpr HexCase kUnsignedRejects[] = {
    {"five content octets, the first not 00", "41 05 01 00 00 00 00"},
    {"six content octets", "41 06 00 00 00 00 00 01"},
    {"content shorter than its length", "41 04 00 01"},
};

struct OidCase
{
    const char* text;
    const char* hex;
};

// OBJECT IDENTIFIER, both directions.
inline constexpr OidCase kOidCases[] = {
    {"1.3.6.1.2.1.25.3.2.1.2.1", "06 0B 2B 06 01 02 01 19 03 02 01 02 01"},
    {"1.3.6.1.2.1.1.1.0", "06 08 2B 06 01 02 01 01 01 00"},
    {"1.3.128", "06 03 2B 81 00"}, // an arc of 128 takes two octets
    {"2.999.3", "06 03 88 37 03"}, // 40*2+999 = 1079 in two octets
    {"0.39", "06 01 27"},
    {"1.3.6.1.4.1.4294967295", "06 0A 2B 06 01 04 01 8F FF FF FF 7F"}, // the largest arc
};

// Texts of fewer than two arcs are written as one 00 octet.
inline constexpr OidCase kOidShortTexts[] = {
    {"", "06 01 00"},
    {"1", "06 01 00"},
    {"17", "06 01 00"},
};

inline constexpr OidCase kOidReadings[] = {
    {"0", "06 00"}, // zero content octets
    {"0.0", "06 01 00"},
    {"1.0", "06 01 28"},
    {"2.0", "06 01 50"},
    {"1.3.6", "06 04 2B 80 80 06"},           // leading 80 octets add nothing
    {"2.4294967215", "06 05 8F FF FF FF 7F"}, // the first number at its largest
};

inline constexpr HexCase kOidRejects[] = {
    {"an arc of 2^32", "06 06 2B 90 80 80 80 00"},
    {"the content ends inside an arc", "06 02 2B 86"},
    {"content shorter than its length", "06 05 2B 06 01"},
    {"tag of an INTEGER", "02 01 2B"},
};

// Texts that the rule accepts but that are not the spelling a decode gives for their own
// octets: reading those octets back must leave the spelling of the octets (arcs as unsigned
// decimals without leading zeros, the first two from 40*X+Y), not the text that was set.
// The last rows are already spelled so and must come back as they are.
struct OidRespelling
{
    const char* set;
    const char* hex; // what set encodes to
    const char* read;
};

inline constexpr OidRespelling kOidRespellings[] = {
    {"1.45.1", "06 02 55 01", "2.5.1"},                         // 40*1+45 = 85 reads as 2.5
    {"0.40", "06 01 28", "1.0"},                                // Y of 40 and above moves into X
    {"3.1", "06 01 79", "2.41"},                                // no first arc above 2
    {"1.3.06.1.2.1", "06 05 2B 06 01 02 01", "1.3.6.1.2.1"},    // a leading zero
    {"01.3.6", "06 02 2B 06", "1.3.6"},                         // also on the first arc
    {"1.03", "06 01 2B", "1.3"},                                // and on the second
    {"1.3.6.1.2.1.1.1.00", "06 08 2B 06 01 02 01 01 01 00", "1.3.6.1.2.1.1.1.0"}, // "00" is 0
    {"2.100.3", "06 03 81 34 03", "2.100.3"},                   // X = 2 takes any Y
    {"0.0", "06 01 00", "0.0"},
    {"1.3.6.1.2.1.1.1.0", "06 08 2B 06 01 02 01 01 01 00", "1.3.6.1.2.1.1.1.0"},
};

// Valid texts whose numbers do not fit the wire form's 32 bits.
inline constexpr const char* kOidUnencodable[] = {
    "1.3.4294967296", // an arc of 2^32
    "4294967295.1",   // 40*X+Y beyond 32 bits
    "107374183.0",
};

struct OctetCase
{
    const char* text;
    int format; // 1: the text is hex digit pairs
    const char* hex;
};

// OCTET STRING, both directions (the hex format reads back as the raw octets' text).
inline constexpr OctetCase kOctetCases[] = {
    {"ab", 0, "04 02 61 62"},
    {"", 0, "04 00"},
    {"public", 0, "04 06 70 75 62 6C 69 63"},
};

// Encodings only: hex format texts.
inline constexpr OctetCase kOctetHexFormat[] = {
    {"0AFF", 1, "04 02 0A FF"},
    {"00ab", 1, "04 02 00 AB"},
    {"0aff1", 1, "04 02 0A FF"}, // an odd final digit is ignored
    {"", 1, "04 00"},
};

struct OctetReading
{
    const char* hex;
    const char* text;    // value text: the octets up to the first 00
    const char* hexText; // every octet, upper-case hex
};

inline constexpr OctetReading kOctetReadings[] = {
    {"04 03 61 00 62", "a", "610062"},
    {"04 00", "", ""},
    {"04 81 05 68 65 6C 6C 6F", "hello", "68656C6C6F"}, // 81 05 and 05 read alike
    {"04 05 68 65 6C 6C 6F", "hello", "68656C6C6F"},
    {"04 84 00 00 00 02 FF 7F", "\xFF\x7F", "FF7F"},
};

inline constexpr HexCase kOctetRejects[] = {
    {"length octets 85", "04 85 00 00 00 00 05 68 65 6C 6C 6F"},
    {"indefinite length", "04 80 68 00 00"},
    {"content shorter than its length", "04 05 68 65"},
    {"a four-octet length past the end", "04 84 FF FF FF FF 00"},
    {"a length octet missing", "04 82 01"},
};

inline constexpr HexCase kNullReadings[] = {
    {"short length form", "05 00"},
    {"long length form", "05 81 00"},
};

inline constexpr HexCase kNullRejects[] = {
    {"one content octet", "05 01 00"},
    {"no length octet", "05"},
    {"tag of an OCTET STRING", "04 00"},
};

struct IpCase
{
    const char* text;
    const char* hex;
};

inline constexpr IpCase kIpCases[] = {
    {"192.168.1.10", "40 04 C0 A8 01 0A"},
    {"0.0.0.0", "40 04 00 00 00 00"},
    {"255.255.255.255", "40 04 FF FF FF FF"},
};

inline constexpr HexCase kIpRejects[] = {
    {"three octets", "40 03 C0 A8 01"},
    {"five octets", "40 05 C0 A8 01 0A 00"},
    {"content shorter than its length", "40 04 C0 A8"},
};

// --- Bindings --------------------------------------------------------------------------------

// Bindings that decode into a binding whose value is a NULL (as after a get request).
inline constexpr HexCase kVarBindSeeds[] = {
    {"sysdescr-null", "30 0C 06 08 2B 06 01 02 01 01 01 00 05 00"},
    {"sysdescr-hello", "30 11 06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F"},
    {"uptime", "30 10 06 08 2B 06 01 02 01 01 03 00 43 04 00 89 6C 14"},
    {"objectid", "30 16 06 08 2B 06 01 02 01 01 02 00 06 0A 2B 06 01 04 01 0B 02 03 09 01"},
};

inline constexpr HexCase kVarBindRejects[] = {
    {"not a SEQUENCE", "31 0C 06 08 2B 06 01 02 01 01 01 00 05 00"},
    {"a second value", "30 0E 06 08 2B 06 01 02 01 01 01 00 05 00 05 00"},
    {"no value", "30 0A 06 08 2B 06 01 02 01 01 01 00"},
    {"value tag 0x80", "30 0C 06 08 2B 06 01 02 01 01 01 00 80 00"},
    {"value tag 0x46 (Counter64)", "30 0D 06 08 2B 06 01 02 01 01 01 00 46 01 00"},
    {"name is not an OID", "30 07 04 01 78 04 02 61 62"},
    {"length past the end", "30 0D 06 08 2B 06 01 02 01 01 01 00 05 00"},
};
} // namespace KelvoTest::SnmpTables
