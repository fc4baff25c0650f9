// Our SNMP message codec against net-snmp's snmp_build and snmp_parse, in one run, on the same
// messages: a get request and its response with 1 and with 10 bindings.
//
// Encode: the whole request message from the same PDU object, again and again (what a polling
// monitor does each poll). EncodeGetFirst: the same, with the names set from their text before
// each encoding, so that none of the octets an object keeps between encodings can be used (a
// request's first encoding); it is compared with the same net-snmp encoding. EncodeFresh: a
// request built afresh each time on both sides, as a caller that asks once builds it: a new
// PDU, its names set from their text, encoded and destroyed (for net-snmp snmp_pdu_create, the
// names' text read into arcs, snmp_add_null_var, snmp_build, snmp_free_pdu).
// Decode: the same response datagram into a fresh destination each time: for net-snmp a new
// netsnmp_pdu, parsed and freed; for us a copy of the request (the state the manager decodes
// into: its bindings named, their values NULL), decoded and destroyed. DecodeGetNext: the same
// with a get-next answer, whose names are the next ones and so differ from the request's.
//
// Pairs for the ratio ours / net-snmp: a benchmark X_Ours is compared with X_NetSnmp of the
// same argument, or with the benchmark its label names ("vs NAME"); scripts/bench.sh reads the
// same pairs from the JSON output. After the runs the ratios of the mean real times are printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "snmp/Counter.h"
#include "snmp/Envelope.h"
#include "snmp/Integer.h"
#include "snmp/OctetString.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/Target.h"
#include "snmp/TimeTicks.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

using namespace Kelvo::Snmp;

namespace
{
// The names of a printer poll: host resources and interface counters.
std::vector<std::string> names(int count)
{
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i)
        all.push_back("1.3.6.1.2.1.25.3.2.1." + std::to_string(i + 1) + ".1");
    return all;
}

// The names a get-next of names(count) is answered with: the next instance of each column.
std::vector<std::string> nextNames(int count)
{
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i)
        all.push_back("1.3.6.1.2.1.25.3.2.1." + std::to_string(i + 1) + ".2");
    return all;
}

std::vector<oid> arcsOf(const std::string& text)
{
    std::vector<oid> arcs;
    for (const char* p = text.c_str(); *p;)
    {
        char* end = nullptr;
        arcs.push_back(static_cast<oid>(std::strtoul(p, &end, 10)));
        p = *end == '.' ? end + 1 : end;
    }
    return arcs;
}

netsnmp_session peerSession()
{
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_1;
    s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
    s.community_len = 6;
    return s;
}

netsnmp_pdu* peerGetRequest(int count)
{
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    pdu->version = SNMP_VERSION_1;
    pdu->reqid = 0;
    for (const std::string& n : names(count))
    {
        const std::vector<oid> arcs = arcsOf(n);
        snmp_add_null_var(pdu, arcs.data(), arcs.size());
    }
    return pdu;
}

ReqRespPDU ourGetRequest(int count)
{
    ReqRespPDU pdu;
    for (const std::string& n : names(count))
        (void)pdu.addVarBind(VarBind(OID(n.c_str())));
    (void)pdu.setPDUType(EnumPDUType::Get);
    return pdu;
}

// The agent's answer, built by net-snmp: a mix of the value types a printer poll returns,
// named as given (the request's names for a get, the next ones for a get-next).
std::vector<u_char> response(const std::vector<std::string>& answered)
{
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    pdu->version = SNMP_VERSION_1;
    pdu->reqid = 0;
    int i = 0;
    for (const std::string& n : answered)
    {
        const std::vector<oid> arcs = arcsOf(n);
        switch (i++ % 5)
        {
        case 0: {
            const char text[] = "Printer ready, tray 2 low";
            snmp_pdu_add_variable(pdu, arcs.data(), arcs.size(), ASN_OCTET_STR, text, sizeof text - 1);
            break;
        }
        case 1: {
            const long v = 3;
            snmp_pdu_add_variable(pdu, arcs.data(), arcs.size(), ASN_INTEGER, &v, sizeof v);
            break;
        }
        case 2: {
            const unsigned long v = 3000123456ul;
            snmp_pdu_add_variable(pdu, arcs.data(), arcs.size(), ASN_COUNTER, &v, sizeof v);
            break;
        }
        case 3: {
            const unsigned long v = 9006100;
            snmp_pdu_add_variable(pdu, arcs.data(), arcs.size(), ASN_TIMETICKS, &v, sizeof v);
            break;
        }
        default: {
            const std::vector<oid> value = arcsOf("1.3.6.1.2.1.25.3.1.5");
            snmp_pdu_add_variable(pdu, arcs.data(), arcs.size(), ASN_OBJECT_ID, value.data(),
                                  value.size() * sizeof(oid));
            break;
        }
        }
    }
    netsnmp_session s = peerSession();
    size_t size = 4096, used = 0;
    auto* buffer = static_cast<u_char*>(std::malloc(size));
    std::vector<u_char> out;
    if (snmp_build(&buffer, &size, &used, &s, pdu) == 0)
        out.assign(buffer + size - used, buffer + size);
    std::free(buffer);
    snmp_free_pdu(pdu);
    if (out.empty())
        std::abort();
    return out;
}

