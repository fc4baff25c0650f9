// Interoperability with net-snmp as the peer: what our encoder writes, net-snmp's parser reads
// to the same PDU (and net-snmp writes the same octets for it); what net-snmp's builder writes,
// our decoder reads to the same bindings and values. Every value type, with edge values.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/Counter.h"
#include "snmp/Gauge.h"
#include "snmp/IPAddress.h"
#include "snmp/Integer.h"
#include "snmp/Null.h"
#include "snmp/OID.h"
#include "snmp/OctetString.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/Target.h"
#include "snmp/TimeTicks.h"
#include "snmp/SnmpTestSupport.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

using namespace Kelvo::Snmp;
using namespace KelvoTest;

namespace
{
using PeerPdu = std::unique_ptr<netsnmp_pdu, void (*)(netsnmp_pdu*)>;

// Each pass reads one decimal run with strtoul and then steps over a single dot, so "1.3.6" gives
// {1, 3, 6} and an empty text gives an empty vector. The text must hold digits and single dots
// only, because progress depends on strtoul consuming something.
std::vector<oid> arcsOf(const char* text)
{
    std::vector<oid> arcs;
    for (const char* p = text; *p;)
    {
        char* end = nullptr;
        arcs.push_back(static_cast<oid>(std::strtoul(p, &end, 10)));
        // At the end of the text strtoul leaves end on the terminator. p then lands there too, and
        // the loop stops without reading past it.
        p = *end == '.' ? end + 1 : end;
    }
    return arcs;
}

// Reverses arcsOf, so names and OID values can be compared as text. n counts arcs, not bytes: a
// net-snmp value length has to be divided by sizeof(oid) first, while name_length can be passed as
// it is.
std::string textOf(const oid* arcs, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += (i ? "." : "") + std::to_string(arcs[i]);
    return s;
}

// The returned struct holds a pointer to the caller's community text, not a copy, so the text must
// outlive the session's use. The callers here pass string literals.
netsnmp_session session(const char* community)
{
    netsnmp_session s;
    // Must come first: it fills the whole struct with defaults, and a version or community set
    // before it would be lost.
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_1;
    s.community = reinterpret_cast<u_char*>(const_cast<char*>(community));
    s.community_len = std::strlen(community);
    return s;
}

// net-snmp's parse of our octets; null when it refuses them.
PeerPdu peerParse(const Octets& message)
{
    netsnmp_session s = session("public");
    // Zeroed memory matters because snmp_free_pdu follows the PDU's pointers, and a parse that
    // stops early leaves some of them unset. It comes from calloc because net-snmp releases the
    // PDU with free.
    auto* pdu = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
    // snmp_parse takes a writable buffer, so it works on a copy and the caller's message stays as
    // encoded.
    Octets copy = message;
    if (snmp_parse(nullptr, &s, pdu, copy.data(), copy.size()) != 0)
    {
        // A refused message may have left a partly filled PDU, which is released here. The null
        // pointer returned afterwards is never handed to the deleter, so nothing is freed twice.
        snmp_free_pdu(pdu);
        pdu = nullptr;
    }
    return PeerPdu(pdu, snmp_free_pdu);
}

// net-snmp's encoding of a PDU it built (reverse encoding: the message ends the buffer).
Octets peerBuild(netsnmp_pdu* pdu, const char* community)
{
    netsnmp_session s = session(community);
    // The PDU has a version field of its own, so setting it on the session alone is not enough.
    pdu->version = SNMP_VERSION_1;
    // size is the buffer's capacity and used the octets written. With 40 octets in a buffer of
    // 4096, the message occupies positions 4056 to 4095, which is the range copied below.
    size_t size = 4096, used = 0;
    // The buffer must come from malloc, and its address is passed on, because net-snmp may
    // reallocate it and change both pointer and size while building.
    auto* buffer = static_cast<u_char*>(std::malloc(size));
    Octets out;
    if (snmp_build(&buffer, &size, &used, &s, pdu) == 0)
        out.assign(buffer + size - used, buffer + size);
    // Frees whatever buffer is current after the build, moved or not. If the build failed, out is
    // still empty, and callers see that as the failure.
    std::free(buffer);
    return out;
}

// One value, as both sides write it.
struct Value
{
    // Dotted name of the binding. It is compared literally with what each side decodes, so it must
    // be in plain form, with no leading dot and no leading zeros.
    std::string name;
    EnumDataType type;
    // A long rather than a 32-bit type, because its address and sizeof go straight to net-snmp,
    // which keeps integers as long.
    long integer = 0;         // INTEGER
    unsigned long number = 0; // Counter, Gauge, TimeTicks
    std::string octets;       // OCTET STRING (raw), IpAddress (4 octets), OID (dotted text)
};

Value integerValue(const char* name, long v)
{
    return {name, EnumDataType::Integer, v, 0, {}};
}
// The type must be Counter, Gauge or TimeTicks: these go through the default branches of addToPeer
// and the compare functions, which read the number field.
Value unsignedValue(const char* name, EnumDataType t, unsigned long v)
{
    return {name, t, 0, v, {}};
}
// Takes a std::string so the length travels with the data. An IpAddress such as 0A 00 00 05
// contains 00 octets that a C string would cut off. For Null the text is ignored.
Value textValue(const char* name, EnumDataType t, std::string s)
{
    return {name, t, 0, 0, std::move(s)};
}

// Edge values are chosen by encoded size: 128 needs the two octets 00 80, -129 needs FF 7F, and
// Counter 4294967295 needs five octets, 00 FF FF FF FF. In the OID 2.999.4294967295.0.128 the
// first two arcs merge into 1079, written 88 37, and the last becomes 81 00. The lowest integer is
// -2147483647, since a PDU holding -2147483648 does not pass isValid. Both tests that use the
// table rely on its order, because bindings are matched by position.
std::vector<Value> everyType()
{
    return {
        integerValue("1.3.6.1.2.1.1.7.0", 72),
        integerValue("1.3.6.1.4.1.99.1", -1),
        integerValue("1.3.6.1.4.1.99.2", 2147483647),
        integerValue("1.3.6.1.4.1.99.3", -2147483647),
        integerValue("1.3.6.1.4.1.99.4", 128),
        integerValue("1.3.6.1.4.1.99.5", -129),
        textValue("1.3.6.1.2.1.1.1.0", EnumDataType::OctetString, "printer"),
        textValue("1.3.6.1.2.1.1.4.0", EnumDataType::OctetString, ""),
        textValue("1.3.6.1.2.1.1.5.0", EnumDataType::OctetString, std::string(300, 'n')), // 82 length form
        textValue("1.3.6.1.2.1.1.99.0", EnumDataType::Null, ""),
        textValue("1.3.6.1.2.1.1.2.0", EnumDataType::OID, "1.3.6.1.4.1.11.2.3.9.1"),
        textValue("1.3.6.1.4.1.99.6", EnumDataType::OID, "2.999.4294967295.0.128"),
        textValue("1.3.6.1.2.1.4.20.1.1.10.0.0.5", EnumDataType::IPAddress,
                  std::string("\x0a\x00\x00\x05", 4)),
        textValue("1.3.6.1.4.1.99.7", EnumDataType::IPAddress, std::string("\xff\x80\x00\x01", 4)),
        unsignedValue("1.3.6.1.2.1.2.2.1.10.1", EnumDataType::Counter, 4294967295ul),
        unsignedValue("1.3.6.1.4.1.99.8", EnumDataType::Counter, 0),
        unsignedValue("1.3.6.1.2.1.2.2.1.5.1", EnumDataType::Gauge, 100000000),
        unsignedValue("1.3.6.1.4.1.99.9", EnumDataType::Gauge, 2147483648ul),
        unsignedValue("1.3.6.1.2.1.1.3.0", EnumDataType::TimeTicks, 9006100),
        unsignedValue("1.3.6.1.4.1.99.10", EnumDataType::TimeTicks, 128),
    };
}

std::string dotted(const std::string& four)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += (i ? "." : "") + std::to_string(static_cast<unsigned char>(four[static_cast<std::size_t>(i)]));
    return s;
}

