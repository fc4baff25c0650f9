// Targets: settings and their limits, copies, the version/community header, the agent
// address text, the address iteration orders, and the printer record. Resolving the agent
// address needs the socket layer: its tests are with the transports'.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/Printer.h"
#include "snmp/Target.h"

#include "snmp/SnmpTestSupport.h"

using namespace Kelvo::Snmp;
using namespace KelvoTest;

namespace
{
using Lines = std::vector<std::string>;

// The texts the iteration yields, in order.
std::vector<std::string> walk(Target& t)
{
    std::vector<std::string> texts;
    for (NetworkAddress* a = t.getFirstAddress(); a; a = t.getNextAddress())
    {
        // The order table expects at most three texts and a target can yield eleven (one IPv4 and
        // ten IPv6 entries), so a walk reaches 21 texts only when the iteration fails to end.
        texts.emplace_back(a->getValue());
        if (texts.size() > 20)
            break; // an iteration that never ends is a failure, not a hang
    }
    return texts;
}

// ipv6Count may be at most 3, the size of the array below; the entries are added in array order,
// which the expected walks rely on.
Target dualStack(bool withIPv4, int ipv6Count)
{
    Target t;
    if (withIPv4)
    {
        EXPECT_EQ(t.setIPAddress(IPAddress("10.0.0.1")), 0);
    }
    const char* v6[] = {"fe80::1", "fe80::2", "fe80::3"};
    for (int i = 0; i < ipv6Count; ++i)
        EXPECT_EQ(t.setIPv6Address(IPv6Address(v6[i])), 0);
    return t;
}
} // namespace

TEST(Target, InitialValuesAndLimits)
{
    Target t;
    EXPECT_EQ(t.getTimeout(), 3);
    EXPECT_EQ(t.getRetryCount(), 0);
    EXPECT_STREQ(t.getReadCommunity(), "public");
    EXPECT_STREQ(t.getWriteCommunity(), "public");
    EXPECT_EQ(t.getIPAddressOrder(), 4);
    // With no address of any kind the target is invalid, although its other settings already hold
    // usable defaults.
    EXPECT_EQ(t.isValid(), -23);
    EXPECT_EQ(t.isAddressResolved(), 1);

    // Retry counts run from 0 to 5 and 60 is the longest timeout. The values just outside are
    // refused with a code of their own for each setting.
    EXPECT_EQ(t.setRetryCount(6), -18);
    EXPECT_EQ(t.setRetryCount(-1), -18);
    EXPECT_EQ(t.setRetryCount(5), 0);
    EXPECT_EQ(t.setTimeout(0), -19);
    EXPECT_EQ(t.setTimeout(61), -19);
    EXPECT_EQ(t.setTimeout(60), 0);
    EXPECT_EQ(t.getRetryCount(), 5);
    EXPECT_EQ(t.getTimeout(), 60);

    // 25 characters is the longest community accepted. The refused 26 characters, empty text and
    // null must leave the former value in place, which the two getters below confirm.
    const std::string c25(25, 'c'), c26(26, 'c');
    EXPECT_EQ(t.setReadCommunity(c25.c_str()), 0);
    EXPECT_EQ(t.setReadCommunity(c26.c_str()), -51);
    EXPECT_EQ(t.setWriteCommunity(""), -51);
    EXPECT_EQ(t.setWriteCommunity(nullptr), -51);
    EXPECT_STREQ(t.getReadCommunity(), c25.c_str());
    EXPECT_STREQ(t.getWriteCommunity(), "public");

    // 300 does not fit an octet. Each refused address must leave the target as it was, so isValid
    // still gives -23 after all three.
    EXPECT_EQ(t.setIPAddress(IPAddress("300.1.1.1")), -3);
    EXPECT_EQ(t.setPhysAddress(PhysAddress()), -11);
    EXPECT_EQ(t.setIPXAddress(IPXAddress()), -5);
    EXPECT_EQ(t.isValid(), -23);
    // One usable address of any kind is enough; here the IPX address alone turns isValid to 0.
    EXPECT_EQ(t.setIPXAddress(IPXAddress("0000ABCD", "00112233445F")), 0);
    EXPECT_EQ(t.isValid(), 0);
}

