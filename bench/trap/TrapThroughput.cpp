// Trap throughput: bursts of SNMPv1 traps from a sender on loopback, each burst once through
// the trap server to the registered applications and once to net-snmp's snmptrapd logging
// every trap to a file, both with the same 4 MiB receive buffer and the same sender. Prints,
// per burst, the traps per second each side handled and how many it lost, and the ratio
// (ours / snmptrapd) as min / median / max over the rounds. Runs inside a network namespace
// of its own (port 162 and the trap server's named objects are the run's alone):
//
//   tests/transport/run-netns.sh --wine --agent none -- build/win/bench/trap/trap_throughput.exe
//       [count [rounds [applications]]]
//
// The sender writes the datagrams as fast as Winsock takes them, so the figure is that of a
// burst, not of a steady rate. A side's time runs from the first datagram sent to the last
// trap handed over (ours: the last callback; snmptrapd: the last growth of its log, looked at
// every 5 ms).
#include "bench/common/BenchReport.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
constexpr int kMaxApplications = 4;
constexpr unsigned short kPeerPort = 1162;
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

struct Counter
{
    std::atomic<int> count{0};
    std::atomic<long long> lastNs{0};
};
Counter g_counters[kMaxApplications];

template <int N> void onTrap(TrapPDU&)
{
    g_counters[N].count.fetch_add(1);
    g_counters[N].lastNs.store(Clock::now().time_since_epoch().count());
}
SNMPManager::TrapCallback const kCallbacks[kMaxApplications] = {&onTrap<0>, &onTrap<1>, &onTrap<2>,
                                                                &onTrap<3>};

// Runs a Linux shell command from Wine and waits for it (as the trap tests do).
int runShell(const std::string& script, const std::string& runDir)
{
    static int s_count = 0;
    const std::string rc = runDir + ".rc" + std::to_string(++s_count);
    std::string command = "/bin/sh -c \"{ " + script + "; } >/dev/null 2>&1; echo $? >" + rc +
                          ".part && mv " + rc + ".part " + rc + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    std::string windows = "Z:" + rc;
    for (auto& c : windows)
        if (c == '/')
            c = '\\';
    for (int i = 0; i < 3000; ++i)
    {
        FILE* f = std::fopen(windows.c_str(), "r");
        if (f)
        {
            int status = -1;
            const int n = std::fscanf(f, "%d", &status);
            std::fclose(f);
            ::DeleteFileA(windows.c_str());
            return n == 1 ? status : -1;
        }
        ::Sleep(10);
    }
    return -1;
}

