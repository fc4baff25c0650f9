// ReqRespPDU: the PDU of one get, get-next or set exchange: its bindings, type, request id,
// error status and error index.
//
// The caller fills it before a request and reads the answer out of the same object: the
// answer is decoded into the request's own bindings, whose names and value types say what is
// expected (see VarBind).
#pragma once

#include "snmp/SnmpExport.h"

#include <cstddef>
#include <cstdint>

#include "snmp/VarBindList.h"

#include <utility>

namespace Kelvo::Snmp
{
class BerBuilder;
class BerReader;

class KELVO_SNMP_API ReqRespPDU
{
  public:
    ReqRespPDU() noexcept = default;
    // setVarBindList(list, count); an invalid list leaves the PDU empty.
    ReqRespPDU(const VarBind* list, int count);
    // Copies the type, the request id, the error fields and the list, each binding copied as
    // by VarBind's copy constructor.
    ReqRespPDU(const ReqRespPDU& other) = default;
    ReqRespPDU& operator=(const ReqRespPDU& other) = default;
    ReqRespPDU(ReqRespPDU&&) noexcept = default;
    ReqRespPDU& operator=(ReqRespPDU&&) noexcept = default;

    // The first binding, or null when the list is empty.
    VarBind* getVarBindList() noexcept { return m_list.first(); }
    const VarBind* getVarBindList() const noexcept { return m_list.first(); }
    int getVarBindCount() const noexcept { return m_list.count(); }
    // The caller passes an index below the count.
    VarBind& getVarBind(std::uint32_t index) noexcept { return m_list[index]; }
    const VarBind& getVarBind(std::uint32_t index) const noexcept { return m_list[index]; }

    // -9 when the index is not below the count or the binding is invalid; else assigns it.
    int setVarBind(std::uint32_t index, const VarBind& binding) { return m_list.set(index, binding); }
    // -9 for an invalid binding; else appends a copy.
    int addVarBind(const VarBind& binding) { return m_list.add(binding); }
    int addVarBind(VarBind&& binding) { return m_list.add(std::move(binding)); }
    // -9 when the index is not below the count; else removes it, the rest keep their order.
    int deleteVarBind(std::uint32_t index) { return m_list.remove(index); }
    // -9 for a null list, a count below 1 or an invalid binding; else holds copies of them.
    int setVarBindList(const VarBind* list, int count) { return m_list.assign(list, count); }

    // -8 without bindings, else the first invalid binding's code, else 0.
    int isValid() const noexcept { return VarBindList::validate(m_list.first(), m_list.count()); }

    EnumPDUType getPDUType() const noexcept { return m_type; }
    int getRequestID() const noexcept { return m_requestId; }
    int getErrorStatus() const noexcept { return m_errorStatus; }
    int getErrorIndex() const noexcept { return m_errorIndex; }
    // -10 for type 0 (the old type stays), else 0.
    int setPDUType(EnumPDUType type) noexcept;
    int setRequestID(int id) noexcept
    {
        m_requestId = id;
        return 0;
    }
    int setErrorStatus(int status) noexcept
    {
        m_errorStatus = status;
        return 0;
    }
    int setErrorIndex(int index) noexcept
    {
        m_errorIndex = index;
        return 0;
    }

    // Writes the request PDU (type get, get-next or set): tag, length, request id, error
    // status and error index each as 02 01 and their low octet, then the binding list. A
    // binding that cannot be written is left out. Octets written, or -1 (another type, no
    // room, longer than 65535 octets).
    [[nodiscard]] int encode(std::uint8_t* buffer, std::size_t capacity);
    // Reads a GetResponse PDU that fills data exactly (octets from the PDU tag to the end of
    // the message) into this request. 0 when every binding of the request was answered and
    // the error status is 0; -1 otherwise, with the fields read so far left in place.
    [[nodiscard]] int decode(const std::uint8_t* data, std::size_t length) noexcept;

    [[nodiscard]] bool encodeTo(BerBuilder& out);
    [[nodiscard]] bool decodeFrom(BerReader& in) noexcept;

  private:
    VarBindList m_list;
    EnumPDUType m_type = EnumPDUType::None;
    int m_requestId = 0;
    int m_errorStatus = 0;
    int m_errorIndex = 0;
};
} // namespace Kelvo::Snmp
