// Bindings and PDUs: list management, copies, the request encodings and the reading of
// answers into the request.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "snmp/Counter.h"
#include "snmp/Envelope.h"
#include "snmp/Gauge.h"
#include "snmp/IPAddress.h"
#include "snmp/IPXAddress.h"
#include "snmp/IPv6Address.h"
#include "snmp/Integer.h"
#include "snmp/Null.h"
#include "snmp/OctetString.h"
#include "snmp/PhysAddress.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SnmpResult.h"
#include "snmp/Target.h"
#include "snmp/TimeTicks.h"
#include "snmp/TrapPDU.h"

#include "snmp/CodecTables.h"
#include "snmp/SnmpTestSupport.h"

using namespace Kelvo::Snmp;
using namespace KelvoTest;
using namespace KelvoTest::SnmpTables;

namespace
{
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";

// Makes a binding with a name only. That is enough for a get, which sends NULL anyway, but such a
// binding cannot take an answer until it holds a value.
VarBind binding(const char* name)
{
    return VarBind(OID(name));
}

// The binding keeps a copy, so a temporary such as Integer(5) can be passed.
VarBind binding(const char* name, const SNMPDataType& value)
{
    // The braces matter: VarBind b(OID(name)) would declare a function.
    VarBind b{OID(name)};
    b.setValue(value);
    return b;
}

// Bindings are added in list order, so the tests can address them by position. EXPECT is used
// because ASSERT is not allowed in a function that returns a value.
ReqRespPDU request(EnumPDUType type, std::initializer_list<VarBind> bindings)
{
    ReqRespPDU pdu;
    for (const VarBind& b : bindings)
        EXPECT_EQ(pdu.addVarBind(b), 0);
    EXPECT_EQ(pdu.setPDUType(type), 0);
    return pdu;
}

std::string encodePacketHex(ReqRespPDU& pdu, const Target& target)
{
    Octets out(kMaxRequestSize);
    const int n = Envelope::encode(pdu, target, out.data(), out.size());
    if (n < 0)
        return "encode failed";
    return toHex(out.data(), static_cast<std::size_t>(n));
}

int decodePacketHex(const char* hex, ReqRespPDU& pdu)
{
    const Octets in = fromHex(hex);
    return Envelope::decodeResponse(in.data(), in.size(), pdu);
}

const char* valueText(const ReqRespPDU& pdu, std::uint32_t i)
{
    const SNMPDataType* v = pdu.getVarBind(i).getValue();
    // A missing value gets a text of its own, so the string comparison fails with a clear message
    // instead of calling through a null pointer.
    return v ? v->toString() : "(no value)";
}

// The numbers equal the BER tags: 2 integer, 4 octet string, 5 null, 6 OID, 64 address, 65 to 67
// the unsigned types. 0 means the binding has no value.
int valueType(const ReqRespPDU& pdu, std::uint32_t i)
{
    const SNMPDataType* v = pdu.getVarBind(i).getValue();
    return v ? static_cast<int>(v->getDataType()) : 0;
}
} // namespace

