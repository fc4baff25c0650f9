// Envelope: the SNMPv1 message around a PDU, SEQUENCE { version 0, community, PDU }.
//
// The one place that writes and reads the message wrapper: the manager's requests, its
// broadcasts and the answer rules all go through it, so the version and community rules exist
// once. Reading never goes past the datagram it is given; a datagram is exactly one message
// (octets after the message's SEQUENCE make it no message).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kelvo::Snmp
{
class BerBuilder;
class ReqRespPDU;
class Target;

class Envelope
{
  public:
    // What a read message holds: its community and everything after it (the PDU, starting
    // with its tag).
    struct View
    {
        const std::uint8_t* community = nullptr;
        std::size_t communityLength = 0;
        std::uint8_t pduTag = 0;
        const std::uint8_t* pdu = nullptr;
        std::size_t pduLength = 0;
    };

    // Writes the version and community elements (02 01 00 04 n community).
    [[nodiscard]] static bool writeHeader(BerBuilder& out, const char* community, std::size_t length) noexcept;

    // The whole message for pdu to target: the write community for a set, the read community
    // otherwise. Octets written (at most 65535), or -1.
    [[nodiscard]] static int encode(ReqRespPDU& pdu, const Target& target, std::uint8_t* buffer,
                                    std::size_t capacity);

    // Reads the wrapper of one message: version exactly 02 01 00, a community, and at least
    // the tag of what follows. False for anything else.
    [[nodiscard]] static bool read(const std::uint8_t* data, std::size_t count, View& out) noexcept;

    // Reads a GetResponse message into pdu (see ReqRespPDU::decode); the community is not
    // looked at. 0 or -1.
    [[nodiscard]] static int decodeResponse(const std::uint8_t* data, std::size_t count, ReqRespPDU& pdu) noexcept;
};
} // namespace Kelvo::Snmp
