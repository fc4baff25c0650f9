// CommInterface: the abstract transport of the SNMP library.
//
// A transport moves opaque datagrams for the manager: it opens its sockets in initialize,
// sends a request to one agent (transmit) or to every host of the local network (broadcast),
// and hands back the next datagram that arrives on any of its sockets (receive), waiting at
// most retry count + 1 times its time-out. It knows nothing of SNMP: which datagram answers a
// request is the manager's decision. Transports live for one manager operation and are used
// by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "snmp/SnmpExport.h"
#include "snmp/SnmpTypes.h"
#include "transport/SocketLayer.h"

namespace Kelvo::Snmp
{
class Target;

class KELVO_SNMP_API CommInterface
{
  public:
    // The protocol codes of getProtocolType.
    static constexpr std::uint32_t kProtocolDLC = 1;
    static constexpr std::uint32_t kProtocolIP = 2;
    static constexpr std::uint32_t kProtocolIPX = 3;

    CommInterface() noexcept = default;
    CommInterface(const CommInterface&) = delete;
    CommInterface& operator=(const CommInterface&) = delete;
    virtual ~CommInterface() = default;

    // 0 once the transport can send, else a negative code.
    virtual int initialize() = 0;
    virtual int broadcast(const char* data, std::uint32_t length) = 0;
    virtual int transmit(Target& target, const char* data, std::uint32_t length) = 0;
    // length: in, the buffer's capacity; out, the octets received. from (optional) receives
    // the sender's address text.
    virtual int receive(char* buffer, std::uint32_t* length, char* from) = 0;
    virtual void setRetryCount(std::uint32_t count) { m_retryCount = count; }
    virtual void setTimeout(std::uint32_t seconds) { m_timeout = seconds; }
    // 1 when the protocol can send.
    virtual int statCheck() = 0;
    virtual std::uint32_t getProtocolType() = 0;
    virtual EnumDetectionStatType getBroadcastStatus() = 0;

    std::uint32_t getRetryCount() const noexcept { return m_retryCount; }
    std::uint32_t getTimeout() const noexcept { return m_timeout; }

    // Bounds every later wait by a point in time as well as by the attempts: a manager that
    // drops a datagram and waits again stays within the time of its first wait.
    void setWaitDeadline(std::chrono::steady_clock::time_point deadline) noexcept { m_deadline = deadline; }
    void clearWaitDeadline() noexcept { m_deadline.reset(); }
    // A check that ends every wait of the transport early when it answers true (the caller's
    // stop event): a wait then reports WaitStep::Cancelled, and the operations return
    // Result::RequestCancelled. Null clears it.
    using CancelCheck = bool (*)(void* context);
    void setCancelCheck(CancelCheck check, void* context) noexcept
    {
        m_cancel = check;
        m_cancelContext = context;
    }
    bool isCancelled() const noexcept { return m_cancel && m_cancel(m_cancelContext); }

    // The whole time of one wait: retry count + 1 time-outs.
    std::chrono::milliseconds fullWaitTime() const noexcept;

    // The list link of CommIterator.
    CommInterface* getNext() const noexcept { return m_next; }
    void setNext(CommInterface* next) noexcept { m_next = next; }

  protected:
    // The attempts of one wait over the given sockets; traceLines writes the IP transport's
    // "select() ..." lines.
    Net::WaitResult waitForSockets(const Net::Handle* sockets, std::size_t count, bool forWrite,
                                   bool traceLines) const;

  private:
    CommInterface* m_next = nullptr;
    std::uint32_t m_timeout = 3;
    std::uint32_t m_retryCount = 1;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    CancelCheck m_cancel = nullptr;
    void* m_cancelContext = nullptr;
};
} // namespace Kelvo::Snmp
