// BER forms of the value classes: the tables of CodecTables.h in both directions, length
// forms, limits, and refusals that leave the value as it was. Every decode reads from a heap
// copy of exactly the given size, so a read past the end is caught by the address sanitizer.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "snmp/BerBuilder.h"
#include "snmp/Counter.h"
#include "snmp/Gauge.h"
#include "snmp/IPAddress.h"
#include "snmp/Integer.h"
#include "snmp/Null.h"
#include "snmp/OID.h"
#include "snmp/OctetString.h"
#include "snmp/TimeTicks.h"

#include "snmp/CodecTables.h"
#include "snmp/SnmpTestSupport.h"

using namespace Kelvo::Snmp;
using namespace KelvoTest;
using namespace KelvoTest::SnmpTables;

namespace
{
// Encodes into a buffer of exactly the expected size, and checks that one octet less fails.
template <class Value> std::string encodeExact(const Value& v, std::size_t expectedSize)
{
    // A value that needs more room than expected has to report failure here, and an encoder that
    // ignored the size would write past the heap block.
    Octets out(expectedSize);
    const int n = v.encode(out.data(), out.size());
    // Failures come back as sentences instead of hex, so the caller's EXPECT_EQ fails and prints
    // the reason.
    if (n < 0)
        return "encode failed";
    // Trimming to the returned length makes an encoding shorter than expected show up as different
    // hex, not as zero octets at the end.
    out.resize(static_cast<std::size_t>(n));
    // The guard matters because the size is unsigned: 0 - 1 would wrap round to a huge allocation.
    if (expectedSize > 0)
    {
        Octets small(expectedSize - 1);
        if (v.encode(small.data(), small.size()) != -1)
            return "encode into a buffer one octet short did not fail";
    }
    return toHex(out);
}

// Returns what decode returns, which the tests expect to be 0 for success and -1 for a refusal.
// The input octets die on return, so whatever a test reads from v afterwards has to live in v
// itself.
template <class Value> int decodeHex(Value& v, const char* hex)
{
    const Octets in = fromHex(hex);
    return v.decode(in.data(), in.size());
}

// Every proper prefix of an encoding is refused.
template <class Value> void expectPrefixesRefused(const char* hex)
{
    const Octets full = fromHex(hex);
    // Starts at 0, so empty input is tried too, and stops before the full encoding. For "02 01 7F"
    // the prefixes are nothing, "02" and "02 01". Each round uses a new Value, so no earlier
    // decode can influence it.
    for (std::size_t n = 0; n < full.size(); ++n)
    {
        Octets prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        Value v;
        EXPECT_EQ(v.decode(prefix.data(), prefix.size()), -1) << "prefix " << toHex(prefix) << " of " << hex;
    }
}

// Turns the tag of a table row into a static type. The visitor is instantiated for all three
// classes, so its body must compile with each. A tag other than 0x41 and 0x42 ends up as
// TimeTicks.
template <class Visit> void withUnsignedOfTag(std::uint8_t tag, Visit visit)
{
    if (tag == 0x41)
        visit(Counter());
    else if (tag == 0x42)
        visit(Gauge());
    else
        visit(TimeTicks());
}
} // namespace

TEST(BerInteger, TableBothDirections)
{
    for (const auto& c : kIntegerCases)
    {
        Integer v(c.value);
        EXPECT_EQ(encodeExact(v, fromHex(c.hex).size()), hexOf(c.hex)) << c.value;
        // No row of either table holds 99, so a decode that reports success without storing
        // anything is caught.
        Integer back(99);
        ASSERT_EQ(decodeHex(back, c.hex), 0) << c.hex;
        EXPECT_EQ(back.getValue(), c.value) << c.hex;
        expectPrefixesRefused<Integer>(c.hex);
    }
    // These rows are checked in one direction, because encoding the value need not give the same
    // octets: 5 is read from "02 81 01 05" but has the shorter form "02 01 05".
    for (const auto& c : kIntegerReadings)
    {
        Integer back(99);
        ASSERT_EQ(decodeHex(back, c.hex), 0) << c.hex;
        EXPECT_EQ(back.getValue(), c.value) << c.hex;
    }
}

