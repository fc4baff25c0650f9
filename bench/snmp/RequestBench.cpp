// One get of sysDescr.0 against net-snmp's snmpd, three ways, in the same run against the
// same agent: our SNMPManager::get on a manager kept as the SNMP agent monitor keeps its own
// (its transports are kept with it; a fresh manager per get is measured too);
// net-snmp's snmp_open, snmp_synch_response and snmp_close for every request; and, as a
// second reference, net-snmp with one session kept open. Prints wall and CPU time per get and
// our ratios against net-snmp's open/get/close and against its kept session as BENCH-RATIO
// lines for scripts/bench.sh (targets: wall <= 1.0 x open/get/close, CPU <= 1.0 x kept).
//
// It talks to port 161 and so runs only inside the namespaces of run-netns.sh:
//   cmake -S . -B build/bench -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
//         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   cmake --build build/bench --target snmp_request_bench
//   tests/transport/run-netns.sh --agent loopback -- build/bench/bench/snmp/snmp_request_bench [gets]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmp/IPAddress.h"
#include "snmp/OID.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/Target.h"
#include "snmp/VarBind.h"

#include "../common/BenchReport.h"

namespace
{
constexpr const char* kAgent = "127.0.0.1";
constexpr const char* kObject = "1.3.6.1.2.1.1.1.0";

double seconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Cost
{
    double wall = 0; // seconds per get
    double cpu = 0;
};

// Runs count gets; a failed get ends the program (a benchmark of failures means nothing).
Cost measure(const char* name, int count, const std::function<bool()>& get)
{
    const double w0 = seconds(CLOCK_MONOTONIC);
    const double c0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < count; ++i)
    {
        if (!get())
        {
            std::fprintf(stderr, "%s: get %d failed\n", name, i);
            std::exit(1);
        }
    }
    Cost c;
    c.wall = (seconds(CLOCK_MONOTONIC) - w0) / count;
    c.cpu = (seconds(CLOCK_PROCESS_CPUTIME_ID) - c0) / count;
    return c;
}

bool ourGetOn(Kelvo::Snmp::SNMPManager& manager)
{
    using namespace Kelvo::Snmp;
    ReqRespPDU pdu;
    Target target;
    if (pdu.addVarBind(VarBind(OID(kObject))) != 0 || target.setIPAddress(IPAddress(kAgent)) != 0)
        return false;
    return manager.get(pdu, target) == 0 && pdu.getVarBind(0).getValue() != nullptr;
}

bool ourFreshGet()
{
    Kelvo::Snmp::SNMPManager manager;
    return ourGetOn(manager);
}

netsnmp_session sessionTemplate()
{
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_1;
    s.peername = const_cast<char*>(kAgent);
    s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
    s.community_len = std::strlen("public");
    s.retries = 0;
    s.timeout = 3 * 1000000L;
    return s;
}

