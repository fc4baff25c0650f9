// SoapTestServer: the Python server started as a Unix process from under Wine, its port file
// and the line protocol of its control connection.
#include "SoapTestServer.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace KelvoTest
{
namespace
{
// Upper bound on the wait for the port file. When it runs out, the constructor gives up and the
// object stays not running.
constexpr DWORD kStartWaitMs = 30000;

// Unix paths reach the Windows side through the drive that maps the root.
std::string WindowsPathOf(const std::string& unixPath)
{
    // "/tmp/a.port" becomes "Z:\tmp\a.port". The path must be absolute, because the drive is
    // simply put in front of it.
    std::string out = "Z:" + unixPath;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}
} // namespace

// A constructor can't return an error, so each failed step returns early and leaves m_control at
// INVALID_SOCKET. Running() then gives false, and a test must check it before it uses the URLs.
SoapTestServer::SoapTestServer(const std::string& certFile, const std::string& keyFile)
{
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return;
    char name[128];
    // The process id keeps test programs that run side by side apart, and the tick count does the
    // same for servers started one after another in one process.
    std::snprintf(name, sizeof name, "/tmp/kelvo-soap-%lu-%llu.port", ::GetCurrentProcessId(),
                  static_cast<unsigned long long>(::GetTickCount64()));
    const std::string portFile = name;
    const std::string winPortFile = WindowsPathOf(portFile);
    // The arguments are joined with spaces and not quoted, so the script, certificate and key
    // paths must not contain spaces.
    std::string command = "/usr/bin/python3 " KELVO_SOAP_SERVER_PY " " + portFile;
    if (!certFile.empty())
        command += " " + certFile + " " + keyFile;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return;
    // A Unix process gives no handle to wait on: its port file appears when it listens.
    int control = 0;
    const ULONGLONG start = ::GetTickCount64();
    while (::GetTickCount64() - start < kStartWaitMs)
    {
        // The file is opened anew on each turn, since a stream that failed to open or ran out of
        // input stays failed. All three numbers must be readable, so the file needs an HTTPS port
        // entry even when no certificate was given.
        std::ifstream in(winPortFile);
        if (in >> control >> m_httpPort >> m_httpsPort)
            break;
        // A half-written file may already have filled in the control port. Resetting it keeps zero
        // as the sign that the wait ran out.
        control = 0;
        ::Sleep(20);
    }
    ::DeleteFileA(winPortFile.c_str());
    if (!control)
        return;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(control));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        return;
    }
    DWORD timeout = 30000; // bounded: a control answer never takes long
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // Set last, so Running() turns true only when the ports are known and the control connection
    // stands.
    m_control = s;
}

SoapTestServer::~SoapTestServer()
{
    if (m_control != INVALID_SOCKET)
        ::closesocket(m_control);
    ::WSACleanup();
}

std::string SoapTestServer::HttpUrl(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_httpPort) + path;
}

std::string SoapTestServer::HttpsUrl(const std::string& path, const char* host) const
{
    return std::string("https://") + host + ":" + std::to_string(m_httpsPort) + path;
}