TEST(BerInteger, DecodedMinimumIsWrittenBackUnchanged)
{
    Integer v;
    ASSERT_EQ(decodeHex(v, "02 04 80 00 00 00"), 0);
    // isValid rejects -2147483648 with -2, yet the next line expects it to be encoded. Making
    // encode depend on isValid would break the round trip of a received minimum.
    EXPECT_EQ(v.isValid(), -2);
    EXPECT_EQ(encodeExact(v, 6), "02 04 80 00 00 00");
}

TEST(BerInteger, RefusedEncodingsLeaveTheValue)
{
    for (const auto& c : kIntegerRejects)
    {
        Integer v(7);
        EXPECT_EQ(decodeHex(v, c.hex), -1) << c.name << ": " << c.hex;
        EXPECT_EQ(v.getValue(), 7) << c.name;
    }
}

TEST(BerUnsigned, TableBothDirections)
{
    for (const auto& c : kUnsignedCases)
    {
        // An ASSERT inside this lambda leaves the lambda alone, so after a failed row the loop
        // still goes on to the next one.
        withUnsignedOfTag(c.tag, [&](auto v) {
            using Type = decltype(v);
            v.setValue(c.value);
            EXPECT_EQ(encodeExact(v, fromHex(c.hex).size()), hexOf(c.hex)) << c.value;
            Type back;
            ASSERT_EQ(decodeHex(back, c.hex), 0) << c.hex;
            EXPECT_EQ(back.getValue(), c.value) << c.hex;
            expectPrefixesRefused<Type>(c.hex);
            // The tag belongs to the type: another unsigned type refuses it.
            Gauge otherGauge;
            Counter otherCounter;
            // A Gauge row is offered to a Counter, and Counter and TimeTicks rows are offered to a
            // Gauge, so the type tried never matches the row's tag.
            EXPECT_EQ(c.tag == 0x42 ? decodeHex(otherCounter, c.hex) : decodeHex(otherGauge, c.hex), -1);
        });
    }
    for (const auto& c : kUnsignedReadings)
    {
        withUnsignedOfTag(c.tag, [&](auto v) {
            ASSERT_EQ(decodeHex(v, c.hex), 0) << c.hex;
            EXPECT_EQ(v.getValue(), c.value) << c.hex;
        });
    }
}

TEST(BerUnsigned, RefusedEncodingsLeaveTheValue)
{
    for (const auto& c : kUnsignedRejects)
    {
        // The reject rows carry tag 0x41, which a Counter accepts, so the refusal has to come from
        // the length or the content.
        Counter v(7);
        EXPECT_EQ(decodeHex(v, c.hex), -1) << c.name << ": " << c.hex;
        EXPECT_EQ(v.getValue(), 7u) << c.name;
    }
}

TEST(BerOid, TableBothDirections)
{
    for (const auto& c : kOidCases)
    {
        OID v(c.text);
        // For "2.999.3" the first two arcs give 1079 = 8*128 + 55, written as 88 37. The expected
        // size is then 5, and a buffer of 4 must fail.
        EXPECT_EQ(encodeExact(v, fromHex(c.hex).size()), hexOf(c.hex)) << c.text;
        // "9.9" is a text no decode can produce, since a first arc above 2 is never read back, so
        // leftover text cannot pass for a result.
        OID back("9.9");
        ASSERT_EQ(decodeHex(back, c.hex), 0) << c.hex;
        EXPECT_STREQ(back.getValue(), c.text) << c.hex;
        expectPrefixesRefused<OID>(c.hex);
    }
    for (const auto& c : kOidShortTexts)
        EXPECT_EQ(encodeExact(OID(c.text), 3), hexOf(c.hex)) << '"' << c.text << '"';
    for (const auto& c : kOidReadings)
    {
        OID back("9.9");
        ASSERT_EQ(decodeHex(back, c.hex), 0) << c.hex;
        EXPECT_STREQ(back.getValue(), c.text) << c.hex;
    }
}

