// The printer record: what a new one holds, and what its copies take from the source.
#include <gtest/gtest.h>

#include "snmp/IPAddress.h"
#include "snmp/IPv6Address.h"
#include "snmp/Printer.h"

using namespace Kelvo::Snmp;

TEST(Printer, NewRecordHasNoTextsStatusMinusOneAndIsAlwaysValid)
{
    Printer p;
    EXPECT_EQ(p.getName().getValue(), nullptr);
    EXPECT_EQ(p.getDescription().getValue(), nullptr);
    EXPECT_EQ(p.getStatus().getValue(), -1);
    // A target without address is invalid; the printer record is not.
    EXPECT_EQ(static_cast<Target&>(p).isValid(), -23);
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
    ASSERT_EQ(assigned.getName().setValue("old", OctetString::kTextFormat), 0);
    assigned = source;
    check(assigned);
    // The copies own their texts.
    ASSERT_EQ(source.getName().setValue("changed", OctetString::kTextFormat), 0);
    EXPECT_STREQ(copied.getName().getValue(), "Office");
}
