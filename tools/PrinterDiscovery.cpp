// Finding the printers of the local networks.
#include "tools/PrinterDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/TextConv.h"
#include "snmp/NetworkAddress.h"
#include "snmp/OctetString.h"
#include "snmp/SnmpResult.h"
#include "snmp/VarBind.h"
#include "tools/OneGet.h"
#include "tools/PrinterConditions.h"
#include "tools/PrinterReport.h"

namespace KelvoCtl
{
namespace Snmp = Kelvo::Snmp;

namespace
{
// Discovery works in two passes. Run first broadcasts a get of the system name and description in
// rounds; OnAnswer collects each round's answers through s_round, and Add keeps one entry per
// unicast address. Run then opens a session to each agent in turn and keeps those that ReadPrinter
// finds to be printers. Lines formats the result of the last Run, so it is called after it.
constexpr char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
// The most rounds one discovery broadcasts, however long it was given.
constexpr int kMaxRounds = 20;
// The most agents one discovery asks in turn.
constexpr size_t kMaxAgents = 1024;

// The broadcast hands its answers to a plain function: this is where they go during a round.
// kelvoctl runs one discovery at a time on one thread.
std::vector<DiscoveredAgent>* s_round = nullptr;

// Goes through the hex form, two digits per octet, to get the raw octets: "414243" has 6 digits
// and gives the 3 characters "ABC". A null value or another type gives an empty text.
std::wstring OctetText(const Snmp::SNMPDataType* value)
{
    if (!value || value->getDataType() != Snmp::EnumDataType::OctetString)
        return {};
    const char* hex = static_cast<const Snmp::OctetString*>(value)->toHexString();
    const size_t n = hex ? std::strlen(hex) / 2 : 0;
    std::string text(n, '\0');
    if (n)
        Snmp::OctetString::AtoH(reinterpret_cast<std::uint8_t*>(text.data()), hex, n);
    while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    // Line breaks and other control characters inside a description would split the one line a
    // printer gets. The unsigned cast keeps characters from 0x80 up, which a signed char would
    // hold as negative.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return Kelvo::AnsiToWide(text);
}

// Runs inside manager.broadcast. The indexes 0 and 1 rely on Run having added the name before the
// description; answers with an error or fewer than two values are dropped.
void OnAnswer(Snmp::ReqRespPDU& answer, Snmp::NetworkAddress* sender)
{
    if (!s_round || !sender || !sender->getValue() || answer.getErrorStatus() != 0 ||
        answer.getVarBindCount() < 2)
        return;
    DiscoveredAgent agent;
    agent.address = sender->getValue();
    agent.name = OctetText(answer.getVarBind(0).getValue());
    agent.description = OctetText(answer.getVarBind(1).getValue());
    s_round->push_back(std::move(agent));
}

// Joins the parts the printer reported with commas and leaves out missing ones. An error state
// without conditions adds nothing, so if it is the only part the result is "status unknown".
std::wstring StatusOf(const PrinterSnapshot& p)
{
    std::wstring status;
    auto add = [&](const std::wstring& part) { status += (status.empty() ? L"" : L", ") + part; };
    if (p.printerStatus)
        add(PrinterStatusText(*p.printerStatus));
    if (p.deviceStatus)
        add(L"device " + DeviceStatusText(*p.deviceStatus));
    if (p.errorState)
    {
        const std::wstring conditions = PrinterConditionNames(p.errorState->data(), p.errorState->size());
        if (conditions != L"none")
            add(conditions);
    }
    return status.empty() ? L"status unknown" : status;
}
} // namespace

bool PrinterDiscovery::IsUnicastSender(const std::string& address)
{
    if (address.empty())
        return false;
    if (address.find(':') != std::string::npos)
    {
        // IPv6: multicast is ff00::/8, and :: is no sender.
        std::string lower = address;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("ff", 0) == 0 || lower == "::" || lower.rfind("::%", 0) == 0)
            return false;
        return true;
    }
    unsigned parts[4] = {};
    int n = 0;
    size_t pos = 0;
    // The <= lets a trailing dot through as an empty part, which is then refused: in "10.0.0." the
    // fourth part starts at 7, the size of the text.
    while (n < 4 && pos <= address.size())
    {
        size_t end = address.find('.', pos);
        if (end == std::string::npos)
            end = address.size();
        const std::string part = address.substr(pos, end - pos);
        // Three digits at most keep atoi small; values from 256 to 999 are refused after the loop.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts[n++] = static_cast<unsigned>(std::atoi(part.c_str()));
        pos = end + 1;
    }
    if (n != 4 || parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255)
        return false;
    if (parts[0] == 0 || (parts[0] >= 224 && parts[0] <= 239) || parts[0] >= 240)
        return false;       // unspecified, multicast, reserved and the limited broadcast
    return parts[3] != 255; // the broadcast of a /24, the most common office network
}