TEST(VarBind, ValidityAndValueCopies)
{
    VarBind noValue = binding(kSysDescr);
    // Validity does not require a value, since a binding for a get has none.
    EXPECT_EQ(noValue.isValid(), 0);
    EXPECT_FALSE(noValue.hasValue());
    // An empty text still counts as a name here, unlike a default VarBind, whose name was never
    // given a text.
    EXPECT_EQ(binding("").isValid(), 0);
    EXPECT_EQ(VarBind().isValid(), -7); // a name without text

    VarBind b = binding(kSysDescr, Integer(5));
    // A null pointer is refused and the earlier value stays, as the next two checks show.
    EXPECT_EQ(b.setValue(nullptr), -16);
    ASSERT_TRUE(b.hasValue());
    EXPECT_STREQ(b.getValue()->toString(), "5");

    // Unlike the null pointer, this call reports success and still drops the earlier value, so the
    // return code alone does not say whether the binding holds one.
    EXPECT_EQ(b.setValue(IPXAddress("0000ABCD00112233445F")), 0);
    EXPECT_FALSE(b.hasValue()); // no SNMP value type

    EXPECT_EQ(b.setValue(IPv6Address("::1")), 0);
    ASSERT_TRUE(b.hasValue());
    EXPECT_EQ(b.getValue()->getDataType(), EnumDataType::IPAddress);
    EXPECT_EQ(b.getValue()->toString(), nullptr); // an IPAddress without value

    // The copy is an object of its own, of the source's class.
    OctetString s("text", 0);
    b.setValue(s);
    // Changes the source after it was stored; the binding must still read "text".
    ASSERT_EQ(s.setValue("changed", 0), 0);
    EXPECT_STREQ(b.getValue()->toString(), "text");
    VarBind copy(b);
    EXPECT_NE(copy.getValue(), b.getValue());
    EXPECT_STREQ(copy.getValue()->toString(), "text");
    // The argument is the very object being replaced, so setValue has to copy it before releasing
    // the old value.
    ASSERT_EQ(b.setValue(*b.getValue()), 0); // a binding's own value
    EXPECT_STREQ(b.getValue()->toString(), "text");
}

TEST(VarBind, AssigningABindingWithoutValueKeepsTheValue)
{
    VarBind dest = binding("1.3.6.1.2.1.1.5.0", Gauge(9));
    const VarBind source = binding(kSysDescr);
    // Assignment always takes the name but takes the value only if the source has one. The result
    // pairs the new name with the old Gauge 9. Code that needs an exact copy has to construct one
    // instead.
    dest = source;
    EXPECT_STREQ(dest.getOID().getValue(), kSysDescr);
    ASSERT_TRUE(dest.hasValue());
    EXPECT_STREQ(dest.getValue()->toString(), "9");
}

TEST(ReqRespPDU, ListOperations)
{
    ReqRespPDU pdu;
    // An empty list makes the PDU invalid, and its list pointer is null rather than pointing at an
    // empty array.
    EXPECT_EQ(pdu.isValid(), -8);
    EXPECT_EQ(pdu.getVarBindList(), nullptr);
    // -9 is the shared code for list errors: an invalid binding, an index out of range, and a null
    // or empty source list.
    EXPECT_EQ(pdu.addVarBind(VarBind()), -9);
    EXPECT_EQ(pdu.deleteVarBind(0), -9);

    const VarBind three[] = {binding("1.1"), binding("1.2"), binding("1.3")};
    EXPECT_EQ(pdu.setVarBindList(three, 0), -9);
    EXPECT_EQ(pdu.setVarBindList(nullptr, 3), -9);
    ASSERT_EQ(pdu.setVarBindList(three, 3), 0);
    EXPECT_EQ(pdu.isValid(), 0);
    // With three bindings the valid indexes are 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(pdu.deleteVarBind(3), -9);
    ASSERT_EQ(pdu.deleteVarBind(0), 0);
    ASSERT_EQ(pdu.getVarBindCount(), 2);
    EXPECT_STREQ(pdu.getVarBind(0).getOID().getValue(), "1.2");
    EXPECT_STREQ(pdu.getVarBind(1).getOID().getValue(), "1.3");

    // Two bindings are left after the deletion, so index 2 is just past the end; setVarBind
    // replaces entries and does not append.
    EXPECT_EQ(pdu.setVarBind(2, binding("1.9")), -9);
    EXPECT_EQ(pdu.setVarBind(0, VarBind()), -9);
    EXPECT_EQ(pdu.setVarBind(1, binding("1.9")), 0);
    EXPECT_STREQ(pdu.getVarBind(1).getOID().getValue(), "1.9");

    // The bindings that move up keep exactly what they had, no value included.
    ASSERT_EQ(pdu.setVarBind(0, binding("1.2", Counter(3))), 0);
    // The list is now 1.2 with 3, 1.9 without a value, and 1.4 with 4. Deleting the first moves
    // the others up. If VarBind assignment did the move, slot 0 would keep the 3, because
    // assigning from a binding without a value leaves the old one in place.
    ASSERT_EQ(pdu.addVarBind(binding("1.4", Counter(4))), 0);
    ASSERT_EQ(pdu.deleteVarBind(0), 0);
    ASSERT_EQ(pdu.getVarBindCount(), 2);
    EXPECT_FALSE(pdu.getVarBind(0).hasValue());
    EXPECT_STREQ(pdu.getVarBind(1).getValue()->toString(), "4");

    // Deletes from the back, so index 0 is still valid for the second call. Once empty, the PDU
    // has a null list again.
    ASSERT_EQ(pdu.deleteVarBind(1), 0);
    ASSERT_EQ(pdu.deleteVarBind(0), 0);
    EXPECT_EQ(pdu.getVarBindCount(), 0);
    EXPECT_EQ(pdu.getVarBindList(), nullptr);

    // A list with an invalid binding: isValid reports the binding's own code.
    Integer minimum;
    // These octets are the integer -2147483648, which decoding accepts but which makes a binding
    // invalid.
    const Octets minHex = fromHex("02 04 80 00 00 00");
    ASSERT_EQ(minimum.decode(minHex.data(), minHex.size()), 0);
    // Built with a valid value first and changed in place, so the invalid binding is already in
    // the list when isValid runs.
    ReqRespPDU one = request(EnumPDUType::Get, {binding("1.1", Integer(1))});
    ASSERT_EQ(one.getVarBind(0).setValue(minimum), 0);
    EXPECT_EQ(one.isValid(), -2);

    EXPECT_EQ(pdu.setPDUType(EnumPDUType::GetNext), 0);
    // A refused type leaves the earlier one in force, as the next line checks.
    EXPECT_EQ(pdu.setPDUType(EnumPDUType::None), -10);
    EXPECT_EQ(pdu.getPDUType(), EnumPDUType::GetNext);
}

