// The shared trap record and the decoder of the SNMPv1 trap it carries: real traps from
// net-snmp's snmptrap, the sender's address in place of agent-addr 0.0.0.0, the enterprise
// specific codes, refused messages and record fields that do not hold what they must.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snmp/OctetString.h"
#include "snmp/SnmpTestSupport.h"
#include "snmp/TrapPDU.h"
#include "snmp/TrapRecord.h"
#include "snmp/TrapTables.h"
#include "snmp/VarBind.h"

using namespace Kelvo::Snmp;
using namespace KelvoTest;
using namespace KelvoTest::TrapTables;

namespace
{
// Wraps a message in a record as a receiver would store it. setTrap reports whether the message
// and the sender text fit; a failure is recorded here, and the caller goes on with the record.
TrapRecord recordOf(const Octets& message, std::uint8_t senderKind = TrapRecord::SenderIPv4,
                    const char* sender = "127.0.0.1")
{
    TrapRecord record;
    EXPECT_TRUE(record.setTrap(message.data(), message.size(), senderKind, sender));
    return record;
}

// Writes the length field directly, past the checks of setTrap, so that the tests can store
// lengths setTrap would never produce.
void writeLength(TrapRecord& record, std::int32_t length)
{
    std::uint8_t* p = record.bytes() + TrapRecord::kLengthOffset;
    // The unsigned value makes the shifts well defined for negative lengths. The low octet goes
    // first: 1025 (0x401) is stored as 01 04 00 00 and -1 as four FF octets.
    const auto v = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Gives a binding as "OID type value", for example "1.3.6.1.2.1.1.3.0 67 500", where 67 is the tag
// of TimeTicks. A null value text becomes "(null)", since a std::string must not be built from a
// null pointer.
std::string bindingText(const VarBind& b)
{
    const SNMPDataType* v = b.getValue();
    return std::string(b.getOID().getValue()) + " " + std::to_string(static_cast<int>(v->getDataType())) +
           " " + (v->toString() ? v->toString() : "(null)");
}

// The octets of a real trap with the octet after the given pattern replaced.
Octets patched(const char* hex, const Octets& pattern, std::uint8_t replacement)
{
    // Only the first match is replaced, so a pattern has to be long enough to hit the intended
    // field first. The loop bound leaves room for the octet after the pattern.
    Octets o = fromHex(hex);
    for (std::size_t i = 0; i + pattern.size() < o.size(); ++i)
        if (std::equal(pattern.begin(), pattern.end(), o.begin() + static_cast<std::ptrdiff_t>(i)))
        {
            o[i + pattern.size()] = replacement;
            return o;
        }
    // Without this failure a pattern that no longer matches would hand back the unchanged trap,
    // and a test could pass without testing its case.
    ADD_FAILURE() << "pattern not found";
    return o;
}
} // namespace

TEST(TrapDecoding, RealTrapsFromSnmptrap)
{
    const struct
    {
        const char* name;
        const char* hex;
        const char* sender;
        const char* enterprise;
        const char* source;
        int type, code;
        std::uint32_t time;
        std::vector<std::string> bindings;
    } cases[] = {
        {"enterprise specific 17",
         kEnterpriseSpecific17,
         "127.0.0.1",
         "1.3.6.1.4.1.2435.2.3.9.1",
         "127.0.0.1",
         6,
         17,
         12345,
         {"1.3.6.1.2.1.1.5.0 4 printer", "1.3.6.1.2.1.1.3.0 67 500"}},
        {"coldStart from 0.0.0.0",
         kColdStartAgentZero,
         "10.0.0.5",
         "1.3.6.1.4.1.9999",
         "10.0.0.5",
         0,
         0,
         1037767,
         {}},
        {"linkDown with every binding type",
         kLinkDownEveryType,
         "127.0.0.1",
         "1.3.6.1.4.1.9999",
         "10.1.2.3",
         2,
         0,
         4294967295u,
         {"1.3.6.1.2.1.2.2.1.1.1 2 -5", "1.3.6.1.4.1.1.1 64 10.9.8.7", "1.3.6.1.4.1.1.2 65 4000000000",
          "1.3.6.1.4.1.1.3 66 77", "1.3.6.1.4.1.1.4 6 1.3.6.1.6", std::string("1.3.6.1.4.1.1.5 4 "),
          "1.3.6.1.4.1.1.6 5 "}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TrapRecord record = recordOf(fromHex(c.hex), TrapRecord::SenderIPv4, c.sender);
        TrapPDU trap;
        ASSERT_EQ(record.decodeTrap(trap), 0) << toHex(fromHex(c.hex));
        EXPECT_EQ(trap.isValid(), 0);
        EXPECT_STREQ(trap.getEnterprise().getValue(), c.enterprise);
        // The pointer is asserted first because the next two checks dereference it.
        ASSERT_NE(trap.getSourceAddress(), nullptr);
        EXPECT_EQ(trap.getSourceAddress()->getAddressType(), EnumAddressType::IPAddress);
        EXPECT_STREQ(trap.getSourceAddress()->getValue(), c.source);
        EXPECT_EQ(trap.getTrapType(), c.type);
        EXPECT_EQ(trap.getTrapCode(), c.code);
        EXPECT_EQ(trap.getTrapTime().getValue(), c.time);
        // Comparing whole lists covers the number and order of the bindings as well as their
        // contents.
        std::vector<std::string> got;
        for (int i = 0; i < trap.getVarBindCount(); ++i)
            got.push_back(bindingText(trap.getVarBindList()[i]));
        EXPECT_EQ(got, c.bindings);
    }
    // The octet string 00 FF 10: its value text ends at the 00 octet, its hex text keeps all.
    TrapPDU trap;
    // The record is a temporary that is gone after this statement, so the decoded trap must not
    // depend on its memory.
    ASSERT_EQ(recordOf(fromHex(kLinkDownEveryType)).decodeTrap(trap), 0);
    ASSERT_EQ(trap.getVarBindCount(), 7);
    // The cast is valid because binding 5 is of type 4, an octet string, as the table above has
    // checked.
    const auto& octets = static_cast<const OctetString&>(*trap.getVarBindList()[5].getValue());
    EXPECT_STREQ(octets.toHexString(), "00FF10");
}

TEST(TrapDecoding, AgentAddressZeroTakesTheSenderOfTheRecord)
{
    // The record's kind selects the address class, and the text must then satisfy that class. In
    // the refused rows the type is left empty, as it is compared only when decoding succeeds.
    const struct
    {
        std::uint8_t kind;
        const char* text;
        int result;
        EnumAddressType type;
    } cases[] = {
        {TrapRecord::SenderIPv4, "10.0.0.5", 0, EnumAddressType::IPAddress},
        {TrapRecord::SenderPhysical, "00A0C9140C2E", 0, EnumAddressType::PhysAddress},
        {TrapRecord::SenderIPX, "0000000100A0C9140C2E", 0, EnumAddressType::IPXAddress},
        {3, "10.0.0.5", -1, {}},                        // no address class of kind 3
        {0, "10.0.0.5", -1, {}},                        // nor of kind 0
        {TrapRecord::SenderIPv4, "10.0.0", -1, {}},     // the text fails the IPv4 rule
        {TrapRecord::SenderPhysical, "00A0C9", -1, {}}, // too short a physical address
    };
    for (const auto& c : cases)
    {
        // to_string prints the kind as a number; streamed directly, a uint8_t would appear as a
        // character.
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.text);
        TrapPDU trap;
        ASSERT_EQ(recordOf(fromHex(kColdStartAgentZero), c.kind, c.text).decodeTrap(trap), c.result);
        if (c.result == 0)
        {
            ASSERT_NE(trap.getSourceAddress(), nullptr);
            EXPECT_EQ(trap.getSourceAddress()->getAddressType(), c.type);
            EXPECT_STREQ(trap.getSourceAddress()->getValue(), c.text);
        }
    }
    // A sender text that fills its 23 bytes without a NUL is not read.
    TrapRecord record = recordOf(fromHex(kColdStartAgentZero), TrapRecord::SenderIPv4, "10.0.0.5");
    // This trap needs the sender because its agent-addr is zero, so a sender text that cannot be
    // read makes the whole decoding fail.
    std::memset(record.bytes() + TrapRecord::kSenderTextOffset, '1', TrapRecord::kSenderTextSize);
    EXPECT_EQ(record.senderText(), nullptr);
    TrapPDU trap;
    EXPECT_EQ(record.decodeTrap(trap), -1);
}

TEST(TrapDecoding, EnterpriseSpecificCodesOnly17To22)
{
    // The range goes two codes beyond each end of 17 to 22, so both limits are tested from both
    // sides.
    for (int code = 15; code <= 24; ++code)
    {
        SCOPED_TRACE(code);
        TrapPDU trap;
        // The pattern is the integer 6, the generic type for enterprise specific traps, followed
        // by the tag and length of the specific code. The octet replaced is therefore the code
        // itself, and values below 128 fit in it as positive integers.
        const int rc = recordOf(patched(kEnterpriseSpecific17, fromHex("02 01 06 02 01"),
                                        static_cast<std::uint8_t>(code)))
                           .decodeTrap(trap);
        EXPECT_EQ(rc, code >= 17 && code <= 22 ? 0 : -1);
        if (rc == 0)
            EXPECT_EQ(trap.getTrapCode(), code);
    }
    // Any code goes with the generic traps 0 to 5.
    TrapPDU trap;
    // The version is also 02 01 00, but the community's tag 04 follows it, so the pattern passes
    // over it and first matches at generic type 0.
    ASSERT_EQ(recordOf(patched(kColdStartAgentZero, fromHex("02 01 00 02 01"), 99)).decodeTrap(trap), 0);
    EXPECT_EQ(trap.getTrapCode(), 99);
}

TEST(TrapDecoding, RefusedMessages)
{
    // recordOf expects setTrap to accept these messages, so it is the decoder that has to refuse
    // them.
    for (const auto& c : kRefusedTraps)
    {
        SCOPED_TRACE(c.name);
        TrapPDU trap;
        EXPECT_EQ(recordOf(fromHex(c.hex)).decodeTrap(trap), -1) << toHex(fromHex(c.hex));
    }
}

TEST(TrapDecoding, EveryTruncationIsRefused)
{
    for (const char* hex : {kEnterpriseSpecific17, kColdStartAgentZero, kLinkDownEveryType})
    {
        const Octets full = fromHex(hex);
        // The record keeps the full message and only its length field is shortened, from 0 to one
        // octet less than the whole. A decoder that read beyond the stated length would find the
        // missing octets there and wrongly succeed.
        for (std::size_t n = 0; n < full.size(); ++n)
        {
            TrapRecord record = recordOf(full);
            writeLength(record, static_cast<std::int32_t>(n));
            TrapPDU trap;
            EXPECT_EQ(record.decodeTrap(trap), -1) << "cut at " << n << ": " << toHex(full.data(), n);
        }
    }
}

TEST(TrapRecordFields, LengthAndTextsAreCheckedBeforeUse)
{
    TrapRecord record = recordOf(fromHex(kColdStartAgentZero));
    // The values are just outside 0 to 1024 and at both ends of the 32-bit range. The smallest is
    // written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int either.
    for (const std::int32_t bad : {-1, -2147483647 - 1, 1025, 0x7fffffff})
    {
        writeLength(record, bad);
        EXPECT_EQ(record.messageLength(), -1) << bad;
        TrapPDU trap;
        EXPECT_EQ(record.decodeTrap(trap), -1) << bad;
    }
    // The full capacity of 1024 is still a valid length; only one more is refused.
    writeLength(record, 1024);
    EXPECT_EQ(record.messageLength(), 1024);

    const std::string longest(TrapRecord::kMaxNameLength, 'a');
    EXPECT_TRUE(record.setName(longest.c_str()));
    EXPECT_EQ(std::string(record.name()), longest);
    EXPECT_FALSE(record.setName((longest + "a").c_str()));
    EXPECT_EQ(std::string(record.name()), longest) << "a refused name leaves the field as it was";
    // The fill leaves no NUL in the field, so name() returns null instead of reading on into the
    // fields behind it.
    std::memset(record.bytes() + TrapRecord::kNameOffset, 'b', TrapRecord::kNameSize);
    EXPECT_EQ(record.name(), nullptr);

    // The first call fails on the message, one octet over the capacity. The second has a message
    // that fits, but its sender text of 25 characters is too long for the 23-byte field.
    const std::uint8_t big[TrapRecord::kMessageCapacity + 1] = {};
    EXPECT_FALSE(record.setTrap(big, sizeof big, TrapRecord::SenderIPv4, "1.2.3.4"));
    EXPECT_FALSE(record.setTrap(big, 10, TrapRecord::SenderIPv4, "0123456789012345678901234"));

    // The little-endian fields sit where the other side reads them.
    TrapRecord answer;
    // The offsets are written as numbers, so a change to the record's layout fails here even if
    // its constants change along with it. -95 is 0xFFFFFFA1, stored with the low octet first as A1
    // FF FF FF.
    answer.setKind(TrapRecord::FailureAnswer);
    answer.setFailureCode(-95);
    EXPECT_EQ(toHex(answer.bytes(), 4), "03 00 00 00");
    EXPECT_EQ(toHex(answer.bytes() + 1564, 4), "A1 FF FF FF");
    EXPECT_EQ(answer.failureCode(), -95);
}