// Our value object for a table entry.
std::unique_ptr<SNMPDataType> ours(const Value& v)
{
    switch (v.type)
    {
    case EnumDataType::Integer:
        return std::make_unique<Integer>(static_cast<std::int32_t>(v.integer));
    case EnumDataType::OctetString:
        // Only a C string is passed, so the text must not contain a 00 octet; the table's octet
        // strings have none. Format 0 takes the characters as they are, in contrast to
        // OctetString::kHexFormat.
        return std::make_unique<OctetString>(v.octets.c_str(), 0);
    case EnumDataType::Null:
        return std::make_unique<Null>();
    case EnumDataType::OID:
        return std::make_unique<OID>(v.octets.c_str());
    case EnumDataType::IPAddress:
        return std::make_unique<IPAddress>(dotted(v.octets).c_str());
    case EnumDataType::Counter:
        return std::make_unique<Counter>(static_cast<std::uint32_t>(v.number));
    case EnumDataType::Gauge:
        return std::make_unique<Gauge>(static_cast<std::uint32_t>(v.number));
    case EnumDataType::TimeTicks:
        return std::make_unique<TimeTicks>(static_cast<std::uint32_t>(v.number));
    default:
        // A type without a case ends as a null value, which VarBind::setValue refuses with -16, so
        // the calling test stops at its assertion instead of sending something incomplete.
        return nullptr;
    }
}