TEST(ReqRespPDU, CopiesShareNothing)
{
    ReqRespPDU a = request(EnumPDUType::Set, {binding("1.1", Integer(1)), binding("1.2")});
    a.setRequestID(7);
    a.setErrorStatus(2);
    a.setErrorIndex(1);
    ReqRespPDU b;
    // The destination starts with two bindings that hold values. If the copy assigned over them
    // one by one, slot 1 would keep its 8, because the source's second binding has no value.
    ASSERT_EQ(b.addVarBind(binding("9.9", Integer(9))), 0);
    ASSERT_EQ(b.addVarBind(binding("9.8", Integer(8))), 0);
    b = a;
    EXPECT_EQ(b.getPDUType(), EnumPDUType::Set);
    EXPECT_EQ(b.getRequestID(), 7);
    EXPECT_EQ(b.getErrorStatus(), 2);
    EXPECT_EQ(b.getErrorIndex(), 1);
    ASSERT_EQ(b.getVarBindCount(), 2);
    EXPECT_FALSE(b.getVarBind(1).hasValue()); // replaced by a copy, not assigned over
    // Different pointers show that each PDU owns its values, so changing or destroying one cannot
    // affect the other.
    EXPECT_NE(b.getVarBind(0).getValue(), a.getVarBind(0).getValue());
}

