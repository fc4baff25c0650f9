// Helpers of the SNMP agent monitor's tests: a recording action, and the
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
#include "monitors/SnmpAgentBlocks.h"
#include "engine/Blocks.h"
#include "engine/Task.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "snmp/Integer.h"
#include "snmp/OID.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/Target.h"
#include "snmp/VarBind.h"
#include "support/NetnsSkip.h"

namespace KelvoSnmpTest
{
constexpr DWORD kWaitMs = 30000;

inline const char* Env(const char* name)
{
    return ::KelvoTest::NetnsEnv(name);
}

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

} // namespace KelvoSnmpTest
