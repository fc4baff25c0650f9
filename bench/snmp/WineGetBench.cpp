// One get of sysDescr.0 under Wine against net-snmp's snmpd, beside the floor of the platform:
// the same request message sent and its answer read on one connected UDP socket, with nothing
// else around it. Ours is SNMPManager::get on a manager kept as the SNMP agent monitor keeps
// its own (a fresh manager per get is measured too). Prints the times and BENCH-RATIO lines
// for scripts/bench.sh (target: ours <= 1.5 x the floor).
//
// It talks to port 161 and so runs only inside the namespaces of run-netns.sh, under Wine:
//   tests/transport/run-netns.sh --wine --agent loopback -- build/bench-win/bench/snmp/snmp_get_bench.exe
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "snmp/IPAddress.h"
#include "snmp/OID.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/Target.h"
#include "snmp/VarBind.h"

#include "../common/BenchReport.h"
#include "../common/BenchTiming.h"

namespace
{
using namespace Kelvo::Snmp;
constexpr const char* kAgent = "127.0.0.1";
constexpr const char* kObject = "1.3.6.1.2.1.1.1.0";

double cpuMs()
{
    FILETIME created, ended, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto ms = [](const FILETIME& f) {
        return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

struct Cost
{
    double wall = 1e18; // microseconds per get
    double cpu = 1e18;
};

bool measure(const char* name, int count, const std::function<bool()>& get, Cost& best)
{
    const double w0 = KelvoBench::NowMs();
    const double c0 = cpuMs();
    for (int i = 0; i < count; ++i)
        if (!get())
        {
            std::fprintf(stderr, "%s: get %d failed\n", name, i);
            return false;
        }
    best.wall = std::min(best.wall, (KelvoBench::NowMs() - w0) * 1000.0 / count);
    best.cpu = std::min(best.cpu, (cpuMs() - c0) * 1000.0 / count);
    return true;
}

bool ourGetOn(SNMPManager& manager)
{
    ReqRespPDU pdu;
    Target target;
    if (pdu.addVarBind(VarBind(OID(kObject))) != 0 || target.setIPAddress(IPAddress(kAgent)) != 0)
        return false;
    return manager.get(pdu, target) == 0 && pdu.getVarBind(0).getValue() != nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("KELVO_NETNS"))
    {
        std::fprintf(stderr, "run it through tests/transport/run-netns.sh --wine (it needs snmpd on 127.0.0.1:161)\n");
        return 2;
    }
    const int count = argc > 1 ? std::max(10, std::min(100000, std::atoi(argv[1]))) : 1000;
    // One local IPv4 address, as on a machine with one network.
    if (const char* hosts = std::getenv("KELVO_NETNS_HOSTS"))
    {
        std::ofstream out(hosts, std::ios::trunc);
        out << "127.0.0.1 localhost\n10.9.0.1 kelvo-netns\n";
    }
    if (SNMPStartup() != 0)
        return 1;

    // The floor: the message our get sends, on one connected socket.
    ReqRespPDU request;
    (void)request.addVarBind(VarBind(OID(kObject)));
    (void)request.setPDUType(EnumPDUType::Get);
    (void)request.setRequestID(7);
    std::uint8_t message[256];
    const int length = SNMPManager::encodePacket(request, Target(), message, sizeof message);
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(161);
    ::inet_pton(AF_INET, kAgent, &to.sin_addr);
    if (length <= 0 || s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return 1;
    DWORD waitMs = 3000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
    auto floorGet = [&] {
        char answer[2048];
        return ::send(s, reinterpret_cast<const char*>(message), length, 0) == length &&
               ::recv(s, answer, sizeof answer, 0) > 0;
    };

    SNMPManager manager;
    auto kept = [&] { return ourGetOn(manager); };
    auto fresh = [] {
        SNMPManager m;
        return ourGetOn(m);
    };
    Cost ours, perGet, floor;
    if (!measure("ours", 50, kept, ours) || !measure("fresh", 50, fresh, perGet) || !measure("floor", 50, floorGet, floor))
        return 1;
    ours = perGet = floor = Cost{};
    const int rounds = 5;
    const int perRound = std::max(2, count / rounds);
    for (int r = 0; r < rounds; ++r)
        if (!measure("ours", perRound, kept, ours) || !measure("fresh", perRound, fresh, perGet) ||
            !measure("floor", perRound, floorGet, floor))
            return 1;
    ::closesocket(s);
    SNMPCleanup();

    std::printf("get of sysDescr.0 from snmpd on %s under Wine, %d rounds of %d gets, best round:\n", kAgent, rounds,
                perRound);
    std::printf("  %-40s wall %8.1f us  cpu %8.1f us\n", "SNMPManager::get (kept manager)", ours.wall, ours.cpu);
    std::printf("  %-40s wall %8.1f us  cpu %8.1f us\n", "SNMPManager::get (fresh manager)", perGet.wall, perGet.cpu);
    std::printf("  %-40s wall %8.1f us  cpu %8.1f us\n", "connected socket send/recv (floor)", floor.wall, floor.cpu);
    KelvoBench::ReportRatio("one get under Wine, wall: ours / connected-socket floor (target <= 1.5)",
                            ours.wall / floor.wall);
    KelvoBench::ReportRatio("one get under Wine, wall: fresh manager / connected-socket floor",
                            perGet.wall / floor.wall);
    return 0;
}
