// Helpers of the network tests, which run only inside the namespaces that run-netns.sh makes:
// the host name's addresses (the hosts file of the run), a scripted agent on UDP port 161,
// SNMP answers written octet by octet, and what net-snmp's tools printed for the real agent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/NetnsSkip.h"
#include "transport/SocketLayer.h"

namespace KelvoNetTest
{
using Octets = std::vector<std::uint8_t>;
namespace Net = Kelvo::Snmp::Net;

inline const char* env(const char* name)
{
    return ::KelvoTest::NetnsEnv(name);
}

inline unsigned kv0Index()
{
    const char* v = env("KELVO_NETNS_KV0_INDEX");
    return v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 0;
}
inline unsigned kv1Index()
{
    const char* v = env("KELVO_NETNS_KV1_INDEX");
    return v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 0;
}

// The addresses the host name "kelvo-netns" resolves to while the object lives; the run's
// own list comes back afterwards.
class HostAddresses
{
  public:
    explicit HostAddresses(const std::vector<std::string>& addresses) { write(addresses); }
    ~HostAddresses() { write({"10.9.0.1", "10.9.0.2", "fe80::a1", "fd00:9::1"}); }
    HostAddresses(const HostAddresses&) = delete;
    HostAddresses& operator=(const HostAddresses&) = delete;

