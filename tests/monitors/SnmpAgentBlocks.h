// The MonitorBlock of the SNMP agent monitor written from readable fields, and an action
// block of type 0, for the tests and the benchmark; also the objects of the values that
// snmp-agent-values.sh serves.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Blocks.h"
#include "monitors/SNMPAgentMonitorBlock.h"

namespace KelvoSnmpTest
{
using Bytes = std::vector<BYTE>;

// The watched value N and the address switch N of snmp-agent-values.sh.
inline std::string ValueOid(int n)
{
    return "1.3.6.1.4.1.8072.9999.1." + std::to_string(n);
}
inline std::string SwitchOid(int n)
{
    return "1.3.6.1.4.1.8072.9999.2." + std::to_string(n);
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
    ULONG timeout = 20; // tenths: two seconds, generous for an agent on a loaded machine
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