// The same value added to a net-snmp PDU.
void addToPeer(netsnmp_pdu* pdu, const Value& v)
{
    // net-snmp copies both name and value into the variable, so these local vectors may go away
    // when the function returns.
    const std::vector<oid> name = arcsOf(v.name.c_str());
    switch (v.type)
    {
    case EnumDataType::Integer:
        // The size is that of the long in memory, not of the encoded integer; net-snmp works out
        // the shortest encoding itself.
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &v.integer, sizeof v.integer);
        break;
    // Both types are raw octets to net-snmp and differ only in the tag. The explicit size keeps 00
    // octets and allows an empty string.
    case EnumDataType::OctetString:
    case EnumDataType::IPAddress:
        snmp_pdu_add_variable(pdu, name.data(), name.size(),
                              v.type == EnumDataType::IPAddress ? ASN_IPADDRESS : ASN_OCTET_STR,
                              v.octets.data(), v.octets.size());
        break;
    case EnumDataType::Null:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_NULL, nullptr, 0);
        break;
    case EnumDataType::OID: {
        const std::vector<oid> value = arcsOf(v.octets.c_str());
        // The two lengths use different units: the name's is counted in arcs, the value's in
        // bytes.
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OBJECT_ID, value.data(),
                              value.size() * sizeof(oid));
        break;
    }
    default:
        // The enum value is used directly as the BER tag, so the EnumDataType numbers must equal
        // the tags: 65 for Counter, 66 for Gauge, 67 for TimeTicks.
        snmp_pdu_add_variable(pdu, name.data(), name.size(), static_cast<u_char>(v.type), &v.number,
                              sizeof v.number);
        break;
    }
}

// Compares one net-snmp variable with a table entry.
void expectPeerVariable(const netsnmp_variable_list* var, const Value& v)
{
    // An ASSERT in this helper leaves only the helper, not the calling test. The caller therefore
    // has to check var itself before moving to the next variable.
    ASSERT_NE(var, nullptr) << v.name;
    EXPECT_EQ(textOf(var->name, var->name_length), v.name);
    // val is a union, so the type must be right before one of its members is read; a mismatch ends
    // the comparison here.
    ASSERT_EQ(var->type, static_cast<u_char>(v.type)) << v.name;
    switch (v.type)
    {
    case EnumDataType::Integer:
        EXPECT_EQ(*var->val.integer, v.integer) << v.name;
        break;
    case EnumDataType::OctetString:
    case EnumDataType::IPAddress:
        // Built with val_len, so 00 octets inside an address are compared and nothing depends on a
        // terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(var->val.string), var->val_len), v.octets)
            << v.name;
        break;
    case EnumDataType::OID:
        EXPECT_EQ(textOf(var->val.objid, var->val_len / sizeof(oid)), v.octets) << v.name;
        break;
    case EnumDataType::Null:
        break;
    default:
        // net-snmp keeps unsigned values in the same long as integers. The cast makes 4294967295
        // compare correctly even where long has 32 bits.
        EXPECT_EQ(static_cast<unsigned long>(*var->val.integer), v.number) << v.name;
        break;
    }
}

