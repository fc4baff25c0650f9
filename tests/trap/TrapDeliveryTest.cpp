// Traps from a real peer: net-snmp's snmptrap -v 1 sends to 127.0.0.1:162 inside the test's
// own network namespace; the trap server started by the library hands each valid trap to two
// registered applications, which must both receive it whole; everything that is not a valid
// SNMPv1 trap is dropped on the way.
#include <winsock2.h>

#include <thread>

#include "TrapTestSupport.h"

#include "snmp/SNMPManager.h"
#include "snmp/SnmpTestSupport.h"
#include "snmp/TrapTables.h"

using namespace KelvoTrapTest;
using Kelvo::Snmp::SNMPManager;

namespace
{
struct SentTrap
{
    const char* arguments; // after "snmptrap -v 1 -c public 127.0.0.1:162"
    bool delivered;
    Received expected;
};

const char* const kEnterprise = "1.3.6.1.4.1.2435.2.3.9.1";

Received trapOf(const char* source, int type, int code, unsigned time, std::vector<std::string> bindings = {})
{
    Received r;
    r.source = source;
    r.enterprise = kEnterprise;
    r.type = type;
    r.code = code;
    r.time = time;
    r.bindings = std::move(bindings);
    return r;
}

// Sends a datagram to the trap port from a socket of its own.
bool sendDatagram(const std::vector<std::uint8_t>& octets)
{
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(162);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int n = ::sendto(s, reinterpret_cast<const char*>(octets.data()), static_cast<int>(octets.size()),
                           0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::closesocket(s);
    return n == static_cast<int>(octets.size());
}

class TrapDelivery : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        sink<1>().clear();
        sink<2>().clear();
    }
    void TearDown() override { ::WSACleanup(); }
};
} // namespace

