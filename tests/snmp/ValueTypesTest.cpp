// Value classes: their rules, text forms, hexadecimal conversions and copy semantics.
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "snmp/Counter.h"
#include "snmp/Gauge.h"
#include "snmp/IPAddress.h"
#include "snmp/IPXAddress.h"
#include "snmp/IPv6Address.h"
#include "snmp/Integer.h"
#include "snmp/Null.h"
#include "snmp/OID.h"
#include "snmp/OctetString.h"
#include "snmp/PhysAddress.h"
#include "snmp/SnmpResult.h"
#include "snmp/TimeTicks.h"

using namespace Kelvo::Snmp;

namespace
{
// One row of a rule table. The expected number is what the checked call returns: 0 accepts the
// text, and a negative number is the refusal code of the class under test, -7 for an OID and -3
// for the IP addresses.
struct RuleCase
{
    const char* text;
    int expected;
};

// Puts '1' at even positions and '.' at odd ones until the length is reached, so 3 gives "1.1" and
// 4 gives "1.1.". Callers testing a length limit need an odd length, because a text ending in a
// dot is refused for that reason alone.
std::string digitsAndDots(std::size_t length)
{
    // "1.1.1...", ending in a digit for odd lengths.
    std::string s;
    while (s.size() < length)
        s += s.size() % 2 ? '.' : '1';
    return s;
}
} // namespace

TEST(OIDRule, TextsAreCheckedAndAFailedSetKeepsTheOldValue)
{
    // Only digits separated by single dots pass, and the numbers have no 32-bit limit: 4294967296
    // is one more than a 32-bit unsigned value holds and is still accepted. The empty text passes
    // too.
    const RuleCase cases[] = {
        {"1", 0},
        {"1.3.6.1.2.1.25.3.2.1.2.1", 0},
        {"", 0},
        {"0.0", 0},
        {"4294967296.1", 0},
        {".1", -7},
        {"1.", -7},
        {"1..3", -7},
        {"1.a", -7},
        {"1 .3", -7},
        {"-1.3", -7},
        {".", -7},
    };
    for (const auto& c : cases)
    {
        // A new object for each row, so a refused text has a known old value to leave in place and
        // no row depends on the one before.
        OID oid("1.3.6");
        EXPECT_EQ(oid.setValue(c.text), c.expected) << '"' << c.text << '"';
        EXPECT_STREQ(oid.getValue(), c.expected == 0 ? c.text : "1.3.6") << c.text;
    }
    // An OID that was never set holds a null text and is invalid, which differs from one set to
    // the empty text.
    OID none;
    EXPECT_EQ(none.toString(), nullptr);
    EXPECT_EQ(none.isValid(), -7);
    EXPECT_EQ(none.setValue(nullptr), -7);
}

TEST(OIDRule, LengthLimitIs255Characters)
{
    OID oid;
    // 257 is the next usable length above 255. A text of 256 characters would end in a dot, and
    // its -7 would prove nothing about length.
    const std::string at = digitsAndDots(255), over = digitsAndDots(257);
    EXPECT_EQ(oid.setValue(at.c_str()), 0);
    EXPECT_EQ(oid.isValid(), 0);
    EXPECT_EQ(oid.setValue(over.c_str()), -7);
    // The length is still 255 because the refused text did not replace the accepted one.
    EXPECT_EQ(std::strlen(oid.getValue()), 255u);
}

TEST(OIDRule, EmptyTextIsAValue)
{
    OID oid("");
    EXPECT_EQ(oid.isValid(), 0);
    ASSERT_NE(oid.toString(), nullptr);
    EXPECT_STREQ(oid.toString(), "");
}

TEST(OctetStringRule, SetValueStoresFormatFirstAndKeepsOldTextOnFailure)
{
    OctetString s("old", 0);
    EXPECT_EQ(s.setValue("", 0), 0);
    EXPECT_STREQ(s.getValue(), "");

    ASSERT_EQ(s.setValue("keep", 0), 0);
    // One character over the limit of 1024; the longest accepted text is tried further down.
    const std::string tooLong(1025, 'x');
    EXPECT_EQ(s.setValue(tooLong.c_str(), 1), -6);
    EXPECT_STREQ(s.getValue(), "keep");
    EXPECT_EQ(s.getFormat(), 1); // the format changes even though the text was refused
    EXPECT_EQ(s.setValue(nullptr, 0), -6);
    EXPECT_STREQ(s.getValue(), "keep");

    const std::string longest(1024, 'y');
    EXPECT_EQ(s.setValue(longest.c_str(), 0), 0);
    EXPECT_EQ(s.isValid(), 0);
    // The static check refuses the empty text that setValue accepted at the start of this test, so
    // the two do not agree on every input and cannot replace each other.
    EXPECT_EQ(OctetString::isValidValue(""), -58);
}