// Compares one of our bindings with a table entry.
void expectOurBinding(const VarBind& b, const Value& v)
{
    EXPECT_STREQ(b.getOID().getValue(), v.name.c_str());
    const SNMPDataType* value = b.getValue();
    ASSERT_NE(value, nullptr) << v.name;
    // Guards the static_cast below, which is only valid when the object really has the expected
    // type.
    ASSERT_EQ(value->getDataType(), v.type) << v.name;
    switch (v.type)
    {
    case EnumDataType::Integer:
        EXPECT_EQ(static_cast<const Integer*>(value)->getValue(), v.integer) << v.name;
        break;
    case EnumDataType::OctetString:
        EXPECT_EQ(std::string(value->toString()), v.octets) << v.name;
        break;
    case EnumDataType::IPAddress:
        EXPECT_EQ(std::string(value->toString()), dotted(v.octets)) << v.name;
        break;
    case EnumDataType::OID:
        EXPECT_EQ(std::string(value->toString()), v.octets) << v.name;
        break;
    case EnumDataType::Null:
        break;
    default:
        // The number is read back from the value's text, which lets one branch serve all three
        // unsigned types. For TimeTicks, toString gives the plain count, not the days and hours
        // form.
        EXPECT_EQ(std::strtoul(value->toString(), nullptr, 10), v.number) << v.name;
        break;
    }
}

// The PDU is not const because encoding can change it: a get replaces its values with Null. An
// empty result stands for a failed encoding.
Octets encodeOurs(ReqRespPDU& pdu, const Target& target)
{
    Octets out(kMaxRequestSize);
    const int n = SNMPManager::encodePacket(pdu, target, out.data(), out.size());
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}
} // namespace

TEST(Interop, OurGetRequestsAreNetSnmpsOctets)
{
    // The counts reach two length forms. Each binding takes 16 octets, so one gives a list length
    // of 10 hex in a single octet, while ten give 160 octets and need 81 A0.
    for (const std::size_t count : {1u, 10u})
    {
        for (const EnumPDUType type : {EnumPDUType::Get, EnumPDUType::GetNext})
        {
            ReqRespPDU pdu;
            netsnmp_pdu* peer = snmp_pdu_create(type == EnumPDUType::Get ? SNMP_MSG_GET : SNMP_MSG_GETNEXT);
            // snmp_pdu_create assigns a request id of its own, whereas a new ReqRespPDU sends 0.
            // Without this line the octets would differ in the id.
            peer->reqid = 0;
            std::vector<std::string> names;
            for (std::size_t i = 0; i < count; ++i)
            {
                names.push_back("1.3.6.1.2.1.2.2.1." + std::to_string(i + 1) + ".1");
                ASSERT_EQ(pdu.addVarBind(VarBind(OID(names.back().c_str()))), 0);
                const std::vector<oid> arcs = arcsOf(names.back().c_str());
                snmp_add_null_var(peer, arcs.data(), arcs.size());
            }
            pdu.setPDUType(type);
            const Octets mine = encodeOurs(pdu, Target());
            const Octets theirs = peerBuild(peer, "public");
            snmp_free_pdu(peer);
            // Compared as hex text so that a mismatch shows the position of the differing octet.
            EXPECT_EQ(toHex(mine), toHex(theirs)) << count << " bindings, type " << static_cast<int>(type);

            PeerPdu parsed = peerParse(mine);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->command, type == EnumPDUType::Get ? SNMP_MSG_GET : SNMP_MSG_GETNEXT);
            EXPECT_EQ(parsed->version, SNMP_VERSION_1);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(parsed->community), parsed->community_len),
                      "public");
            EXPECT_EQ(parsed->reqid, 0);
            EXPECT_EQ(parsed->errstat, 0);
            EXPECT_EQ(parsed->errindex, 0);
            std::size_t i = 0;
            for (const netsnmp_variable_list* v = parsed->variables; v; v = v->next_variable, ++i)
            {
                // Stops before names is indexed past its end if the parse yields too many
                // variables; the count check after the loop catches too few.
                ASSERT_LT(i, names.size());
                EXPECT_EQ(textOf(v->name, v->name_length), names[i]);
                EXPECT_EQ(v->type, ASN_NULL);
            }
            EXPECT_EQ(i, count);
        }
    }
}

