// net-snmp's side of the merged-poll benchmark (scripts/bench-snmp-merge.sh): the same N gets,
// one per agent address, one after another with snmp_synch_response, in two forms: a session
// per agent opened beforehand (as the monitors' targets are built before their polls), and
// snmp_open / get / snmp_close for each get. Prints "name value" lines: wall and CPU time per
// get, the median of the rounds. Runs only inside the script's namespaces.
// Usage: netsnmp_serial_gets [N] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace
{
constexpr const char* kObject = "1.3.6.1.2.1.25.3.5.1.2.1";

double seconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string agentAddress(int i)
{
    return "10.9." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250);
}

// The result borrows the characters of peer, so peer must stay alive and unchanged until snmp_open
// has made its own copy of the session.
netsnmp_session sessionFor(const std::string& peer)
{
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_1;
    s.peername = const_cast<char*>(peer.c_str());
    s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
    s.community_len = 6;
    // In microseconds, so 2 s. With no retries a lost datagram fails the get instead of hiding a
    // resend in the measured time.
    s.timeout = 2000000;
    s.retries = 0;
    return s;
}

bool get(netsnmp_session* session)
{
    oid name[MAX_OID_LEN];
    // Goes in as the capacity of name and comes back as the number of arcs read, 12 for kObject.
    size_t length = MAX_OID_LEN;
    if (!read_objid(kObject, name, &length))
        return false;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, name, length);
    netsnmp_pdu* response = nullptr;
    // The library takes over the request and frees it, also when sending fails; only the response
    // is left to free here.
    const int status = snmp_synch_response(session, pdu, &response);
    const bool ok = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR &&
                    response->variables && response->variables->type == ASN_OCTET_STR;
    if (response)
        snmp_free_pdu(response);
    return ok;
}

// Sorts its own copy, so the caller's order stays. v must not be empty; an even count gives the
// upper of the two middle values, the third smallest of 4.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("KELVO_NETNS"))
    {
        std::printf("netsnmp_serial_gets: runs only inside the namespaces of scripts/bench-snmp-merge.sh\n");
        return 0;
    }
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // These settings must come before init_snmp, which acts on them.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    setenv("MIBS", "", 1);
    init_snmp("kelvo-bench");

    std::vector<std::string> peers;
    for (int i = 0; i < count; ++i)
        peers.push_back(agentAddress(i));

    // Same order as peers, so the index of a failed get also finds its address.
    std::vector<netsnmp_session*> open;
    for (const std::string& peer : peers)
    {
        netsnmp_session s = sessionFor(peer);
        netsnmp_session* session = snmp_open(&s);
        if (!session)
        {
            std::fprintf(stderr, "snmp_open %s failed\n", peer.c_str());
            return 1;
        }
        open.push_back(session);
    }
    std::vector<double> walls, cpus;
    for (int r = 0; r < rounds; ++r)
    {
        const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        for (size_t i = 0; i < open.size(); ++i)
            if (!get(open[i]))
            {
                std::fprintf(stderr, "get from %s failed\n", peers[i].c_str());
                return 1;
            }
        // Seconds per get, scaled to microseconds when printed: 1000 gets in 0.25 s are stored as
        // 0.00025 and printed as 250.
        walls.push_back((seconds(CLOCK_MONOTONIC) - w0) / count);
        cpus.push_back((seconds(CLOCK_PROCESS_CPUTIME_ID) - c0) / count);
    }
    // Closed before the second form is timed, since snmp_synch_response waits on the sockets of
    // all open sessions.
    for (netsnmp_session* s : open)
        snmp_close(s);
    std::printf("netsnmp-sessions-wall-us-per-get %.6g\n", median(walls) * 1e6);
    std::printf("netsnmp-sessions-cpu-us-per-get %.6g\n", median(cpus) * 1e6);

    // Emptied so that the second medians hold no round of the first form.
    walls.clear();
    cpus.clear();
    for (int r = 0; r < rounds; ++r)
    {
        const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        for (const std::string& peer : peers)
        {
            netsnmp_session s = sessionFor(peer);
            netsnmp_session* session = snmp_open(&s);
            const bool ok = session && get(session);
            // Closed before ok is tested, so a failed get releases its session too.
            if (session)
                snmp_close(session);
            if (!ok)
            {
                std::fprintf(stderr, "open/get/close of %s failed\n", peer.c_str());
                return 1;
            }
        }
        walls.push_back((seconds(CLOCK_MONOTONIC) - w0) / count);
        cpus.push_back((seconds(CLOCK_PROCESS_CPUTIME_ID) - c0) / count);
    }
    std::printf("netsnmp-openclose-wall-us-per-get %.6g\n", median(walls) * 1e6);
    std::printf("netsnmp-openclose-cpu-us-per-get %.6g\n", median(cpus) * 1e6);
    return 0;
}