TEST(BerOid, ArcsBeyond32BitsAreRefusedBothWays)
{
    for (const char* text : kOidUnencodable)
    {
        OID v(text);
        // Shows that the text was accepted, so the failure below comes from encoding. For
        // "107374183.0" the first number is 40*107374183 = 4294967320, just above the 32-bit
        // maximum of 4294967295.
        ASSERT_STREQ(v.getValue(), text); // valid by the text rule
        std::uint8_t out[64];
        EXPECT_EQ(v.encode(out, sizeof out), -1) << text;
    }
    for (const auto& c : kOidRejects)
    {
        OID v("1.3");
        EXPECT_EQ(decodeHex(v, c.hex), -1) << c.name << ": " << c.hex;
        EXPECT_STREQ(v.getValue(), "1.3") << c.name;
    }
    // An OID built without a text is refused, unlike OID(""), which is written as 06 01 00.
    OID none;
    std::uint8_t out[8];
    EXPECT_EQ(none.encode(out, sizeof out), -1);
}

TEST(BerOid, TextAndOctetsStayInStepThroughChanges)
{
    // The octets of a value are kept between calls; each change of the text must replace them.
    OID v("1.3.6.1");
    // Encoding before the change gives the object octets that would be stale afterwards; without
    // this call the next check would prove less.
    EXPECT_EQ(encodeExact(v, 5), "06 03 2B 06 01");
    ASSERT_EQ(v.setValue("1.3.6.2"), 0);
    EXPECT_EQ(encodeExact(v, 5), "06 03 2B 06 02");
    ASSERT_EQ(decodeHex(v, "06 03 2B 06 03"), 0);
    EXPECT_STREQ(v.getValue(), "1.3.6.3");
    EXPECT_EQ(encodeExact(v, 5), "06 03 2B 06 03");
    ASSERT_EQ(decodeHex(v, "06 04 2B 80 80 06"), 0); // not the encoder's form
    EXPECT_STREQ(v.getValue(), "1.3.6");
    // The padded octets just received must not be sent back as they came: the encoding is made in
    // the shortest form, two content octets instead of four.
    EXPECT_EQ(encodeExact(v, 4), "06 02 2B 06");
    ASSERT_EQ(decodeHex(v, "06 02 2B 06"), 0);
    EXPECT_STREQ(v.getValue(), "1.3.6");

    // A single arc is written as 00, which reads as 40*0 + 0. The text therefore changes from "1"
    // to "0.0" on the way through the wire form.
    OID single("1");
    EXPECT_EQ(encodeExact(single, 3), "06 01 00");
    ASSERT_EQ(decodeHex(single, "06 01 00"), 0);
    EXPECT_STREQ(single.getValue(), "0.0");

    OID copy(v), assigned("2.5");
    assigned = v;
    // v changes after both copies were made, so a copy that shared its text or octets with v would
    // now encode 1.3.9.
    ASSERT_EQ(v.setValue("1.3.9"), 0);
    EXPECT_EQ(encodeExact(copy, 4), "06 02 2B 06");
    EXPECT_EQ(encodeExact(assigned, 4), "06 02 2B 06");
    EXPECT_EQ(encodeExact(v, 4), "06 02 2B 09");
    ASSERT_EQ(decodeHex(copy, "06 01 00"), 0);
    EXPECT_STREQ(copy.getValue(), "0.0");
    // Zero content octets read as the single arc "0", which is then written with one 00 octet, so
    // this input does not come back as it was received.
    ASSERT_EQ(decodeHex(copy, "06 00"), 0);
    EXPECT_STREQ(copy.getValue(), "0");
    EXPECT_EQ(encodeExact(copy, 3), "06 01 00");
}

TEST(BerOid, ReadingLeavesTheSpellingOfTheOctets)
{
    // Each text is first written, so that the object has made its octets; the same octets
    // read back into it, into a copy and into a fresh object must all spell them alike.
    for (const auto& c : kOidRespellings)
    {
        OID v(c.set);
        ASSERT_STREQ(v.getValue(), c.set) << "the rule accepts " << c.set;
        EXPECT_EQ(encodeExact(v, fromHex(c.hex).size()), hexOf(c.hex)) << c.set;
        // Copied after the encode and before the decode, so the copy still has the text that was
        // set when it reads the same octets itself.
        OID copy(v);
        ASSERT_EQ(decodeHex(v, c.hex), 0) << c.set;
        EXPECT_STREQ(v.getValue(), c.read) << c.set << " read from " << c.hex;
        // The new spelling must give the same octets: "1.45.1" starts with 40*1 + 45 = 85, and
        // "2.5.1" with 40*2 + 5 = 85, both 55 in hex.
        EXPECT_EQ(encodeExact(v, fromHex(c.hex).size()), hexOf(c.hex)) << c.set;
        ASSERT_EQ(decodeHex(copy, c.hex), 0) << c.set;
        EXPECT_STREQ(copy.getValue(), c.read) << "copy of " << c.set;
        OID fresh;
        ASSERT_EQ(decodeHex(fresh, c.hex), 0) << c.set;
        EXPECT_STREQ(fresh.getValue(), c.read) << c.hex;
    }
}

