// Resolving a target's agent address: numeric texts directly, names through the system
// resolver of the socket layer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/Target.h"
#include "transport/SocketLayer.h"

#include "snmp/SnmpTestSupport.h"

using namespace Kelvo::Snmp;
using namespace KelvoTest;

namespace
{
using Lines = std::vector<std::string>;
} // namespace

TEST(TargetResolution, NumericAddressesNeedNoResolver)
{
    TraceCapture trace;
    Target t;
    EXPECT_EQ(t.setAgentAddress(nullptr), -52);
    EXPECT_EQ(t.ResolveAddress(), -1); // no text at all
    ASSERT_EQ(t.setAgentAddress("10.1.2.3"), 0);
    EXPECT_EQ(t.isAddressResolved(), 0);
    EXPECT_EQ(t.ResolveAddress(), 0);
    EXPECT_STREQ(t.getIPAddress().getValue(), "10.1.2.3");
    EXPECT_EQ(t.isAddressResolved(), 1);
    EXPECT_EQ(t.ResolveAddress(), 0);
    EXPECT_EQ(trace.lines(), (Lines{"No agent address set!!!\n", "Target::ResolveAddress() ->\n",
                                    "Setting agent address as: 10.1.2.3\n", "Target::ResolveAddress() ->\n",
                                    "Identified agent address[10.1.2.3] as valid IPv4 address\n",
                                    "Target::ResolveAddress() ->\n"}));

    trace.clear();
    ASSERT_EQ(t.setAgentAddress("fe80::5%2"), 0);
    EXPECT_EQ(t.ResolveAddress(), 0);
    EXPECT_EQ(t.getIPv6AddressCount(), 1);
    EXPECT_STREQ(t.getIPv6Address(0).getValue(), "fe80::5%2");
    EXPECT_STREQ(t.getIPAddress().getValue(), "10.1.2.3"); // earlier results stay
    EXPECT_EQ(trace.lines(), (Lines{"Setting agent address as: fe80::5%2\n", "Target::ResolveAddress() ->\n",
                                    "Identified agent address[fe80::5%2] as valid IPv6 address\n"}));
}

TEST(TargetResolution, HostNameThroughTheSystemResolver)
{
    // localhost comes from the hosts file: no query leaves the machine.
    TraceCapture trace;
    Target t;
    ASSERT_EQ(t.setAgentAddress("localhost"), 0);
    ASSERT_EQ(t.ResolveAddress(), 0);
    EXPECT_EQ(t.isAddressResolved(), 1);
    EXPECT_TRUE(t.getIPAddress().isValid() == 0 || t.getIPv6AddressCount() > 0);
    if (t.getIPAddress().isValid() == 0)
    {
        EXPECT_STREQ(t.getIPAddress().getValue(), "127.0.0.1");
    }
    ASSERT_GE(trace.lines().size(), 4u);
    EXPECT_EQ(trace.lines()[2], "Resolving [localhost] address...\n");
    const std::string v4Line =
        "Remote agent address = 127.0.0.1 (Family: " + std::to_string(Net::familyIPv4()) + ")\n";
    bool sawLoopback = false;
    for (const std::string& line : trace.lines())
        sawLoopback =
            sawLoopback || line == v4Line || line.rfind("Remote agent address = ::1 (Family: ", 0) == 0;
    EXPECT_TRUE(sawLoopback);
}

// Run by the "snmp_resolver_isolated" test inside a network namespace of its own (no DNS
// server is reachable there), never on the machine's own network.
TEST(TargetResolutionIsolated, DISABLED_UnresolvableNameFailsWithAResolverCode)
{
    TraceCapture trace;
    Target t;
    ASSERT_EQ(t.setAgentAddress("no-such-agent.invalid"), 0);
    const int rc = t.ResolveAddress();
    EXPECT_TRUE(rc == -30 || rc == -32) << rc;
    EXPECT_EQ(t.isAddressResolved(), 0);
    EXPECT_EQ(t.getFirstAddress(), nullptr);
    ASSERT_FALSE(trace.lines().empty());
    const std::string& last = trace.lines().back();
    EXPECT_TRUE(last == "getaddrinfo failed(WSANO_DATA)\n" ||
                last.rfind("getaddrinfo(no-such-agent.invalid, NULL, ...) failed, rc = ", 0) == 0)
        << last;
}