TEST_F(TrapDelivery, SnmptrapTrapsReachBothApplications)
{
    SNMPManager first, second;
    ASSERT_EQ(first._register("KelvoTrapFirst", &onTrap<1>), 0);
    ASSERT_EQ(second._register("KelvoTrapSecond", &onTrap<2>), 0);

    const std::string e = kEnterprise;
    const SentTrap traps[] = {
        {"E 10.1.2.3 0 0 100", true, trapOf("10.1.2.3", 0, 0, 100)},
        {"E 10.1.2.3 1 0 101", true, trapOf("10.1.2.3", 1, 0, 101)},
        {"E 10.1.2.3 2 0 102 1.3.6.1.2.1.2.2.1.1.3 i 3", true,
         trapOf("10.1.2.3", 2, 0, 102, {"1.3.6.1.2.1.2.2.1.1.3 2 3"})},
        {"E 10.1.2.3 3 0 103", true, trapOf("10.1.2.3", 3, 0, 103)},
        {"E 10.1.2.3 4 0 104", true, trapOf("10.1.2.3", 4, 0, 104)},
        {"E 10.1.2.3 5 0 105", true, trapOf("10.1.2.3", 5, 0, 105)},
        // agent-addr 0.0.0.0: the sender's address (loopback here) is the source.
        {"E 0.0.0.0 0 0 106", true, trapOf("127.0.0.1", 0, 0, 106)},
        // Enterprise specific: only the codes 17 to 22 are delivered.
        {"E 10.1.2.3 6 16 107", false, {}},
        {"E 10.1.2.3 6 17 108", true, trapOf("10.1.2.3", 6, 17, 108)},
        {"E 10.1.2.3 6 22 109", true, trapOf("10.1.2.3", 6, 22, 109)},
        {"E 10.1.2.3 6 23 110", false, {}},
        {"E 10.1.2.3 6 0 111", false, {}},
        // Every binding type snmptrap writes in an SNMPv1 trap.
        {"E 10.1.2.3 6 18 4294967295"
         " 1.3.6.1.4.1.1.1 i -2147483647 1.3.6.1.4.1.1.2 u 4294967295 1.3.6.1.4.1.1.3 c 7"
         " 1.3.6.1.4.1.1.4 s \"toner low\" 1.3.6.1.4.1.1.5 x \"00 ff 10\" 1.3.6.1.4.1.1.6 n \"\""
         " 1.3.6.1.4.1.1.7 o 1.3.6.1.4.1.2435 1.3.6.1.4.1.1.8 t 360000 1.3.6.1.4.1.1.9 a 192.168.7.9"
         " 1.3.6.1.4.1.1.10 d \"1.2.3\"",
         true,
         trapOf("10.1.2.3", 6, 18, 4294967295u,
                {"1.3.6.1.4.1.1.1 2 -2147483647", "1.3.6.1.4.1.1.2 66 4294967295", "1.3.6.1.4.1.1.3 65 7",
                 "1.3.6.1.4.1.1.4 4 hex:746F6E6572206C6F77", "1.3.6.1.4.1.1.5 4 hex:00FF10",
                 "1.3.6.1.4.1.1.6 5 ", "1.3.6.1.4.1.1.7 6 1.3.6.1.4.1.2435", "1.3.6.1.4.1.1.8 67 360000",
                 "1.3.6.1.4.1.1.9 64 192.168.7.9", "1.3.6.1.4.1.1.10 4 hex:010203"})},
    };
    std::vector<Received> expected;
    for (const auto& t : traps)
    {
        std::string args = t.arguments;
        args.replace(0, 1, e);
        const std::string command = "/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 " + args;
        ASSERT_EQ(runLinuxProgram(command), 0) << command;
        if (t.delivered)
            expected.push_back(t.expected);
    }
    // What is no SNMPv1 trap at all: an SNMPv2c trap, a get request, a truncated and a
    // refused trap message, and no BER at all.
    ASSERT_EQ(runLinuxProgram(
                  "/usr/bin/snmptrap -v 2c -c public -M /dev/null 127.0.0.1:162 '' 1.3.6.1.6.3.1.1.5.1"),
              0);
    ASSERT_EQ(runLinuxProgram(
                  "/usr/bin/snmpget -v 1 -c public -r 0 -t 1 -M /dev/null 127.0.0.1:162 1.3.6.1.2.1.1.1.0"),
              1);
    std::vector<std::uint8_t> cut = KelvoTest::fromHex(KelvoTest::TrapTables::kLinkDownEveryType);
    cut.resize(cut.size() - 3);
    ASSERT_TRUE(sendDatagram(cut));
    for (const auto& r : KelvoTest::TrapTables::kRefusedTraps)
        ASSERT_TRUE(sendDatagram(KelvoTest::fromHex(r.hex)));
    ASSERT_TRUE(sendDatagram({'h', 'e', 'l', 'l', 'o'}));
    // A last valid trap, so that everything before it has been handled when it arrives.
    ASSERT_EQ(runLinuxProgram("/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 " + e +
                              " 10.1.2.3 6 21 999"),
              0);
    expected.push_back(trapOf("10.1.2.3", 6, 21, 999));

    for (auto* s : {&sink<1>(), &sink<2>()})
    {
        ASSERT_TRUE(s->waitFor(expected.size(), std::chrono::seconds(30))) << s->received().size();
        EXPECT_EQ(s->received(), expected);
        for (const auto& r : s->received())
            EXPECT_NE(r.thread, ::GetCurrentThreadId()) << "the callback runs on the reader thread";
    }
    EXPECT_EQ(first.unregister(), 0);
    EXPECT_EQ(second.unregister(), 0);

    // An application that has unregistered receives nothing more; the other still does.
    SNMPManager third;
    ASSERT_EQ(third._register("KelvoTrapThird", &onTrap<3>), 0);
    ASSERT_EQ(runLinuxProgram("/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 " + e +
                              " 10.1.2.3 6 20 1000"),
              0);
    ASSERT_TRUE(sink<3>().waitFor(1, std::chrono::seconds(30)));
    EXPECT_EQ(sink<3>().received().front(), trapOf("10.1.2.3", 6, 20, 1000));
    EXPECT_EQ(sink<1>().received().size(), expected.size());
    EXPECT_EQ(sink<2>().received().size(), expected.size());
    EXPECT_EQ(third.unregister(), 0);
}

TEST_F(TrapDelivery, RegistrationsWhileTrapsFlow)
{
    // Requests that arrive while the server hands traps on change the table the deliveries
    // use; the steady application must still get every trap, once.
    SNMPManager steady;
    ASSERT_EQ(steady._register("KelvoSteady", &onTrap<4>), 0);
    sink<4>().clear();
    const auto trap = KelvoTest::fromHex(KelvoTest::TrapTables::kEnterpriseSpecific17);
    constexpr int kTraps = 1500;
    std::thread sender([&] {
        for (int i = 0; i < kTraps; ++i)
            (void)sendDatagram(trap);
    });
    for (int round = 0; round < 12; ++round)
    {
        SNMPManager passing;
        const std::string name = "KelvoPassing" + std::to_string(round);
        EXPECT_EQ(passing._register(name.c_str(), &onTrap<5>), 0) << name;
        EXPECT_EQ(passing.unregister(), 0) << name;
    }
    sender.join();
    ASSERT_TRUE(sink<4>().waitFor(kTraps, std::chrono::seconds(60))) << sink<4>().received().size();
    ::Sleep(300);
    const auto got = sink<4>().received();
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kTraps));
    for (const auto& r : got)
        ASSERT_EQ(r.code, 17);
    EXPECT_EQ(steady.unregister(), 0);
}
