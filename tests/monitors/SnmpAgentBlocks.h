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

// Fields that fit are written through SnmpAgentParams; a text that fills its field (a block the
// monitor must refuse) is written as raw bytes over its field, cut at the field's width.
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
    struct TextField
    {
        const std::string& text;
        size_t offset;
        size_t width;
        std::string SnmpAgentParams::*member;
    };
    const TextField texts[] = {
        {s.agent, ex ? kOffSnmpAgentEx : kOffSnmpAgent, ex ? kSnmpAgentAddressCharsEx : kSnmpAgentAddressChars,
         &SnmpAgentParams::agent},
        {s.community, shift + kOffSnmpCommunity, kSnmpCommunityChars, &SnmpAgentParams::community},
        {s.objectId, shift + kOffSnmpObjectId, kSnmpObjectIdChars, &SnmpAgentParams::objectId},
    };
    SnmpAgentParams p;
    if (ex)
    {
        p.pollsPerCycle = s.pollsPerCycle;
        p.cycleInterval = s.cycleInterval;
    }
    p.pollInterval = s.pollInterval;
    p.spare1 = s.spare1;
    p.mustBeZero = s.mustBeZero;
    p.timeout = s.timeout;
    p.retries = s.retries;
    p.spare2 = s.spare2;
    p.valueSizes = (s.count << 16) | (s.length & 0xFFFF);
    std::copy_n(s.reference.begin(), std::min(s.reference.size(), p.reference.size()), p.reference.begin());
    std::copy_n(s.mask.begin(), std::min(s.mask.size(), p.mask.size()), p.mask.begin());
    for (const TextField& t : texts)
        if (t.text.size() < t.width)
            p.*t.member = t.text;
    if (!p.Write(block.data(), static_cast<ULONG>(block.size()), s.version))
        return {};
    for (const TextField& t : texts)
        if (t.text.size() >= t.width)
            std::memcpy(block.data() + t.offset, t.text.data(), t.width);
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
