// Writes the seed corpus of every fuzzer from the codec tables that the tests use:
// SeedCorpus <directory> creates <directory>/<fuzzer>/<nn-name> files. The checked-in
// fuzz/corpus was made with it; fuzz-smoke.sh makes a fresh copy so seeds follow the tables.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "snmp/BerReader.h"
#include "snmp/CodecTables.h"
#include "snmp/SnmpTestSupport.h"
#include "snmp/TrapTables.h"
#include "snmp/SnmpTypes.h"

using namespace KelvoTest;
using namespace KelvoTest::SnmpTables;
namespace fs = std::filesystem;

namespace
{
// Numbers and names the seed files. One instance has to serve the whole run: the counters live in
// it, so a second instance on the same root would start again at 01 and could overwrite seeds
// already written.
class CorpusWriter
{
  public:
    explicit CorpusWriter(fs::path root) : m_root(std::move(root)) {}

    // Writes one seed as raw octets. The first seed for trap_record, named "enterprise specific
    // 17", becomes trap_record/01-enterprise-specific-17. Because the number is part of the name,
    // rows that share a label such as "case" still get files of their own.
    void add(const std::string& fuzzer, const std::string& name, const Octets& octets)
    {
        const fs::path dir = m_root / fuzzer;
        fs::create_directories(dir);
        // A fuzzer seen for the first time gets a zero count from the map, and the increment
        // before printing makes its first file 01. The count runs on across tables, so the order
        // of calls in main decides the numbers.
        int& n = m_counts[fuzzer];
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%02d-", ++n);
        std::ofstream out(dir / (prefix + fileName(name)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(octets.data()), static_cast<std::streamsize>(octets.size()));
    }
    template <class Table> void addHex(const std::string& fuzzer, const Table& table)
    {
        for (const auto& c : table)
            add(fuzzer, c.name, fromHex(c.hex));
    }
    // Gives one label to all rows of a table; only the running number tells the files apart.
    template <class Table> void addCases(const std::string& fuzzer, const Table& table, const char* name)
    {
        for (const auto& c : table)
            add(fuzzer, name, fromHex(c.hex));
    }

  private:
    // Turns a row name into a portable file name: letters become lower case, anything that is not
    // a letter or digit becomes a hyphen, and the result is cut to 48 characters. Names that
    // become equal here do not collide, since add puts the number in front.
    static std::string fileName(const std::string& name)
    {
        std::string s;
        // The cast to unsigned char is needed because isalnum is undefined for negative values,
        // which a plain char may hold.
        for (const char c : name)
            s += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
        return s.substr(0, 48);
    }

    fs::path m_root;
    std::map<std::string, int> m_counts;
};

// The PDU of a message: what follows version and community (empty when there is none).
Octets pduOf(const Octets& message)
{
    using namespace Kelvo::Snmp;
    // Each read moves body past one element, so after version and community it stands on the tag
    // of the PDU. The returned octets therefore include the PDU's own tag and length, not just its
    // content.
    BerReader whole(message.data(), message.size()), body, skipped;
    if (!whole.readElement(Tag::Sequence, body) || !body.readElement(Tag::Integer, skipped) ||
        !body.readElement(Tag::OctetString, skipped))
        return {};
    return Octets(body.data(), body.data() + body.remaining());
}

// The same unsigned encodings with the tag of another unsigned type.
Octets withTag(Octets o, std::uint8_t tag)
{
    // Only the first octet changes, length and content stay: 41 01 05 with tag 0x42 becomes 42 01
    // 05. An empty encoding has no tag to replace and is returned as it is. The parameter is a
    // copy, so the caller's octets are not touched.
    if (!o.empty())
        o[0] = tag;
    return o;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    CorpusWriter w(argv[1]);
    w.addHex("decode_packet", kMessageSeeds);
    w.addHex("decode_packet", kRejectedResponses);
    w.addHex("decode_packet", kRegressionAnswers);
    // Reuses the message tables for the PDU fuzzer by stripping the envelope. Rows whose envelope
    // cannot be read, which the table of rejected responses may contain, give an empty PDU and are
    // left out, so numbers in pdu_decode need not match those in decode_packet.
    auto addPdus = [&w](const auto& table) {
        for (const auto& c : table)
        {
            const Octets pdu = pduOf(fromHex(c.hex));
            if (!pdu.empty())
                w.add("pdu_decode", c.name, pdu);
        }
    };
    addPdus(kMessageSeeds);
    addPdus(kRejectedResponses);
    addPdus(kRegressionAnswers);
    w.addHex("varbind_decode", kVarBindSeeds);
    w.addHex("varbind_decode", kVarBindRejects);

    w.addCases("value_integer", kIntegerCases, "case");
    w.addCases("value_integer", kIntegerReadings, "reading");
    w.addHex("value_integer", kIntegerRejects);
    const struct
    {
        const char* fuzzer;
        std::uint8_t tag;
    } unsignedTypes[] = {{"value_counter", 0x41}, {"value_gauge", 0x42}, {"value_timeticks", 0x43}};
    // The unsigned tables are written once per type, with the tag replaced so that the decoder
    // under test meets its own tag and goes on to the length and content.
    for (const auto& u : unsignedTypes)
    {
        for (const auto& c : kUnsignedCases)
            w.add(u.fuzzer, "case", withTag(fromHex(c.hex), u.tag));
        for (const auto& c : kUnsignedReadings)
            w.add(u.fuzzer, "reading", withTag(fromHex(c.hex), u.tag));
        for (const auto& c : kUnsignedRejects)
            w.add(u.fuzzer, c.name, withTag(fromHex(c.hex), u.tag));
    }
    w.addCases("value_oid", kOidCases, "case");
    w.addCases("value_oid", kOidReadings, "reading");
    w.addHex("value_oid", kOidRejects);
    w.addCases("value_octetstring", kOctetCases, "case");
    w.addCases("value_octetstring", kOctetReadings, "reading");
    w.addHex("value_octetstring", kOctetRejects);
    w.addHex("value_null", kNullReadings);
    w.addHex("value_null", kNullRejects);
    w.addCases("value_ipaddress", kIpCases, "case");
    w.addHex("value_ipaddress", kIpRejects);

    using namespace KelvoTest::TrapTables;
    // These traps are single hex constants rather than table rows, so their names are given here.
    w.add("trap_record", "enterprise specific 17", fromHex(kEnterpriseSpecific17));
    w.add("trap_record", "coldstart agent zero", fromHex(kColdStartAgentZero));
    w.add("trap_record", "linkdown every type", fromHex(kLinkDownEveryType));
    w.addHex("trap_record", kRefusedTraps);
    return 0;
}