// send may accept only part of the bytes, so the loop goes on from the first unsent one. False
// means that the connection failed, perhaps after part of a command had gone out.
bool SoapTestServer::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const int n = ::send(m_control, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Takes exactly n bytes, first from what ReadLine left in m_pending. With 8 bytes pending and n =
// 5, nothing is received and 3 bytes stay for the next read. On failure `out` is not touched.
bool SoapTestServer::ReadBytes(size_t n, std::string& out)
{
    while (m_pending.size() < n)
    {
        char buffer[4096];
        const int got = ::recv(m_control, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        m_pending.append(buffer, static_cast<size_t>(got));
    }
    out = m_pending.substr(0, n);
    m_pending.erase(0, n);
    return true;
}

// One recv can bring several lines, or a line with the start of a body. What follows the newline
// stays in m_pending, so both readers must go through that buffer. The newline itself is dropped.
bool SoapTestServer::ReadLine(std::string& line)
{
    for (;;)
    {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos)
        {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        const int got = ::recv(m_control, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        m_pending.append(buffer, static_cast<size_t>(got));
    }
}

// The command line carries the body's length in bytes, and the body follows without a terminator:
// "PUT /a normal 200 5", a newline, "hello". The reply must be read here, or the next command
// would take this "ok" for its own answer.
bool SoapTestServer::Put(const std::string& path, const std::string& body, const char* mode, int status)
{
    std::string line;
    return Running() &&
           Send("PUT " + path + " " + mode + " " + std::to_string(status) + " " + std::to_string(body.size()) +
                "\n" + body) &&
           ReadLine(line) && line == "ok";
}

bool SoapTestServer::PutLength(const std::string& path, const std::string& body, size_t declared)
{
    std::string line;
    return Running() &&
           Send("PUT " + path + " length 200 " + std::to_string(body.size()) + " " + std::to_string(declared) + "\n" +
                body) &&
           ReadLine(line) && line == "ok";
}

bool SoapTestServer::PutStream(const std::string& path, const char* mode, size_t piece)
{
    std::string line;
    return Running() && Send("PUT " + path + " " + mode + " 200 0 " + std::to_string(piece) + "\n") &&
           ReadLine(line) && line == "ok";
}

// Only the size goes out; no body bytes follow the command line.
bool SoapTestServer::PutBig(const std::string& path, size_t size)
{
    std::string line;
    return Running() && Send("PUT " + path + " big 200 " + std::to_string(size) + "\n") && ReadLine(line) &&
           line == "ok";
}

// The reply is a line with the count, then that many lines. A failure gives an empty or shortened
// list, which the caller can't tell from a short log.
std::vector<std::string> SoapTestServer::Log()
{
    std::vector<std::string> lines;
    std::string line;
    if (!Running() || !Send("LOG\n") || !ReadLine(line))
        return lines;
    const int n = std::atoi(line.c_str());
    for (int i = 0; i < n && ReadLine(line); ++i)
        lines.push_back(line);
    return lines;
}

// The body is read by its announced length, not by lines, because it may contain newlines itself.
// An empty result can also mean that the exchange failed.
std::string SoapTestServer::LastPost(const std::string& path)
{
    std::string line, body;
    if (!Running() || !Send("LAST " + path + "\n") || !ReadLine(line))
        return {};
    (void)ReadBytes(static_cast<size_t>(std::atoll(line.c_str())), body);
    return body;
}

bool SoapTestServer::Clear()
{
    std::string line;
    return Running() && Send("CLEAR\n") && ReadLine(line) && line == "ok";
}

std::string MakeWsdl(const WsdlOptions& o)
{
    const std::string w = o.rootPrefix;
    const std::string x = o.schemaPrefix;
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << o.prologue;
    s << "<" << w << "definitions name=\"Status\" targetNamespace=\"" << o.namespaceUri << "\"";
    s << (w.empty() ? " xmlns=\"http://schemas.xmlsoap.org/wsdl/\"" : " xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\"");
    s << " xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" xmlns:tns=\"" << o.namespaceUri << "\"";
    s << " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n";
    s << " <" << w << "types>\n  <" << x << "schema targetNamespace=\"" << o.namespaceUri << "\"";
    s << (x.empty() ? " xmlns=\"http://www.w3.org/2001/XMLSchema\">\n" : ">\n");
    s << "   <" << x << "element name=\"" << o.requestElement << "\"><" << x << "complexType><" << x << "sequence>\n";
    for (const std::string& p : o.parameters)
        s << "    <" << x << "element name=\"" << p << "\" type=\"xsd:string\"/>\n";
    s << "    <" << x << "any/>\n"; // a child without a name is skipped
    s << "   </" << x << "sequence></" << x << "complexType></" << x << "element>\n";
    s << "  </" << x << "schema>\n </" << w << "types>\n";
    s << " <" << w << "message name=\"GetStatusIn\"><" << w
      << "part name=\"parameters\" element=\"tns:" << o.requestElement << "\"/></" << w << "message>\n";
    s << " <" << w << "portType name=\"StatusPortType\"><" << w << "operation name=\"GetStatus\"><" << w
      << "input message=\"" << o.messageRef << "\"/></" << w << "operation></" << w << "portType>\n";
    s << " <" << w << "binding name=\"StatusBinding\" type=\"tns:StatusPortType\">\n";
    s << "  <soap:binding style=\"document\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n";
    s << "  <" << w << "operation name=\"GetStatus\"><soap:operation soapAction=\"" << o.soapAction << "\"/></" << w
      << "operation>\n";
    s << " </" << w << "binding>\n";
    if (o.secondService)
        s << " <" << w << "service name=\"OtherService\"><" << w
          << "port name=\"OtherPort\" binding=\"tns:OtherBinding\"><soap:address location=\"http://127.0.0.2:1/other\"/></"
          << w << "port></" << w << "service>\n";
    s << " <" << w << "service name=\"StatusService\">\n";
    s << "  <" << w << "port name=\"FirstPort\" binding=\"tns:StatusBinding\"><soap:address location=\"" << o.location
      << "\"/></" << w << "port>\n";
    s << "  <" << w << "port name=\"SecondPort\" binding=\"tns:StatusBinding\"><soap:address location=\"" << o.location
      << "/second\"/></" << w << "port>\n";
    s << " </" << w << "service>\n</" << w << "definitions>\n";
    return s.str();
}

// Fields keep their order and may repeat. Values go in unescaped, so a caller must write an
// ampersand as an entity.
std::string MakeAnswer(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& prefix)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + prefix + ":Envelope xmlns:" + prefix +
                    "=\"http://schemas.xmlsoap.org/soap/envelope/\"><" + prefix +
                    ":Body><ns:GetStatusResponse xmlns:ns=\"urn:kelvo-test\">";
    for (const auto& [name, value] : fields)
        s += "<ns:" + name + ">" + value + "</ns:" + name + ">";
    s += "</ns:GetStatusResponse></" + prefix + ":Body></" + prefix + ":Envelope>\n";
    return s;
}
} // namespace KelvoTest
