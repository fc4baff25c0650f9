// SoapServiceReader: reads a web service's description (a WSDL 1.1 document) once per start of
// the SOAP monitor: where to send the request (endpoint host, port, path and the request
// flags), which SOAP action to announce, the target namespace, and by the request walk the
// request element and its parameter names in order.
//
// Names in the queries are compared as written in the document, prefix included: a
// description is understood when its WSDL elements carry no prefix, the SOAP binding elements
// the prefix "soap" and the schema elements of the request none. A description that uses
// other prefixes is not understood (nothing is found and the monitor does not poll).
//
// The description is fetched here (over HTTP(S) with the monitor's own time-outs and
// HttpTransfer's few redirects, or from a file), bounded in size, decoded by its byte-order
// mark and declared encoding, and parsed by SoapXmlDocument with its safe settings, so that
// every query runs on the completely loaded document.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "monitors/soap/HttpTransfer.h"
#include "monitors/soap/SoapXmlDocument.h"

namespace Kelvo
{
// Request flags: no cache write, a no-cache directive, and a secure connection for https.
inline constexpr DWORD kSoapRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
inline constexpr DWORD kSoapRequestFlagsSecure = kSoapRequestFlags | INTERNET_FLAG_SECURE;
static_assert(kSoapRequestFlags == 0x04000100 && kSoapRequestFlagsSecure == 0x04800100);

inline constexpr size_t kSoapMaxDescription = 4u << 20;
inline constexpr DWORD kSoapMaxHost = 256;
inline constexpr DWORD kSoapMaxPath = 2048;

struct SoapEndpoint
{
    std::string host;
    INTERNET_PORT port = 80;
    std::string path;
    DWORD flags = 0;
};

class SoapServiceReader
{
  public:
    // Fetches and parses the description. False only when no document could be made; a
    // description that cannot be fetched or parsed leaves the document empty, and the first
    // query of ReadServiceBinding then finds nothing.
    [[nodiscard]] bool LoadServiceDescription(const std::string& location, HttpTransfer& transfer,
                                              HANDLE stopEvent) noexcept;
    // The binding queries: target namespace, endpoint (with the override), and the SOAP
    // action and port type, each taken from the description only while it is empty. True when
    // a SOAP action is known at the end.
    [[nodiscard]] bool ReadServiceBinding(const std::string& service, const std::string& port,
                                          const std::string& endpointOverride, const std::string& operation,
                                          std::string& soapAction, std::string& portType) noexcept;
    // Splits the URL (escape sequences decoded) and applies the override; false when either
    // does not split or a part is too long for its buffer (the endpoint is then unchanged).
    [[nodiscard]] bool CrackEndpointUrl(const std::string& url, const std::string& endpointOverride) noexcept;
    // The request walk: the input message's part element (its local part names the request
    // element) and the names of the children of that element's schema sequence, in order.
    // False when the message or its part element is not found; a missing sequence gives no
    // parameters and succeeds.
    [[nodiscard]] bool WalkRequest(const std::string& portType, const std::string& operation,
                                   std::string& requestElement, std::vector<std::string>& parameterNames) const noexcept;

    [[nodiscard]] std::string SelectAttribute(const SoapXmlDocument::Path& path, const wchar_t* name) const noexcept;
    [[nodiscard]] static std::string GetNodeAttribute(IXMLDOMNode* node, const wchar_t* name) noexcept;
    // The text after the first colon, or all of it.
    [[nodiscard]] static std::string LocalPart(const std::string& name);

    [[nodiscard]] const std::string& TargetNamespace() const noexcept { return m_targetNamespace; }
    [[nodiscard]] const SoapEndpoint& Endpoint() const noexcept { return m_endpoint; }
    // Lets go of the document (before COM is uninitialised on the thread).
    void Release() noexcept { m_document.Reset(); }

  private:
    SoapXmlDocument m_document;
    std::string m_targetNamespace;
    SoapEndpoint m_endpoint;
};

// Splits a URL with the platform's cracker (escape sequences decoded) into host, port and
// path, and sets the request flags from its scheme; false when it does not split or a part is
// too long for its buffer. `isHttp` tells whether the scheme was http or https.
[[nodiscard]] bool CrackUrl(const std::string& url, SoapEndpoint& out, bool* isHttp = nullptr) noexcept;
} // namespace Kelvo
