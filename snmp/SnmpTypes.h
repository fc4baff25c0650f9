// Type codes shared by the SNMP library: value types, address kinds, PDU kinds and the BER tags
// they are written with.
//
// The value type numbers are the BER tags of SNMPv1 (an INTEGER is written with tag 2, a
// Counter with 0x41, ...) and the PDU type numbers are the PDU tags, so a decoder compares a
// received tag with a type number directly.
#pragma once

#include <cstdint>

namespace Kelvo::Snmp
{
// What getDataType reports. IPAddress and IPv6Address share 64; the IPX and physical
// addresses are no SNMP value type.
enum class EnumDataType : int
{
    None = -1,
    Integer = 2,
    OctetString = 4,
    Null = 5,
    OID = 6,
    IPAddress = 64,
    Counter = 65,
    Gauge = 66,
    TimeTicks = 67,
};

// What getAddressType reports.
enum class EnumAddressType : int
{
    IPAddress = -1001,
    IPXAddress = -1002,
    PhysAddress = -1003,
    IPv6Address = -1004,
};

// The kinds of request/response PDU. 0 is "not set yet" and is refused by setPDUType.
enum class EnumPDUType : int
{
    None = 0,
    Get = 160,
    GetNext = 161,
    GetResponse = 162,
    Set = 163,
};

// What a transport reports through the status callback of a broadcast.
enum class EnumDetectionStatType : int
{
    IPBroadcast = -2002,     // the request was broadcast on the IP transport
    IPXBroadcast = -2003,    // the request was broadcast on the IPX transport
    CollectionEnded = -2005, // the collection of answers has ended
    NoTransport = -2006,     // no transport could broadcast the request
};

// One-octet BER tags of the SNMPv1 subset.
namespace Tag
{
inline constexpr std::uint8_t Integer = 0x02;
inline constexpr std::uint8_t OctetString = 0x04;
inline constexpr std::uint8_t Null = 0x05;
inline constexpr std::uint8_t ObjectId = 0x06;
inline constexpr std::uint8_t Sequence = 0x30;
inline constexpr std::uint8_t IpAddress = 0x40;
inline constexpr std::uint8_t Counter = 0x41;
inline constexpr std::uint8_t Gauge = 0x42;
inline constexpr std::uint8_t TimeTicks = 0x43;
inline constexpr std::uint8_t GetRequest = 0xA0;
inline constexpr std::uint8_t GetNextRequest = 0xA1;
inline constexpr std::uint8_t GetResponse = 0xA2;
inline constexpr std::uint8_t SetRequest = 0xA3;
inline constexpr std::uint8_t Trap = 0xA4;
} // namespace Tag

// Size limits of the wire form.
inline constexpr std::size_t kMaxRequestSize = 65535;   // longest message the encoder writes
inline constexpr std::size_t kReceiveBufferSize = 2048; // longest reply the manager reads
inline constexpr std::size_t kMaxOctetStringSize = 1024;
inline constexpr std::size_t kMaxOidTextLength = 255;
} // namespace Kelvo::Snmp
