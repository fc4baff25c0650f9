// One broadcast get of sysName.0 answered by fifty net-snmp agents, each in a network
// namespace of its own on one bridge (the "fifty" layout of run-netns.sh). For every round it
// measures, from the call of SNMPManager::broadcast: the time until the last of the fifty
// answers has reached the reply callback, and the time until broadcast returns, which adds the
// transport's own wait (retry count + 1 time-outs of silence after the last datagram). Prints
// min, median and max of both over the rounds beside that wait, and the share of the whole
// broadcast that collecting the answers took.
//
// It broadcasts, so it runs only inside the namespaces; started anywhere else it starts itself
// through run-netns.sh:
//   cmake -S . -B build/bench -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
//         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   cmake --build build/bench --target snmp_discovery_bench
//   build/bench/bench/snmp/snmp_discovery_bench [rounds]
// The Windows build of the same program runs under Wine inside the namespaces (Wine's sockets
// live in a wineserver of the run's own); it does not start itself:
//   tests/transport/run-netns.sh --wine --layout fifty -- <bench-win>/bench/snmp/snmp_discovery_wine.exe
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/BenchReport.h"
#include "snmp/OID.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/Target.h"
#include "snmp/VarBind.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kAgents = 50;
constexpr const char* kObject = "1.3.6.1.2.1.1.5.0";

// The callback is a plain function: it reports into the round that runs.
Clock::time_point s_start;
std::vector<double> s_answerTimes; // milliseconds after s_start

void onReply(Kelvo::Snmp::ReqRespPDU& answer, Kelvo::Snmp::NetworkAddress*)
{
    if (answer.getVarBindCount() == 1 && answer.getVarBind(0).getValue())
        s_answerTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s_start).count());
}

struct Spread
{
    double min, median, max;
};
Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}
} // namespace

int main(int argc, char** argv)
{
    const char* layout = std::getenv("KELVO_NETNS_LAYOUT");
    if (std::getenv("KELVO_NETNS_UNAVAILABLE"))
    {
        std::fprintf(stderr, "no network namespace: %s\n", std::getenv("KELVO_NETNS_UNAVAILABLE"));
        return 2;
    }
    if (std::getenv("KELVO_NETNS") && (!layout || std::strcmp(layout, "fifty") != 0))
    {
        std::fprintf(stderr, "needs the fifty layout of run-netns.sh, not %s\n", layout ? layout : "another");
        return 2;
    }
    if (!std::getenv("KELVO_NETNS"))
    {
#if defined(_WIN32)
        std::fprintf(stderr, "run it through tests/transport/run-netns.sh --wine --layout fifty\n");
        return 2;
#else
        std::vector<char*> args = {const_cast<char*>(KELVO_RUN_NETNS), const_cast<char*>("--layout"),
                                   const_cast<char*>("fifty"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(KELVO_RUN_NETNS, args.data());
        std::perror("run-netns.sh");
        return 2;
#endif
    }
    const int rounds = argc > 1 ? std::max(1, std::min(50, std::atoi(argv[1]))) : 7;
    if (Kelvo::Snmp::SNMPStartup() != 0)
        return 1;
    const Kelvo::Snmp::Target defaults;
    const double transportWait = 1000.0 * defaults.getTimeout() * (defaults.getRetryCount() + 1);

    std::vector<double> last, whole;
    Kelvo::Snmp::SNMPManager manager;
    for (int r = 0; r <= rounds; ++r)
    {
        Kelvo::Snmp::ReqRespPDU pdu;
        if (pdu.addVarBind(Kelvo::Snmp::VarBind(Kelvo::Snmp::OID(kObject))) != 0)
            return 1;
        s_answerTimes.clear();
        s_start = Clock::now();
        const int rc = manager.broadcast(pdu, "public", onReply, nullptr);
        const double returned = std::chrono::duration<double, std::milli>(Clock::now() - s_start).count();
        if (rc != 0 || s_answerTimes.size() != static_cast<std::size_t>(kAgents))
        {
            std::fprintf(stderr, "round %d: broadcast gave %d with %zu answers, not %d\n", r, rc, s_answerTimes.size(),
                         kAgents);
            return 1;
        }
        if (r == 0)
            continue; // warm-up: the agents' first answers and the system's caches
        last.push_back(*std::max_element(s_answerTimes.begin(), s_answerTimes.end()));
        whole.push_back(returned);
    }
    Kelvo::Snmp::SNMPCleanup();

    const Spread l = spread(last), w = spread(whole);
    std::printf("broadcast get of %s answered by %d snmpd agents on one bridge, %d rounds (min / median / max):\n",
                kObject, kAgents, rounds);
    std::printf("  %-40s %8.2f / %8.2f / %8.2f ms\n", "broadcast to the last answer collected", l.min, l.median, l.max);
    std::printf("  %-40s %8.2f / %8.2f / %8.2f ms\n", "broadcast to its return", w.min, w.median, w.max);
    std::printf("  %-40s %8.2f ms\n", "the transport's own wait (silence)", transportWait);
    KelvoBench::ReportRatio("last of 50 answers / the transport's wait", l.median / transportWait);
    return 0;
}
