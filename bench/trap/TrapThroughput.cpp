// Trap throughput: a burst of SNMPv1 traps from a sender on loopback to the trap server, which
// hands each one to two registered applications. Prints the traps per second delivered to
// both and the number lost. Runs inside a network namespace of its own (port 162 and the
// trap server's named objects are the run's alone):
//
//   tests/transport/run-netns.sh --wine --agent none -- build/win/bench/trap/trap_throughput.exe [count]
//   [rounds]
//
// The sender writes the datagrams as fast as Winsock takes them, so the figure is that of a
// burst, not of a steady rate; the server's queue holds up to TrapQueue::kBound traps.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "snmp/SNMPManager.h"
#include "snmp/SnmpTestSupport.h"
#include "snmp/TrapPDU.h"
#include "snmp/TrapTables.h"
#include "trapserver/TrapQueue.h"

using namespace Kelvo::Snmp;
using Clock = std::chrono::steady_clock;

namespace
{
struct Counter
{
    std::atomic<int> count{0};
    std::atomic<long long> lastNs{0};
};
Counter g_first, g_second;

template <Counter* C> void onTrap(TrapPDU&)
{
    C->count.fetch_add(1);
    C->lastNs.store(Clock::now().time_since_epoch().count());
}
} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (std::getenv("KELVO_NETNS_UNAVAILABLE") || !std::getenv("KELVO_NETNS"))
    {
        std::printf("trap throughput: runs only inside the namespaces of tests/transport/run-netns.sh\n");
        return 0;
    }
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 1;
    SNMPManager first, second;
    if (first._register("KelvoBenchFirst", &onTrap<&g_first>) != 0 ||
        second._register("KelvoBenchSecond", &onTrap<&g_second>) != 0)
    {
        std::printf("trap throughput: registration failed\n");
        return 1;
    }
    const auto trap = KelvoTest::fromHex(KelvoTest::TrapTables::kEnterpriseSpecific17);
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(162);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::printf(
        "trap throughput: %d traps per burst, two applications, queue bound %zu, read time-out %lu ms\n",
        count, Kelvo::TrapServer::TrapQueue::kBound, 2000ul);
    std::vector<double> rates;
    for (int round = 1; round <= rounds; ++round)
    {
        const int base1 = g_first.count, base2 = g_second.count;
        const auto start = Clock::now();
        int sent = 0;
        for (int i = 0; i < count; ++i)
            sent +=
                ::sendto(s, reinterpret_cast<const char*>(trap.data()), static_cast<int>(trap.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<int>(trap.size());
        const auto sentAt = Clock::now();
        // Until both have everything, or nothing more has come for 3 s (bounded at 300 s).
        int last1 = -1, last2 = -1;
        auto progress = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(300))
        {
            const int d1 = g_first.count - base1, d2 = g_second.count - base2;
            if (d1 >= sent && d2 >= sent)
                break;
            if (d1 != last1 || d2 != last2)
            {
                last1 = d1;
                last2 = d2;
                progress = Clock::now();
            }
            else if (Clock::now() - progress > std::chrono::seconds(3))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int d1 = g_first.count - base1, d2 = g_second.count - base2;
        const long long lastNs = std::max(g_first.lastNs.load(), g_second.lastNs.load());
        const double seconds =
            std::chrono::duration<double>(Clock::duration(lastNs) - start.time_since_epoch()).count();
        const double sendSeconds = std::chrono::duration<double>(sentAt - start).count();
        const double rate = seconds > 0 ? std::min(d1, d2) / seconds : 0;
        rates.push_back(rate);
        std::printf("round %d: sent %d in %.3f s; delivered %d and %d in %.3f s: %.0f traps/s to both; lost "
                    "%d and %d\n",
                    round, sent, sendSeconds, d1, d2, seconds, rate, sent - d1, sent - d2);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("trap throughput: median %.0f traps/s delivered to both applications\n",
                rates[rates.size() / 2]);
    ::closesocket(s);
    (void)first.unregister();
    (void)second.unregister();
    ::WSACleanup();
    return 0;
}