TEST(OctetStringRule, HexTextIsSetOnlyByDecodeOrSetHexString)
{
    // The value and the hexadecimal text are stored apart. "6162" spells the octets of "ab", yet
    // it stays after the value becomes "zz", so a caller that changes the value must set the
    // hexadecimal text again if the two are to match.
    OctetString s("ab", 0);
    EXPECT_EQ(s.toHexString(), nullptr);
    EXPECT_EQ(s.setHexString(nullptr), -1);
    EXPECT_EQ(s.setHexString(""), -1);
    EXPECT_EQ(s.setHexString("6162"), 0);
    ASSERT_EQ(s.setValue("zz", 0), 0);
    EXPECT_STREQ(s.toHexString(), "6162");
}

TEST(OctetStringHex, Conversions)
{
    char text[8];
    const std::uint8_t octets[2] = {0x00, 0xAB};
    OctetString::HtoA(text, octets, 2);
    EXPECT_STREQ(text, "00AB");
    // The buffer still holds "00AB" here, so an empty result shows that a count of zero still
    // writes the terminator.
    OctetString::HtoA(text, octets, 0);
    EXPECT_STREQ(text, "");

    // The filler 0xEE makes an octet that was not written visible. The count 2 means octets, not
    // digits: four digits are read and both elements change.
    std::uint8_t back[2] = {0xEE, 0xEE};
    OctetString::AtoH(back, "00ab", 2);
    EXPECT_EQ(back[0], 0x00);
    EXPECT_EQ(back[1], 0xAB);

    EXPECT_EQ(OctetString::BtoH('7'), 7);
    EXPECT_EQ(OctetString::BtoH('f'), 15);
    EXPECT_EQ(OctetString::BtoH('F'), 15);
    // 255 marks a character that is no hexadecimal digit. It cannot be mistaken for a result,
    // since those end at 15.
    EXPECT_EQ(OctetString::BtoH('g'), 255);
    EXPECT_EQ(OctetString::HtoB(10), 'A');
    // The cast is needed where char is signed: the octet ff would otherwise compare as -1 and not
    // as 255.
    EXPECT_EQ(static_cast<unsigned char>(OctetString::HtoB(16)), 255);
}

