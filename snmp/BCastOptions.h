// BCastOptions: what a broadcast request of SNMPManager needs besides its PDU.
//
// The reply callback receives each accepted answer with its sender while the broadcast runs,
// on the caller's thread; the PDU and the address are valid only during that call (the same
// address objects are reused for every answer, so a caller that keeps one copies it). The
// status callback, when there is one, hears which transport broadcast the request and when
// the collection ended.
#pragma once

#include <cstdint>

#include "snmp/SnmpTypes.h"

namespace Kelvo::Snmp
{
class NetworkAddress;
class ReqRespPDU;

using BroadcastReplyCallback = void (*)(ReqRespPDU& answer, NetworkAddress* sender);
using BroadcastStatusCallback = void (*)(EnumDetectionStatType status);

struct BCastOptions
{
    const char* community = nullptr;             // read community of the request; required
    std::int32_t protocols = 0;                  // 1 DLC, 2 IP, 4 IPX; 0 every transport
    BroadcastReplyCallback replyCallback = nullptr; // required
    BroadcastStatusCallback statusCallback = nullptr;
};
} // namespace Kelvo::Snmp