TEST(TrapPDU, ValidityAndSourceAddress)
{
    TrapPDU trap;
    // A new trap is invalid until it has been given a source, an enterprise and a type in range;
    // its type and code start at -1.
    EXPECT_EQ(trap.isValid(), -1);
    EXPECT_EQ(trap.getTrapType(), -1);
    EXPECT_EQ(trap.getTrapCode(), -1);
    // An address object without a value is refused, so the trap still has no source.
    EXPECT_EQ(trap.setSourceAddress(IPAddress()), -1);
    ASSERT_EQ(trap.setSourceAddress(IPAddress("10.0.0.5")), 0);
    ASSERT_EQ(trap.getEnterprise().setValue("1.3.6.1.4.1.11"), 0);
    trap.setTrapType(6);
    trap.setTrapCode(17);
    EXPECT_EQ(trap.isValid(), 0);
    // 6 is the highest type accepted. The type is set back to 0, the lowest, so that the copy
    // below is valid again.
    trap.setTrapType(7);
    EXPECT_EQ(trap.isValid(), -1);
    trap.setTrapType(0);

    TrapPDU copy(trap);
    ASSERT_NE(copy.getSourceAddress(), nullptr);
    // The copy holds its own address object with the same text.
    EXPECT_NE(copy.getSourceAddress(), trap.getSourceAddress());
    EXPECT_STREQ(copy.getSourceAddress()->getValue(), "10.0.0.5");
    EXPECT_EQ(copy.isValid(), 0);

    // Assignment keeps the destination's source and list when the source has none.
    TrapPDU dest;
    // Any address class with a usable value may be the source, here a hardware address; the type
    // check after the assignment tells it apart from an IP address.
    ASSERT_EQ(dest.setSourceAddress(PhysAddress("00c0ffee1234")), 0);
    ASSERT_EQ(dest.addVarBind(binding("1.1", Integer(1))), 0);
    TrapPDU empty;
    ASSERT_EQ(empty.getEnterprise().setValue("1.3.6.1.4.1.99"), 0);
    // Only what the source has comes over: the enterprise is replaced, while the address and the
    // one binding remain. This matches VarBind assignment but differs from what copying a trap
    // into a new object gives.
    dest = empty;
    EXPECT_EQ(dest.getSourceAddress()->getAddressType(), EnumAddressType::PhysAddress);
    EXPECT_EQ(dest.getVarBindCount(), 1);
    EXPECT_STREQ(dest.getEnterprise().getValue(), "1.3.6.1.4.1.99");

    // Returns 0 although the old source is gone, so a caller has to look at getSourceAddress to
    // know whether the trap has one.
    EXPECT_EQ(dest.setSourceAddress(IPv6Address("::1")), 0); // leaves the trap without source
    EXPECT_EQ(dest.getSourceAddress(), nullptr);
}

TEST(RequestEncoding, GetRequestOfOneBinding)
{
    // The binding holds "old", yet the expected message is the plain get, so the text must not
    // appear in the octets.
    ReqRespPDU pdu = request(EnumPDUType::Get, {binding(kSysDescr, OctetString("old", 0))});
    EXPECT_EQ(encodePacketHex(pdu, Target()), hexOf(kGetSysDescr));
    // A get sends NULL: the binding's value became a Null.
    EXPECT_EQ(valueType(pdu, 0), 5);
    pdu.setPDUType(EnumPDUType::GetNext);
    // A get-next differs from the get in one octet, the PDU tag, so the expected text is made by
    // swapping the first A0 for A1.
    std::string expected = hexOf(kGetSysDescr);
    expected.replace(expected.find("A0"), 2, "A1");
    EXPECT_EQ(encodePacketHex(pdu, Target()), expected);
}

TEST(RequestEncoding, SetValuesAndCommunities)
{
    Target target;
    // Changes the read community only. If the set used it, "reader" would show up in the message
    // below.
    ASSERT_EQ(target.setReadCommunity("reader"), 0);
    ReqRespPDU pdu = request(EnumPDUType::Set, {binding("1.3.6.1.2.1.1.6.0", OctetString("ab", 0))});
    // A set goes out with the write community (still the default here).
    EXPECT_EQ(encodePacketHex(pdu, target), hexOf(kSetLocationAb));

    ASSERT_EQ(target.setWriteCommunity("writer"), 0);
    // In this format each pair of hex digits is one octet, so "0AFF" is sent as 04 02 0A FF and
    // not as four characters.
    pdu.getVarBind(0).setValue(OctetString("0AFF", OctetString::kHexFormat));
    EXPECT_EQ(encodePacketHex(pdu, target),
              hexOf("30 28 02 01 00 04 06 77 72 69 74 65 72 A3 1B 02 01 00 02 01 00 "
                    "02 01 00 30 10 30 0E 06 08 2B 06 01 02 01 01 06 00 04 02 0A FF"));
    pdu.setPDUType(EnumPDUType::Get);
    // Looks only for the community field followed directly by the get tag: 04 06, the six letters
    // of "reader", then A0. The same PDU switches community just by changing its type.
    EXPECT_NE(encodePacketHex(pdu, target).find("04 06 72 65 61 64 65 72 A0"), std::string::npos);
}