TEST(BerOid, DecodedTextIsLimitedTo255Characters)
{
    // 2B then n arcs of 1: the text "1.3" followed by n times ".1".
    auto encoded = [](std::size_t n) {
        Octets o = {0x06, static_cast<std::uint8_t>(1 + n), 0x2B};
        o.insert(o.end(), n, 0x01);
        return o;
    };
    const Octets at = encoded(126), over = encoded(127); // 255 and 257 characters
    OID v;
    ASSERT_EQ(v.decode(at.data(), at.size()), 0);
    EXPECT_EQ(std::strlen(v.getValue()), 255u);
    EXPECT_EQ(v.decode(over.data(), over.size()), -1);
    EXPECT_EQ(std::strlen(v.getValue()), 255u);
}

TEST(BerOctetString, TableBothDirections)
{
    for (const auto& c : kOctetCases)
    {
        OctetString v(c.text, c.format);
        EXPECT_EQ(encodeExact(v, fromHex(c.hex).size()), hexOf(c.hex)) << c.text;
        // The old text is not empty, so the row with zero content octets has to replace "x" by an
        // empty text to pass.
        OctetString back("x", 0);
        ASSERT_EQ(decodeHex(back, c.hex), 0) << c.hex;
        EXPECT_STREQ(back.getValue(), c.text);
        expectPrefixesRefused<OctetString>(c.hex);
    }
    // Not decoded back, because getValue gives the octets as text and not the hex digits that were
    // set.
    for (const auto& c : kOctetHexFormat)
        EXPECT_EQ(encodeExact(OctetString(c.text, c.format), fromHex(c.hex).size()), hexOf(c.hex)) << c.text;
    for (const auto& c : kOctetReadings)
    {
        OctetString back("x", 0);
        ASSERT_EQ(decodeHex(back, c.hex), 0) << c.hex;
        EXPECT_STREQ(back.getValue(), c.text) << c.hex;
        EXPECT_STREQ(back.toHexString(), c.hexText) << c.hex;
    }
    for (const auto& c : kOctetRejects)
    {
        OctetString v("keep", 0);
        EXPECT_EQ(decodeHex(v, c.hex), -1) << c.name << ": " << c.hex;
        EXPECT_STREQ(v.getValue(), "keep") << c.name;
        // An object made from text has no hex text, and a refused decode must not leave one
        // behind.
        EXPECT_EQ(v.toHexString(), nullptr) << c.name;
    }
}

TEST(BerOctetString, DecodedOctetsBehindA00AreOnlyInTheHexText)
{
    OctetString v;
    ASSERT_EQ(decodeHex(v, "04 03 61 00 62"), 0);
    EXPECT_EQ(encodeExact(v, 3), "04 01 61"); // the value text is "a"
    // The copy is taken after an encode that used just "a", so it also shows that encoding does
    // not shorten the kept hex text.
    OctetString copy(v);
    EXPECT_STREQ(copy.toHexString(), "610062");
    EXPECT_STREQ(v.toHexString(), "610062");
    EXPECT_EQ(encodeExact(v, 3), "04 01 61");
    ASSERT_EQ(decodeHex(v, "04 02 00 7A"), 0);
    ASSERT_EQ(v.setValue("new", 0), 0); // the hex text keeps what the decode received
    EXPECT_STREQ(v.toHexString(), "007A");
    EXPECT_EQ(encodeExact(v, 5), "04 03 6E 65 77");
    OctetString assigned("keep", 0);
    assigned = OctetString(); // no text in the source: the text stays, the hex text is the source's
    EXPECT_STREQ(assigned.getValue(), "keep");
    EXPECT_EQ(assigned.toHexString(), nullptr);
    // This time the source has a value text, so the assignment below has to carry over both the
    // text "A" and the hex text "4100".
    ASSERT_EQ(decodeHex(assigned, "04 02 41 00"), 0);
    OctetString other;
    other = assigned;
    EXPECT_STREQ(other.getValue(), "A");
    EXPECT_STREQ(other.toHexString(), "4100");
}

