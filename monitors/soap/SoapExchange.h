// SoapExchange: the SOAP request of the SOAP monitor and its answer. The envelope is built
// once per start from what the service description reader found and from the monitor's
// parameter text, and posted unchanged at every poll; each answer is read whole, trimmed to
// its markup and its fields taken from the SOAP body into the answer table.
//
// Parameter values (and the target namespace, which sits inside quotes) are escaped for XML
// when they go into the envelope: a value holding "<" or "&" would otherwise break the
// request or add elements of the sender's choosing. Names cannot be escaped: a request
// element or parameter name from the description that is not an XML name is refused, and so
// is a SOAP action with a line break or another control character, which would add lines
// to the request's head.
//
// An answer keeps its own encoding: its bytes are trimmed to the markup in code units of that
// encoding (UTF-16 in either order, or an 8-bit one), and decoded by mark and declaration when
// they are parsed.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/UniqueResource.h"
#include "monitors/soap/HttpTransfer.h"
#include "monitors/soap/SoapServiceReader.h"
#include "monitors/soap/SoapXmlDocument.h"

namespace Kelvo
{
inline constexpr size_t kSoapMaxAnswer = 1u << 20;

class SoapExchange
{
  public:
    using AnswerTable = std::map<std::string, std::string>;

    SoapExchange() noexcept = default;
    ~SoapExchange() { Close(); }
    SoapExchange(const SoapExchange&) = delete;
    SoapExchange& operator=(const SoapExchange&) = delete;

    // Runs the request walk and assembles the envelope; false when the walk finds no input
    // message or part element.
    [[nodiscard]] bool BuildRequest(const SoapServiceReader& reader, const std::string& portType,
                                    const std::string& operation, const std::string& parameterText) noexcept;
    // The value of one parameter: the text between the two double quotes that follow the
    // first occurrence of the name anywhere in the text; empty when it does not occur.
    [[nodiscard]] static std::string GetParameterValue(std::string_view text, std::string_view name);
    // Takes the endpoint and builds the header text; false for an endpoint without a host or a
    // SOAP action with a control character. Each exchange makes its own connection.
    [[nodiscard]] bool OpenConnection(const SoapEndpoint& endpoint, const std::string& soapAction) noexcept;
    // One exchange: the whole answer trimmed to its first "<" and last ">", or nothing. A
    // redirect moves this exchange only; the next one goes to the endpoint again.
    [[nodiscard]] std::optional<std::string> PostRequest(HttpTransfer& transfer, HANDLE stopEvent) noexcept;
    // Refills the answer table from the answer element of the SOAP-ENV body (the bytes are
    // decoded by their mark and declaration). False (and the table empty) when the text does
    // not parse or has no such body.
    [[nodiscard]] bool ParseResponse(const std::string& text) noexcept;
    // Lets go of the answers' document.
    void Close() noexcept;

    [[nodiscard]] const std::string& Envelope() const noexcept { return m_envelope; }
    [[nodiscard]] const std::string& Headers() const noexcept { return m_headers; }
    [[nodiscard]] const AnswerTable& Answer() const noexcept { return m_answer; }

    // Markup characters of a value as references.
    [[nodiscard]] static std::string EscapeText(std::string_view text);
    // Removes what comes before the first "<" and after the last ">" (all of it without one),
    // in UTF-16 code units for UTF-16 bytes.
    [[nodiscard]] static std::string TrimToMarkup(std::string_view text);
    // An XML name that needs no escaping: a letter, "_" or a character beyond ASCII first,
    // then those, digits, "-" and "."; no prefix (the envelope gives its own).
    [[nodiscard]] static bool IsPlainName(std::string_view name) noexcept;

  private:
    std::string m_envelope;
    std::string m_headers;
    SoapEndpoint m_endpoint;
    // The answers' document, one for the whole session; released by Close (before COM ends
    // on the worker).
    SoapXmlDocument m_answerDocument;
    AnswerTable m_answer;
};
} // namespace Kelvo