TEST(RequestEncoding, BindingsThatCannotBeWrittenAreLeftOut)
{
    // The middle binding lost its value (an IPX address has no SNMP type).
    VarBind unset = binding("1.3.6.1.2.1.1.5.0", Integer(1));
    unset.setValue(IPXAddress("0000ABCD00112233445F"));
    ReqRespPDU pdu =
        request(EnumPDUType::Set, {binding("1.3.6.1.2.1.1.6.0", OctetString("ab", 0)), unset,
                                   binding("1.3.6.1.2.1.1.4.0", OctetString("0G", OctetString::kHexFormat))});
    // Only the first binding is written; the third's hex text holds a non-hex character.
    EXPECT_EQ(encodePacketHex(pdu, Target()), hexOf(kSetLocationAb));

    ReqRespPDU untyped = request(EnumPDUType::Get, {binding(kSysDescr)});
    untyped.setPDUType(EnumPDUType::GetResponse);
    std::uint8_t out[64];
    EXPECT_EQ(Envelope::encode(untyped, Target(), out, sizeof out), -1);
    EXPECT_EQ(Envelope::encode(untyped, Target(), nullptr, 64), -1);
    ReqRespPDU fresh;
    fresh.addVarBind(binding(kSysDescr));
    EXPECT_EQ(fresh.encode(out, sizeof out), -1); // type not set
}

TEST(RequestEncoding, CapacityAndTheLongestMessage)
{
    ReqRespPDU pdu = request(EnumPDUType::Get, {binding(kSysDescr)});
    const Octets expected = fromHex(kGetSysDescr);
    for (std::size_t cap = 0; cap < expected.size(); ++cap)
    {
        Octets out(cap);
        EXPECT_EQ(Envelope::encode(pdu, Target(), out.data(), out.size()), -1) << cap;
    }
    Octets exact(expected.size());
    EXPECT_EQ(Envelope::encode(pdu, Target(), exact.data(), exact.size()), 40);
    EXPECT_EQ(exact, expected);

    // 64 bindings of 1000 octets fit in 65535 octets; 66 do not.
    const std::string text(1000, 'x');
    ReqRespPDU big;
    for (int i = 0; i < 66; ++i)
        ASSERT_EQ(big.addVarBind(binding("1.3.6.1.2.1.1.6.0", OctetString(text.c_str(), 0))), 0);
    big.setPDUType(EnumPDUType::Set);
    Octets out(100000);
    EXPECT_EQ(Envelope::encode(big, Target(), out.data(), out.size()), -1);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(big.deleteVarBind(0), 0);
    const int n = Envelope::encode(big, Target(), out.data(), out.size());
    ASSERT_GT(n, 65000);
    EXPECT_EQ(toHex(out.data(), 4), toHex(Octets{0x30, 0x82, static_cast<std::uint8_t>((n - 4) >> 8),
                                                 static_cast<std::uint8_t>(n - 4)}));
}