TEST(Interop, OurSetOfEveryValueTypeReadsTheSameInNetSnmp)
{
    const std::vector<Value> values = everyType();
    ReqRespPDU pdu;
    netsnmp_pdu* peer = snmp_pdu_create(SNMP_MSG_SET);
    peer->reqid = 0;
    for (const Value& v : values)
    {
        VarBind b{OID(v.name.c_str())};
        // The object from ours lives only until the end of this statement, which works because the
        // binding keeps its own copy of the value.
        ASSERT_EQ(b.setValue(ours(v).get()), 0);
        ASSERT_EQ(pdu.addVarBind(b), 0) << v.name;
        addToPeer(peer, v);
    }
    pdu.setPDUType(EnumPDUType::Set);
    Target target;
    // Only the write community changes, so finding "private" in the message shows that a set does
    // not use the read community.
    ASSERT_EQ(target.setWriteCommunity("private"), 0);
    const Octets mine = encodeOurs(pdu, target);
    ASSERT_FALSE(mine.empty());
    const Octets theirs = peerBuild(peer, "private");
    snmp_free_pdu(peer);
    EXPECT_EQ(toHex(mine), toHex(theirs));

    PeerPdu parsed = peerParse(mine);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->command, SNMP_MSG_SET);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(parsed->community), parsed->community_len), "private");
    const netsnmp_variable_list* var = parsed->variables;
    for (const Value& v : values)
    {
        expectPeerVariable(var, v);
        // expectPeerVariable has already recorded the failure for a null variable, but control
        // returns here, and the next line would dereference it.
        if (!var)
            break;
        var = var->next_variable;
    }
    // The list must end exactly with the table, so a surplus variable fails too.
    EXPECT_EQ(var, nullptr);
}

TEST(Interop, NetSnmpResponsesOfEveryValueTypeDecodeIntoOurRequest)
{
    const std::vector<Value> values = everyType();
    netsnmp_pdu* peer = snmp_pdu_create(SNMP_MSG_RESPONSE);
    peer->reqid = 0;
    ReqRespPDU pdu;
    for (const Value& v : values)
    {
        addToPeer(peer, v);
        // Every binding gets the same placeholder name. The names checked at the end can therefore
        // only have come from the response. There must be one binding per value, because an answer
        // with too few is refused.
        ASSERT_EQ(pdu.addVarBind(VarBind(OID("1.3.6.1.2.1.1.1.0"))), 0);
    }
    const Octets response = peerBuild(peer, "public");
    snmp_free_pdu(peer);
    ASSERT_FALSE(response.empty());
    pdu.setPDUType(EnumPDUType::Get);
    ASSERT_FALSE(encodeOurs(pdu, Target()).empty()); // the request leaves NULL values behind
    // Depends on the encoding above: a binding without a value accepts no answer, while one
    // holding Null accepts a value of any type.
    ASSERT_EQ(SNMPManager::decodePacket(response.data(), response.size(), pdu), 0) << toHex(response);
    EXPECT_EQ(pdu.getPDUType(), EnumPDUType::GetResponse);
    for (std::size_t i = 0; i < values.size(); ++i)
        expectOurBinding(pdu.getVarBind(static_cast<std::uint32_t>(i)), values[i]);
}

