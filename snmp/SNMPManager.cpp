// The manager: library start and end, unicast requests (see UnicastRequest), the keep-alive
// broadcast, the protocol probe, the SNMPv1 message around a PDU, and the result texts.
#include "snmp/SNMPManager.h"

#include <chrono>
#include <memory>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "snmp/EncodedMessage.h"
#include "snmp/Envelope.h"
#include "snmp/ProtocolMask.h"
#include "snmp/SnmpResult.h"
#include "snmp/Trace.h"
#include "snmp/UnicastRequest.h"
#include "transport/AddressWatch.h"
#include "transport/CommIterator.h"
#include "transport/SocketLayer.h"

namespace Kelvo::Snmp
{
namespace
{
#if defined(_WIN32)
bool cancelOnEvent(void* event) noexcept
{
    return event && ::WaitForSingleObject(static_cast<HANDLE>(event), 0) == WAIT_OBJECT_0;
}
#endif
} // namespace

extern "C" int SNMPStartup()
{
    Trace::write("SNMPStartup\n");
    const int rc = Net::startup();
    if (rc != 0)
        Trace::format("SNMP_WSAStartup(MAKEWORD(2,2)) failed, Error=%d\n", rc);
    return rc;
}

extern "C" void SNMPCleanup()
{
    Net::cleanup();
    Trace::write("SNMPCleanup\n");
}

SNMPManager::SNMPManager()
{
    const int rc = Net::startup();
    if (rc != 0)
        Trace::format("SNMP_WSAStartup(MAKEWORD(2,2)) failed, Error=%d\n", rc);
    m_socketsStarted = rc == 0;
    // Managers made at the same moment still start their ids apart.
    const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      reinterpret_cast<std::uintptr_t>(this);
    m_requestId = static_cast<int>((seed ^ (seed >> 17) ^ (seed >> 31)) % 255);
    Trace::write("SNMPManager Constructor Called\n");
}

SNMPManager::~SNMPManager()
{
#if defined(_WIN32)
    endTrapRegistration();
#endif
    m_applicationName.reset();
    m_trapCallback = nullptr;
    // The sockets are closed before the socket library is ended.
    delete m_transports;
    m_transports = nullptr;
    delete m_addressWatch;
    m_addressWatch = nullptr;
    // A start that failed is not ended: that would end another user's start.
    if (m_socketsStarted)
        Net::cleanup();
    Trace::write("SNMPManager Destructor Called\n");
}

int SNMPManager::get(ReqRespPDU& pdu, Target& target)
{
    return operateUnicast(pdu, target, EnumPDUType::Get);
}

int SNMPManager::getNext(ReqRespPDU& pdu, Target& target)
{
    return operateUnicast(pdu, target, EnumPDUType::GetNext);
}

int SNMPManager::set(ReqRespPDU& pdu, Target& target)
{
    return operateUnicast(pdu, target, EnumPDUType::Set);
}

int SNMPManager::nextRequestId() noexcept
{
    m_requestId = m_requestId % 255 + 1;
    return m_requestId;
}

void SNMPManager::setCancelCheck(CancelCheck check, void* context) noexcept
{
    m_cancel = check;
    m_cancelContext = check ? context : nullptr;
}

#if defined(_WIN32)
void SNMPManager::setCancelEvent(void* event) noexcept
{
    setCancelCheck(event ? &cancelOnEvent : nullptr, event);
}
#endif

CommIterator* SNMPManager::keptTransports()
{
    if (!m_addressWatch)
        m_addressWatch = new (std::nothrow) AddressWatch();
    if (!m_transports)
    {
        m_transports = new (std::nothrow) CommIterator();
        if (!m_transports)
            return nullptr;
        m_transports->createInterfaces();
    }
    const bool changed = m_addressWatch ? m_addressWatch->changed() : true;
    if (changed || m_transportsStale)
    {
        // The local addresses are read again: every transport opens its sockets afresh.
        m_transports->deleteInterfaces();
        m_transports->createInterfaces();
        m_unusable = 0;
        m_transportsStale = false;
    }
    return m_transports;
}

int SNMPManager::operateUnicast(ReqRespPDU& pdu, Target& target, EnumPDUType type)
{
    // The request's view of this manager: its ids, its kept transports and its cancel check.
    class Hooks final : public UnicastRequest::Owner
    {
      public:
        explicit Hooks(SNMPManager& manager) noexcept : m_manager(manager) {}
        int nextRequestId() noexcept override { return m_manager.nextRequestId(); }
        CommIterator* transports() override { return m_manager.keptTransports(); }
        std::uint32_t& unusableTransports() noexcept override { return m_manager.m_unusable; }
        void sendFailed() noexcept override { m_manager.m_transportsStale = true; }
        CommInterface::CancelCheck cancelCheck() const noexcept override { return m_manager.m_cancel; }
        void* cancelContext() const noexcept override { return m_manager.m_cancelContext; }

      private:
        SNMPManager& m_manager;
    };
    Hooks hooks(*this);
    return UnicastRequest::operate(pdu, target, type, hooks);
}

void SNMPManager::keepAlive(ReqRespPDU& pdu, const char* community, std::uint32_t protocols)
{
    if (!community)
        return;
    Target local;
    if (local.setReadCommunity(community) != Result::Success)
        return;
    (void)pdu.setErrorStatus(0);
    (void)pdu.setErrorIndex(0);
    (void)pdu.setPDUType(EnumPDUType::Get);
    (void)pdu.setRequestID(nextRequestId());
    EncodedMessage message;
    if (!message.encode(pdu, local))
        return;
    CommIterator transports;
    transports.createInterfaces();
    for (CommInterface* t = transports.getFirstInterface(); t; t = transports.getNextInterface())
    {
        const std::uint32_t type = t->getProtocolType();
        if (protocols != 0 && (protocolBit(type) & protocols) == 0)
            continue;
        if (t->initialize() != Result::Success)
            continue;
        t->setRetryCount(static_cast<std::uint32_t>(local.getRetryCount()));
        t->setTimeout(static_cast<std::uint32_t>(local.getTimeout()));
        if (t->broadcast(message.data(), message.size()) != Result::Success)
            continue;
        if (type == CommInterface::kProtocolDLC)
        {
            // A DLC transport keeps what arrives until it is read; its answers are drained.
            char drain[kReceiveBufferSize];
            for (int i = 0; i < UnicastRequest::kMaxDroppedAnswers; ++i)
            {
                std::uint32_t n = sizeof drain;
                if (t->receive(drain, &n, nullptr) != Result::Success)
                    break;
            }
        }
    }
}

std::uint32_t SNMPManager::getAvailableProtocols()
{
    static const std::uint32_t s_mask = [] {
        std::uint32_t mask = 0;
        CommIterator transports;
        transports.createInterfaces();
        for (CommInterface* t = transports.getFirstInterface(); t; t = transports.getNextInterface())
            if (t->initialize() == Result::Success && t->statCheck() == 1)
                mask |= protocolBit(t->getProtocolType());
        return mask;
    }();
    return s_mask;
}

int SNMPManager::encodePacket(ReqRespPDU& pdu, const Target& target, std::uint8_t* buffer,
                              std::size_t capacity)
{
    return Envelope::encode(pdu, target, buffer, capacity);
}

int SNMPManager::decodePacket(const std::uint8_t* data, std::size_t count, ReqRespPDU& pdu) noexcept
{
    return Envelope::decodeResponse(data, count, pdu);
}

const char* SNMPManager::errorToString(int code) noexcept
{
    return resultText(code);
}
} // namespace Kelvo::Snmp
