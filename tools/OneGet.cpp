// Single requests of kelvoctl's printer commands.
#include "tools/OneGet.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/TextConv.h"
#include "snmp/Integer.h"
#include "snmp/OctetString.h"
#include "snmp/SnmpResult.h"
#include "snmp/VarBind.h"

namespace KelvoCtl
{
namespace Snmp = Kelvo::Snmp;

namespace
{
std::wstring Widen(const std::string& text)
{
    return Kelvo::AnsiToWide(text);
}
} // namespace

bool SnmpSession::Open(const SnmpAgent& agent, std::wstring& error, bool* unresolved)
{
    if (unresolved)
        *unresolved = false;
    m_agent = agent;
    if (agent.address.empty())
    {
        error = L"no agent address given";
        return false;
    }
    if (m_target.setReadCommunity(agent.community.c_str()) != Snmp::Result::Success)
    {
        error = L"the community must have 1 to 25 characters";
        return false;
    }
    if (m_target.setTimeout(agent.timeoutSeconds) != Snmp::Result::Success ||
        m_target.setRetryCount(agent.retries) != Snmp::Result::Success)
    {
        error = L"the time-out or retry count is out of range";
        return false;
    }
    if (m_target.setAgentAddress(agent.address.c_str()) != Snmp::Result::Success ||
        m_target.ResolveAddress() != Snmp::Result::Success)
    {
        if (unresolved)
            *unresolved = true;
        error = L"\"" + Widen(agent.address) + L"\" does not resolve to an address";
        return false;
    }
    return true;
}

SnmpAnswer SnmpSession::Get(const std::string& objectId)
{
    return Ask(objectId, false);
}

SnmpAnswer SnmpSession::GetNext(const std::string& objectId)
{
    return Ask(objectId, true);
}

SnmpAnswer SnmpSession::Ask(const std::string& objectId, bool next)
{
    SnmpAnswer a;
    Snmp::ReqRespPDU pdu;
    if (pdu.addVarBind(Snmp::VarBind(Snmp::OID(objectId.c_str()))) != Snmp::Result::Success)
    {
        a.code = Snmp::Result::GeneralError;
        return a;
    }
    a.code = next ? m_manager.getNext(pdu, m_target) : m_manager.get(pdu, m_target);
    if (a.code != Snmp::Result::Success)
    {
        if (a.code == Snmp::Result::GeneralError || a.code == Snmp::Result::IpCreateSocketError ||
            a.code == Snmp::Result::IpInitializationError)
            a.kind = SnmpAnswer::Kind::Unresolved;
        else if (pdu.getErrorStatus() > 0)
        {
            a.kind = SnmpAnswer::Kind::ErrorStatus;
            a.errorStatus = pdu.getErrorStatus();
        }
        else if (a.code == Snmp::Result::GetError)
            a.kind = SnmpAnswer::Kind::NoAnswer;
        return a;
    }
    if (pdu.getErrorStatus() > 0)
    {
        a.kind = SnmpAnswer::Kind::ErrorStatus;
        a.errorStatus = pdu.getErrorStatus();
        return a;
    }
    if (pdu.getVarBindCount() < 1)
    {
        a.kind = SnmpAnswer::Kind::NoAnswer;
        return a;
    }
    const Snmp::VarBind& binding = pdu.getVarBind(0);
    a.name = binding.getOID().getValue() ? binding.getOID().getValue() : "";
    if (!next && a.name != objectId)
    {
        a.kind = SnmpAnswer::Kind::OtherObject;
        return a;
    }
    const Snmp::SNMPDataType* value = binding.getValue();
    if (!value)
    {
        a.kind = SnmpAnswer::Kind::NoAnswer;
        return a;
    }
    a.kind = SnmpAnswer::Kind::Answered;
    a.tag = static_cast<int>(value->getDataType());
    switch (value->getDataType())
    {
    case Snmp::EnumDataType::OctetString: {
        const char* hex = static_cast<const Snmp::OctetString*>(value)->toHexString();
        const size_t n = hex ? std::strlen(hex) / 2 : 0;
        a.octets.assign(n, 0);
        if (n)
            Snmp::OctetString::AtoH(a.octets.data(), hex, n);
        break;
    }
    case Snmp::EnumDataType::Integer:
        a.number = true;
        a.value = static_cast<const Snmp::Integer*>(value)->getValue();
        break;
    case Snmp::EnumDataType::Counter:
    case Snmp::EnumDataType::Gauge:
    case Snmp::EnumDataType::TimeTicks:
        if (const char* text = value->toString(); text && *text)
        {
            // Their text is the decimal number.
            char* end = nullptr;
            a.value = static_cast<long long>(std::strtoull(text, &end, 10));
            a.number = end && *end == '\0';
        }
        break;
    default:
        break;
    }
    if (const char* text = value->toString())
        a.text = text;
    if (a.number)
        a.text = std::to_string(a.value);
    return a;
}

std::wstring SnmpTypeName(int tag)
{
    switch (tag)
    {
    case 0x02:
        return L"INTEGER";
    case 0x04:
        return L"OCTET STRING";
    case 0x05:
        return L"NULL";
    case 0x06:
        return L"OBJECT IDENTIFIER";
    case 0x40:
        return L"IpAddress";
    case 0x41:
        return L"Counter";
    case 0x42:
        return L"Gauge";
    case 0x43:
        return L"TimeTicks";
    case 0x44:
        return L"Opaque";
    default: {
        wchar_t text[32];
        ::wsprintfW(text, L"value of tag 0x%02X", static_cast<unsigned>(tag));
        return text;
    }
    }
}

std::wstring SnmpTypeNameWithArticle(int tag)
{
    const std::wstring name = SnmpTypeName(tag);
    const wchar_t first = name.empty() ? L'x' : name.front();
    const bool vowel = first == L'A' || first == L'E' || first == L'I' || first == L'O' || first == L'U' ||
                       first == L'a' || first == L'e' || first == L'i' || first == L'o' || first == L'u';
    return (vowel ? L"an " : L"a ") + name;
}

std::wstring SnmpErrorStatusName(int status)
{
    static const wchar_t* const kNames[] = {L"noError",  L"tooBig",   L"noSuchName",
                                            L"badValue", L"readOnly", L"genErr"};
    const std::wstring name =
        status >= 0 && status < static_cast<int>(std::size(kNames)) ? kNames[status] : L"error status";
    return name + L" (" + std::to_wstring(status) + L")";
}

std::wstring SnmpValueText(const SnmpAnswer& answer)
{
    if (answer.tag != static_cast<int>(Snmp::EnumDataType::OctetString))
        return Widen(answer.text);
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring hex;
    bool printable = !answer.octets.empty();
    for (BYTE b : answer.octets)
    {
        if (!hex.empty())
            hex += L' ';
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
        printable = printable && b >= 0x20 && b < 0x7F;
    }
    const size_t n = answer.octets.size();
    std::wstring out = std::to_wstring(n) + (n == 1 ? L" octet" : L" octets");
    if (n)
        out += L": " + hex;
    if (printable)
        out += L" \"" + Widen(std::string(answer.octets.begin(), answer.octets.end())) + L"\"";
    return out;
}

std::wstring SnmpFailureText(const SnmpAnswer& answer, const SnmpAgent& agent)
{
    const std::wstring who = Widen(agent.address);
    switch (answer.kind)
    {
    case SnmpAnswer::Kind::Answered:
        return L"answered";
    case SnmpAnswer::Kind::NoAnswer:
        return L"no answer from " + who + L" within " + std::to_wstring(agent.timeoutSeconds) + L" s and " +
               std::to_wstring(agent.retries) + (agent.retries == 1 ? L" retry" : L" retries") +
               L" (community \"" + Widen(agent.community) + L"\")";
    case SnmpAnswer::Kind::Unresolved:
        return L"\"" + who + L"\" does not resolve to an address";
    case SnmpAnswer::Kind::ErrorStatus:
        return who + L" answers with error status " + SnmpErrorStatusName(answer.errorStatus) +
               (answer.errorStatus == 2 ? L": it has no such object" : L"");
    case SnmpAnswer::Kind::OtherObject:
        return who + L" answers for another object (" + Widen(answer.name) + L")";
    case SnmpAnswer::Kind::Failed:
        break;
    }
    const char* text = Snmp::SNMPManager::errorToString(answer.code);
    return L"the request failed (" + std::to_wstring(answer.code) +
           (text && *text ? L", " + Widen(text) : L"") + L")";
}

bool ObjectIdUnder(const std::string& objectId, const std::string& subtree)
{
    return objectId.size() > subtree.size() && objectId.compare(0, subtree.size(), subtree) == 0 &&
           objectId[subtree.size()] == '.';
}
} // namespace KelvoCtl
