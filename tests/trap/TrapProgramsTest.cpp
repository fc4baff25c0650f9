// The programs around the traps, run as a user runs them: DadAziv.exe's usage and the reasons
// it gives when it cannot start, and kelvoctl /Traps printing the traps that net-snmp's
// snmptrap sends inside the test's own network namespace.
#include <winsock2.h>

#include "TrapTestSupport.h"

#include "snmp/SNMPManager.h"
#include "snmp/TrapRing.h"

using namespace KelvoTrapTest;
using Kelvo::Snmp::SNMPManager;

namespace
{
class TrapPrograms : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { ::WSACleanup(); }
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// True once the application's ring has been taken by the trap server (it is registered).
bool ringTaken(const std::string& name, DWORD capMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        unique_handle mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, (name + Names::kRingSuffix).c_str()));
        if (mapping)
        {
            Kelvo::unique_mapview view(::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
            Kelvo::Snmp::TrapRing ring;
            if (view && ring.attach(view.get(), Kelvo::Snmp::TrapRing::kBytes) && ring.serverProcess() != 0)
                return true;
        }
        ::Sleep(20);
    }
    return false;
}
} // namespace

TEST_F(TrapPrograms, TrapServerUsageAndWhyItCannotStart)
{
    ASSERT_TRUE(stopServers());
    const std::string server = trapServerPath();
    for (const char* word : {"/?", "-?", "/help"})
    {
        SCOPED_TRACE(word);
        const ProgramRun usage = runProgram(server, word, 20000);
        EXPECT_EQ(usage.exitCode, 0);
        EXPECT_TRUE(contains(usage.out, "DadAziv.exe /Stop")) << usage.out;
        EXPECT_TRUE(contains(usage.out, "UDP port 162")) << usage.out;
        EXPECT_FALSE(mappingExists()) << "the usage starts no server";
    }
    const ProgramRun unknown = runProgram(server, "/Start", 20000);
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_TRUE(contains(unknown.err, "DadAziv.exe /?")) << unknown.err;
    EXPECT_FALSE(mappingExists());

    {
        SOCKET blocker = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_NE(blocker, INVALID_SOCKET);
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_port = htons(162);
        ASSERT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        const ProgramRun taken = runProgram(server, "", 20000);
        ::closesocket(blocker);
        EXPECT_GT(taken.exitCode, 0);
        EXPECT_TRUE(contains(taken.err, "port 162 is in use")) << taken.err;
        EXPECT_FALSE(mappingExists());
    }

    SNMPManager app;
    ASSERT_EQ(app._register("KelvoProgramsApp", &onTrap<40>), 0); // starts the server
    const ProgramRun second = runProgram(server, "", 20000);
    EXPECT_GT(second.exitCode, 0);
    EXPECT_TRUE(contains(second.err, "another trap server runs")) << second.err;
    EXPECT_EQ(serverProcesses().size(), 1u);
    EXPECT_EQ(app.unregister(), 0);
}

TEST_F(TrapPrograms, KelvoctlTrapsPrintsEachTrapAsItArrives)
{
    const std::string ctl = windowsPath(KELVOCTL_EXE);
    const ProgramRun bad = runProgram(ctl, "/Traps /Seconds 0", 20000);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(contains(bad.err, "/Seconds")) << bad.err;

    const std::string e = "1.3.6.1.4.1.2435.2.3.9.1";
    bool sent = false;
    const ProgramRun watch = runProgram(ctl, "/Traps /Seconds 15", 60000, [&](DWORD pid) {
        if (!ringTaken("kelvoctl-Traps-" + std::to_string(pid), 20000))
            return;
        sent = runLinuxProgram("/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 " + e +
                               " 10.1.2.3 6 17 4242 1.3.6.1.4.1.1.1 i 5 1.3.6.1.4.1.1.4 s \"toner low\""
                               " 1.3.6.1.4.1.1.5 x \"00 ff 10\" 1.3.6.1.4.1.1.7 o 1.3.6.1.4.1.2435"
                               " 1.3.6.1.4.1.1.8 t 360000 1.3.6.1.4.1.1.9 a 192.168.7.9"
                               " 1.3.6.1.4.1.1.2 u 7 1.3.6.1.4.1.1.3 c 8") == 0 &&
               runLinuxProgram("/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 " + e +
                               " 0.0.0.0 3 0 99") == 0 &&
               // Not passed on: an enterprise-specific code outside 17 to 22.
               runLinuxProgram("/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 " + e +
                               " 10.1.2.3 6 23 100") == 0;
    });
    ASSERT_TRUE(sent) << "kelvoctl did not register: " << watch.err;
    std::string out;
    for (const char c : watch.out)
        if (c != '\r')
            out += c;
    EXPECT_EQ(watch.exitCode, 0) << watch.err;
    EXPECT_EQ(out.rfind("Watching traps for 15 s\n", 0), 0u) << out;
    const char* const expected[] = {
        "  from 10.1.2.3  enterprise 1.3.6.1.4.1.2435.2.3.9.1  generic 6 (enterpriseSpecific)  specific 17"
        "  uptime 4242\n"
        "    1.3.6.1.4.1.1.1 = INTEGER: 5\n"
        "    1.3.6.1.4.1.1.4 = OCTET STRING: \"toner low\"\n"
        "    1.3.6.1.4.1.1.5 = OCTET STRING: hex 00 FF 10\n"
        "    1.3.6.1.4.1.1.7 = OBJECT IDENTIFIER: 1.3.6.1.4.1.2435\n"
        "    1.3.6.1.4.1.1.8 = TimeTicks: 360000\n"
        "    1.3.6.1.4.1.1.9 = IpAddress: 192.168.7.9\n"
        "    1.3.6.1.4.1.1.2 = Gauge: 7\n"
        "    1.3.6.1.4.1.1.3 = Counter: 8\n",
        // agent-addr 0.0.0.0: the sender.
        "  from 127.0.0.1  enterprise 1.3.6.1.4.1.2435.2.3.9.1  generic 3 (linkUp)  specific 0  uptime 99\n",
    };
    for (const char* part : expected)
        EXPECT_TRUE(contains(out, part)) << "missing:\n" << part << "in:\n" << out;
    EXPECT_FALSE(contains(out, "uptime 100")) << out;
    // Each trap line starts with the local time, to the millisecond.
    const auto at = out.find("  from 10.1.2.3");
    ASSERT_NE(at, std::string::npos);
    const auto lineStart = out.rfind('\n', at) + 1;
    EXPECT_EQ(at - lineStart, std::string("2027-01-01 05:00:00.000").size()) << out;
}