TEST(IPAddressRule, TextsAndHexForm)
{
    // Four parts of one to three digits, each at most 255. Leading zeros are allowed within the
    // three digits, so "002" passes, while "0004" fails on its digit count although its value is
    // small.
    const RuleCase cases[] = {
        {"192.168.1.10", 0}, {"0.0.0.0", 0},           {"255.255.255.255", 0}, {"01.002.3.4", 0},
        {"1.2.3", -3},       {"1.2.3.4.5", -3},        {"1..2.3", -3},         {"1.2.3.a", -3},
        {"1000.1.1.1", -3},  {"256.1.1.1", -3},        {"256.0.0.1", -3},      {"", -3},
        {"1.2.3.4 ", -3},    {"001.002.003.0004", -3}, {".1.2.3", -3},         {"1.2.3.", -3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IPAddress::isValidAddress(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(IPAddress::isValidAddress(nullptr), -3);

    // Two lower-case digits per octet: 192, 168, 1, 10 become c0, a8, 01, 0a. An address without
    // value gives an empty text here, not null as OctetString does.
    EXPECT_STREQ(IPAddress("10.0.0.1").toHexString(), "0a000001");
    EXPECT_STREQ(IPAddress("192.168.1.10").toHexString(), "c0a8010a");
    EXPECT_STREQ(IPAddress().toHexString(), "");

    IPAddress a("10.0.0.1");
    EXPECT_EQ(a.setValue("300.0.0.1"), -3);
    EXPECT_STREQ(a.getValue(), "10.0.0.1");
    EXPECT_STREQ(a.toString(), a.getValue());
}

TEST(IPv6AddressRule, Texts)
{
    // An IPv4 tail counts as two groups of the eight: six groups and a tail fit, seven and a tail
    // make nine. "::" must stand for at least one group, so it may follow seven groups but not
    // eight.
    const RuleCase cases[] = {
        {"::", 0},
        {"::1", 0},
        {"1:2:3:4:5:6:7:8", 0},
        {"::ffff:10.1.2.3", 0},
        {"fe80::1%4", 0},
        {"FE80::ABCD:ef01", 0},
        {"1::", 0},
        {"1:2:3:4:5:6:1.2.3.4", 0},
        {"1:2:3:4:5:6:7::", 0},
        {"1:2:3:4:5:6:7:8:9", -3},
        {"1::2::3", -3},
        {"12345::1", -3},
        {":1", -3},
        {"1:", -3},
        {"", -3},
        {"1:2:3:4:5:6:7", -3},         // too few groups without "::"
        {"1:2:3:4:5:6:7:8::", -3},     // "::" with no room left
        {"::ffff:1.2.3", -3},          // the IPv4 tail follows the IPv4 rule
        {"1:2:3:4:5:6:7:1.2.3.4", -3}, // the IPv4 tail does not fit
        {":::", -3},
        {"1.2.3.4", -3},
        {"g::1", -3},
        {"%4", -3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IPv6Address::isValidAddress(c.text), c.expected) << '"' << c.text << '"';

    IPv6Address a("fe80::1%4");
    EXPECT_STREQ(a.getValue(), "fe80::1%4"); // the suffix is kept
    // The data type is the same 64 as for an IPv4 address; only the address type, -1004 against
    // -1001, tells the two apart.
    EXPECT_EQ(static_cast<int>(a.getDataType()), 64);
    EXPECT_EQ(static_cast<int>(a.getAddressType()), -1004);
    const std::string longScope = "fe80::1%" + std::string(300, 'x'); // only the part before "%" is checked
    EXPECT_EQ(IPv6Address::isValidAddress(longScope.c_str()), 0);
}

TEST(IPXAddressRule, NetworkAndNodeAreJoinedNetworkFirst)
{
    IPXAddress a;
    // Eight network digits and twelve node digits make a value of twenty. Each part is checked for
    // its own length, so seven or thirteen digits are refused.
    EXPECT_EQ(a.setValue("0000ABCD", "00112233445F"), 0);
    EXPECT_STREQ(a.getValue(), "0000ABCD00112233445F");
    EXPECT_EQ(a.setValue("000ABCD", "00112233445F"), -5);
    EXPECT_EQ(a.setValue("0000ABCD", "00112233445F0"), -5);
    // This text has the full twenty characters, so it is refused for "zz" and not for its length.
    EXPECT_EQ(a.setValue("0000ABCD0011223344zz"), -5);
    EXPECT_STREQ(a.getValue(), "0000ABCD00112233445F");
    EXPECT_EQ(a.setValue("ffffffffffffffffffff"), 0);
    EXPECT_EQ(IPXAddress::isValidAddress("0000ABCD", 3), -5);
    EXPECT_EQ(IPXAddress().isValid(), -5);

    IPXAddress copy(a), untouched("00000001", "000000000002");
    untouched = IPXAddress(); // copying from an object without value changes nothing
    EXPECT_STREQ(untouched.getValue(), "00000001000000000002");
    EXPECT_STREQ(copy.getValue(), a.getValue());
    // EXPECT_NE compares the pointers, not the characters: equal text at another address shows
    // that the copy has its own buffer.
    EXPECT_NE(copy.getValue(), a.getValue());
}

TEST(PhysAddressRule, TwelveHexDigits)
{
    // Either case of digit is accepted. The refused texts are one digit short, one digit long, and
    // of the right length with a 'g'.
    EXPECT_EQ(PhysAddress::isValidAddress("00c0ffEE1234"), 0);
    EXPECT_EQ(PhysAddress::isValidAddress("00c0ffEE123"), -11);
    EXPECT_EQ(PhysAddress::isValidAddress("00c0ffEE12345"), -11);
    EXPECT_EQ(PhysAddress::isValidAddress("00c0ffEE123g"), -11);
    EXPECT_EQ(PhysAddress::isValidAddress(nullptr), -11);
    PhysAddress p("00c0ffEE1234");
    EXPECT_EQ(p.setValue("bad"), -11);
    EXPECT_STREQ(p.getValue(), "00c0ffEE1234");
}

TEST(NumberTypes, IntegerRuleAndTexts)
{
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    Integer i(-42);
    EXPECT_STREQ(i.toString(), "-42");
    // The smallest 32-bit number is refused with -2 and the old value stays. The constructor
    // cannot return a code, so the same number leaves its object at 0.
    EXPECT_EQ(i.setValue(kMin), -2);
    EXPECT_EQ(i.getValue(), -42);
    EXPECT_EQ(Integer(kMin).getValue(), 0);
    EXPECT_EQ(i.setValue(2147483647), 0);
    EXPECT_STREQ(i.toString(), "2147483647");

    // The largest unsigned value must print as such; text made through a signed type would read
    // "-1".
    Counter c(4294967295u);
    Gauge g(7);
    EXPECT_STREQ(c.toString(), "4294967295");
    EXPECT_STREQ(g.toString(), "7");
    EXPECT_EQ(c.setValue(0), 0);
    EXPECT_STREQ(c.toString(), "0"); // the text follows the value
    EXPECT_EQ(c.isValid(), 0);
}

TEST(NumberTypes, TimeTicksFormattedText)
{
    // Ticks are hundredths of a second: 9006100 is 90061 seconds, or 86400 + 3600 + 60 + 1. Units
    // that are zero are left out, and the space after days, hours or minutes stays even when
    // nothing follows. Less than a second gives an empty text.
    const struct
    {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {9006100, "1 Days 1 Hours 1 Minutes 1 Seconds"},
        {8640000, "1 Days "},
        {99, ""},
        {0, ""},
        {100, "1 Seconds"},
        {6000, "1 Minutes "},
        {360000, "1 Hours "},
        {4294967295u, "497 Days 2 Hours 27 Minutes 52 Seconds"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(TimeTicks(c.value).toFormattedString(), c.text) << c.value;
    EXPECT_STREQ(TimeTicks(4294967295u).toString(), "4294967295");
}

// The positive numbers are the SNMP tag octets in decimal: 64 to 67 are 0x40 to 0x43, so changing
// one would break the match with encoded messages. IPX and physical addresses have no such tag and
// report -1.
TEST(ValueTypes, TypeNumbers)
{
    EXPECT_EQ(static_cast<int>(Integer().getDataType()), 2);
    EXPECT_EQ(static_cast<int>(OctetString().getDataType()), 4);
    EXPECT_EQ(static_cast<int>(Null().getDataType()), 5);
    EXPECT_EQ(static_cast<int>(OID().getDataType()), 6);
    EXPECT_EQ(static_cast<int>(IPAddress().getDataType()), 64);
    EXPECT_EQ(static_cast<int>(IPv6Address().getDataType()), 64);
    EXPECT_EQ(static_cast<int>(Counter().getDataType()), 65);
    EXPECT_EQ(static_cast<int>(Gauge().getDataType()), 66);
    EXPECT_EQ(static_cast<int>(TimeTicks().getDataType()), 67);
    EXPECT_EQ(static_cast<int>(IPXAddress().getDataType()), -1);
    EXPECT_EQ(static_cast<int>(PhysAddress().getDataType()), -1);
    EXPECT_EQ(static_cast<int>(IPAddress().getAddressType()), -1001);
    EXPECT_EQ(static_cast<int>(IPXAddress().getAddressType()), -1002);
    EXPECT_EQ(static_cast<int>(PhysAddress().getAddressType()), -1003);
    Null n;
    EXPECT_STREQ(n.getValue(), "");
    EXPECT_STREQ(n.toString(), "");
    EXPECT_EQ(n.setValue(), 0);
}

TEST(ValueTypes, CopiesOwnTheirTextAndFollowTheSetterRules)
{
    OID source("1.3.6.1");
    OID copy(source);
    ASSERT_STREQ(copy.getValue(), "1.3.6.1");
    EXPECT_NE(copy.getValue(), source.getValue());
    // Changing the source after copying shows that the copy does not follow it.
    ASSERT_EQ(source.setValue("1.3.6.2"), 0);
    EXPECT_STREQ(copy.getValue(), "1.3.6.1");

    OID keep("1.2");
    keep = OID(); // a source without a valid value leaves the destination as it was
    EXPECT_STREQ(keep.getValue(), "1.2");

    IPAddress ip("10.1.2.3");
    IPAddress ipKeep("10.9.9.9");
    ipKeep = IPAddress();
    EXPECT_STREQ(ipKeep.getValue(), "10.9.9.9");
    ipKeep = ip;
    EXPECT_STREQ(ipKeep.getValue(), "10.1.2.3");
    EXPECT_NE(ipKeep.getValue(), ip.getValue());

    OctetString s("0AFF", OctetString::kHexFormat);
    ASSERT_EQ(s.setHexString("0AFF"), 0);
    // Value, format and hexadecimal text must all be copied, and the hexadecimal text needs a
    // buffer of its own as well.
    OctetString t(s);
    EXPECT_STREQ(t.getValue(), "0AFF");
    EXPECT_EQ(t.getFormat(), OctetString::kHexFormat);
    EXPECT_STREQ(t.toHexString(), "0AFF");
    EXPECT_NE(t.toHexString(), s.toHexString());
    OctetString u("x", 0);
    // Sets a hexadecimal text first, so that the null after the assignment shows it was cleared.
    // This differs from the value, which a source without one leaves alone.
    ASSERT_EQ(u.setHexString("78"), 0);
    u = OctetString("y", 0); // the source has no hex text: neither has the copy
    EXPECT_EQ(u.toHexString(), nullptr);

    IPv6Address v6("::1"), v6Copy(v6);
    EXPECT_STREQ(v6Copy.getValue(), "::1");
    EXPECT_NE(v6Copy.getValue(), v6.getValue());

    Integer i(5), j(i);
    EXPECT_EQ(j.getValue(), 5);
}
