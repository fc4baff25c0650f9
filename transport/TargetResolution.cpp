// The half of Target that asks the system resolver: it needs the socket layer, so it is built
// with the transports, and the value types and codec link without any socket library.
#include "snmp/Target.h"

#include "snmp/SnmpResult.h"
#include "snmp/Trace.h"
#include "transport/IPInterface.h"
#include "transport/SocketLayer.h"

namespace Kelvo::Snmp
{
void Target::storeResolved(int family, const char* host)
{
    if (family == Net::familyIPv4())
    {
        // A later IPv4 result replaces an earlier one.
        (void)setIPAddress(IPAddress(host));
        m_resolved = 1;
    }
    else if (family == Net::familyIPv6())
    {
        // Results beyond the tenth entry are dropped.
        (void)setIPv6Address(IPv6Address(host));
        m_resolved = 1;
    }
    else
    {
        Trace::format("Unknown type of family -> %d\n", family);
    }
}

int Target::ResolveAddress()
{
    Trace::write("Target::ResolveAddress() ->\n");
    // Without a text the target counts as resolved.
    const char* text = m_agentAddress.get();
    if (text && !isAddressResolved())
    {
        if (isValidIPv4Address(text))
        {
            Trace::format("Identified agent address[%s] as valid IPv4 address\n", text);
            (void)setNetworkAddress(IPAddress(text));
            m_resolved = 1;
        }
        else if (isValidIPv6Address(text))
        {
            Trace::format("Identified agent address[%s] as valid IPv6 address\n", text);
            (void)setNetworkAddress(IPv6Address(text));
            m_resolved = 1;
        }
        else
        {
            Trace::format("Resolving [%s] address...\n", text);
            const Net::Resolution found = Net::resolveDatagram(text, "161");
            if (found.rc != 0 && found.noData)
            {
                Trace::write("getaddrinfo failed(WSANO_DATA)\n");
                return Result::IpCreateSocketError;
            }
            if (found.rc != 0)
            {
                Trace::format("getaddrinfo(%s, NULL, ...) failed, rc = %d\n", text, found.rc);
                return Result::IpInitializationError;
            }
            // The walk stops at the first result whose numeric text cannot be made.
            for (const Net::Resolved& r : found.results)
            {
                char host[IPInterface::kAddressTextSize];
                const int ni = Net::numericHost(r.address, host, sizeof host);
                if (ni != 0)
                {
                    Trace::format("getnameinfo() failed. Error: %d\n", ni);
                    break;
                }
                Trace::format("Remote agent address = %s (Family: %d)\n", host, r.family);
                storeResolved(r.family, host);
            }
        }
    }
    return m_resolved == 1 ? Result::Success : Result::GeneralError;
}
} // namespace Kelvo::Snmp