TEST(Interop, NetSnmpResponsesWithErrorsAndLongRequestIds)
{
    // The explicit length 3 keeps the 00 in the middle; a plain literal would end after "a".
    const Value hello = textValue("1.3.6.1.2.1.1.1.0", EnumDataType::OctetString, std::string("a\0b", 3));
    auto respond = [&](long reqid, long errstat, long errindex) {
        netsnmp_pdu* peer = snmp_pdu_create(SNMP_MSG_RESPONSE);
        peer->reqid = reqid;
        peer->errstat = errstat;
        peer->errindex = errindex;
        addToPeer(peer, hello);
        Octets out = peerBuild(peer, "public");
        snmp_free_pdu(peer);
        return out;
    };
    auto getRequest = [] {
        ReqRespPDU pdu;
        pdu.addVarBind(VarBind(OID("1.3.6.1.2.1.1.1.0")));
        // Puts in the Null that encoding a get would have left, so the answer can be decoded
        // without encoding a request first.
        pdu.getVarBind(0).setValue(Null());
        return pdu;
    };

    ReqRespPDU pdu = getRequest();
    Octets response = respond(0, SNMP_ERR_NOSUCHNAME, 1);
    // A response carrying an error counts as a failed decode, yet its status and index are stored
    // in the request, where the caller can read them.
    EXPECT_EQ(SNMPManager::decodePacket(response.data(), response.size(), pdu), -1);
    EXPECT_EQ(pdu.getErrorStatus(), 2);
    EXPECT_EQ(pdu.getErrorIndex(), 1);

    // Starts from a new request, because the failed decode has already changed the old one.
    pdu = getRequest();
    // 123456 is 01 E2 40 in hex, so the id field has three octets instead of one.
    response = respond(123456, 0, 0);
    ASSERT_EQ(SNMPManager::decodePacket(response.data(), response.size(), pdu), 0);
    EXPECT_EQ(pdu.getRequestID(), 123456);
    // The value text ends at the 00 octet; the hex text holds all three octets.
    EXPECT_STREQ(pdu.getVarBind(0).getValue()->toString(), "a");
    EXPECT_STREQ(static_cast<const OctetString*>(pdu.getVarBind(0).getValue())->toHexString(), "610062");
}

TEST(Interop, IntegerAndUnsignedEdgeValuesBothWays)
{
    std::vector<Value> values;
    // The values sit on both sides of the points where the encoding grows by an octet: 127 is 7F
    // but 128 is 00 80, and -128 is 80 but -129 is FF 7F.
    for (long v : {0L, 1L, -1L, 127L, 128L, -128L, -129L, 255L, 256L, 32767L, 32768L, -32768L, -32769L,
                   8388607L, 8388608L, 2147483647L, -2147483647L})
        values.push_back(integerValue("1.3.6.1.4.1.99.1", v));
    // Unsigned values need a leading 00 whenever the top bit is set, so 2147483648 becomes 00 80
    // 00 00 00, five octets for a 32-bit number.
    for (const EnumDataType t : {EnumDataType::Counter, EnumDataType::Gauge, EnumDataType::TimeTicks})
        for (unsigned long v : {0ul, 127ul, 128ul, 255ul, 256ul, 65535ul, 65536ul, 8388608ul, 2147483647ul,
                                2147483648ul, 4294967295ul})
            values.push_back(unsignedValue("1.3.6.1.4.1.99.2", t, v));
    // Each value travels in a message of its own, first from our encoder to net-snmp, then from
    // net-snmp to our decoder.
    for (const Value& v : values)
    {
        ReqRespPDU set;
        VarBind b{OID(v.name.c_str())};
        ASSERT_EQ(b.setValue(ours(v).get()), 0);
        ASSERT_EQ(set.addVarBind(b), 0);
        set.setPDUType(EnumPDUType::Set);
        const Octets mine = encodeOurs(set, Target());
        PeerPdu parsed = peerParse(mine);
        ASSERT_TRUE(parsed) << toHex(mine);
        expectPeerVariable(parsed->variables, v);

        netsnmp_pdu* peer = snmp_pdu_create(SNMP_MSG_RESPONSE);
        peer->reqid = 0;
        addToPeer(peer, v);
        const Octets theirs = peerBuild(peer, "public");
        snmp_free_pdu(peer);
        ReqRespPDU get;
        ASSERT_EQ(get.addVarBind(VarBind(OID("1.1"))), 0);
        // This request is never encoded, so the Null that lets it accept any type is set by hand.
        get.getVarBind(0).setValue(Null());
        ASSERT_EQ(SNMPManager::decodePacket(theirs.data(), theirs.size(), get), 0) << toHex(theirs);
        expectOurBinding(get.getVarBind(0), v);
    }
}
