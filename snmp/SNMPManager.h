// SNMPManager: the library's entry point for requests to agents.
//
// This part of the class holds the message codec, which needs no transport: the whole
// SNMPv1 message of a request (SEQUENCE { version 0, community, PDU }) is written with
// encodePacket, and a received datagram is read into the request's PDU with decodePacket. It
// also hands out the texts of the library's result codes.
//
// A received datagram is exactly one message: octets trailing the message's SEQUENCE, the
// PDU inside it or the binding list inside the PDU make the datagram no answer (decodePacket
// rejects it), as does any element whose length runs past its enclosing element.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmp/ReqRespPDU.h"
#include "snmp/Target.h"

namespace Kelvo::Snmp
{
class SNMPManager
{
  public:
    // Writes the message for pdu to target: the write community for a set, the read
    // community otherwise. Octets of the whole message (at most 65535), or -1 (null buffer,
    // no community of that kind, the PDU cannot be written, no room).
    [[nodiscard]] static int encodePacket(ReqRespPDU& pdu, const Target& target, std::uint8_t* buffer,
                                          std::size_t capacity);
    // Reads a received GetResponse message of count octets into pdu (see ReqRespPDU::decode).
    // The version must be 0; the community is not compared with the target's. 0 or -1.
    [[nodiscard]] static int decodePacket(const std::uint8_t* data, std::size_t count,
                                          ReqRespPDU& pdu) noexcept;

    // The text of a result code (5 and -5 give the same text); the empty text for a code
    // beyond 124. The text is owned by the library and never changes.
    static const char* errorToString(int code) noexcept;
};
} // namespace Kelvo::Snmp
