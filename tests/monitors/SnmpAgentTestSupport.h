// Helpers of the SNMP agent monitor's tests: a recording action, a block writer, and the
// values that snmpd serves inside the namespaces of run-netns.sh through
// snmp-agent-values.sh (files in the run's work directory, and a set that takes an agent
// address off the loopback or puts it back).
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Action.h"
#include "engine/Blocks.h"
#include "engine/Task.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "snmp/Integer.h"
#include "snmp/OID.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/Target.h"
#include "snmp/VarBind.h"

namespace KelvoSnmpTest
{
using Bytes = std::vector<BYTE>;
constexpr DWORD kWaitMs = 30000;

// The watched value N and the address switch N of snmp-agent-values.sh.
inline std::string ValueOid(int n)
{
    return "1.3.6.1.4.1.8072.9999.1." + std::to_string(n);
}
inline std::string SwitchOid(int n)
{
    return "1.3.6.1.4.1.8072.9999.2." + std::to_string(n);
}

inline const char* Env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Skips the test outside the namespaces, saying why.
#define KELVO_REQUIRE_AGENT()                                                                                    \
    do                                                                                                           \
    {                                                                                                            \
        if (const char* why = ::KelvoSnmpTest::Env("KELVO_NETNS_UNAVAILABLE"))                                   \
            GTEST_SKIP() << "no network namespace: " << why;                                                     \
        if (!::KelvoSnmpTest::Env("KELVO_NETNS") || !::KelvoSnmpTest::Env("KELVO_NETNS_DIR"))                    \
            GTEST_SKIP() << "runs only inside the namespaces of tests/transport/run-netns.sh";                   \
    } while (0)

// What value N answers from now on: an OCTET STRING of these bytes, or another snmpd type and
// its value text. No file: the object does not exist.
inline void WriteTyped(int n, const std::string& type, const std::string& value)
{
    const std::string dir = std::string(Env("KELVO_NETNS_DIR")) + "\\values";
    ::CreateDirectoryA(dir.c_str(), nullptr);
    const std::string path = dir + "\\value-" + std::to_string(n);
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc | std::ios::binary);
        out << type << "\n" << value << "\n";
        ASSERT_TRUE(out.good());
    }
    // Replaced whole, so that the agent never reads half a value.
    ASSERT_TRUE(::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
}
inline void WriteValue(int n, const Bytes& bytes)
{
    std::string hex;
    char two[4];
    for (BYTE b : bytes)
    {
        std::snprintf(two, sizeof two, "%s%02X", hex.empty() ? "" : " ", b);
        hex += two;
    }
    WriteTyped(n, "octet", hex);
}

// Takes the agent address 10.9.0.N off the loopback (up false) or puts it back, through the
// agent on 127.0.0.1; the answer comes when it is done.
inline void SwitchAddress(int n, bool up)
{
    using namespace Kelvo::Snmp;
    Target target;
    ASSERT_EQ(target.setAgentAddress("127.0.0.1"), 0);
    ASSERT_EQ(target.setWriteCommunity("private"), 0);
    ASSERT_EQ(target.setTimeout(5), 0);
    VarBind binding{OID(SwitchOid(n).c_str())};
    Integer value(up ? 1 : 0);
    ASSERT_EQ(binding.setValue(value), 0);
    ReqRespPDU pdu;
    ASSERT_EQ(pdu.setVarBindList(&binding, 1), 0);
    SNMPManager manager;
    ASSERT_EQ(manager.set(pdu, target), 0) << "status " << pdu.getErrorStatus();
}

// The run's hosts file with a name of the tests' own beside the run's lines.
inline void WriteHosts(const std::string& name, const std::string& address)
{
    const char* path = Env("KELVO_NETNS_HOSTS");
    ASSERT_NE(path, nullptr);
    std::ofstream out(path, std::ios::trunc);
    out << "127.0.0.1 localhost\n::1 localhost\n10.9.0.1 kelvo-netns\n";
    if (!name.empty())
        out << address << " " << name << "\n";
    ASSERT_TRUE(out.good());
}

// Every OnData (with the data buffer at that time) and OnStatus, in order.
class RecordingAction final : public Kelvo::CAction
{
  public:
    using CAction::CAction;
    struct Event
    {
        char kind; // 'D' OnData, 'S' OnStatus
        ULONG value;
        Bytes data;
        DWORD thread;
    };

