// UnicastRequest: one get, get-next or set to one agent over a list of transports.
//
// The request goes to the target's addresses in turn, each try from the next local socket,
// with the target's time-out times its tries spread over them; a datagram is the answer only
// when it comes from an address the request went to and repeats the request (see
// ResponseMatcher). The transports and the request ids come from the owner (the manager,
// with its kept transports; a test, with transports over memory), so the rules run the same
// over real sockets and without a network.
#pragma once

#include <cstdint>

#include "snmp/SnmpTypes.h"
#include "transport/CommInterface.h"

namespace Kelvo::Snmp
{
class CommIterator;
class ReqRespPDU;
class Target;

class UnicastRequest
{
  public:
    // A flood of foreign datagrams must not keep a request busy beyond a fixed amount of work.
    static constexpr int kMaxDroppedAnswers = 256;

    // What a request takes from whoever sends it.
    class Owner
    {
      public:
        // A fresh request id (1 to 255).
        virtual int nextRequestId() noexcept = 0;
        // The transports to try, in order; null when there are none.
        virtual CommIterator* transports() = 0;
        // Bit k: transport k did not initialize; it is skipped until the addresses change.
        virtual std::uint32_t& unusableTransports() noexcept = 0;
        // A send failed: the transports are to be made again before the next request.
        virtual void sendFailed() noexcept = 0;
        // The check that ends a request in flight (null: none).
        virtual CommInterface::CancelCheck cancelCheck() const noexcept = 0;
        virtual void* cancelContext() const noexcept = 0;

      protected:
        ~Owner() = default;
    };

    // 0 with pdu holding the answer; the PDU's validity code; a resolution code of the
    // target; -23 for an invalid target; -126 when the cancel check ended it; -53 otherwise
    // (error status and index then -1, unless an agent's refusal left its own).
    static int operate(ReqRespPDU& pdu, Target& target, EnumPDUType type, Owner& owner);
};
} // namespace Kelvo::Snmp