// The first answer from an address wins, and the repeats of later rounds are dropped. Addresses
// are compared as text. The limit bounds both this search and the number of agents Run asks
// afterwards.
void PrinterDiscovery::Add(DiscoveredAgent agent)
{
    if (!IsUnicastSender(agent.address) || m_agents.size() >= kMaxAgents)
        return;
    for (const DiscoveredAgent& known : m_agents)
        if (known.address == agent.address)
            return;
    m_agents.push_back(std::move(agent));
}

bool PrinterDiscovery::Run(const std::string& community, ULONG seconds, std::wstring& error)
{
    m_agents.clear();
    m_printers.clear();
    Snmp::ReqRespPDU pdu;
    // Name first, description second: OnAnswer reads them by position.
    if (pdu.addVarBind(Snmp::VarBind(Snmp::OID(kSysName))) != Snmp::Result::Success ||
        pdu.addVarBind(Snmp::VarBind(Snmp::OID(kSysDescr))) != Snmp::Result::Success)
    {
        error = L"the request cannot be made";
        return false;
    }
    Snmp::SNMPManager manager;
    const ULONGLONG end = ::GetTickCount64() + 1000ull * seconds;
    for (int round = 0; round < kMaxRounds; ++round)
    {
        std::vector<DiscoveredAgent> answers;
        // Points to a local of this round, so it must be null again before the vector goes out of
        // scope.
        s_round = &answers;
        // Each round sends its own copy, so pdu stays as it was built.
        Snmp::ReqRespPDU request(pdu);
        const int rc = manager.broadcast(request, community.c_str(), OnAnswer, nullptr);
        s_round = nullptr;
        for (DiscoveredAgent& a : answers)
            Add(std::move(a));
        if (rc != Snmp::Result::Success)
        {
            // A failure in a later round ends the broadcasting but keeps the agents found so far;
            // only a failure in the first round fails the discovery.
            if (round > 0)
                break;
            error = rc == Snmp::Result::BroadcastInvalidParameters
                        ? L"the community must have 1 to 25 characters"
                        : L"no local network could take the broadcast (" + std::to_wstring(rc) + L")";
            return false;
        }
        // Tested after the round, so at least one round runs and one under way is not cut short.
        if (::GetTickCount64() >= end)
            break;
    }

    // Asking the agents comes on top of the given seconds, one after the other, which is why each
    // gets a short timeout and a single retry.
    for (const DiscoveredAgent& agent : m_agents)
    {
        SnmpAgent target;
        target.address = agent.address;
        target.community = community;
        target.timeoutSeconds = 2;
        target.retries = 1;
        SnmpSession session;
        std::wstring why;
        if (!session.Open(target, why))
            continue;
        const PrinterSnapshot p = ReadPrinter(session);
        // Agents that are no printers are left out of m_printers but still count in the total that
        // Lines prints.
        if (!p.reached || !p.isPrinter)
            continue;
        DiscoveredPrinter printer;
        printer.address = agent.address;
        // What the printer says of itself comes first; the broadcast answer fills in when that is
        // empty.
        printer.name = p.name.empty() ? agent.name : p.name;
        printer.description = p.deviceDescription.empty() ? agent.description : p.deviceDescription;
        printer.status = StatusOf(p);
        m_printers.push_back(std::move(printer));
    }
    return true;
}

std::wstring PrinterDiscovery::Lines() const
{
    std::wstring out;
    for (const DiscoveredPrinter& p : m_printers)
    {
        std::wstring address = Kelvo::AnsiToWide(p.address);
        // Pads the address to 24 columns; one of 30 characters is widened to 31, so a space always
        // follows it.
        address.resize(std::max<size_t>(address.size() + 1, 24), L' ');
        out +=
            address + (p.name.empty() ? L"-" : p.name) + L"  \"" + p.description + L"\"  " + p.status + L"\n";
    }
    // Only 1 takes the singular, so an empty result reads "0 printers of 0 agents that answered".
    out += std::to_wstring(m_printers.size()) + (m_printers.size() == 1 ? L" printer" : L" printers") +
           L" of " + std::to_wstring(m_agents.size()) +
           (m_agents.size() == 1 ? L" agent that answered\n" : L" agents that answered\n");
    return out;
}
} // namespace KelvoCtl
