// The manager's protocol mask bit of a transport's protocol code (keep-alive, probe and
// broadcasts choose transports by it).
#pragma once

#include <cstdint>

#include "snmp/SNMPManager.h"
#include "transport/CommInterface.h"

namespace Kelvo::Snmp
{
inline std::uint32_t protocolBit(std::uint32_t protocolType) noexcept
{
    switch (protocolType)
    {
    case CommInterface::kProtocolDLC:
        return SNMPManager::kProtocolMaskDLC;
    case CommInterface::kProtocolIP:
        return SNMPManager::kProtocolMaskIP;
    case CommInterface::kProtocolIPX:
        return SNMPManager::kProtocolMaskIPX;
    default:
        return 0;
    }
}
} // namespace Kelvo::Snmp