TEST(ResponseDecoding, OneBindingAnswer)
{
    ReqRespPDU pdu = request(EnumPDUType::Get, {binding(kSysDescr)});
    std::uint8_t out[64];
    ASSERT_EQ(Envelope::encode(pdu, Target(), out, sizeof out), 40);
    ASSERT_EQ(decodePacketHex(kResponseHello, pdu), 0);
    EXPECT_EQ(pdu.getPDUType(), EnumPDUType::GetResponse);
    EXPECT_EQ(pdu.getErrorStatus(), 0);
    EXPECT_EQ(valueType(pdu, 0), 4);
    EXPECT_STREQ(valueText(pdu, 0), "hello");
}

TEST(ResponseDecoding, EveryValueType)
{
    ReqRespPDU pdu;
    const char* names[] = {"1.3.6.1.2.1.1.7.0",     "1.3.6.1.2.1.1.1.0",      "1.3.6.1.2.1.1.99.0",
                           "1.3.6.1.2.1.1.2.0",     "1.3.6.1.2.1.4.20.1.1.0", "1.3.6.1.2.1.2.2.1.10.1",
                           "1.3.6.1.2.1.2.2.1.5.1", "1.3.6.1.2.1.1.3.0"};
    for (const char* name : names)
        ASSERT_EQ(pdu.addVarBind(binding("1.1", Null())), 0) << name; // names come from the answer
    // One message fills all eight bindings in order, so the position alone links a received value
    // to its request binding.
    ASSERT_EQ(decodePacketHex(kResponseAllTypes, pdu), 0);
    const struct
    {
        int type;
        const char* text;
    } expected[] = {{2, "72"},        {4, "printer"},     {5, ""},           {6, "1.3.6.1.4.1.11.2.3.9.1"},
                    {64, "10.0.0.5"}, {65, "4294967295"}, {66, "100000000"}, {67, "9006100"}};
    // Each received name replaces the placeholder 1.1. The type is checked as well as the text,
    // because the text "72" could also come from an unsigned value.
    for (std::uint32_t i = 0; i < 8; ++i)
    {
        EXPECT_STREQ(pdu.getVarBind(i).getOID().getValue(), names[i]);
        EXPECT_EQ(valueType(pdu, i), expected[i].type) << i;
        EXPECT_STREQ(valueText(pdu, i), expected[i].text) << i;
    }
    // 9006100 hundredths of a second are 90061 seconds: 86400 + 3600 + 60 + 1, which gives one of
    // each unit.
    EXPECT_STREQ(static_cast<const TimeTicks*>(pdu.getVarBind(7).getValue())->toFormattedString(),
                 "1 Days 1 Hours 1 Minutes 1 Seconds");
}

TEST(ResponseDecoding, RejectedAnswers)
{
    for (const auto& c : kRejectedResponses)
    {
        ReqRespPDU pdu = request(EnumPDUType::Get, {binding(kSysDescr, Null())});
        EXPECT_EQ(decodePacketHex(c.hex, pdu), -1) << c.name << "\n" << hexOf(c.hex);
    }
    ReqRespPDU pdu = request(EnumPDUType::Get, {binding(kSysDescr, Null())});
    EXPECT_EQ(Envelope::decodeResponse(nullptr, 10, pdu), -1);
}

TEST(ResponseDecoding, ErrorStatusStaysInTheRequest)
{
    ReqRespPDU pdu = request(EnumPDUType::Get, {binding(kSysDescr, Null())});
    const Octets in = fromHex(kRejectedResponses[5].hex);
    ASSERT_STREQ(kRejectedResponses[5].name, "error-status 2 (noSuchName), error-index 1");
    EXPECT_EQ(Envelope::decodeResponse(in.data(), in.size(), pdu), -1);
    EXPECT_EQ(pdu.getErrorStatus(), 2);
    EXPECT_EQ(pdu.getErrorIndex(), 1);
}

TEST(ResponseDecoding, EveryTruncationIsRefused)
{
    const Octets full = fromHex(kResponseAllTypes);
    for (std::size_t n = 0; n < full.size(); ++n)
    {
        Octets prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        ReqRespPDU pdu;
        for (int i = 0; i < 8; ++i)
            pdu.addVarBind(binding("1.1", Null()));
        EXPECT_EQ(Envelope::decodeResponse(prefix.data(), prefix.size(), pdu), -1) << n;
    }
}