  private:
    static void write(const std::vector<std::string>& addresses)
    {
        const char* path = env("KELVO_NETNS_HOSTS");
        ASSERT_NE(path, nullptr);
        std::ofstream out(path, std::ios::trunc);
        out << "127.0.0.1 localhost\n::1 localhost\n";
        for (const std::string& a : addresses)
            out << a << " kelvo-netns\n";
        ASSERT_TRUE(out.good());
    }
};

// key=value lines that run-netns.sh wrote from net-snmp's snmpget and snmpgetnext.
inline std::map<std::string, std::string> reference()
{
    std::map<std::string, std::string> values;
    const char* path = env("KELVO_SNMP_REFERENCE");
    if (!path)
        return values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// BER with short lengths, enough for the small answers of the tests.
inline Octets element(std::uint8_t tag, const Octets& content)
{
    Octets out{tag, static_cast<std::uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
inline Octets concat(std::initializer_list<Octets> parts)
{
    Octets out;
    for (const Octets& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Octets octetString(const std::string& text)
{
    return element(0x04, Octets(text.begin(), text.end()));
}
inline Octets integer(std::uint8_t value)
{
    return element(0x02, {value});
}
// sysName.0, the object every scripted answer is about.
inline const char* kObject = "1.3.6.1.2.1.1.5.0";
inline Octets objectName()
{
    return element(0x06, {0x2B, 6, 1, 2, 1, 1, 5, 0});
}
// A GetResponse message with request id 0 and one binding of kObject.
inline Octets answer(const Octets& value, std::uint8_t errorStatus = 0, std::uint8_t errorIndex = 0)
{
    const Octets binding = element(0x30, concat({objectName(), value}));
    const Octets pdu = element(0xA2, concat({integer(0), integer(errorStatus), integer(errorIndex),
                                            element(0x30, binding)}));
    return element(0x30, concat({integer(0), octetString("public"), pdu}));
}

// BER element walking for the scripted agent: long-form lengths as well.
struct Tlv
{
    std::uint8_t tag = 0;
    std::size_t header = 0; // tag and length octets
    std::size_t length = 0; // content octets
};
inline bool readTlv(const Octets& data, std::size_t at, Tlv& out)
{
    if (at + 2 > data.size())
        return false;
    out.tag = data[at];
    std::size_t n = data[at + 1];
    std::size_t header = 2;
    if (n & 0x80)
    {
        const std::size_t count = n & 0x7F;
        if (count == 0 || count > 4 || at + 2 + count > data.size())
            return false;
        n = 0;
        for (std::size_t i = 0; i < count; ++i)
            n = n << 8 | data[at + 2 + i];
        header += count;
    }
    if (at + header + n > data.size())
        return false;
    out.header = header;
    out.length = n;
    return true;
}
inline Octets lengthOctets(std::size_t n)
{
    if (n < 128)
        return {static_cast<std::uint8_t>(n)};
    if (n < 256)
        return {0x81, static_cast<std::uint8_t>(n)};
    return {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}
inline Octets wrap(std::uint8_t tag, const Octets& content)
{
    Octets out{tag};
    const Octets l = lengthOctets(content.size());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// What a request message says: its community, its request id element (tag, length and
// content), the PDU tag and the names of its bindings as dotted text.
struct RequestFacts
{
    bool parsed = false;
    std::string community;
    Octets requestIdElement;
    std::uint8_t pduTag = 0;
    int requestId = -1;
};
inline RequestFacts factsOf(const Octets& m)
{
    RequestFacts f;
    Tlv seq, version, community, pdu, id;
    if (!readTlv(m, 0, seq) || seq.tag != 0x30)
        return f;
    std::size_t at = seq.header;
    if (!readTlv(m, at, version))
        return f;
    at += version.header + version.length;
    if (!readTlv(m, at, community) || community.tag != 0x04)
        return f;
    f.community.assign(m.begin() + static_cast<long>(at + community.header),
                       m.begin() + static_cast<long>(at + community.header + community.length));
    at += community.header + community.length;
    if (!readTlv(m, at, pdu))
        return f;
    f.pduTag = pdu.tag;
    at += pdu.header;
    if (!readTlv(m, at, id) || id.tag != 0x02)
        return f;
    f.requestIdElement.assign(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + id.header + id.length));
    int v = 0;
    for (std::size_t i = 0; i < id.length; ++i)
        v = v << 8 | m[at + id.header + i];
    f.requestId = v;
    f.parsed = true;
    return f;
}
// The message with its request id element replaced (lengths written anew); a datagram that is
// no SNMP message stays as it is.
inline Octets withRequestId(const Octets& m, const Octets& idElement)
{
    Tlv seq, version, community, pdu, id;
    if (idElement.empty() || !readTlv(m, 0, seq) || seq.tag != 0x30)
        return m;
    std::size_t at = seq.header;
    if (!readTlv(m, at, version))
        return m;
    const std::size_t communityAt = at + version.header + version.length;
    if (!readTlv(m, communityAt, community))
        return m;
    const std::size_t pduAt = communityAt + community.header + community.length;
    if (!readTlv(m, pduAt, pdu))
        return m;
    const std::size_t idAt = pduAt + pdu.header;
    if (!readTlv(m, idAt, id) || id.tag != 0x02)
        return m;
    const std::size_t pduEnd = pduAt + pdu.header + pdu.length;
    Octets pduContent(idElement);
    pduContent.insert(pduContent.end(), m.begin() + static_cast<long>(idAt + id.header + id.length),
                      m.begin() + static_cast<long>(pduEnd));
    Octets seqContent(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(pduAt));
    const Octets newPdu = wrap(pdu.tag, pduContent);
    seqContent.insert(seqContent.end(), newPdu.begin(), newPdu.end());
    seqContent.insert(seqContent.end(), m.begin() + static_cast<long>(pduEnd),
                      m.begin() + static_cast<long>(seq.header + seq.length));
    Octets out = wrap(0x30, seqContent);
    // Whatever trails the message stays behind it.
    out.insert(out.end(), m.begin() + static_cast<long>(seq.header + seq.length), m.end());
    return out;
}

// A UDP socket bound to address:port inside the namespace.
inline Net::UniqueSocket boundSocket(const char* address, const char* port)
{
    const Net::Resolution r = Net::resolveDatagram(address, port, true);
    if (r.rc != 0 || r.results.empty())
        return {};
    const Net::Resolved& a = r.results.front();
    Net::UniqueSocket s(Net::openSocket(a.family, a.socketType, a.protocol));
    if (!s)
        return {};
    if (!Net::bindTo(s.get(), a.address))
    {
        ADD_FAILURE() << "cannot bind " << address << ":" << port << ", error " << Net::lastError();
        return {};
    }
    return s;
}

// An agent on address:161 that records every request and answers it as its script says.
// The script gets the request's number (0, 1, ...) and returns the datagrams to send back,
// each from the agent's own socket or from a socket of another local address. A reply takes
// the request's id, as an agent's answer does, unless it keeps its own.
class ScriptedAgent
{
  public:
    struct Reply
    {
        Reply(Octets m, std::string from = {}, int delay = 0, bool keepId = false)
            : message(std::move(m)), fromAddress(std::move(from)), delayMilliseconds(delay), keepRequestId(keepId)
        {
        }
        Octets message;
        std::string fromAddress; // empty: the agent's own address
        int delayMilliseconds;   // waited before this reply is sent (at most 5 s)
        bool keepRequestId;      // true: sent with the request id it was written with
    };
    using Script = std::function<std::vector<Reply>(int request)>;

    ScriptedAgent(const char* address, Script script) : m_script(std::move(script))
    {
        m_socket = boundSocket(address, "161");
        if (!m_socket)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedAgent()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;

    bool listening() const { return static_cast<bool>(m_socket); }
    std::vector<std::string> senders()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_senders;
    }
    std::vector<unsigned> senderPorts()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_ports;
    }
    // What each request said, in the order they arrived.
    std::vector<RequestFacts> requests()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_requests;
    }
    // Waits (at most the cap) until count requests have arrived.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds cap = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + cap;
        while (std::chrono::steady_clock::now() < end)
        {
            if (senders().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return senders().size() >= count;
    }

  private:
    void run()
    {
        // Bounded: the agent lives for one test, at most a minute.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int n = 0;
        while (!m_stop && std::chrono::steady_clock::now() < end)
        {
            const Net::Handle h = m_socket.get();
            if (Net::waitSockets(&h, 1, false, 50).step != Net::WaitStep::Ready)
                continue;
            std::uint8_t buffer[2048];
            Net::SockAddr from;
            const int got = Net::recvFrom(h, buffer, sizeof buffer, from);
            if (got < 0)
                continue;
            char text[128];
            if (Net::numericHost(from, text, sizeof text) != 0)
                text[0] = '\0';
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_senders.emplace_back(text);
                // sin_port and sin6_port share their place in both structures.
                m_ports.push_back(static_cast<unsigned>(from.bytes[2] << 8 | from.bytes[3]));
                m_requests.push_back(factsOf(Octets(buffer, buffer + got)));
            }
            const Octets idElement = factsOf(Octets(buffer, buffer + got)).requestIdElement;
            for (Reply r : m_script(n++))
            {
                if (!r.keepRequestId)
                    r.message = withRequestId(r.message, idElement);
                if (r.delayMilliseconds > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMilliseconds < 5000 ? r.delayMilliseconds : 5000));
                if (r.fromAddress.empty())
                {
                    (void)Net::sendTo(h, r.message.data(), r.message.size(), from);
                    continue;
                }
                Net::UniqueSocket other = boundSocket(r.fromAddress.c_str(), "0");
                if (other)
                    (void)Net::sendTo(other.get(), r.message.data(), r.message.size(), from);
            }
        }
    }

    Script m_script;
    Net::UniqueSocket m_socket;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_senders;
    std::vector<unsigned> m_ports;
    std::vector<RequestFacts> m_requests;
};

inline bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}
inline int countOf(const std::vector<std::string>& lines, const std::string& text)
{
    int n = 0;
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}
} // namespace KelvoNetTest
