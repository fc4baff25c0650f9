// SoapTestServer: starts soap_test_server.py (a real HTTP and HTTPS server on 127.0.0.1) for
// one test program and tells it what to answer. The server ends when this object closes its
// control connection, also when the test process dies.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

namespace KelvoTest
{
class SoapTestServer
{
  public:
    // With certificate and key (Unix paths) the server also listens for HTTPS.
    explicit SoapTestServer(const std::string& certFile = {}, const std::string& keyFile = {});
    ~SoapTestServer();
    SoapTestServer(const SoapTestServer&) = delete;
    SoapTestServer& operator=(const SoapTestServer&) = delete;

    [[nodiscard]] bool Running() const { return m_control != INVALID_SOCKET; }
    [[nodiscard]] int HttpPort() const { return m_httpPort; }
    [[nodiscard]] int HttpsPort() const { return m_httpsPort; }
    [[nodiscard]] std::string HttpUrl(const std::string& path) const;
    // The test certificates name the server "localhost": WinINet matches the host name with
    // the certificate's DNS names, not with an address.
    [[nodiscard]] std::string HttpsUrl(const std::string& path, const char* host = "localhost") const;

    // Modes: normal, split (half, 1.5 s pause, rest), stall (half, then nothing), silent
    // (no answer at all).
    bool Put(const std::string& path, const std::string& body, const char* mode = "normal", int status = 200);
    // The body with `declared` as its Content-Length (a cut-off or over-long answer).
    bool PutLength(const std::string& path, const std::string& body, size_t declared);
    // An endless body ("endless" or "endlesschunked") of `piece` bytes every 20 ms.
    bool PutStream(const std::string& path, const char* mode, size_t piece);
    // A redirect of the given status to `location`.
    bool PutRedirect(const std::string& path, const std::string& location, int status = 307)
    {
        return Put(path, location, "redirect", status);
    }
    // An answer of `size` bytes made by the server.
    bool PutBig(const std::string& path, size_t size);
    // "METHOD path SOAPAction" of every request seen.
    std::vector<std::string> Log();
    // The body of the latest POST to the path.
    std::string LastPost(const std::string& path);
    bool Clear();

  private:
    bool Send(const std::string& bytes);
    bool ReadLine(std::string& line);
    bool ReadBytes(size_t n, std::string& out);

    SOCKET m_control = INVALID_SOCKET;
    int m_httpPort = 0;
    int m_httpsPort = 0;
    std::string m_pending;
};

// A description in the layout the monitor understands. `location` is the soap:address.
struct WsdlOptions
{
    std::string location;
    std::string soapAction = "urn:kelvo-test#GetStatus";
    std::string rootPrefix;          // "wsdl:" writes prefixed WSDL elements
    std::string schemaPrefix;        // "xsd:" writes prefixed schema elements
    std::string messageRef = "tns:GetStatusIn";
    std::vector<std::string> parameters = {"Id", "Kind"};
    bool secondService = false;      // a second service "OtherService" before the first
    std::string prologue;            // inserted before the root element (a DOCTYPE, say)
    std::string namespaceUri = "urn:kelvo-test";
    std::string requestElement = "GetStatus"; // as written in the attributes
};
std::string MakeWsdl(const WsdlOptions& options);

// An answer envelope with the given fields of the answer element.
std::string MakeAnswer(const std::vector<std::pair<std::string, std::string>>& fields,
                       const std::string& envelopePrefix = "SOAP-ENV");
} // namespace KelvoTest