TEST(ResponseDecoding, ExtraBindingsAreIgnoredAndMissingOnesRefused)
{
    ReqRespPDU one = request(EnumPDUType::Get, {binding(kSysDescr, Null())});
    // The received list is longer than the request. Reading stops once the request's bindings are
    // filled, and the count stays 1.
    ASSERT_EQ(decodePacketHex(kResponseExtraBinding, one), 0);
    EXPECT_EQ(one.getVarBindCount(), 1);
    EXPECT_STREQ(valueText(one, 0), "hello");

    ReqRespPDU two =
        request(EnumPDUType::Get, {binding(kSysDescr, Null()), binding("1.3.6.1.2.1.1.5.0", Null())});
    // The answer's only binding satisfies the first request binding, and nothing is left for the
    // second.
    EXPECT_EQ(decodePacketHex(kResponseHello, two), -1);
}

TEST(ResponseDecoding, SetAnswersMustKeepTheValueTypes)
{
    // The request's value types are expected back; a binding of another type is passed over
    // and the next received binding is tried in its place.
    ReqRespPDU set = request(EnumPDUType::Set, {binding("1.3.6.1.2.1.1.6.0", OctetString("ab", 0))});
    const char* answer = "30 3E 02 01 00 04 06 70 75 62 6C 69 63 A2 31 02 01 00 02 01 00 02 01 00 30 26 "
                         "30 11 06 08 2B 06 01 02 01 01 01 00 02 05 00 00 00 00 01 " // INTEGER of 5 octets
                         "30 11 06 08 2B 06 01 02 01 01 06 00 04 05 68 65 6C 6C 6F"; // the OCTET STRING
    // The request has one binding of type octet string. The first received one is an integer and
    // is skipped, and the second supplies both name and value.
    ASSERT_EQ(decodePacketHex(answer, set), 0);
    EXPECT_STREQ(set.getVarBind(0).getOID().getValue(), "1.3.6.1.2.1.1.6.0");
    EXPECT_STREQ(valueText(set, 0), "hello");

    ReqRespPDU integerSet = request(EnumPDUType::Set, {binding(kSysDescr, Integer(3))});
    // The request expects an integer, but the answer holds only an octet string. With no further
    // binding to try, the decode fails.
    EXPECT_EQ(decodePacketHex(kResponseHello, integerSet), -1);
}

TEST(ResponseDecoding, NamesReadAsTheOctetsSpellThem)
{
    // A get or get-next of 1.45.1 is sent as 06 02 55 01, which reads as 2.5.1; the request
    // is written first, as the manager does, before its answer is read into it.
    for (const EnumPDUType type : {EnumPDUType::Get, EnumPDUType::GetNext})
    {
        // The first two arcs share one octet, 40 * 1 + 45 = 85, or 55 hex. Read back, 85 is at
        // least 80, so it becomes 2 and 85 - 80 = 5. Two different names therefore have the same
        // octets.
        ReqRespPDU pdu = request(type, {binding("1.45.1")});
        const std::string tag = type == EnumPDUType::Get ? "A0" : "A1";
        ASSERT_EQ(encodePacketHex(pdu, Target()),
                  "30 20 02 01 00 04 06 70 75 62 6C 69 63 " + tag +
                      " 13 02 01 00 02 01 00 02 01 00 30 08 30 06 06 02 55 01 05 00");
        ASSERT_EQ(decodePacketHex(kResponse251, pdu), 0);
        // The name in the request is overwritten with the spelling read from the answer, so code
        // that compares it with the text it sent will see a difference.
        EXPECT_STREQ(pdu.getVarBind(0).getOID().getValue(), "2.5.1");
        EXPECT_EQ(valueType(pdu, 0), 2);
        EXPECT_STREQ(valueText(pdu, 0), "7");
    }
}