    bool OnData(ULONG ulData) noexcept override
    {
        ULONG size = 0;
        (void)Task()->GetData(0, nullptr, &size);
        Bytes data(size);
        if (size)
            (void)Task()->GetData(size, data.data(), &size);
        Add({'D', ulData, std::move(data), ::GetCurrentThreadId()});
        return true;
    }
    bool OnStatus(ULONG ulStatus) noexcept override
    {
        Add({'S', ulStatus, {}, ::GetCurrentThreadId()});
        return true;
    }
    std::vector<Event> Take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Event> events;
        events.swap(m_events);
        return events;
    }
    bool WaitForEvents(size_t count, DWORD capMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(capMs), [&] { return m_events.size() >= count; });
    }

  private:
    void Add(Event event)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// "S30306 D1" and so on; D entries also show their data in hex after a colon: "D1:11000000".
inline std::string Describe(const std::vector<RecordingAction::Event>& events)
{
    std::string text;
    char one[32];
    for (const RecordingAction::Event& e : events)
    {
        std::snprintf(one, sizeof(one), "%s%c%lX", text.empty() ? "" : " ", e.kind, e.value);
        text += one;
        if (e.kind == 'D')
        {
            text += ':';
            for (BYTE b : e.data)
            {
                std::snprintf(one, sizeof(one), "%02X", b);
                text += one;
            }
        }
    }
    return text;
}

struct SnmpBlockFields
{
    ULONG version = Kelvo::kMonitorVersion;
    ULONG options = 0;
    ULONG pollsPerCycle = 0;
    ULONG cycleInterval = 0;
    ULONG pollInterval = 100;
    std::string agent = "10.9.0.1";
    ULONG spare1 = 0;
    std::string community = "public";
    ULONG mustBeZero = 0;
    ULONG timeout = 10; // tenths: one second
    ULONG retries = 0;
    ULONG spare2 = 0;
    std::string objectId = ValueOid(1);
    ULONG length = 1;
    ULONG count = 1;
    Bytes reference{0x00};
    Bytes mask{0xFF};
};

inline Bytes SnmpBlock(const SnmpBlockFields& s)
{
    using namespace Kelvo;
    const bool ex = s.version == kMonitorVersionEx;
    const size_t shift = ex ? kSnmpAgentLayoutShift : 0;
    Bytes block(ex ? kSnmpAgentBlockSizeEx : kSnmpAgentBlockSize, 0);
    MonitorBlockHeader h;
    h.version = s.version;
    h.type = MONITOR_SNMPAGENT;
    h.options = s.options;
    h.Write(block.data());
    const auto text = [&](size_t offset, size_t width, const std::string& t) {
        std::memcpy(block.data() + offset, t.data(), std::min(t.size(), width));
    };
    if (ex)
    {
        WriteU32(block.data(), kOffSnmpPollsPerCycleEx, s.pollsPerCycle);
        WriteU32(block.data(), kOffSnmpCycleIntervalEx, s.cycleInterval);
        WriteU32(block.data(), kOffSnmpPollIntervalEx, s.pollInterval);
        text(kOffSnmpAgentEx, kSnmpAgentAddressCharsEx, s.agent);
    }
    else
    {
        WriteU32(block.data(), kOffSnmpPollInterval, s.pollInterval);
        text(kOffSnmpAgent, kSnmpAgentAddressChars, s.agent);
    }
    WriteU32(block.data(), shift + kOffSnmpSpare1, s.spare1);
    text(shift + kOffSnmpCommunity, kSnmpCommunityChars, s.community);
    WriteU32(block.data(), shift + kOffSnmpMustBeZero, s.mustBeZero);
    WriteU32(block.data(), shift + kOffSnmpTimeout, s.timeout);
    WriteU32(block.data(), shift + kOffSnmpRetries, s.retries);
    WriteU32(block.data(), shift + kOffSnmpSpare2, s.spare2);
    text(shift + kOffSnmpObjectId, kSnmpObjectIdChars, s.objectId);
    WriteU32(block.data(), shift + kOffSnmpValueSizes, (s.count << 16) | (s.length & 0xFFFF));
    std::copy(s.reference.begin(), s.reference.begin() + std::min<size_t>(s.reference.size(), kSnmpValueBytes),
              block.begin() + shift + kOffSnmpReference);
    std::copy(s.mask.begin(), s.mask.begin() + std::min<size_t>(s.mask.size(), kSnmpValueBytes),
              block.begin() + shift + kOffSnmpMask);
    return block;
}

// An action block of type 0, for tasks whose action the factory replaces.
inline Bytes NoneActionBlock()
{
    Bytes action(Kelvo::kActionHeaderSize, 0);
    Kelvo::ActionBlockHeader h;
    h.version = Kelvo::kActionVersion;
    h.Write(action.data());
    return action;
}
} // namespace KelvoSnmpTest
