// ResponseMatcher: whether a received datagram answers one request.
//
// The manager's unicast requests and its broadcasts both take a datagram as the answer only
// when it is one SNMPv1 GetResponse message that repeats the request: its request id, exactly
// as many bindings as the request held and, for a get or a set, the request's names in their
// order (a get-next names the following objects, so only the count is held to). A broadcast
// also holds the answer to the community it was sent with. A datagram is always decoded into
// a copy of the request, so the caller's PDU never takes the names or values of a datagram
// that turns out not to be the answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmp/ReqRespPDU.h"

namespace Kelvo::Snmp
{
class ResponseMatcher
{
  public:
    enum class Verdict
    {
        NotAnswer, // anything else: dropped, the wait goes on
        Answer,    // the agent's answer, error status 0
        Refusal,   // the agent's answer with an error status above 0 (noSuchName, ...)
    };

    // request: the PDU as it was encoded; community: the one it went out with, or null when
    // an answer's community is not looked at. Both must outlive the matcher.
    ResponseMatcher(const ReqRespPDU& request, const char* community) noexcept
        : m_request(request), m_community(community)
    {
    }

    // Decodes data into answer, which the caller has made a copy of the request (or of the
    // PDU a refusal left), and judges it.
    [[nodiscard]] Verdict judge(const std::uint8_t* data, std::size_t count, ReqRespPDU& answer) const;

  private:
    // The envelope read for what decodePacket passes over: the community (when held to) and
    // the number of bindings.
    bool envelopeMatches(const std::uint8_t* data, std::size_t count) const noexcept;

    const ReqRespPDU& m_request;
    const char* m_community;
};
} // namespace Kelvo::Snmp