TEST(Target, IPv6TableHoldsTenEntries)
{
    Target t;
    // A refused address takes up no entry: ten more still fit after it.
    EXPECT_EQ(t.setIPv6Address(IPv6Address("zz")), -3);
    for (int i = 0; i < 10; ++i)
    {
        // The digits are decimal but are read as hex, so the last text, "fe80::10", is address
        // 0x10. That leaves "fe80::b" different from all ten, and its refusal can only come from
        // the full table.
        const std::string text = "fe80::" + std::to_string(i + 1);
        ASSERT_EQ(t.setIPv6Address(IPv6Address(text.c_str())), 0);
    }
    EXPECT_EQ(t.setIPv6Address(IPv6Address("fe80::b")), -1);
    EXPECT_EQ(t.getIPv6AddressCount(), 10);
    EXPECT_STREQ(t.getIPv6Address(9).getValue(), "fe80::10");
    // An index outside the table, above or below, falls back to the first entry.
    EXPECT_STREQ(t.getIPv6Address(10).getValue(), "fe80::1");
    EXPECT_STREQ(t.getIPv6Address(-1).getValue(), "fe80::1");
    EXPECT_EQ(t.isValid(), 0);
}

TEST(Target, ConstructionFromAnAddressAndCopies)
{
    Target v6(IPv6Address("::1"), "r", "w");
    EXPECT_EQ(v6.getIPv6AddressCount(), 1);
    EXPECT_STREQ(v6.getReadCommunity(), "r");
    EXPECT_STREQ(v6.getWriteCommunity(), "w");
    // A constructor has no return code, so a malformed address shows only as a target that stays
    // invalid.
    Target bad(IPAddress("1.2.3"));
    EXPECT_EQ(bad.isValid(), -23);

    Target source(IPAddress("10.1.2.3"), "r", "w");
    ASSERT_EQ(source.setIPv6Address(IPv6Address("fe80::1")), 0);
    ASSERT_EQ(source.setTimeout(9), 0);
    ASSERT_EQ(source.setRetryCount(2), 0);
    ASSERT_EQ(source.setAgentAddress("printer"), 0);
    // 8 differs from the initial order of 4, so the copy's 4 below shows that the order is not
    // taken over.
    source.setIPAddressOrder(8);
    Target copy(source);
    EXPECT_STREQ(copy.getIPAddress().getValue(), "10.1.2.3");
    // This compares pointers, not texts: the copy must hold its address text in a buffer of its
    // own.
    EXPECT_NE(copy.getIPAddress().getValue(), source.getIPAddress().getValue());
    EXPECT_STREQ(copy.getWriteCommunity(), "w");
    EXPECT_EQ(copy.getTimeout(), 9);
    EXPECT_EQ(copy.getRetryCount(), 2);
    EXPECT_EQ(copy.getIPv6AddressCount(), 0);
    EXPECT_EQ(copy.getAgentAddress(), nullptr);
    EXPECT_EQ(copy.getIPAddressOrder(), 4);

    Target keeps(PhysAddress("00c0ffee1234"));
    keeps = Target(); // the source has no addresses: the physical address stays
    EXPECT_STREQ(keeps.getPhysAddress().getValue(), "00c0ffee1234");
}

TEST(Target, HeaderWithEitherCommunity)
{
    Target t;
    ASSERT_EQ(t.setReadCommunity("rd"), 0);
    ASSERT_EQ(t.setWriteCommunity("wrt"), 0);
    std::uint8_t out[32];
    // 02 01 00 is the version as INTEGER 0 (SNMPv1), then 04, the length and the community: 3 + 2
    // + 2 = 7 octets for "rd" and 8 for "wrt".
    ASSERT_EQ(t.encodeHeader(out, sizeof out, true), 7);
    EXPECT_EQ(toHex(out, 7), "02 01 00 04 02 72 64");
    ASSERT_EQ(t.encodeHeader(out, sizeof out, false), 8);
    EXPECT_EQ(toHex(out, 8), "02 01 00 04 03 77 72 74");
    // One octet short of the 8 needed: the header is refused, not cut.
    EXPECT_EQ(t.encodeHeader(out, 7, false), -1);
    EXPECT_EQ(t.encodeHeader(nullptr, 32, true), -1);
}

TEST(TargetResolution, LongAgentNamesAreTracedWhole)
{
    TraceCapture trace;
    Target t;
    // Long enough to overrun a trace buffer of a few hundred characters, which would cut the line.
    const std::string name(700, 'h');
    ASSERT_EQ(t.setAgentAddress(name.c_str()), 0);
    EXPECT_STREQ(t.getAgentAddress(), name.c_str());
    EXPECT_EQ(trace.lines(), (Lines{"Setting agent address as: " + name + "\n"}));
}

