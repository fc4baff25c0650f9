// One agent as kelvoctl's printer commands ask it (/Get, /Printer, /Discover and the check
// that /Create makes of an SNMP task): single gets and get-nexts through the SNMP library's
// manager, each answer taken apart into what came back (the value and its type, or why
// nothing usable came) and put into words for the user.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "snmp/SNMPManager.h"

namespace KelvoCtl
{
struct SnmpAgent
{
    std::string address; // IPv4 or IPv6 literal or a host name
    std::string community = "public";
    int timeoutSeconds = 3;
    int retries = 1;
};

struct SnmpAnswer
{
    enum class Kind
    {
        Answered,    // a value came for the object asked for (or, for a get-next, the next one)
        NoAnswer,    // nothing acceptable within the time-out and retries
        Unresolved,  // the agent's name or address could not be turned into an address
        ErrorStatus, // the agent refused with an error status
        OtherObject, // a get answered for an object it did not ask for
        Failed,      // the request could not be made (code says why)
    };
    Kind kind = Kind::Failed;
    int code = 0;             // the manager's result
    int errorStatus = 0;      // ErrorStatus: the agent's status
    std::string name;         // the answered object's id
    int tag = 0;              // the value's BER tag (Kelvo::Snmp::EnumDataType)
    std::vector<BYTE> octets; // an OCTET STRING's octets
    std::string text;         // the value's text (numbers, object ids, addresses)
    // A number-valued answer (INTEGER, Counter, Gauge, TimeTicks) as a signed 64-bit number.
    bool number = false;
    long long value = 0;
};

class SnmpSession
{
  public:
    SnmpSession() = default;
    SnmpSession(const SnmpSession&) = delete;
    SnmpSession& operator=(const SnmpSession&) = delete;

    // Checks the settings and resolves the address: false with the reason in words when the
    // request could never be sent (unresolved says whether the name did not resolve).
    [[nodiscard]] bool Open(const SnmpAgent& agent, std::wstring& error, bool* unresolved = nullptr);
    [[nodiscard]] SnmpAnswer Get(const std::string& objectId);
    [[nodiscard]] SnmpAnswer GetNext(const std::string& objectId);
    [[nodiscard]] const SnmpAgent& Agent() const noexcept { return m_agent; }

  private:
    SnmpAnswer Ask(const std::string& objectId, bool next);

    SnmpAgent m_agent;
    Kelvo::Snmp::Target m_target;
    Kelvo::Snmp::SNMPManager m_manager;
};

// "OCTET STRING", "INTEGER", ... for a BER tag; "an INTEGER" with the article.
[[nodiscard]] std::wstring SnmpTypeName(int tag);
[[nodiscard]] std::wstring SnmpTypeNameWithArticle(int tag);
// "noSuchName (2)".
[[nodiscard]] std::wstring SnmpErrorStatusName(int status);
// The value of an answer: hex octets for an OCTET STRING (with the text when every octet is
// printable), the text for the others.
[[nodiscard]] std::wstring SnmpValueText(const SnmpAnswer& answer);
// Why an answer carries no value, as a phrase ("no answer from 10.0.0.5 within 3 s and 1 retry").
[[nodiscard]] std::wstring SnmpFailureText(const SnmpAnswer& answer, const SnmpAgent& agent);
// Whether an object id lies below a subtree ("1.3.6.1.2.1.43" covers "1.3.6.1.2.1.43.5.1.1.16.1").
[[nodiscard]] bool ObjectIdUnder(const std::string& objectId, const std::string& subtree);
} // namespace KelvoCtl
