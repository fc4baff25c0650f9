// kelvoctl /Discover: the printers of the local networks. One get of the system group's name
// and description is broadcast (on every local network the SNMP library's broadcast reaches);
// each agent that answers is then asked whether it is a printer, of any make: a printer row in
// its host resources device table, or the Printer MIB. Agents that are not printers are left
// out, and so are answers from senders that are no single host (broadcast or multicast
// addresses).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace KelvoCtl
{
struct DiscoveredAgent
{
    std::string address;
    std::wstring name;
    std::wstring description;
};

struct DiscoveredPrinter
{
    std::string address;
    std::wstring name;
    std::wstring description;
    std::wstring status; // printer and device status, and the conditions when there are any
};

class PrinterDiscovery
{
  public:
    // Broadcasts until `seconds` have passed (a round at least; each round listens until the
    // network has been quiet for the broadcast's wait), then asks each agent that answered.
    [[nodiscard]] bool Run(const std::string& community, ULONG seconds, std::wstring& error);
    [[nodiscard]] const std::vector<DiscoveredAgent>& Agents() const noexcept { return m_agents; }
    [[nodiscard]] const std::vector<DiscoveredPrinter>& Printers() const noexcept { return m_printers; }

    // One line a printer: address, name, description, status.
    [[nodiscard]] std::wstring Lines() const;

    // Whether a sender's address names one host: not the limited or a subnet's broadcast
    // address as far as can be told from the address alone, not multicast, not unspecified.
    [[nodiscard]] static bool IsUnicastSender(const std::string& address);

  private:
    void Add(DiscoveredAgent agent);

    std::vector<DiscoveredAgent> m_agents;
    std::vector<DiscoveredPrinter> m_printers;
};
} // namespace KelvoCtl