bool peerGetOn(netsnmp_session* session)
{
    static const oid name[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    static const size_t length = sizeof name / sizeof name[0];
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(request, name, length);
    netsnmp_pdu* response = nullptr;
    const int status = snmp_synch_response(session, request, &response);
    const bool ok = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR &&
                    response->variables && response->variables->type == ASN_OCTET_STR;
    if (response)
        snmp_free_pdu(response);
    return ok;
}

bool peerOpenGetClose()
{
    netsnmp_session s = sessionTemplate();
    netsnmp_session* session = snmp_open(&s);
    if (!session)
        return false;
    const bool ok = peerGetOn(session);
    snmp_close(session);
    return ok;
}

// The host name of the run resolves to one IPv4 address, as on a machine with one network:
// every get of ours then sends one request, like net-snmp's. With withLinkLocal it also has
// an IPv6 link-local address, whose scope only the adapter scan finds: every get of ours then
// scans the adapters too.
void localAddresses(bool withLinkLocal)
{
    if (const char* hosts = std::getenv("KELVO_NETNS_HOSTS"))
    {
        std::ofstream out(hosts, std::ios::trunc);
        out << "127.0.0.1 localhost\n10.9.0.1 kelvo-netns\n";
        if (withLinkLocal)
            out << "fe80::a1 kelvo-netns\n";
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("KELVO_NETNS"))
    {
        std::fprintf(stderr, "run it through tests/transport/run-netns.sh (it needs snmpd on 127.0.0.1:161)\n");
        return 2;
    }
    const int count = argc > 1 ? std::max(10, std::min(100000, std::atoi(argv[1]))) : 2000;
    localAddresses(false);

    // net-snmp reads no configuration and no MIB files here: both sides start from numbers.
    setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    init_snmp("kelvo-request-bench");
    if (Kelvo::Snmp::SNMPStartup() != 0)
        return 1;

    netsnmp_session s = sessionTemplate();
    netsnmp_session* persistent = snmp_open(&s);
    if (!persistent)
    {
        std::fprintf(stderr, "net-snmp: snmp_open failed\n");
        return 1;
    }
    Kelvo::Snmp::SNMPManager manager;
    std::function<bool()> ourGet = [&] { return ourGetOn(manager); };
    // Warm-up, then rounds that alternate the three, so that a drift of the machine's load
    // reaches all of them alike; each figure is the best round's.
    (void)measure("ours", 50, ourGet);
    (void)measure("ours, fresh manager", 50, ourFreshGet);
    (void)measure("net-snmp open/get/close", 50, peerOpenGetClose);
    (void)measure("net-snmp persistent", 50, [&] { return peerGetOn(persistent); });
    const int rounds = 5;
    const int perRound = std::max(2, count / rounds);
    Cost ours{1e9, 1e9}, fresh{1e9, 1e9}, openClose{1e9, 1e9}, kept{1e9, 1e9};
    auto best = [](Cost& b, const Cost& c) {
        b.wall = std::min(b.wall, c.wall);
        b.cpu = std::min(b.cpu, c.cpu);
    };
    for (int r = 0; r < rounds; ++r)
    {
        best(ours, measure("ours", perRound, ourGet));
        best(fresh, measure("ours, fresh manager", perRound, ourFreshGet));
        best(openClose, measure("net-snmp open/get/close", perRound, peerOpenGetClose));
        best(kept, measure("net-snmp persistent", perRound, [&] { return peerGetOn(persistent); }));
    }
    // The same get on a host whose name also has a link-local address (an IPv4 request still;
    // the adapters are scanned when the transports are made, not per get).
    localAddresses(true);
    Kelvo::Snmp::SNMPManager linkLocalManager;
    ourGet = [&] { return ourGetOn(linkLocalManager); };
    (void)measure("ours with a link-local address", 50, ourGet);
    Cost scanned{1e9, 1e9};
    for (int r = 0; r < rounds; ++r)
        best(scanned, measure("ours with a link-local address", perRound, ourGet));
    localAddresses(false);
    snmp_close(persistent);
    Kelvo::Snmp::SNMPCleanup();

    std::printf("get of sysDescr.0 from snmpd on %s, %d rounds of %d gets, best round:\n", kAgent, rounds,
                perRound);
    std::printf("  %-38s wall %8.1f us  cpu %8.1f us\n", "SNMPManager::get (kept manager)", ours.wall * 1e6,
                ours.cpu * 1e6);
    std::printf("  %-38s wall %8.1f us  cpu %8.1f us\n", "SNMPManager::get (fresh manager)", fresh.wall * 1e6,
                fresh.cpu * 1e6);
    std::printf("  %-38s wall %8.1f us  cpu %8.1f us\n", "net-snmp snmp_open/synch_response/close",
                openClose.wall * 1e6, openClose.cpu * 1e6);
    std::printf("  %-38s wall %8.1f us  cpu %8.1f us\n", "net-snmp, one persistent session", kept.wall * 1e6,
                kept.cpu * 1e6);
    std::printf("  %-38s wall %8.1f us  cpu %8.1f us\n", "SNMPManager::get, link-local host too", scanned.wall * 1e6,
                scanned.cpu * 1e6);
    const double wallRatio = ours.wall / openClose.wall;
    const double cpuRatio = ours.cpu / openClose.cpu;
    std::printf("ratio ours / net-snmp open/get/close: wall %.2f, cpu %.2f (target <= 1.00)\n", wallRatio, cpuRatio);
    std::printf("ratio ours / net-snmp persistent:     wall %.2f, cpu %.2f\n", ours.wall / kept.wall,
                ours.cpu / kept.cpu);
    std::printf("ratio ours (link-local host too) / net-snmp open/get/close: wall %.2f, cpu %.2f\n",
                scanned.wall / openClose.wall, scanned.cpu / openClose.cpu);
    KelvoBench::ReportRatio("one get native, wall: ours / net-snmp open-get-close (target <= 1.0)", wallRatio);
    KelvoBench::ReportRatio("one get native, cpu: ours / net-snmp kept session (target <= 1.0)", ours.cpu / kept.cpu);
    KelvoBench::ReportRatio("one get native, wall: ours / net-snmp kept session", ours.wall / kept.wall);
    KelvoBench::ReportRatio("one get native, wall: fresh manager / net-snmp open-get-close", fresh.wall / openClose.wall);
    KelvoBench::ReportRatio("one get native, wall: ours with a link-local host name / net-snmp open-get-close",
                            scanned.wall / openClose.wall);
    return 0;
}
