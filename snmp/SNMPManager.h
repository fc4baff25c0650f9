// SNMPManager: the library's entry point for requests to agents.
//
// A manager sends get, get-next and set requests to one agent and reads the answer back into
// the caller's PDU. It keeps its transports (IP, then IPX; a socket per local address) for its
// whole life and makes them again when the machine's addresses change or a send fails. A
// request carries a request id of its own and goes out once, from one local address, to one
// address of the target; it is sent again (same id) when no answer came within its share of
// the time, to the target's next address or, at the next round, from the next local address.
// The whole request is bounded by the target's time-out x (retry count + 1), whatever the
// number of addresses. An answer is taken only when it comes from an address the request went
// to and repeats the request's id and names (see ResponseMatcher); anything else is dropped
// and the wait goes on within the same time. A manager is used by one thread at a time;
// managers on different threads share nothing but the cached protocol mask.
//
// The message codec needs no transport: the whole SNMPv1 message of a request (SEQUENCE {
// version 0, community, PDU }) is written with encodePacket, and a received datagram is read
// into the request's PDU with decodePacket. A received datagram is exactly one message: octets
// trailing the message's SEQUENCE, the PDU inside it or the binding list inside the PDU make
// the datagram no answer (decodePacket rejects it), as does any element whose length runs past
// its enclosing element.
//
// Every user of the library calls SNMPStartup before its first manager and SNMPCleanup after
// its last.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "snmp/BCastOptions.h"
#include "snmp/OwnedText.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SnmpExport.h"
#include "snmp/Target.h"

namespace Kelvo::Snmp
{
class AddressWatch;
class CommIterator;
class TrapPDU;
class TrapRecord;

extern "C"
{
    // Starts the socket library (version 2.2); 0 or its error.
    KELVO_SNMP_API int SNMPStartup();
    KELVO_SNMP_API void SNMPCleanup();
}

class KELVO_SNMP_API SNMPManager
{
  public:
    using TrapCallback = void (*)(TrapPDU& trap);

    // The protocol bits of keepAlive, getAvailableProtocols and the broadcasts.
    static constexpr std::uint32_t kProtocolMaskDLC = 1;
    static constexpr std::uint32_t kProtocolMaskIP = 2;
    static constexpr std::uint32_t kProtocolMaskIPX = 4;

    // Starts the socket library once more for this manager; a failure shows only in the
    // trace (the transports then fail in their turn).
    SNMPManager();
    ~SNMPManager();
    SNMPManager(const SNMPManager&) = delete;
    SNMPManager& operator=(const SNMPManager&) = delete;

    // The requests: 0, or the PDU's validity code, a resolution code of the target (-1, -30,
    // -32), -23 for an invalid target, -53 when the message cannot be written or no agent
    // gave an acceptable answer (error status and index then -1, unless an agent's refusal
    // left its own). set uses the target's write community, the others its read community.
    int get(ReqRespPDU& pdu, Target& target);
    int getNext(ReqRespPDU& pdu, Target& target);
    int set(ReqRespPDU& pdu, Target& target);

    // Ends a request in flight from another thread: every wait of the manager's requests,
    // broadcasts and detections looks at the check (about every 50 ms) and, when it answers
    // true, the operation returns Result::RequestCancelled (-126) at once; a request does not
    // even leave while it answers true. Null clears it. The check is called on the
    // requesting thread.
    using CancelCheck = bool (*)(void* context);
    void setCancelCheck(CancelCheck check, void* context) noexcept;
#if defined(_WIN32)
    // The same with an event handle (HANDLE): a signalled event cancels, for as long as it
    // stays signalled. Null clears it. The caller keeps the handle open while it is set.
    void setCancelEvent(void* event) noexcept;
#endif

    // Broadcasts a get of pdu with the community on the transports of the mask (0: all);
    // answers are not read. A null community sends nothing.
    void keepAlive(ReqRespPDU& pdu, const char* community, std::uint32_t protocols);

    // The transports that can send (1 DLC, 2 IP, 4 IPX), found once per process.
    static std::uint32_t getAvailableProtocols();