TEST(TargetIteration, Orders)
{
    using Texts = std::vector<std::string>;
    const struct
    {
        // As the expected lists show, 4 yields IPv4 then IPv6, 8 IPv6 then IPv4, 1 IPv4 alone, 2
        // IPv6 alone, and 3 nothing.
        int order;
        bool ipv4;
        int ipv6;
        Texts expected;
    } cases[] = {
        {4, true, 2, {"10.0.0.1", "fe80::1", "fe80::2"}},
        {4, false, 2, {"fe80::1", "fe80::2"}},
        {4, true, 0, {"10.0.0.1"}},
        {8, true, 0, {"10.0.0.1"}},
        {8, true, 2, {"fe80::1", "fe80::2", "10.0.0.1"}},
        {8, false, 3, {"fe80::1", "fe80::2", "fe80::3"}},
        {1, true, 2, {"10.0.0.1"}},
        {1, false, 2, {}},
        {2, true, 2, {"fe80::1", "fe80::2"}},
        {2, true, 0, {}},
        {3, true, 2, {}},
        {4, false, 0, {}},
    };
    for (const auto& c : cases)
    {
        Target t = dualStack(c.ipv4, c.ipv6);
        t.setIPAddressOrder(c.order);
        EXPECT_EQ(walk(t), c.expected) << "order " << c.order << ", IPv4 " << c.ipv4 << ", IPv6 " << c.ipv6;
        EXPECT_EQ(t.getNextAddress(), nullptr); // the end stays the end
        // getFirstAddress must start afresh after an iteration has run out.
        EXPECT_EQ(walk(t), c.expected) << "second walk";
    }
    Target t = dualStack(true, 1);
    EXPECT_EQ(t.getNextAddress(), nullptr); // no iteration started
}

// ---- the printer record: a target with a printer's name, description and status

TEST(Printer, NewRecordHasNoTextsStatusMinusOneAndIsAlwaysValid)
{
    Printer p;
    EXPECT_EQ(p.getName().getValue(), nullptr);
    EXPECT_EQ(p.getDescription().getValue(), nullptr);
    EXPECT_EQ(p.getStatus().getValue(), -1);
    // A target without address is invalid; the printer record is not.
    EXPECT_EQ(static_cast<Target&>(p).isValid(), -23);
    // The same object answers differently through Target& and as a Printer, so isValid is not
    // dispatched virtually: code that holds a Target& gets the target's rule.
    EXPECT_EQ(p.isValid(), 0);

    Printer v4{IPAddress("10.1.2.3")};
    EXPECT_STREQ(v4.getIPAddress().getValue(), "10.1.2.3");
    EXPECT_EQ(v4.getStatus().getValue(), -1);
    Printer v6{IPv6Address("fe80::5")};
    ASSERT_EQ(v6.getIPv6AddressCount(), 1);
    EXPECT_STREQ(v6.getIPv6Address(0).getValue(), "fe80::5");
}

TEST(Printer, CopiesTakeTheTargetPartByItsRulesAndTheThreeFields)
{
    Printer source{IPAddress("10.1.2.3")};
    // Set only so that the count of 0 in the copies proves something.
    ASSERT_EQ(source.setIPv6Address(IPv6Address("fe80::5")), 0);
    ASSERT_EQ(source.setReadCommunity("reader"), 0);
    ASSERT_EQ(source.setTimeout(9), 0);
    ASSERT_EQ(source.getName().setValue("Office", OctetString::kTextFormat), 0);
    ASSERT_EQ(source.getDescription().setValue("second floor", OctetString::kTextFormat), 0);
    ASSERT_EQ(source.getStatus().setValue(3), 0);

    auto check = [](Printer& p) {
        EXPECT_STREQ(p.getIPAddress().getValue(), "10.1.2.3");
        EXPECT_STREQ(p.getReadCommunity(), "reader");
        EXPECT_EQ(p.getTimeout(), 9);
        EXPECT_STREQ(p.getName().getValue(), "Office");
        EXPECT_STREQ(p.getDescription().getValue(), "second floor");
        EXPECT_EQ(p.getStatus().getValue(), 3);
        // A target's copy leaves its IPv6 entries behind.
        EXPECT_EQ(p.getIPv6AddressCount(), 0);
    };
    Printer copied(source);
    check(copied);
    Printer assigned;
    // The target of the assignment already has a name, so "Office" must replace a text and not
    // just fill an empty field.
    ASSERT_EQ(assigned.getName().setValue("old", OctetString::kTextFormat), 0);
    assigned = source;
    check(assigned);
    // The copies own their texts.
    ASSERT_EQ(source.getName().setValue("changed", OctetString::kTextFormat), 0);
    EXPECT_STREQ(copied.getName().getValue(), "Office");
}
