// SOAP benchmark: one poll of a SOAP monitor (post the request, read the whole answer, parse
// it, evaluate the expected fields) against the same POST with bare WinINet calls on an open
// connection, reading the answer and parsing nothing. Over http the monitor posts through a
// socket of its own, so the bare WinINet exchange is a reference, not a floor. Both run
// alternately in the same run against the loopback test server. Prints both medians and
// their ratio.
//
//   soap_bench [ROUNDS]     (default 200, after 20 rounds of warm-up)
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/BenchTiming.h"
#include "SoapTestServer.h"
#include "engine/Blocks.h"
#include "monitors/soap/SOAPMonitor.h"

using namespace Kelvo;
using namespace KelvoTest;

using KelvoBench::Median;
using KelvoBench::NowMs;

namespace
{
// The bare exchange: the same request, headers and body; the answer read to its end.
bool BarePost(HINTERNET connection, const std::string& headers, const std::string& body, double& ms)
{
    const double start = NowMs();
    HINTERNET request = ::HttpOpenRequestA(connection, "POST", "/soap/status", nullptr, nullptr, nullptr,
                                           kSoapRequestFlags, 0);
    if (!request)
        return false;
    bool ok = ::HttpSendRequestA(request, headers.c_str(), static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                                 static_cast<DWORD>(body.size())) != FALSE;
    size_t total = 0;
    char buffer[16384];
    DWORD read = 0;
    while (ok && (ok = ::InternetReadFile(request, buffer, sizeof buffer, &read) != FALSE) && read)
        total += read;
    ::InternetCloseHandle(request);
    ms = NowMs() - start;
    return ok && total > 0;
}
} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    constexpr int kWarmUp = 20;
    constexpr DWORD kSettleMs = 5;
    SoapTestServer server;
    if (!server.Running())
    {
        std::fprintf(stderr, "soap_bench: the loopback test server did not start\n");
        return 1;
    }
    WsdlOptions wsdl;
    wsdl.location = server.HttpUrl("/soap/status");
    // An answer of a realistic size: a status and a few dozen fields.
    std::vector<std::pair<std::string, std::string>> fields = {{"Status", "Busy"}};
    for (int i = 0; i < 40; ++i)
        fields.emplace_back("Field" + std::to_string(i), "value " + std::to_string(i * 37));
    if (!server.Put("/wsdl", MakeWsdl(wsdl)) || !server.Put("/soap/status", MakeAnswer(fields)))
        return 1;

    SoapMonitorParams params;
    params.texts[kSoapLocation] = server.HttpUrl("/wsdl");
    params.texts[kSoapOperation] = "GetStatus";
    params.texts[kSoapParameters] = "Id=\"42\", Kind=\"printer\"";
    params.texts[kSoapExpected] = "Status=\"Ready\", Field3=\"value 111\""; // evaluated, never met
    std::vector<BYTE> block(kSoapBlockSize, 0);
    MonitorBlockHeader header;
    header.version = kMonitorVersion;
    header.type = MONITOR_SOAP;
    header.Write(block.data());
    CSOAPMonitor monitor(nullptr);
    const PollSchedule schedule = {0, 0, 0, 1000};
    if (!params.Write(block.data(), kSoapBlockSize) || !monitor.SetBlock(block.data(), kSoapBlockSize) ||
        !monitor.OpenPoll(&schedule))
    {
        std::fprintf(stderr, "soap_bench: the monitor could not prepare its request\n");
        return 1;
    }

    HINTERNET root = ::InternetOpenA("Ulmera", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection = root ? ::InternetConnectA(root, "127.0.0.1", static_cast<INTERNET_PORT>(server.HttpPort()),
                                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)
                                : nullptr;
    const std::string headers =
        "Content-Type: text/xml; Charset=UTF-8\r\nSOAPAction: \"urn:kelvo-test#GetStatus\"\r\n";
    const std::string body = monitor.Envelope();

    std::vector<double> bare;
    std::vector<double> poll;
    bool ok = connection != nullptr;
    for (int i = 0; i < kWarmUp + rounds && ok; ++i)
    {
        // Each exchange starts with the server idle, so that neither pays for the end of the
        // other's connection on the server.
        double a = 0;
        ::Sleep(kSettleMs);
        ok = BarePost(connection, headers, body, a);
        ::Sleep(kSettleMs);
        const double start = NowMs();
        ok = ok && monitor.Poll(0) && !monitor.Answer().empty();
        const double b = NowMs() - start;
        if (i >= kWarmUp)
        {
            bare.push_back(a);
            poll.push_back(b);
        }
    }
    (void)monitor.ClosePoll();
    if (connection)
        ::InternetCloseHandle(connection);
    if (root)
        ::InternetCloseHandle(root);
    if (!ok)
    {
        std::fprintf(stderr, "soap_bench: an exchange failed\n");
        return 1;
    }
    const double d = Median(bare);
    const double p = Median(poll);
    std::printf("soap_bench: %d rounds, answer of %zu fields\n", rounds, fields.size());
    std::printf("  bare WinINet POST and read, no parsing:      median %.3f ms (min %.3f)\n", d,
                *std::min_element(bare.begin(), bare.end()));
    std::printf("  SOAP poll (post, read, parse, match):        median %.3f ms (min %.3f)\n", p,
                *std::min_element(poll.begin(), poll.end()));
    std::printf("  ratio (SOAP poll / bare POST):               %.2fx\n", p / d);
    return 0;
}