TEST(ResponseDecoding, RequestIdFieldsOfSeveralOctets)
{
    // The one-octet fields read as 0 to 255; longer ones as signed numbers.
    ReqRespPDU pdu = request(EnumPDUType::Get, {binding(kSysDescr, Null())});
    // The id field 02 03 01 E2 40 is 1 * 65536 + 226 * 256 + 64 = 123456.
    const char* answer = "30 2D 02 01 00 04 06 70 75 62 6C 69 63 A2 20 02 03 01 E2 40 02 01 00 02 01 00 "
                         "30 13 30 11 06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F";
    ASSERT_EQ(decodePacketHex(answer, pdu), 0);
    EXPECT_EQ(pdu.getRequestID(), 123456);
    // The id is the single octet C8. Read as a signed number it would be -56; here it must come
    // out as 200.
    const char* highOctet =
        "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 01 C8 02 01 00 02 01 00 30 13 30 "
        "11 06 08 2B 06 01 02 01 01 01 00 04 05 68 65 6C 6C 6F";
    ASSERT_EQ(decodePacketHex(highOctet, pdu), 0);
    EXPECT_EQ(pdu.getRequestID(), 200);
}

TEST(VarBindDecoding, Tables)
{
    for (const auto& c : kVarBindSeeds)
    {
        // A Null value accepts any type, so the outcome for each row depends on the octets alone.
        VarBind b = binding("1.1", Null());
        const Octets in = fromHex(c.hex);
        EXPECT_EQ(b.decode(in.data(), in.size()), 0) << c.name;
    }
    for (const auto& c : kVarBindRejects)
    {
        VarBind b = binding("1.1", Null());
        const Octets in = fromHex(c.hex);
        EXPECT_EQ(b.decode(in.data(), in.size()), -1) << c.name << ": " << c.hex;
    }
    // The same octets were accepted in the first loop, so the refusal can only come from the
    // missing value.
    VarBind none = binding("1.1");
    const Octets in = fromHex(kVarBindSeeds[0].hex);
    EXPECT_EQ(none.decode(in.data(), in.size()), -1); // a binding without value expects nothing
}

TEST(VarBindDecoding, OpaqueIsReadAsTheOctetsOfAnOctetString)
{
    const Octets in = fromHex("30 0F 06 08 2B 06 01 02 01 01 01 00 44 03 9F 78 04");
    struct Case
    {
        const char* what;
        VarBind binding;
        int result;
    };
    Case cases[] = {
        {"a get's NULL takes the octets", binding("1.1", Null()), 0},
        {"an OCTET STRING set before takes them", binding("1.1", OctetString("x")), 0},
        {"an INTEGER set before refuses them", binding("1.1", Integer(1)), -1},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.binding.decode(in.data(), in.size()), c.result);
        if (c.result != 0)
            continue;
        ASSERT_NE(c.binding.getValue(), nullptr);
        ASSERT_EQ(c.binding.getValue()->getDataType(), EnumDataType::OctetString);
        EXPECT_STREQ(static_cast<const OctetString*>(c.binding.getValue())->toHexString(), "9F7804");
    }
}

TEST(ManagerTexts, ErrorToString)
{
    EXPECT_STREQ(resultText(-53), "SNMP : GET ERROR");
    EXPECT_STREQ(resultText(53), "SNMP : GET ERROR");
    EXPECT_STREQ(resultText(0), "SNMP : SUCCESS");
    EXPECT_STREQ(resultText(-124), "SNMP : DLC_RX_STATUSCHANGE_ERROR");
    EXPECT_STREQ(resultText(-88), "DLC : INITIALIZATION ERROR\t");
    EXPECT_STREQ(resultText(-58), "SNMP : ZERO LENGTH OCTETSTRING");
    EXPECT_STREQ(resultText(125), "");
    EXPECT_STREQ(resultText(-125), "");
    EXPECT_STREQ(resultText(-2147483647 - 1), "");
}