    // One request to every agent of the local network: sent once on the first transport of
    // the mask (0: all) that can broadcast it, then every answer that matches the request is
    // handed to reply with its sender until the transport's wait runs out. The forms without
    // a type send a get; those without a mask use every transport. 0; -56 for a null or
    // invalid community or a null reply callback (nothing is sent); -57 when the message
    // cannot be written or no transport could broadcast it.
    int broadcast(ReqRespPDU& pdu, const char* community, BroadcastReplyCallback reply,
                  BroadcastStatusCallback status);
    int broadcast(ReqRespPDU& pdu, const char* community, std::int32_t protocols, BroadcastReplyCallback reply,
                  BroadcastStatusCallback status);
    int broadcast(ReqRespPDU& pdu, const char* community, BroadcastReplyCallback reply,
                  BroadcastStatusCallback status, EnumPDUType type, std::int32_t protocols);

    // Finds the printers of the make on the local IP network: addresses receives, in the
    // order of their answers, the IPv4 address of each agent whose first device is a printer
    // of the make; count gives the capacity and receives the number found. 0; -1 for a null
    // argument; -57 when the request cannot be written; the IP transport's code when it
    // cannot be used.
    int detectVexoPrinters(IPAddress* addresses, std::int32_t* count);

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

#if defined(_WIN32)
    // Registers the manager under an application name with the trap server (started from the
    // system directory when it is not running) and starts the trap reader thread, which calls
    // callback with each valid trap the server hands to this application. 0 when registered
    // (also when it already was), -85 for a null, empty or longer than 503 characters name or
    // a null callback, -86, -94 (the server did not become ready within 8 s), -98, -1, or the
    // code of the server's failure answer (-95 duplicate name, -110 invalid name, -112).
    int _register(const char* applicationName, TrapCallback callback);
    // Ends the registration and the reader thread. 0 (also when not registered), -87, -97,
    // -98, -1, or the code of the server's failure answer (-111 unknown name).
    int unregister();
#endif

    // Broadcast requests and printer detection, and the trap registration with its reader
    // thread, join the class here; they use the fields below.

  private:
    // A fresh request id: 1 to 255 in turn from a start of the manager's own, the one octet
    // the codec writes.
    int nextRequestId() noexcept;
    // The kept transports, made on first use and made again after an address change or a
    // failed send; null without memory.
    CommIterator* keptTransports();
    // Whether the manager's cancel check answers true now.
    bool cancelled() const noexcept { return m_cancel && m_cancel(m_cancelContext); }
    int operateBroadcast(ReqRespPDU& pdu, const BCastOptions* options, EnumPDUType type);
    int operateUnicast(ReqRespPDU& pdu, Target& target, EnumPDUType type);

#if defined(_WIN32)
    // 1 when the trap server's mapping opens and maps, else 0.
    int isTrapServerRunning();
    // 9001 copies the shared record into record, 9002 record into the shared record, under the
    // access mutex (at most 5 s; -98), signalling event (if any) before the mutex is released.
    // 0, -1 or -98.
    int accessSharedMem(int operation, TrapRecord* record, void* event);
    // The trap of a record (see TrapRecord::decodeTrap): 0 or -1.
    int decodeTrapPacket(const TrapRecord& record, TrapPDU& trap);
    static unsigned long __stdcall trapReaderThread(void* manager);
    int readTraps();
    // Waits (bounded) for the reader thread to end after the stop flag was set.
    bool awaitTrapReaderEnd(unsigned long milliseconds);
    // The destructor's part: unregisters when registered and makes sure the thread has ended.
    void endTrapRegistration() noexcept;
    void* m_trapReader = nullptr; // the reader thread's handle while it may run
#endif

    OwnedText m_applicationName;            // the name registered with the trap server
    TrapCallback m_trapCallback = nullptr;  // receiver of traps
    int m_requestId = 0;                    // the last request id given out
    CommIterator* m_transports = nullptr;   // the kept transports (owned)
    AddressWatch* m_addressWatch = nullptr; // tells when to make them again (owned)
    std::uint32_t m_unusable = 0;           // bit k: transport k did not initialize
    bool m_transportsStale = false;         // a send failed: make them again before the next
    CancelCheck m_cancel = nullptr;
    void* m_cancelContext = nullptr;
    // Written by the reader thread (registered) and by the registering thread (stop flag); each
    // side polls the other's.
    std::atomic<int> m_registered{0}; // 1 while the trap reader thread runs
    std::atomic<int> m_stopFlag{0};   // asks the trap reader thread to end
    bool m_socketsStarted = false;          // the constructor's start succeeded
};
} // namespace Kelvo::Snmp