void BM_EncodeGet_Ours(benchmark::State& state)
{
    ReqRespPDU pdu = ourGetRequest(static_cast<int>(state.range(0)));
    const Target target;
    std::uint8_t buffer[kReceiveBufferSize];
    for (auto _ : state)
    {
        const int n = Envelope::encode(pdu, target, buffer, sizeof buffer);
        if (n < 0)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

void BM_EncodeGetFirst_Ours(benchmark::State& state)
{
    const std::vector<std::string> texts = names(static_cast<int>(state.range(0)));
    ReqRespPDU pdu = ourGetRequest(static_cast<int>(state.range(0)));
    const Target target;
    std::uint8_t buffer[kReceiveBufferSize];
    state.SetLabel("vs BM_EncodeGet_NetSnmp");
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < texts.size(); ++i)
            (void)pdu.getVarBind(static_cast<std::uint32_t>(i)).getOID().setValue(texts[i].c_str());
        const int n = Envelope::encode(pdu, target, buffer, sizeof buffer);
        if (n < 0)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

void BM_EncodeGet_NetSnmp(benchmark::State& state)
{
    netsnmp_session s = peerSession();
    netsnmp_pdu* pdu = peerGetRequest(static_cast<int>(state.range(0)));
    size_t size = kReceiveBufferSize;
    auto* buffer = static_cast<u_char*>(std::malloc(size));
    for (auto _ : state)
    {
        size_t used = 0;
        if (snmp_build(&buffer, &size, &used, &s, pdu) != 0)
            state.SkipWithError("snmp_build failed");
        benchmark::DoNotOptimize(used);
        benchmark::ClobberMemory();
    }
    std::free(buffer);
    snmp_free_pdu(pdu);
}

void BM_EncodeFresh_Ours(benchmark::State& state)
{
    const std::vector<std::string> texts = names(static_cast<int>(state.range(0)));
    const Target target;
    std::uint8_t buffer[kReceiveBufferSize];
    for (auto _ : state)
    {
        ReqRespPDU pdu;
        for (const std::string& text : texts)
            (void)pdu.addVarBind(VarBind(OID(text.c_str())));
        (void)pdu.setPDUType(EnumPDUType::Get);
        const int n = Envelope::encode(pdu, target, buffer, sizeof buffer);
        if (n < 0)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

void BM_EncodeFresh_NetSnmp(benchmark::State& state)
{
    const std::vector<std::string> texts = names(static_cast<int>(state.range(0)));
    netsnmp_session s = peerSession();
    size_t size = kReceiveBufferSize;
    auto* buffer = static_cast<u_char*>(std::malloc(size));
    for (auto _ : state)
    {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        pdu->version = SNMP_VERSION_1;
        pdu->reqid = 0;
        for (const std::string& text : texts)
        {
            // The plainest reading of dotted decimal text (no MIB names): the least work a
            // caller of net-snmp can do to get from text to arcs.
            oid arcs[MAX_OID_LEN];
            size_t n = 0;
            for (const char* p = text.c_str(); *p && n < MAX_OID_LEN;)
            {
                char* end = nullptr;
                arcs[n++] = static_cast<oid>(std::strtoul(p, &end, 10));
                p = *end == '.' ? end + 1 : end;
            }
            snmp_add_null_var(pdu, arcs, n);
        }
        size_t used = 0;
        if (snmp_build(&buffer, &size, &used, &s, pdu) != 0)
            state.SkipWithError("snmp_build failed");
        benchmark::DoNotOptimize(used);
        snmp_free_pdu(pdu);
        benchmark::ClobberMemory();
    }
    std::free(buffer);
}

void BM_DecodeResponse_Ours(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ReqRespPDU request = ourGetRequest(count);
    const Target target;
    std::uint8_t buffer[kReceiveBufferSize];
    if (Envelope::encode(request, target, buffer, sizeof buffer) < 0) // values become NULL
        state.SkipWithError("encode failed");
    const std::vector<u_char> answer = response(names(count));
    for (auto _ : state)
    {
        ReqRespPDU pdu(request);
        if (Envelope::decodeResponse(answer.data(), answer.size(), pdu) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pdu.getVarBindList());
    }
}

void BM_DecodeResponse_NetSnmp(benchmark::State& state)
{
    netsnmp_session s = peerSession();
    std::vector<u_char> answer = response(names(static_cast<int>(state.range(0))));
    for (auto _ : state)
    {
        auto* pdu = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
        if (snmp_parse(nullptr, &s, pdu, answer.data(), answer.size()) != 0)
            state.SkipWithError("snmp_parse failed");
        benchmark::DoNotOptimize(pdu->variables);
        snmp_free_pdu(pdu);
    }
}

void BM_DecodeGetNext_Ours(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ReqRespPDU request = ourGetRequest(count);
    (void)request.setPDUType(EnumPDUType::GetNext);
    const Target target;
    std::uint8_t buffer[kReceiveBufferSize];
    if (Envelope::encode(request, target, buffer, sizeof buffer) < 0)
        state.SkipWithError("encode failed");
    const std::vector<u_char> answer = response(nextNames(count));
    for (auto _ : state)
    {
        ReqRespPDU pdu(request);
        if (Envelope::decodeResponse(answer.data(), answer.size(), pdu) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pdu.getVarBindList());
    }
}

void BM_DecodeGetNext_NetSnmp(benchmark::State& state)
{
    netsnmp_session s = peerSession();
    std::vector<u_char> answer = response(nextNames(static_cast<int>(state.range(0))));
    for (auto _ : state)
    {
        auto* pdu = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
        if (snmp_parse(nullptr, &s, pdu, answer.data(), answer.size()) != 0)
            state.SkipWithError("snmp_parse failed");
        benchmark::DoNotOptimize(pdu->variables);
        snmp_free_pdu(pdu);
    }
}

BENCHMARK(BM_EncodeGet_Ours)->Arg(1)->Arg(10);
BENCHMARK(BM_EncodeGetFirst_Ours)->Arg(1)->Arg(10);
BENCHMARK(BM_EncodeGet_NetSnmp)->Arg(1)->Arg(10);
BENCHMARK(BM_DecodeResponse_Ours)->Arg(1)->Arg(10);
BENCHMARK(BM_DecodeResponse_NetSnmp)->Arg(1)->Arg(10);
BENCHMARK(BM_EncodeFresh_Ours)->Arg(1)->Arg(10);
BENCHMARK(BM_EncodeFresh_NetSnmp)->Arg(1)->Arg(10);
BENCHMARK(BM_DecodeGetNext_Ours)->Arg(1)->Arg(10);
BENCHMARK(BM_DecodeGetNext_NetSnmp)->Arg(1)->Arg(10);

// The console report, plus the mean real time of every run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
            {
                Sum& sum = m_times[run.benchmark_name()];
                sum.total += run.GetAdjustedRealTime();
                ++sum.count;
                sum.label = run.report_label;
            }
        }
    }

    // Each X_Ours/ARG against X_NetSnmp/ARG, or against the benchmark its label names.
    void printRatios() const
    {
        std::printf("\nratio ours / net-snmp (mean real time):\n");
        for (const auto& [name, sum] : m_times)
        {
            const std::size_t ours = name.find("_Ours");
            if (ours == std::string::npos)
                continue;
            const std::string arg = name.substr(name.find('/', ours));
            std::string other = name.substr(0, ours) + "_NetSnmp" + arg;
            if (sum.label.rfind("vs ", 0) == 0)
                other = sum.label.substr(3) + arg;
            const auto theirs = m_times.find(other);
            if (theirs == m_times.end())
                continue;
            const double a = sum.total / sum.count;
            const double b = theirs->second.total / theirs->second.count;
            std::printf("  %-24s %8.1f ns vs %-28s %8.1f ns   ratio %.2f\n", name.substr(3).c_str(), a,
                        other.substr(3).c_str(), b, a / b);
        }
    }

  private:
    struct Sum
    {
        double total = 0;
        int count = 0;
        std::string label;
    };
    std::map<std::string, Sum> m_times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