TEST(BerOctetString, HexFormatTextWithOtherCharactersIsNotWritten)
{
    std::uint8_t out[16];
    EXPECT_EQ(OctetString("0G", OctetString::kHexFormat).encode(out, sizeof out), -1);
    // In text format the same kind of characters are plain content: two octets for tag and length
    // plus two for "zz" make 4.
    EXPECT_EQ(OctetString("zz", OctetString::kTextFormat).encode(out, sizeof out), 4);
    // No text at all is refused, whereas an empty text is a valid value and encodes as 04 00.
    EXPECT_EQ(OctetString().encode(out, sizeof out), -1);
}

TEST(BerOctetString, LengthFormsAndTheLimitOf1024Octets)
{
    const std::string s200(200, 'a'), s1000(1000, 'b');
    Octets out(1100);
    // 200 is above 127 and takes the 81 form, 1 + 2 + 200 = 203 octets. 1000 is 03 E8 and takes
    // the 82 form, 1 + 3 + 1000 = 1004.
    ASSERT_EQ(OctetString(s200.c_str(), 0).encode(out.data(), out.size()), 203);
    EXPECT_EQ(toHex(out.data(), 3), "04 81 C8");
    ASSERT_EQ(OctetString(s1000.c_str(), 0).encode(out.data(), out.size()), 1004);
    EXPECT_EQ(toHex(out.data(), 4), "04 82 03 E8");

    auto element = [](std::size_t n) {
        Octets o = {0x04, 0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        o.insert(o.end(), n, 0x41);
        return o;
    };
    const Octets at = element(1024), over = element(1025);
    OctetString v;
    ASSERT_EQ(v.decode(at.data(), at.size()), 0);
    EXPECT_EQ(std::strlen(v.getValue()), 1024u);
    EXPECT_EQ(std::strlen(v.toHexString()), 2048u);
    // The element is complete and its length octets 04 01 match its 1025 octets of content, so the
    // size limit is what refuses it.
    EXPECT_EQ(v.decode(over.data(), over.size()), -1);
}

TEST(BerNullAndIpAddress, Tables)
{
    Null n;
    EXPECT_EQ(encodeExact(n, 2), "05 00");
    for (const auto& c : kNullReadings)
        EXPECT_EQ(decodeHex(n, c.hex), 0) << c.name;
    for (const auto& c : kNullRejects)
        EXPECT_EQ(decodeHex(n, c.hex), -1) << c.name;

    for (const auto& c : kIpCases)
    {
        // Six octets are the tag, the length and the four address octets.
        EXPECT_EQ(encodeExact(IPAddress(c.text), 6), hexOf(c.hex)) << c.text;
        IPAddress back("1.1.1.1");
        ASSERT_EQ(decodeHex(back, c.hex), 0) << c.hex;
        EXPECT_STREQ(back.getValue(), c.text);
        expectPrefixesRefused<IPAddress>(c.hex);
    }
    for (const auto& c : kIpRejects)
    {
        IPAddress v("1.1.1.1");
        EXPECT_EQ(decodeHex(v, c.hex), -1) << c.name;
        EXPECT_STREQ(v.getValue(), "1.1.1.1");
    }
    std::uint8_t out[8];
    EXPECT_EQ(IPAddress().encode(out, sizeof out), -1);
}

TEST(BerBuilder, NullBufferAndLengthsBeyondTheLongestForm)
{
    // The size claims 16 octets, enough for the three needed, so the null pointer itself must
    // cause the failure.
    EXPECT_EQ(Integer(1).encode(nullptr, 16), -1);
    // 70000 octets leave room for the content and its header, so the failing close cannot be
    // blamed on lack of space.
    Octets big(70000);
    BerBuilder out(big.data(), big.size());
    const std::size_t mark = out.openElement(0x30);
    // 65536 is 01 00 00 in hex and needs three length octets; 65535 is the largest length that
    // fits in two.
    Octets filler(65536, 0);
    ASSERT_TRUE(out.addBytes(filler.data(), filler.size()));
    EXPECT_FALSE(out.closeElement(mark)); // 65536 content octets need a form the library never writes
    EXPECT_FALSE(out.ok());
}
