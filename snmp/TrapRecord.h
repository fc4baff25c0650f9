// TrapRecord: the 1568-byte record that the trap server and the registered applications share
// through the mapping "TrapServerFileMappingObject" (little-endian):
//
//   offset  size  field
//      0      4   kind: 0 register request, 1 unregister request, 2 trap, 3 failure answer
//      4      4   tag: in a request the requesting process's id (0: not given); in a trap
//                 the server's mark that the record waits for its reader (1); in a failure
//                 answer the requester's mark that it has taken the answer (2)
//      8    504   application name, NUL-terminated (at most 503 characters)
//    512   1024   trap: the SNMP message as it was received
//   1536      4   trap: length of that message, at most 1024
//   1540      1   trap: kind of the sender's address: 1 physical, 2 IPv4, 4 IPX
//   1541     23   trap: the sender's address text, NUL-terminated
//   1564      4   failure answer: the library result code the request ends with;
//                 in a request, what the requester offers (1: a ring of its own, TrapRing)
//
// A program that follows only the record's plain layout writes 0 at offset 4 and 1564 of a
// request and ignores them in a trap: it is served as before, only without the checks that
// need the process id.
//
// The other side of the record may be any program, also a faulty or hostile one: every
// accessor that reads a field checks it first (a text must end inside its field, the length
// must fit the message area) and reports a field that fails instead of reading past it.
// Portable, so that the trap decoder can be tested and fuzzed natively.
#pragma once

#include "snmp/SnmpExport.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Kelvo::Snmp
{
class TrapPDU;

class KELVO_SNMP_API TrapRecord
{
  public:
    static constexpr std::size_t kSize = 1568;
    static constexpr std::size_t kNameOffset = 8;
    static constexpr std::size_t kNameSize = 504;
    static constexpr std::size_t kMaxNameLength = kNameSize - 1;
    static constexpr std::size_t kMessageOffset = 512;
    static constexpr std::size_t kMessageCapacity = 1024;
    static constexpr std::size_t kLengthOffset = 1536;
    static constexpr std::size_t kSenderKindOffset = 1540;
    static constexpr std::size_t kSenderTextOffset = 1541;
    static constexpr std::size_t kSenderTextSize = 23;
    static constexpr std::size_t kCodeOffset = 1564;
    static constexpr std::size_t kTagOffset = 4;

    // Values of the tag field in a trap and in a failure answer.
    static constexpr std::int32_t kTrapAwaitsReader = 1;
    static constexpr std::int32_t kAnswerTaken = 2;
    // Bits of a request's offer field (the failure code's place).
    static constexpr std::int32_t kOffersRing = 1;

    enum Kind : std::int32_t
    {
        RegisterRequest = 0,
        UnregisterRequest = 1,
        Trap = 2,
        FailureAnswer = 3,
    };
    enum SenderKind : std::uint8_t
    {
        SenderPhysical = 1,
        SenderIPv4 = 2,
        SenderIPX = 4,
    };

    // All bytes 0 (a register request without name).
    TrapRecord() noexcept { clear(); }

    void clear() noexcept { m_bytes.fill(0); }
    std::uint8_t* bytes() noexcept { return m_bytes.data(); }
    const std::uint8_t* bytes() const noexcept { return m_bytes.data(); }

    std::int32_t kind() const noexcept { return readI32(0); }
    void setKind(std::int32_t kind) noexcept { writeI32(0, kind); }

    // The application name, or null when the field holds no NUL.
    const char* name() const noexcept { return terminatedText(kNameOffset, kNameSize); }
    // False (and nothing written) for a null name or one longer than 503 characters.
    [[nodiscard]] bool setName(const char* name) noexcept;

    // The trap message's length, or -1 when the field is negative or beyond 1024.
    int messageLength() const noexcept;
    const std::uint8_t* message() const noexcept { return m_bytes.data() + kMessageOffset; }
    // False (and nothing written) when length is beyond 1024 or a sender field does not fit.
    [[nodiscard]] bool setTrap(const std::uint8_t* message, std::size_t length, std::uint8_t senderKind,
                               const char* senderText) noexcept;
    std::uint8_t senderKind() const noexcept { return m_bytes[kSenderKindOffset]; }
    // The sender's address text, or null when the field holds no NUL.
    const char* senderText() const noexcept { return terminatedText(kSenderTextOffset, kSenderTextSize); }

    std::int32_t tag() const noexcept { return readI32(kTagOffset); }
    void setTag(std::int32_t tag) noexcept { writeI32(kTagOffset, tag); }
    std::int32_t offers() const noexcept { return readI32(kCodeOffset); }
    void setOffers(std::int32_t offers) noexcept { writeI32(kCodeOffset, offers); }

    std::int32_t failureCode() const noexcept { return readI32(kCodeOffset); }
    void setFailureCode(std::int32_t code) noexcept { writeI32(kCodeOffset, code); }

    // Reads the SNMPv1 trap message of the record into trap: SEQUENCE { version 0, community
    // (not compared), Trap-PDU 0xA4 { enterprise, agent-addr, generic-trap 0..6 (as 02 01 xx),
    // specific-trap (17 to 22 when generic is 6), time-stamp, bindings } }. An agent-addr of
    // 0.0.0.0 is replaced by the record's sender. The message must fill exactly its length;
    // every element must lie inside its parent. 0 or -1; on -1 trap may be partly filled.
    [[nodiscard]] int decodeTrap(TrapPDU& trap) const noexcept;

  private:
    std::int32_t readI32(std::size_t offset) const noexcept;
    void writeI32(std::size_t offset, std::int32_t value) noexcept;
    const char* terminatedText(std::size_t offset, std::size_t size) const noexcept;

    std::array<std::uint8_t, kSize> m_bytes;
};
} // namespace Kelvo::Snmp