std::string windowsPath(const std::string& unixPath)
{
    std::string out = "Z:" + unixPath;
    for (auto& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

long long fileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// The traps snmptrapd logged: lines with the trap's specific code.
int loggedTraps(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    int n = 0;
    char line[512];
    while (std::fgets(line, sizeof line, f))
        n += std::strstr(line, " 6 .17 ") != nullptr;
    std::fclose(f);
    return n;
}

int sendBurst(SOCKET s, unsigned short port, const std::vector<std::uint8_t>& trap, int count)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sent = 0;
    for (int i = 0; i < count; ++i)
        sent += ::sendto(s, reinterpret_cast<const char*>(trap.data()), static_cast<int>(trap.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<int>(trap.size());
    return sent;
}

struct Side
{
    double rate = 0;
    int handled = 0; // the fewest any receiver got
    int sent = 0;
    double sendSeconds = 0;
};

Side oursOnce(SOCKET s, const std::vector<std::uint8_t>& trap, int count, int apps)
{
    int base[kMaxApplications];
    for (int a = 0; a < apps; ++a)
        base[a] = g_counters[a].count;
    const auto start = Clock::now();
    Side side;
    side.sent = sendBurst(s, 162, trap, count);
    side.sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto progress = Clock::now();
    int lastFewest = -1;
    while (Clock::now() - start < std::chrono::seconds(300))
    {
        int fewest = count;
        for (int a = 0; a < apps; ++a)
            fewest = std::min(fewest, g_counters[a].count - base[a]);
        if (fewest >= side.sent)
            break;
        if (fewest != lastFewest)
        {
            lastFewest = fewest;
            progress = Clock::now();
        }
        else if (Clock::now() - progress > std::chrono::seconds(3))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    long long lastNs = 0;
    side.handled = count;
    for (int a = 0; a < apps; ++a)
    {
        lastNs = std::max(lastNs, g_counters[a].lastNs.load());
        side.handled = std::min(side.handled, g_counters[a].count - base[a]);
    }
    const double seconds =
        std::chrono::duration<double>(Clock::duration(lastNs) - start.time_since_epoch()).count();
    side.rate = seconds > 0 ? side.handled / seconds : 0;
    return side;
}

Side peerOnce(SOCKET s, const std::vector<std::uint8_t>& trap, int count, const std::string& log)
{
    const int before = loggedTraps(log);
    const auto start = Clock::now();
    Side side;
    side.sent = sendBurst(s, kPeerPort, trap, count);
    side.sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    long long size = fileSize(log);
    auto grown = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(300) && Clock::now() - grown < std::chrono::seconds(3))
    {
        const long long now = fileSize(log);
        if (now != size)
        {
            size = now;
            grown = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    side.handled = loggedTraps(log) - before;
    const double seconds = std::chrono::duration<double>(grown - start).count();
    side.rate = seconds > 0 ? side.handled / seconds : 0;
    return side;
}
} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int apps = std::clamp(argc > 3 ? std::atoi(argv[3]) : 1, 1, kMaxApplications);
    if (std::getenv("KELVO_NETNS_UNAVAILABLE") || !std::getenv("KELVO_NETNS"))
    {
        std::printf("trap throughput: runs only inside the namespaces of tests/transport/run-netns.sh\n");
        return 2;
    }
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 1;
    SNMPManager managers[kMaxApplications];
    for (int a = 0; a < apps; ++a)
        if (managers[a]._register(("KelvoBench" + std::to_string(a)).c_str(), kCallbacks[a]) != 0)
        {
            std::printf("trap throughput: registration failed\n");
            return 1;
        }

    const std::string runDir = "/tmp/kelvo-trapbench-" + std::to_string(::GetCurrentProcessId());
    const std::string unixLog = runDir + "/snmptrapd.log";
    const std::string log = windowsPath(unixLog);
    if (runShell("mkdir -p " + runDir + " && echo 'disableAuthorization yes' > " + runDir + "/snmptrapd.conf",
                 runDir) != 0 ||
        runShell("/usr/sbin/snmptrapd -C -c " + runDir +
                     "/snmptrapd.conf -M /dev/null -m '' --serverRecvBuf=" + std::to_string(kReceiveBuffer) +
                     " -Lf " + unixLog + " -F '%a %N %w %q %T %v\\n' -p " + runDir +
                     "/snmptrapd.pid udp:127.0.0.1:" + std::to_string(kPeerPort),
                 runDir) != 0)
    {
        std::printf("trap throughput: snmptrapd (package snmptrapd) could not be started\n");
        return 1;
    }
    ::Sleep(500); // snmptrapd opens its port after it has gone into the background

    const auto trap = KelvoTest::fromHex(KelvoTest::TrapTables::kEnterpriseSpecific17);
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    std::printf("trap throughput: bursts of %d traps, %d application(s), queue bound %zu, receive buffers "
                "%d bytes\n",
                count, apps, Kelvo::TrapServer::TrapQueue::kBound, kReceiveBuffer);
    std::vector<double> ratios, ours, peers;
    int oursLost = 0, peerLost = 0;
    for (int round = 1; round <= rounds; ++round)
    {
        const Side peer = peerOnce(s, trap, count, log);
        const Side own = oursOnce(s, trap, count, apps);
        std::printf(
            "round %d: ours %.0f traps/s, lost %d of %d (sent in %.2f s); snmptrapd %.0f traps/s, lost %d "
            "of %d (sent in %.2f s)\n",
            round, own.rate, own.sent - own.handled, own.sent, own.sendSeconds, peer.rate,
            peer.sent - peer.handled, peer.sent, peer.sendSeconds);
        oursLost += own.sent - own.handled;
        peerLost += peer.sent - peer.handled;
        ours.push_back(own.rate);
        peers.push_back(peer.rate);
        ratios.push_back(peer.rate > 0 ? own.rate / peer.rate : 0);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(ours.begin(), ours.end());
    std::sort(peers.begin(), peers.end());
    const auto mid = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    std::printf("ours traps/s min/median/max: %.0f / %.0f / %.0f; snmptrapd: %.0f / %.0f / %.0f\n",
                ours.front(), mid(ours), ours.back(), peers.front(), mid(peers), peers.back());
    std::printf("ratio trap burst (ours / snmptrapd, traps per second): %.2f / %.2f / %.2f; lost ours %d, "
                "snmptrapd %d\n",
                ratios.front(), mid(ratios), ratios.back(), oursLost, peerLost);
    // The line scripts/bench.sh reads: this run's median.
    KelvoBench::ReportRatio("trap burst through the trap server / snmptrapd logging (traps per second)", mid(ratios));
    ::closesocket(s);
    (void)runShell("kill $(cat " + runDir + "/snmptrapd.pid); rm -rf " + runDir, runDir);
    for (int a = 0; a < apps; ++a)
        (void)managers[a].unregister();
    ::WSACleanup();
    return oursLost == 0 ? 0 : 3;
}
