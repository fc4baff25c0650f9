// The SOAP monitor against a real HTTP server on loopback (soap_test_server.py): the service
// description reader, the request and its answer, hostile documents and servers, the block
// and value lists, and whole tasks that poll the server and fire a recording action.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tlhelp32.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "SoapTestServer.h"
#include "engine/Blocks.h"
#include "engine/Task.h"
#include "engine/TestObjects.h"
#include "monitors/soap/HttpResponseParser.h"
#include "monitors/soap/SOAPMonitor.h"
#include "monitors/soap/SoapExchange.h"
#include "monitors/soap/SoapServiceReader.h"
#include "monitors/soap/SoapXmlDocument.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
// The longest that WaitForPosts waits before it gives up. A passing test returns as soon as the
// requests are in the server's log, so only a failing one spends the whole 20 s.
constexpr DWORD kWaitMs = 20000;
// The SOAP action that a description from Options() yields for GetStatus. It is compared with what
// the reader returns and with the action text in a task's block after a run.
constexpr char kAction[] = "urn:kelvo-test#GetStatus";

// Short time-outs, so that a test of a server that never answers ends soon.
HttpTransfer::Timeouts ShortTimeouts()
{
    HttpTransfer::Timeouts t;
    t.connectMs = 3000;
    t.sendMs = 3000;
    // This bounds the silence between pieces of an answer, while totalMs bounds the whole
    // exchange. A server that sends a few bytes every 200 ms never reaches 1500 ms of silence, so
    // only the total ends that exchange; a silent server ends at 1500 ms, long before the total.
    t.receiveMs = 1500;
    t.totalMs = 10000;
    return t;
}

// Log lines begin with a verb and a path followed by a blank, so the end of the prefix decides
// what is counted. "POST /soap/status " with its blank matches that path alone, while "POST
// /soap/status" also matches /soap/status/a and /soap/status/b. A line shorter than the prefix
// compares unequal and is not counted.
size_t CountRequests(const std::vector<std::string>& log, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

class SoapTest : public ::testing::Test
{
  protected:
    // A fatal failure here makes the framework skip the test body, so the tests may use m_server
    // without checking it again.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running()) << "the loopback test server did not start";
    }

    // Serves the description at `path` and reads it with the reader.
    std::string Serve(const std::string& path, const std::string& text)
    {
        // A non-fatal check, because the framework's fatal ones can only stand in functions that
        // return void and this one returns the URL.
        EXPECT_TRUE(m_server.Put(path, text));
        return m_server.HttpUrl(path);
    }

    // The description must name the running server's own address, which is known only once the
    // server object exists. Tests therefore start from this value and change single fields, rather
    // than build the options from nothing.
    WsdlOptions Options() const
    {
        WsdlOptions o;
        o.location = m_server.HttpUrl("/soap/status");
        return o;
    }

    // Declared first, so it is destroyed last, after the server and the transfer.
    unique_couninitialize m_com;
    SoapTestServer m_server;
    HttpTransfer m_transfer;
};

// --- The service description reader -----------------------------------------------------

TEST_F(SoapTest, ReaderTakesBindingAndRequestFromServedAndFileDescriptions)
{
    // One text is read from two places, over HTTP and from a local file, and must give the same
    // result both times. The loop body is shared so that the two ways of loading cannot drift
    // apart.
    const std::string wsdl = MakeWsdl(Options());
    char file[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, file), 0u);
    // GetTempPathA returns a path that ends in a backslash, so the name is simply appended. The
    // process id keeps test programs that run at the same time from writing each other's file.
    const std::string filePath = std::string(file) + "kelvo-soap-" + std::to_string(::GetCurrentProcessId()) + ".wsdl";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the reader opens it. Binary mode keeps the line ends as MakeWsdl
    // wrote them.
    std::ofstream(filePath, std::ios::binary) << wsdl;

    // The list is built once before the first round, so Serve puts the description a single time.
    // The second location is a bare file path and must not lead to any request, which the check of
    // the whole log after the loop relies on.
    for (const std::string& location : {Serve("/wsdl/plain", wsdl), filePath})
    {
        SCOPED_TRACE(location);
        SoapServiceReader reader;
        ASSERT_TRUE(reader.LoadServiceDescription(location, m_transfer, nullptr));
        std::string action, portType;
        // The three empty texts are the service name, the port name and the endpoint override. The
        // action also starts empty, so the value checked below can only come from the description.
        ASSERT_TRUE(reader.ReadServiceBinding("", "", "", "GetStatus", action, portType));
        EXPECT_EQ(reader.TargetNamespace(), "urn:kelvo-test");
        EXPECT_EQ(reader.Endpoint().host, "127.0.0.1");
        EXPECT_EQ(reader.Endpoint().port, m_server.HttpPort());
        EXPECT_EQ(reader.Endpoint().path, "/soap/status");
        // The http value; an https endpoint is expected to have 0x04800100, which differs only by
        // 0x00800000.
        EXPECT_EQ(reader.Endpoint().flags, 0x04000100u);
        EXPECT_EQ(action, kAction);
        EXPECT_EQ(portType, "StatusPortType");

        std::string element;
        std::vector<std::string> names;
        ASSERT_TRUE(reader.WalkRequest(portType, "GetStatus", element, names));
        EXPECT_EQ(element, "GetStatus");
        // The parameter names come in the order of the description, which is also the order of
        // their elements in the envelope that BuildRequest writes.
        EXPECT_EQ(names, (std::vector<std::string>{"Id", "Kind"}));
    }
    ::DeleteFileA(filePath.c_str());
    // The description was fetched with one GET and nothing else.
    EXPECT_EQ(m_server.Log(), (std::vector<std::string>{"GET /wsdl/plain "}));
}

// Each row names a description and the block's texts, and checks both the result of
// ReadServiceBinding and the endpoint it leaves behind. The endpoint is compared on failure too,
// since the two failing rows stop at different stages: one before an endpoint is found, the other
// after.
TEST_F(SoapTest, ReaderBindingCases)
{
    struct Case
    {
        const char* what;
        WsdlOptions options;
        const char* service;
        const char* port;
        // A URL given here replaces the description's host, port and scheme. Its path replaces the
        // description's path only if it has one, and is taken unescaped: "/alt%20path" becomes
        // "/alt path".
        const char* endpointOverride;
        // Goes into ReadServiceBinding through the same variable that receives the result. When
        // the binding is unknown, a text that is already there lets the call succeed; an empty one
        // makes it fail.
        const char* givenAction;
        const char* operation;
        bool ok;
        const char* host;
        // A literal port is compared as it stands. Zero stands for the server's port, which cannot
        // be written in a table because it is known only at run time.
        int port_; // 0: the test server's port
        const char* path;
        DWORD flags;
    };
    WsdlOptions prefixed = Options();
    prefixed.rootPrefix = "wsdl:";
    WsdlOptions two = Options();
    two.secondService = true;
    // In the "wsdl prefix" row the reader stops before it finds an endpoint, so the expected
    // values are those of an endpoint that nobody filled: no host, port 80, no path, flags 0. In
    // the "unknown operation" row the endpoint is already complete when the lookup of the
    // operation fails.
    const Case cases[] = {
        // Names are matched as written: a wsdl:definitions root is not understood.
        {"wsdl prefix", prefixed, "", "", "", "", "GetStatus", false, "", 80, "", 0},
        // No names: the first port of the first service, whose binding is unknown here, so
        // only a SOAP action given in the block lets it succeed.
        {"first service and port", two, "", "", "", "given", "GetStatus", true, "127.0.0.2", 1, "/other",
         0x04000100},
        {"named service and port", two, "StatusService", "SecondPort", "", "", "GetStatus", true, "127.0.0.1", 0,
         "/soap/status/second", 0x04000100},
        // The binding has no such operation and the block names no action.
        {"unknown operation", Options(), "", "", "", "", "Nope", false, "127.0.0.1", 0, "/soap/status", 0x04000100},
        // An https override without path: its host, port and security, the description's path.
        {"https override without path", Options(), "", "", "https://localhost:8443", "", "GetStatus", true,
         "localhost", 8443, "/soap/status", 0x04800100},
        {"override with path", Options(), "", "", "http://127.0.0.3:81/alt%20path", "", "GetStatus", true,
         "127.0.0.3", 81, "/alt path", 0x04000100},
    };
    // The three descriptions are put once, each at its own path, before the loop; the rows share
    // them and differ mostly in the arguments.
    const std::string prefixedUrl = Serve("/wsdl/prefixed", MakeWsdl(prefixed));
    const std::string twoUrl = Serve("/wsdl/two", MakeWsdl(two));
    const std::string plainUrl = Serve("/wsdl/plain", MakeWsdl(Options()));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Picks the URL by the option that sets a description apart: the root prefix first, then
        // the second service, otherwise the plain one. A new row with any other changed option
        // needs a description and a branch of its own, or it would silently be tested against the
        // plain text.
        const std::string& url = c.options.rootPrefix == "wsdl:" ? prefixedUrl : c.options.secondService ? twoUrl : plainUrl;
        SoapServiceReader reader;
        ASSERT_TRUE(reader.LoadServiceDescription(url, m_transfer, nullptr));
        std::string action = c.givenAction, portType;
        // The returned action and port type are not compared here. The rows are about which
        // endpoint is chosen and whether the call succeeds.
        EXPECT_EQ(reader.ReadServiceBinding(c.service, c.port, c.endpointOverride, c.operation, action, portType), c.ok);
        EXPECT_EQ(reader.Endpoint().host, c.host);
        EXPECT_EQ(reader.Endpoint().port, c.port_ ? c.port_ : m_server.HttpPort());
        EXPECT_EQ(reader.Endpoint().path, c.path);
        EXPECT_EQ(reader.Endpoint().flags, c.flags);
    }
}

// Follows an operation from its port type through the message to the schema element and its
// parameters. ReadServiceBinding must succeed in each row, so a row with ok false fails in
// WalkRequest itself.
TEST_F(SoapTest, RequestWalkCases)
{
    struct Case
    {
        const char* what;
        WsdlOptions options;
        bool ok;
        std::vector<std::string> names;
    };
    WsdlOptions noColon = Options();
    noColon.messageRef = "GetStatusIn"; // used whole as its local part
    WsdlOptions prefixedSchema = Options();
    prefixedSchema.schemaPrefix = "xsd:"; // schema elements are not understood: no parameters
    WsdlOptions unknownMessage = Options();
    unknownMessage.messageRef = "tns:Missing";
    WsdlOptions none = Options();
    none.parameters.clear();
    const Case cases[] = {
        {"message without colon", noColon, true, {"Id", "Kind"}},
        {"prefixed schema", prefixedSchema, true, {}},
        {"unknown message", unknownMessage, false, {}},
        {"no parameters", none, true, {}},
    };
    // Gives each row its own path, /wsdl/0 to /wsdl/3, so no row reads the description of another.
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SoapServiceReader reader;
        ASSERT_TRUE(reader.LoadServiceDescription(Serve("/wsdl/" + std::to_string(n++), MakeWsdl(c.options)),
                                                  m_transfer, nullptr));
        std::string action, portType;
        ASSERT_TRUE(reader.ReadServiceBinding("", "", "", "GetStatus", action, portType));
        std::string element;
        std::vector<std::string> names;
        EXPECT_EQ(reader.WalkRequest(portType, "GetStatus", element, names), c.ok);
        // Compared on failure as well: an unknown message must leave the list empty, not half
        // filled.
        EXPECT_EQ(names, c.names);
    }
}

// --- The request and its answer ---------------------------------------------------------

// Reads the plain description and opens the exchange against the test server.
class SoapExchangeTest : public SoapTest
{
  protected:
    // Takes an exchange through the steps it needs before the first post: load the description,
    // read the binding, build the envelope, open the connection. The order is fixed because each
    // step uses the last one's result: the binding gives the port type for BuildRequest, and the
    // endpoint and action for OpenConnection. Afterwards a test may post as often as it likes.
    void Prepare(const std::string& parameterText, const std::string& path = "/soap/status",
                 const WsdlOptions* options = nullptr)
    {
        WsdlOptions o = options ? *options : Options();
        // Set after the options are copied, so the path argument wins over any location the
        // caller's options carried.
        o.location = m_server.HttpUrl(path);
        ASSERT_TRUE(m_reader.LoadServiceDescription(Serve("/wsdl/x", MakeWsdl(o)), m_transfer, nullptr));
        std::string portType;
        // The action is input as well as output. It is empty at the first call and still holds the
        // earlier action when one test calls Prepare again.
        ASSERT_TRUE(m_reader.ReadServiceBinding("", "", "", "GetStatus", m_action, portType));
        ASSERT_TRUE(m_exchange.BuildRequest(m_reader, portType, "GetStatus", parameterText));
        ASSERT_TRUE(m_exchange.OpenConnection(m_reader.Endpoint(), m_action));
    }

    SoapServiceReader m_reader;
    SoapExchange m_exchange;
    std::string m_action;
};

// Fixes the envelope down to tabs and line ends, first as the exchange holds it and then as the
// server received it. Any change in the text that BuildRequest produces has to be made in the
// expected text too.
TEST_F(SoapExchangeTest, EnvelopeIsPostedByteForByteWithEscapedValues)
{
    // Kind is missing from the text: its element is empty. Id's value carries markup.
    Prepare("Id = \"7<x>&amp\", Other=\"1\"");
    // How the value of Id is written: the text 7<x>&amp has no semicolon after "amp", so its "&"
    // is an ordinary character and becomes "&amp;", giving 7&lt;x&gt;&amp;amp. "Other" does not
    // appear because the description lists no such parameter. The blanks around the first equals
    // sign are accepted.
    const std::string expected =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\r\n"
        "\t<SOAP-ENV:Body>\r\n"
        "\t\t<m:GetStatus xmlns:m=\"urn:kelvo-test\">\r\n"
        "<m:Id>7&lt;x&gt;&amp;amp</m:Id>\r\n"
        "<m:Kind></m:Kind>\r\n"
        "</m:GetStatus>\r\n"
        "</SOAP-ENV:Body>\r\n"
        "</SOAP-ENV:Envelope>\r\n";
    EXPECT_EQ(m_exchange.Envelope(), expected);
    EXPECT_EQ(m_exchange.Headers(), "Content-Type: text/xml; Charset=UTF-8\r\nSOAPAction: \"urn:kelvo-test#GetStatus\"\r\n");

    // The answer has to be in place before the post; the test needs a complete exchange so that
    // the server logs the request and keeps its body.
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}})));
    ASSERT_TRUE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
    EXPECT_EQ(m_server.LastPost("/soap/status"), expected);
    const std::vector<std::string> log = m_server.Log();
    ASSERT_FALSE(log.empty());
    // The server logs the SOAPAction header behind the path with its quotes, which shows that the
    // header from Headers() was really sent.
    EXPECT_EQ(log.back(), "POST /soap/status \"urn:kelvo-test#GetStatus\"");
}

TEST_F(SoapExchangeTest, EnvelopeWithoutParameters)
{
    WsdlOptions none = Options();
    // With no parameters in the description the value given for Id has no element to go to. The
    // operation's closing tag must follow its opening tag directly, with no m:Id between them.
    none.parameters.clear();
    Prepare("Id=\"1\"", "/soap/status", &none);
    const std::string& e = m_exchange.Envelope();
    EXPECT_NE(e.find("\t\t<m:GetStatus xmlns:m=\"urn:kelvo-test\">\r\n</m:GetStatus>\r\n</SOAP-ENV:Body>"),
              std::string::npos)
        << e;
}

// A missing name, a value without its closing quote and a value that is really empty all give the
// same empty text, so a caller cannot tell them apart from the result.
TEST(SoapParameterValue, Cases)
{
    struct Case
    {
        const char* text;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"Id=\"7\", Kind=\"k\"", "Kind", "k"},
        {"Id=\"7\"", "Kind", ""},                // absent
        {"KindId=\"1\", Id=\"2\"", "Id", "1"},   // plain substring search: found inside the other name
        {"Id=\"open", "Id", ""},                 // no closing quote
        {"Id=\"\"", "Id", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SoapExchange::GetParameterValue(c.text, c.name), c.value) << c.text;
}

// Sends several answer texts through one opened exchange and checks the two stages apart:
// PostRequest delivers the trimmed text, ParseResponse turns it into the table.
TEST_F(SoapExchangeTest, AnswerCases)
{
    Prepare("Id=\"1\"");
    struct Case
    {
        const char* what;
        std::string body;
        // How the test server sends the body; "normal" and "split" differ in timing, not in
        // content.
        const char* mode;
        int status;
        bool parsed;
        SoapExchange::AnswerTable table;
    };
    const std::string plain = MakeAnswer({{"Status", "Ready"}, {"Count", "3"}});
    // In the second row the literal is broken after \xBF on purpose: a hex escape takes every hex
    // digit that follows, so "1f4" in the same literal would become part of the escape.
    const Case cases[] = {
        {"plain", plain, "normal", 200, true, {{"Count", "3"}, {"Status", "Ready"}}},
        {"byte-order mark and chunk length before, blanks after", "\xEF\xBB\xBF" "1f4\r\n" + plain + "\r\n0\r\n",
         "normal", 200, true, {{"Count", "3"}, {"Status", "Ready"}}},
        {"another envelope prefix", MakeAnswer({{"Status", "Ready"}}, "soapenv"), "normal", 200, false, {}},
        {"duplicate fields keep the first", MakeAnswer({{"Status", "Ready"}, {"Status", "Busy"}}), "normal", 200, true,
         {{"Status", "Ready"}}},
        {"fault", MakeAnswer({{"faultcode", "Server"}}), "normal", 200, true, {{"faultcode", "Server"}}},
        // Read until the server has sent all of it, not what happened to be there first.
        {"answer in two parts after a pause", plain, "split", 200, true, {{"Count", "3"}, {"Status", "Ready"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_server.Put("/soap/status", c.body, c.mode, c.status));
        const std::optional<std::string> answer = m_exchange.PostRequest(m_transfer, nullptr);
        ASSERT_TRUE(answer.has_value());
        // PostRequest cuts away what stands before the first "<" and after the last ">". In the
        // second row this removes the byte-order mark and "1f4" in front, and the line break and
        // "0" behind.
        EXPECT_EQ(answer->front(), '<');
        EXPECT_EQ(answer->back(), '>');
        EXPECT_EQ(m_exchange.ParseResponse(*answer), c.parsed);
        // One exchange serves all rows, so this also shows that a parse does not keep earlier
        // fields. The third row expects an empty table although the row before it filled in Count
        // and Status.
        EXPECT_EQ(m_exchange.Answer(), c.table);
    }
}

// --- Hostile documents and servers ------------------------------------------------------

TEST_F(SoapExchangeTest, DocumentTypesAreRefusedAndNothingIsFetched)
{
    const std::string entityUrl = m_server.HttpUrl("/entity");
    // The entity is really served, so a parser that resolved it would succeed and leave a GET in
    // the log. The count at the end of the test would then not be zero.
    ASSERT_TRUE(m_server.Put("/entity", "<!ENTITY leak \"x\">"));
    const std::string external = "<!DOCTYPE definitions [ <!ENTITY ext SYSTEM \"" + entityUrl +
                                 "\"> <!ENTITY % p SYSTEM \"" + entityUrl + "\"> %p; ]>\n";
    // Ten levels of ten references: 10^9 copies of "lol" if anything expanded them.
    std::string laughs = "<!DOCTYPE definitions [ <!ENTITY l0 \"lol\">";
    // Each level refers ten times to the one below: l1 stands for 10 copies, l2 for 100, and l9
    // for 10^9. At three characters a copy that is about 3 GB from a text of a few hundred
    // characters.
    for (int i = 1; i < 10; ++i)
    {
        laughs += " <!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += " ]>\n";
    // Even a harmless internal subset: the SOAP action would come from its entity.
    const std::string harmless = "<!DOCTYPE definitions [ <!ENTITY act \"urn:kelvo-test#GetStatus\"> ]>\n";

    for (const std::string& prologue : {external, laughs, harmless})
    {
        WsdlOptions o = Options();
        o.prologue = prologue;
        // Puts a reference to the prologue's entity where the reader would use its value: the SOAP
        // action for the harmless one, the target namespace for the others. The document would
        // thus be complete if entities were expanded.
        if (prologue == harmless)
            o.soapAction = "&act;";
        else
            o.namespaceUri = prologue == external ? "urn:&ext;" : "urn:&l9;";
        // The parser itself refuses the document, well-formed as it is.
        SoapXmlDocument document;
        EXPECT_FALSE(document.Parse(SoapToWide(MakeWsdl(o))));
        EXPECT_FALSE(document.Loaded());
        SoapServiceReader reader;
        // Loading succeeds although the document is refused. It reports no trouble with the
        // content, which shows only when ReadServiceBinding fails and the namespace stays empty.
        ASSERT_TRUE(reader.LoadServiceDescription(Serve("/wsdl/hostile", MakeWsdl(o)), m_transfer, nullptr));
        std::string action, portType;
        EXPECT_FALSE(reader.ReadServiceBinding("", "", "", "GetStatus", action, portType));
        EXPECT_TRUE(reader.TargetNamespace().empty());
    }

    Prepare("Id=\"1\"");
    std::string answer = MakeAnswer({{"Status", "&ext;"}});
    // A document type must stand after the XML declaration and before the root element, so it is
    // inserted directly in front of the envelope. At the very start it would make the answer
    // malformed and the parse would fail for another reason.
    answer.insert(answer.find("<SOAP-ENV:Envelope"), "<!DOCTYPE SOAP-ENV:Envelope [ <!ENTITY ext SYSTEM \"" +
                                                           entityUrl + "\"> ]>\n");
    ASSERT_TRUE(m_server.Put("/soap/status", answer));
    const std::optional<std::string> text = m_exchange.PostRequest(m_transfer, nullptr);
    ASSERT_TRUE(text.has_value());
    // The transport accepts the answer and hands its text on; the refusal belongs to the parse,
    // which must leave no fields behind.
    EXPECT_FALSE(m_exchange.ParseResponse(*text));
    EXPECT_TRUE(m_exchange.Answer().empty());

    EXPECT_EQ(CountRequests(m_server.Log(), "GET /entity"), 0u);
}

TEST_F(SoapExchangeTest, OversizedAndSilentAnswersEndThePoll)
{
    // Without the short limits each of the two silent modes below would hold the test for the
    // default ten seconds of receive time.
    m_transfer.SetTimeouts(ShortTimeouts());
    Prepare("Id=\"1\"");
    // 10u << 20 is 10,485,760 bytes, ten times the 1 MiB allowed for an answer.
    ASSERT_TRUE(m_server.PutBig("/soap/status", 10u << 20));
    EXPECT_FALSE(m_exchange.PostRequest(m_transfer, nullptr).has_value());

    // A server that never answers, and one that stalls after half an answer: our own
    // receive time-out ends the poll.
    for (const char* mode : {"silent", "stall"})
    {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}}), mode));
        EXPECT_FALSE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
    }
}

TEST_F(SoapExchangeTest, CancelEndsAWaitingExchangeAtOnce)
{
    Prepare("Id=\"1\""); // default time-outs: ten seconds of receive
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}}), "silent"));
    unique_handle posted(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Waits up to about 10 s (1000 rounds of 10 ms) for the POST to show in the log, then cancels
    // in any case, so the thread ends even if no request arrives.
    std::thread canceller([&] {
        // Cancel once the server has the request, so the exchange is surely waiting.
        for (int i = 0; i < 1000 && CountRequests(m_server.Log(), "POST") == 0; ++i)
            ::Sleep(10);
        m_transfer.Cancel();
    });
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_FALSE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
    // Taken before the join, so it measures the exchange alone and not the rest of the other
    // thread.
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    // The checks before this line must not be fatal ones: leaving the test with a thread that is
    // still joinable would end the whole program.
    canceller.join();
    EXPECT_LT(elapsed, 5000u) << "the exchange waited for the receive time-out";
    // Cancelled until rearmed.
    EXPECT_FALSE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
    // Cancel is a lasting state, not a single interruption. The post above fails without waiting
    // for a server, and only Rearm makes the transfer usable again.
    m_transfer.Rearm();
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}})));
    EXPECT_TRUE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
}
// A redirect loop, an endless chain, a chain of two, a scheme that is not http(s) and a 302
// to a POST: at most three redirects are followed, each with the whole request.
TEST_F(SoapExchangeTest, RedirectsOfTheAnswerAreFollowedAFewTimesWithTheWholeRequest)
{
    m_transfer.SetTimeouts(ShortTimeouts());
    Prepare("Id=\"1\"");
    const std::string answer = MakeAnswer({{"Status", "Ready"}});
    struct Case
    {
        const char* what;
        const char* location; // below this server, or a whole URL
        // 307 and 308 keep the method and body, so they can be followed with the same POST. For a
        // 302 many clients switch to GET, so here it is expected to end the exchange.
        int status;
        bool answered;
        // Counts the first request too: three followed redirects make four posts in the loop and
        // the chain. "two hops" makes three, to /soap/status, /soap/status/a and /soap/status/b.
        size_t posts; // to /soap/status and below it
    };
    const Case cases[] = {
        {"a loop", "/soap/status", 307, false, 4},
        {"an endless chain", nullptr, 307, false, 4},
        {"two hops", "/soap/status/a", 308, true, 3},
        {"to another scheme", "ftp://127.0.0.1/soap", 307, false, 1},
        {"a 302 that would turn the POST into a GET", "/soap/status/b", 302, false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Empties the log, so that the counts of a row start at zero.
        ASSERT_TRUE(m_server.Clear());
        // A null location stands for the server's "chain" mode, which has no single target that
        // the table could name.
        if (!c.location)
            ASSERT_TRUE(m_server.Put("/soap/status", "", "chain", c.status));
        else
            ASSERT_TRUE(m_server.PutRedirect("/soap/status",
                                             c.location[0] == '/' ? m_server.HttpUrl(c.location) : c.location, c.status));
        ASSERT_TRUE(m_server.PutRedirect("/soap/status/a", m_server.HttpUrl("/soap/status/b"), 307));
        ASSERT_TRUE(m_server.Put("/soap/status/b", answer));
        const std::optional<std::string> got = m_exchange.PostRequest(m_transfer, nullptr);
        EXPECT_EQ(got.has_value(), c.answered);
        // No blank at the end of the prefix, so the posts to /soap/status/a and /soap/status/b
        // count as well.
        EXPECT_EQ(CountRequests(m_server.Log(), "POST /soap/status"), c.posts);
        if (c.answered)
        {
            // The last hop must receive the same body as the first; a followed redirect that
            // dropped it would still be answered and pass the count alone.
            EXPECT_EQ(m_server.LastPost("/soap/status/b"), m_exchange.Envelope());
        }
    }

    // A redirect to another server moves that one exchange only: the next poll goes to the
    // endpoint again.
    SoapTestServer other;
    ASSERT_TRUE(other.Running());
    ASSERT_TRUE(other.Put("/soap/moved", answer));
    ASSERT_TRUE(m_server.Clear());
    ASSERT_TRUE(m_server.PutRedirect("/soap/status", other.HttpUrl("/soap/moved")));
    ASSERT_TRUE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
    EXPECT_EQ(other.LastPost("/soap/moved"), m_exchange.Envelope()) << "the redirected POST lost its body";
    ASSERT_TRUE(m_server.Put("/soap/status", answer));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
    // One redirected post and the three that follow it, all counted since the Clear above. The
    // other server must have seen just the redirected one.
    EXPECT_EQ(CountRequests(m_server.Log(), "POST /soap/status "), 4u);
    EXPECT_EQ(CountRequests(other.Log(), "POST"), 1u);
}

TEST_F(SoapTest, RedirectsOfTheDescriptionAreFollowedAFewTimes)
{
    m_transfer.SetTimeouts(ShortTimeouts());
    const std::string wsdl = MakeWsdl(Options());
    ASSERT_TRUE(m_server.Put("/wsdl/real", wsdl));
    ASSERT_TRUE(m_server.PutRedirect("/wsdl/one", m_server.HttpUrl("/wsdl/two"), 301));
    ASSERT_TRUE(m_server.PutRedirect("/wsdl/two", "/wsdl/real", 302)); // a path of the same server
    // Points to itself, so following it never ends by itself: the first GET and three redirects
    // give the four requests expected below.
    ASSERT_TRUE(m_server.PutRedirect("/wsdl/loop", m_server.HttpUrl("/wsdl/loop"), 302));
    ASSERT_TRUE(m_server.PutRedirect("/wsdl/file", "file:///etc/hostname", 302));
    struct Case
    {
        const char* path;
        bool understood;
        size_t gets;
    };
    const Case cases[] = {{"/wsdl/one", true, 3}, {"/wsdl/loop", false, 4}, {"/wsdl/file", false, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Only the log is emptied. The descriptions and redirects put before the loop must still
        // be there, since the reader fetches them in the rows that follow.
        ASSERT_TRUE(m_server.Clear());
        SoapServiceReader reader;
        // Returns true for the loop and the refused file scheme as well; that no description came
        // back shows only in ReadServiceBinding.
        ASSERT_TRUE(reader.LoadServiceDescription(m_server.HttpUrl(c.path), m_transfer, nullptr));
        std::string action, portType;
        EXPECT_EQ(reader.ReadServiceBinding("", "", "", "GetStatus", action, portType), c.understood);
        EXPECT_EQ(CountRequests(m_server.Log(), "GET"), c.gets);
    }
}

// Answers that must not be taken: cut off, over-long, not HTTP at all, a status other than
// 200, a chunked body without its last chunk. A complete chunked body is an answer.
TEST_F(SoapExchangeTest, OnlyAWholeAnswerOfStatus200IsAnAnswer)
{
    m_transfer.SetTimeouts(ShortTimeouts());
    Prepare("Id=\"1\"");
    const std::string answer = MakeAnswer({{"Status", "Ready"}});
    struct Case
    {
        const char* what;
        std::string body;
        const char* mode;
        int status;
        // Any value but zero sends the body with this Content-Length through PutLength, which
        // takes neither mode nor status; the "length" text in those rows is just a label. Zero
        // sends the body through Put with the row's mode and status.
        size_t declared;
        bool answered;
    };
    // The body of the refused rows is mostly a perfectly good envelope. It is refused for how it
    // was sent, so a check that only looked at the XML would let it through.
    const Case cases[] = {
        {"shorter than its Content-Length", answer, "length", 200, answer.size() + 10, false},
        {"longer than its Content-Length", answer + "<extra>0</extra>\n", "length", 200, answer.size(), false},
        {"not HTTP", answer, "nothttp", 200, 0, false},
        {"a fault of status 500", MakeAnswer({{"faultcode", "Server"}}), "normal", 500, 0, false},
        {"status 203", answer, "normal", 203, 0, false},
        {"chunked without its last chunk", answer, "chunkedcut", 200, 0, false},
        {"chunked", answer, "chunked", 200, 0, true},
        {"exactly its Content-Length", answer, "length", 200, answer.size(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.declared ? m_server.PutLength("/soap/status", c.body, c.declared)
                               : m_server.Put("/soap/status", c.body, c.mode, c.status));
        const std::optional<std::string> got = m_exchange.PostRequest(m_transfer, nullptr);
        // Fatal, because the lines below read the answer's value and may do so only if there is
        // one.
        ASSERT_EQ(got.has_value(), c.answered);
        if (c.answered)
        {
            ASSERT_TRUE(m_exchange.ParseResponse(*got));
            EXPECT_EQ(m_exchange.Answer(), (SoapExchange::AnswerTable{{"Status", "Ready"}}));
        }
    }
}

// The process's threads: none of an exchange may outlive it for long.
size_t ThreadsOfThisProcess()
{
    size_t n = 0;
    // A thread snapshot covers the whole system whatever process id is passed, so the loop below
    // has to compare the owner of each entry.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry = {};
    // Thread32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    // The comparison adds one for a thread of this process and zero for any other. A result of
    // zero can only mean that the snapshot failed, since the calling thread itself would count;
    // the caller checks for that.
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == ::GetCurrentProcessId();
    ::CloseHandle(snapshot);
    return n;
}

// Servers that stream, trickle or never finish their headers: the poll's deadline holds, and
// its connection and threads end with it.
TEST_F(SoapExchangeTest, DeadlineHoldsOnStreamingAndTricklingServers)
{
    HttpTransfer::Timeouts t = ShortTimeouts();
    // Longer than the receive time-out of 1500 ms, but these servers keep sending, so that one
    // does not end the exchange and the 3 s total has to.
    t.totalMs = 3000;
    m_transfer.SetTimeouts(t);
    Prepare("Id=\"1\"");
    // The server sees each connection go.
    auto connectionEnded = [this] {
        // The server notices a closed connection a little later than the client closes it, so the
        // log is read again every 50 ms for up to 5 s. Exactly one END line is expected, because
        // the log is cleared for each mode and each mode makes one post.
        for (const ULONGLONG wait = ::GetTickCount64(); ::GetTickCount64() - wait < 5000; ::Sleep(50))
        {
            if (CountRequests(m_server.Log(), "END /soap/status ") == 1)
                return true;
        }
        return false;
    };
    {
        // The first trace starts a thread of the test framework's own: count from after it.
        SCOPED_TRACE("baseline");
    }
    // The count to compare with after each mode. It has to be taken after Prepare, so that threads
    // which the first transfer leaves running belong to the baseline.
    const size_t threads = ThreadsOfThisProcess();
    ASSERT_NE(threads, 0u);
    // 400 bytes at 5 a second: 80 s to the end.
    std::string slow = MakeAnswer({{"Status", std::string(400 - MakeAnswer({{"Status", ""}}).size(), 'r')}});
    for (const char* mode : {"trickle", "trickleheaders", "endless", "endlesschunked"})
    {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(m_server.Clear());
        ASSERT_TRUE(m_server.Put("/soap/status", slow, mode));
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_FALSE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
        // The 2.5 s on top of the deadline allow for a slow machine. The limit of 5.5 s stays far
        // below the 80 s that the slow answer would need.
        EXPECT_LT(::GetTickCount64() - start, t.totalMs + 2500u) << "the deadline did not hold";
        EXPECT_TRUE(connectionEnded()) << "the connection outlived its poll";
        size_t now = ThreadsOfThisProcess();
        // Threads wind down after the call has returned, so the count gets up to 5 s to come back
        // to the baseline.
        for (const ULONGLONG wait = ::GetTickCount64(); now > threads && ::GetTickCount64() - wait < 5000; ::Sleep(50))
            now = ThreadsOfThisProcess();
        // Fewer threads than at the start are fine, as some counted in the baseline may have ended
        // meanwhile.
        EXPECT_LE(now, threads) << "a thread outlived its poll";
    }

    // A fast stream meets the caps long before the deadline: 1 MiB for an answer, 4 MiB for
    // a description.
    t.totalMs = 30000;
    // With the total raised to 30 s and data that keeps flowing, neither time-out can end these
    // two transfers within 10 s. An early end therefore comes from the size limit.
    m_transfer.SetTimeouts(t);
    ASSERT_TRUE(m_server.PutStream("/soap/status", "endlesschunked", 65536));
    ASSERT_TRUE(m_server.PutStream("/wsdl/stream", "endlesschunked", 65536));
    ULONGLONG start = ::GetTickCount64();
    EXPECT_FALSE(m_exchange.PostRequest(m_transfer, nullptr).has_value());
    EXPECT_LT(::GetTickCount64() - start, 10000u) << "the answer's cap did not hold";
    SoapServiceReader reader;
    start = ::GetTickCount64();
    ASSERT_TRUE(reader.LoadServiceDescription(m_server.HttpUrl("/wsdl/stream"), m_transfer, nullptr));
    EXPECT_LT(::GetTickCount64() - start, 10000u) << "the description's cap did not hold";
    std::string action, portType;
    // A description cut off by its limit must not be used in part.
    EXPECT_FALSE(reader.ReadServiceBinding("", "", "", "GetStatus", action, portType));
}

// UTF-16 in both byte orders, with or without a byte-order mark, UTF-8 with one, and an
// 8-bit encoding that the declaration names: descriptions and answers alike.
std::string Encode(const std::wstring& text, const char* encoding, bool mark)
{
    // Takes the text as UTF-16 and returns the bytes to serve. It does not touch the encoding
    // named inside the document; Declared has to set that beforehand.
    const std::string e = encoding;
    std::string out;
    if (e == "UTF-16LE" || e == "UTF-16BE")
    {
        const bool big = e == "UTF-16BE";
        // The mark is put in front as an ordinary character, so the loop writes it in the chosen
        // order: FF FE for little-endian, FE FF for big-endian.
        std::wstring all = (mark ? std::wstring(1, L'\xFEFF') : std::wstring()) + text;
        for (wchar_t c : all)
        {
            // A wchar_t has 16 bits on Windows, so two bytes hold it completely. U+00E4 is written
            // as E4 00 in little-endian and 00 E4 in big-endian.
            const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += big ? hi : lo;
            out += big ? lo : hi;
        }
        return out;
    }
    // Any name other than UTF-8 and the two UTF-16 forms ends up at code page 28591, which is
    // ISO-8859-1. A new row with another 8-bit encoding needs its own code page here.
    const UINT cp = e == "UTF-8" ? CP_UTF8 : 28591;
    // The first call has no output buffer and only returns the number of bytes, so the second one
    // can fill a string of the right size.
    const int n = ::WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(n));
    ::WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return (mark ? std::string("\xEF\xBB\xBF") : std::string()) + out;
}

// Rewrites the encoding in the XML declaration and widens the text for Encode. A document without
// encoding="UTF-8" is returned with its text unchanged.
std::wstring Declared(std::string utf8Document, const char* encoding)
{
    const std::string from = "encoding=\"UTF-8\"";
    const size_t at = utf8Document.find(from);
    if (at != std::string::npos)
        utf8Document.replace(at, from.size(), std::string("encoding=\"") + encoding + "\"");
    // One call is enough because UTF-8 never yields more UTF-16 units than it has bytes, so a
    // buffer of that length cannot be too small. The returned count then cuts it to size.
    std::wstring out(utf8Document.size(), L'\0');
    out.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8Document.data(),
                                                         static_cast<int>(utf8Document.size()), out.data(),
                                                         static_cast<int>(out.size()))));
    return out;
}

TEST_F(SoapExchangeTest, DescriptionsAndAnswersAreDecodedByMarkAndDeclaration)
{
    struct Case
    {
        // The form in which the bytes are written, while `declared` is the name in the XML
        // declaration. They differ for UTF-16, which is declared without its byte order; where the
        // mark is missing too, the order has to be found from the bytes themselves.
        const char* encoding;
        const char* declared;
        bool mark;
    };
    const Case cases[] = {{"UTF-16LE", "UTF-16", true},  {"UTF-16BE", "UTF-16", true},
                          {"UTF-16BE", "UTF-16", false}, {"UTF-16LE", "UTF-16", false},
                          {"UTF-8", "UTF-8", true},      {"ISO-8859-1", "ISO-8859-1", false}};
    // "Bereit" with a-umlaut and the sharp s: outside ASCII, inside Latin-1.
    const std::string ready = "Bereit\xC3\xA4\xC3\x9F";
    // The same two characters as in the UTF-8 text above: C3 A4 is U+00E4 and C3 9F is U+00DF.
    const std::wstring readyWide = L"Bereit\u00E4\u00DF";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.encoding) + (c.mark ? " with a mark" : " without a mark"));
        WsdlOptions o = Options();
        o.soapAction = "urn:kelvo-test#" + ready;
        ASSERT_TRUE(m_server.Put("/wsdl/enc", Encode(Declared(MakeWsdl(o), c.declared), c.encoding, c.mark)));
        SoapServiceReader reader;
        ASSERT_TRUE(reader.LoadServiceDescription(m_server.HttpUrl("/wsdl/enc"), m_transfer, nullptr));
        std::string action, portType;
        ASSERT_TRUE(reader.ReadServiceBinding("", "", "", "GetStatus", action, portType));
        // The reader returns narrow text, so the expected value goes through SoapToAnsi as well.
        // The comparison then does not depend on how the machine's code page represents the two
        // letters.
        EXPECT_EQ(action, SoapToAnsi(L"urn:kelvo-test#" + readyWide));

        // Sets up the exchange from the plain UTF-8 description, so that only the answer below is
        // in the row's encoding.
        Prepare("Id=\"1\"");
        ASSERT_TRUE(m_server.Put("/soap/status",
                                 Encode(Declared(MakeAnswer({{"Status", ready}}), c.declared), c.encoding, c.mark)));
        const std::optional<std::string> got = m_exchange.PostRequest(m_transfer, nullptr);
        ASSERT_TRUE(got.has_value());
        ASSERT_TRUE(m_exchange.ParseResponse(*got));
        EXPECT_EQ(m_exchange.Answer(), (SoapExchange::AnswerTable{{"Status", SoapToAnsi(readyWide)}}));
    }
}

// Line breaks in the SOAP action would add header lines, markup in a name elements: both
// come from outside and are refused.
TEST_F(SoapExchangeTest, TextsOfTheDescriptionCannotChangeTheRequest)
{
    SoapEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = static_cast<INTERNET_PORT>(m_server.HttpPort());
    endpoint.path = "/soap/status";
    endpoint.flags = kSoapRequestFlags;
    // A lone line feed, a tab and the DEL character are refused as well as a full CR LF: the rule
    // covers control characters, not just complete line breaks.
    for (const char* action : {"urn:a\r\nX-Injected: 1", "urn:a\nb", "urn:a\tb", "urn:a\x7f"})
        EXPECT_FALSE(m_exchange.OpenConnection(endpoint, action)) << action;
    // A refused action must not spoil the exchange; the same object accepts a proper one
    // afterwards.
    EXPECT_TRUE(m_exchange.OpenConnection(endpoint, "urn:kelvo-test#GetStatus"));

    // From the description: the action through a character reference, names through escaped
    // markup in their attributes.
    WsdlOptions injected = Options();
    // The references are harmless characters in the file and become CR and LF only when the XML
    // parser reads the attribute. A check of the raw description would therefore not see them.
    injected.soapAction = "urn:a&#13;&#10;X-Injected: 1";
    SoapServiceReader reader;
    ASSERT_TRUE(reader.LoadServiceDescription(Serve("/wsdl/i", MakeWsdl(injected)), m_transfer, nullptr));
    std::string action, portType;
    // The reader succeeds and passes the action on as it found it. OpenConnection is the step that
    // refuses it, so that check must stay even if the reader gains one of its own.
    ASSERT_TRUE(reader.ReadServiceBinding("", "", "", "GetStatus", action, portType));
    EXPECT_FALSE(m_exchange.OpenConnection(reader.Endpoint(), action));

    struct Case
    {
        const char* what;
        std::vector<std::string> parameters;
        std::string element;
        bool built;
    };
    // Parsed, the first name reads Id><evil/><x, which inside a tag would close it and add an
    // element. A blank in a name would start an attribute. The last row keeps the rule from
    // becoming too strict: digits, hyphens, dots and a leading underscore are allowed.
    const Case cases[] = {
        {"a parameter name with markup", {"Id&gt;&lt;evil/&gt;&lt;x"}, "GetStatus", false},
        {"a parameter name with a blank", {"Id x"}, "GetStatus", false},
        {"a request element with markup", {"Id"}, "Get&gt;&lt;evil/&gt;&lt;x", false},
        {"names as they should be", {"Id", "Kind-2", "_k.3"}, "GetStatus", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WsdlOptions o = Options();
        o.parameters = c.parameters;
        o.requestElement = c.element;
        SoapServiceReader r;
        ASSERT_TRUE(r.LoadServiceDescription(Serve("/wsdl/n", MakeWsdl(o)), m_transfer, nullptr));
        std::string a, p;
        ASSERT_TRUE(r.ReadServiceBinding("", "", "", "GetStatus", a, p));
        // The binding was read without trouble just before, so a refusal here comes from the names
        // and not from the description as a whole.
        EXPECT_EQ(m_exchange.BuildRequest(r, p, "GetStatus", "Id=\"1\""), c.built);
        if (!c.built)
        {
            // A refused build must not leave the markup in the envelope either, as the envelope is
            // what PostRequest sends.
            EXPECT_EQ(m_exchange.Envelope().find("evil"), std::string::npos);
        }
    }
}

// The answer's framing, fed whole and one byte at a time: what is whole, what is cut off,
// malformed or longer than it says.
TEST(SoapHttpResponseParser, Cases)
{
    using State = HttpResponseParser::State;
    struct Case
    {
        const char* what;
        std::string bytes;
        // Decides whether End or Current gives the final state. Rows that need the end of the
        // connection to become bad set it; rows that are already decided by their bytes do not.
        bool closed; // the peer ends the connection after the bytes
        State state;
        // Status and body are compared for complete answers only; in the rows that end as Bad they
        // are not checked.
        int status;
        const char* body;
    };
    // In the chunked row the pieces of 3 and 2 bytes join to "abcde", without the extension and
    // the trailer. The redirect is complete although none of its 9 body bytes came. A body that
    // only the close of the connection would end ("no framing") is refused, since a cut could not
    // be noticed.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, State::Complete, 200, "abc"},
        {"HTTP/1.0 and bare line feeds", "HTTP/1.0 200 OK\nContent-Length: 2\n\nab", true, State::Complete, 200, "ab"},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", false,
         State::Complete, 200, "abcde"},
        {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz", false,
         State::Complete, 200, "z"},
        {"a redirect: its head is enough", "HTTP/1.1 307 Moved\r\nLocation: /x\r\nContent-Length: 9\r\n\r\n", false,
         State::Complete, 307, ""},
        {"cut off", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", true, State::Bad, 200, ""},
        {"longer than it says", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc", false, State::Bad, 200, ""},
        {"chunks cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true, State::Bad, 200, ""},
        {"no framing", "HTTP/1.1 200 OK\r\n\r\nabc", true, State::Bad, 200, ""},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, State::Bad, 200, ""},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\na", false, State::Bad, 200, ""},
        {"another coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\na", false, State::Bad,
         200, ""},
        {"a folded line", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 1\r\n\r\na", false, State::Bad, 200, ""},
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         State::Bad, 200, ""},
        {"not HTTP", "<SOAP-ENV:Envelope/>\r\n\r\n", true, State::Bad, 0, ""},
        {"a body beyond the cap", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, State::Bad, 200, ""},
        {"chunks beyond the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n", false, State::Bad, 200,
         ""},
    };
    for (const Case& c : cases)
    {
        for (const bool bytewise : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (bytewise ? ", a byte at a time" : ", whole"));
            // A limit of 16 body bytes. Both rows beyond it fail on the announced size, before any
            // body arrives: 100 from Content-Length, and chunk size 40, which is hexadecimal for
            // 64.
            HttpResponseParser parser(16);
            if (bytewise)
            {
                // Feeding goes on after the state is decided, and late bytes still matter. In
                // "longer than it says" the answer is whole after "ab", and the "c" that follows
                // must turn it into Bad.
                for (char b : c.bytes)
                    (void)parser.Feed(&b, 1);
            }
            else
            {
                (void)parser.Feed(c.bytes.data(), c.bytes.size());
            }
            // End tells the parser that no more bytes will come, which makes an unfinished answer
            // bad and leaves a complete one complete.
            const State state = c.closed ? parser.End() : parser.Current();
            // Compared as numbers so that a failure prints readable values.
            EXPECT_EQ(static_cast<int>(state), static_cast<int>(c.state));
            if (c.state == State::Complete)
            {
                EXPECT_EQ(parser.Status(), c.status);
                EXPECT_EQ(parser.Body(), c.body);
            }
        }
    }
}

// --- The block and the value lists -------------------------------------------------------

struct BlockSpec
{
    // Selects the layout that SoapBlock writes: 0x10000 gives 1832 bytes, 0x10001 gives 1872.
    ULONG version = 0x10000;
    ULONG pollInterval = 100;
    // This and cycleInterval exist only in the 0x10001 layout; with the other version SoapBlock
    // leaves them out whatever they hold.
    ULONG pollsPerCycle = 0;
    ULONG cycleInterval = 0;
    std::string texts[kSoapTextCount];
};

std::vector<BYTE> SoapBlock(const BlockSpec& spec)
{
    const bool ex = spec.version == 0x10001;
    // The longer layout has 40 more bytes ahead of the common fields. The poll interval therefore
    // lies at offset 12 in one and at 52 in the other, and the text fields move by the same
    // amount.
    const size_t shift = ex ? 40 : 0;
    // Filled with zeros, so a text shorter than its field is terminated without an extra write.
    std::vector<BYTE> block(ex ? 1872 : 1832, 0);
    WriteU32(block.data(), 0, spec.version);
    WriteU16(block.data(), 6, MONITOR_SOAP);
    if (ex)
    {
        WriteU32(block.data(), 44, spec.pollsPerCycle);
        WriteU32(block.data(), 48, spec.cycleInterval);
    }
    WriteU32(block.data(), shift + 12, spec.pollInterval);
    for (size_t i = 0; i < kSoapTextCount; ++i)
    {
        const std::string& t = spec.texts[i];
        // Copies at most the field's width. A text of exactly that width fills the field and
        // leaves no terminator, which RefusedBlocksChangeNothing uses on purpose; a longer one is
        // cut instead of running into the next field.
        std::memcpy(block.data() + shift + kSoapTextFields[i].offset, t.data(),
                    std::min(t.size(), kSoapTextFields[i].width));
    }
    return block;
}

TEST(SoapMonitorBlock, BothLayoutsRoundTrip)
{
    for (ULONG version : {0x10000u, 0x10001u})
    {
        SCOPED_TRACE(version);
        BlockSpec spec;
        spec.version = version;
        spec.pollInterval = 250;
        // The cycle values are set only for the version that can store them, and stay zero
        // otherwise.
        spec.pollsPerCycle = version == 0x10001 ? 3 : 0;
        spec.cycleInterval = version == 0x10001 ? 5000 : 0;
        for (size_t i = 0; i < kSoapTextCount; ++i)
            spec.texts[i] = "text" + std::to_string(i);
        spec.texts[kSoapLocation] = std::string(263, 'L'); // the longest text that fits
        const std::vector<BYTE> block = SoapBlock(spec);
        // Taking and returning a block needs no task, so the monitor is tested alone with a null
        // one.
        CSOAPMonitor monitor(nullptr);
        ASSERT_TRUE(monitor.SetBlock(block.data(), static_cast<ULONG>(block.size())));
        ULONG size = 0;
        // Without a buffer the call returns false but still sets the size, which is how a caller
        // learns how much to allocate.
        EXPECT_FALSE(monitor.GetBlock(nullptr, &size));
        EXPECT_EQ(size, block.size());
        // Eight bytes too many, so GetBlock has to report the real size and not just keep the one
        // passed in. The 0xCC filling shows up in the comparison if a byte of the block was not
        // written.
        std::vector<BYTE> back(size + 8, 0xCC);
        size = static_cast<ULONG>(back.size());
        ASSERT_TRUE(monitor.GetBlock(back.data(), &size));
        ASSERT_EQ(size, block.size());
        back.resize(size);
        EXPECT_EQ(back, block);
    }
}

// Each row first sets a good block and then a bad one on the same monitor. The bad one must be
// refused as a whole, so that the good block can be read back byte for byte.
TEST(SoapMonitorBlock, RefusedBlocksChangeNothing)
{
    BlockSpec good;
    good.texts[kSoapExpected] = "Status=\"Ready\"";
    const std::vector<BYTE> goodBlock = SoapBlock(good);
    struct Case
    {
        const char* what;
        std::vector<BYTE> block;
    };
    std::vector<BYTE> shortBlock = goodBlock;
    shortBlock.pop_back();
    std::vector<BYTE> otherType = goodBlock;
    WriteU16(otherType.data(), 6, MONITOR_TASKMERGE);
    BlockSpec slow = good;
    // One below the 100 ms that the good block uses and that is accepted.
    slow.pollInterval = 99;
    BlockSpec unterminated = good;
    unterminated.texts[kSoapOperation] = std::string(64, 'o'); // fills its field: no terminator
    BlockSpec exShort = good;
    exShort.version = 0x10001;
    std::vector<BYTE> exShortBlock = SoapBlock(exShort);
    // The size would be right for version 0x10000, so the length has to be checked against the
    // block's own version and not against a list of known sizes.
    exShortBlock.resize(1832);
    const Case cases[] = {
        {"one byte short", shortBlock},
        {"another type", otherType},
        {"poll interval 99", SoapBlock(slow)},
        {"text without terminator", SoapBlock(unterminated)},
        {"0x10001 block of the 0x10000 size", exShortBlock},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CSOAPMonitor monitor(nullptr);
        ASSERT_TRUE(monitor.SetBlock(goodBlock.data(), static_cast<ULONG>(goodBlock.size())));
        EXPECT_FALSE(monitor.SetBlock(c.block.data(), static_cast<ULONG>(c.block.size())));
        // Room for the longer layout, so the call would succeed whichever block the monitor kept.
        std::vector<BYTE> back(1872);
        ULONG size = static_cast<ULONG>(back.size());
        ASSERT_TRUE(monitor.GetBlock(back.data(), &size));
        back.resize(size);
        EXPECT_EQ(back, goodBlock);
    }
}

TEST(SoapValueList, Cases)
{
    using Table = CSOAPMonitor::Table;
    struct Case
    {
        const char* text;
        Table table;
    };
    // A comma is looked for before "&" is tried: "&" separates pairs only if no comma follows,
    // which is why b is lost in the second row and kept in the third. Of two pairs with the same
    // name the first stays. Commas and equals signs inside quotes belong to the value.
    const Case cases[] = {
        {"Status=\"Ready\"", {{"Status", "Ready"}}},
        // After a's value the first comma is the one behind b's value: a and c.
        {"a=\"1\"&b=\"2\",c=\"3\"", {{"a", "1"}, {"c", "3"}}},
        {"a=\"1\"&b=\"2\"", {{"a", "1"}, {"b", "2"}}},
        {" St atus = \"Re ady\" ", {{"Status", "Re ady"}}}, // blanks leave names, not values
        {"x=\"first\", x=\"second\"", {{"x", "first"}}},
        {"v=\"a=b,c\", w=\"2\"", {{"v", "a=b,c"}, {"w", "2"}}},
        {"", {}},
        {"no pairs at all", {}},
    };
    for (const Case& c : cases)
    {
        // A fresh table for each row, so no entry of an earlier list can be left in it.
        Table table;
        CSOAPMonitor::ParseValueList(c.text, table);
        EXPECT_EQ(table, c.table) << c.text;
    }
}

// --- Whole tasks polling the server -----------------------------------------------------

// The real SOAP monitor for type 4 (with short time-outs), recording test actions.
class SoapFactory final : public TestFactory
{
  public:
    explicit SoapFactory(TestLog* log) noexcept : TestFactory(log) {}
    // Hands other types to the base factory. The function is noexcept, so the monitor is made with
    // the non-throwing new and a null result is reported as E_OUTOFMEMORY.
    HRESULT CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        if (type != MONITOR_SOAP)
            return TestFactory::CreateMonitor(type, task, monitor);
        auto soap = std::unique_ptr<CSOAPMonitor>(new (std::nothrow) CSOAPMonitor(task));
        if (!soap)
            return E_OUTOFMEMORY;
        // Set while the pointer still has the concrete type; after the move below the caller only
        // sees a CMonitor.
        soap->SetTimeouts(timeouts);
        monitor = std::move(soap);
        return S_OK;
    }
    // Copied into each monitor as it is created, so a test that wants other limits has to change
    // this before it calls StartTask.
    HttpTransfer::Timeouts timeouts = ShortTimeouts();
};

class SoapTaskTest : public SoapTest
{
  protected:
    // Also reached when a fatal check ends a test early, so no task goes on polling while the log
    // and the server are being destroyed. Tasks that the test already stopped are stopped again,
    // and the result is ignored.
    void TearDown() override
    {
        for (com_ptr<CTask>& task : m_tasks)
            (void)task->Stop();
    }

    // A started task whose monitor reads the description at `wsdlPath`.
    com_ptr<CTask> StartTask(BlockSpec spec, const WsdlOptions& options, const std::string& wsdlPath = "/wsdl/task",
                             ULONG flags = 0)
    {
        // The description has to be on the server before Start, because the monitor fetches it at
        // the beginning of its run. Whatever location the caller set in the block is replaced
        // here.
        spec.texts[kSoapLocation] = Serve(wsdlPath, MakeWsdl(options));
        if (spec.texts[kSoapOperation].empty())
            spec.texts[kSoapOperation] = "GetStatus";
        com_ptr<CTask> task = MakeTask(&m_factory);
        if (!task)
            return {};
        const std::vector<BYTE> monitor = SoapBlock(spec);
        const std::vector<BYTE> action = ActionBlock(ACTION_EXEC);
        EXPECT_EQ(task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data()), S_OK);
        EXPECT_EQ(task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
        // Flags go in before Start so that the run sees them. TF_NOSAVE is added to the caller's
        // flags for each task.
        task->StoreFlags(flags | TF_NOSAVE);
        EXPECT_EQ(task->Start(), S_OK);
        m_tasks.push_back(task);
        return task;
    }

    bool WaitForPosts(size_t count, const std::string& path = "/soap/status")
    {
        const ULONGLONG start = ::GetTickCount64();
        while (::GetTickCount64() - start < kWaitMs)
        {
            // The blank after the path keeps requests to longer paths out of the count.
            if (CountRequests(m_server.Log(), "POST " + path + " ") >= count)
                return true;
            ::Sleep(20);
        }
        return false;
    }

    size_t Fires()
    {
        // Read through With, as the task's worker may be adding an entry at the same time.
        return m_log.With([](TestLog& l) { return l.data.size(); });
    }

    // The factory below takes this object's address, so the log must be declared before it. The
    // tasks come last and are released first, while the log and the factory still exist.
    TestLog m_log;
    SoapFactory m_factory{&m_log};
    std::vector<com_ptr<CTask>> m_tasks;
};

TEST_F(SoapTaskTest, FiresWhenTheAnswerChangesToTheExpectedOne)
{
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Busy"}, {"Count", "3"}})));
    BlockSpec spec;
    spec.texts[kSoapParameters] = "Id=\"42\"";
    spec.texts[kSoapExpected] = "Status=\"Ready\"";
    com_ptr<CTask> task = StartTask(spec, Options());
    ASSERT_TRUE(task);
    // Several polls of a Busy answer: no event, and the answer is the monitor's data.
    ASSERT_TRUE(WaitForPosts(3));
    // At the third request at least two Busy answers have been dealt with, since a poll sends one
    // request at a time.
    EXPECT_EQ(Fires(), 0u);

    const std::string ready = MakeAnswer({{"Status", "Ready"}, {"Count", "3"}});
    ASSERT_TRUE(m_server.Put("/soap/status", ready));
    // The event comes from the change of the answer alone; the task has been running with the same
    // block all along.
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return !l.data.empty(); }));
    EXPECT_EQ(m_log.With([](TestLog& l) { return l.data[0].value; }), 0u);
    std::vector<BYTE> data(4096);
    ULONG size = static_cast<ULONG>(data.size());
    ASSERT_EQ(task->GetData(size, data.data(), &size), S_OK);
    const std::string published(reinterpret_cast<const char*>(data.data()), size);
    // The published data is the answer as PostRequest trims it, up to and including the last ">".
    // The expected text is cut in the same way, because MakeAnswer may end in a line break.
    EXPECT_EQ(published, ready.substr(0, ready.rfind('>') + 1));
    EXPECT_EQ(m_server.LastPost("/soap/status").find("<m:Id>42</m:Id>") != std::string::npos, true);

    // The action and port type found in the description are kept in the block.
    ASSERT_EQ(task->Stop(), S_OK);
    // The task was made with version 0x10000, whose block has this size.
    std::vector<BYTE> back(1832);
    size = static_cast<ULONG>(back.size());
    ASSERT_EQ(task->GetMonitor(size, back.data(), &size), S_OK);
    // The block was set with the action and the port type empty, so any text found here was
    // written back by the monitor. The fields are read as C strings and depend on their
    // terminators.
    EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + kSoapTextFields[kSoapAction].offset), kAction);
    EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + kSoapTextFields[kSoapPortType].offset), "StatusPortType");
}

TEST_F(SoapTaskTest, EmptyExpectedListFiresOnAFaultAndCyclePollingEvaluatesEveryPoll)
{
    // A fault sent with status 200; one with 500 is no answer.
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"faultcode", "Server"}}), "normal", 200));
    BlockSpec spec;
    // Selects the layout with the two cycle fields; without it the values below would not reach
    // the monitor.
    spec.version = 0x10001;
    spec.pollsPerCycle = 3;
    spec.cycleInterval = 400;
    spec.pollInterval = 100;
    com_ptr<CTask> task = StartTask(spec, Options());
    ASSERT_TRUE(task);
    // Six events at three polls a cycle take at least two cycles, so the pause between cycles is
    // covered too.
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return l.data.size() >= 6; }));
    // Stopped before counting, so that the number of events and the number of requests cannot move
    // between the two reads.
    ASSERT_EQ(task->Stop(), S_OK);
    // Every poll of the cycles fired: as many events as requests.
    EXPECT_EQ(Fires(), CountRequests(m_server.Log(), "POST /soap/status "));
}

TEST_F(SoapTaskTest, UnderstoodDescriptionIsNeededToPoll)
{
    WsdlOptions prefixed = Options();
    // A description whose root carries a prefix is not understood, as ReaderBindingCases shows, so
    // the task starts but never gets an endpoint.
    prefixed.rootPrefix = "wsdl:";
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}})));
    // TF_NOTIFYEND makes the end of the worker visible as a status entry, which the test can wait
    // for instead of sleeping.
    com_ptr<CTask> task = StartTask(BlockSpec{}, prefixed, "/wsdl/task", TF_NOTIFYEND);
    ASSERT_TRUE(task);
    // The worker ends without polling.
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return !l.statuses.empty(); }));
    EXPECT_EQ(m_log.With([](TestLog& l) { return l.statuses[0].value; }), 0x20000u);
    // A usable answer is being served, so the missing requests are due to the description and not
    // to the server.
    EXPECT_EQ(CountRequests(m_server.Log(), "POST"), 0u);
}

TEST_F(SoapTaskTest, StopEndsAPollThatHangsOrStreamsWithinASecond)
{
    // Time-outs far beyond what Stop may take: the poll's deadline is 30 s.
    m_factory.timeouts = HttpTransfer::Timeouts{};
    for (const char* mode : {"stall", "silent", "endless", "endlesschunked", "trickle", "trickleheaders"})
    {
        SCOPED_TRACE(mode);
        // In the two other modes the server sends nothing more after a while, so the check for
        // ended connections further down is left to the modes that keep sending.
        const bool streams = std::strcmp(mode, "stall") != 0 && std::strcmp(mode, "silent") != 0;
        // The waits and counts below look at the whole log, so the requests of the mode before
        // must be gone.
        ASSERT_TRUE(m_server.Clear());
        ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}}), mode));
        com_ptr<CTask> task = StartTask(BlockSpec{}, Options());
        ASSERT_TRUE(task);
        ASSERT_TRUE(WaitForPosts(1));
        ::Sleep(300); // well inside the streaming answer
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(task->Stop(), S_OK);
        EXPECT_LT(::GetTickCount64() - start, 1000u) << "Stop waited on the network";
        if (streams)
        {
            // Every connection ends with its poll, not with the server's stream.
            bool ended = false;
            for (const ULONGLONG wait = ::GetTickCount64(); !ended && ::GetTickCount64() - wait < 5000; ::Sleep(50))
            {
                const std::vector<std::string> log = m_server.Log();
                // Both counts come from one copy of the log. Read separately, a request arriving
                // in between could make them differ for no reason.
                ended = CountRequests(log, "END /soap/status ") == CountRequests(log, "POST /soap/status ");
            }
            EXPECT_TRUE(ended) << "a connection outlived the stopped task";
        }
    }
    // The expected list is empty in these runs, yet a part of an answer must not be evaluated, so
    // no mode may cause an event.
    EXPECT_EQ(Fires(), 0u);
}

TEST_F(SoapTaskTest, RedirectLoopsEndWithTheirPollAndNothingFollowsStop)
{
    for (const char* kind : {"loop", "chain"})
    {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(m_server.Clear());
        if (std::strcmp(kind, "loop") == 0)
            ASSERT_TRUE(m_server.PutRedirect("/soap/status", m_server.HttpUrl("/soap/status")));
        else
            ASSERT_TRUE(m_server.Put("/soap/status", "", "chain", 307));
        com_ptr<CTask> task = StartTask(BlockSpec{}, Options());
        ASSERT_TRUE(task);
        // A poll makes at most four posts, so eight prove that a second poll began after the first
        // one gave up on its redirects.
        ASSERT_TRUE(WaitForPosts(8));
        ASSERT_EQ(task->Stop(), S_OK);
        const size_t atStop = CountRequests(m_server.Log(), "POST");
        ::Sleep(1500); // what a task that goes on after Stop would send meanwhile
        // A POST that left before Stop returned may reach the server's log after the count
        // (one at most: a poll sends one request at a time); a task that went on would have
        // sent hundreds by now.
        EXPECT_LE(CountRequests(m_server.Log(), "POST"), atStop + 1) << "requests after Stop";
    }
    EXPECT_EQ(Fires(), 0u);
}

// One redirect to another server: the redirected POST carries the whole envelope, and the
// later polls go to the endpoint again.
TEST_F(SoapTaskTest, ARedirectMovesOnlyItsOwnPoll)
{
    SoapTestServer other;
    ASSERT_TRUE(other.Running());
    ASSERT_TRUE(other.Put("/soap/moved", MakeAnswer({{"Status", "Ready"}})));
    ASSERT_TRUE(m_server.PutRedirect("/soap/status", other.HttpUrl("/soap/moved")));
    BlockSpec spec;
    spec.texts[kSoapParameters] = "Id=\"42\"";
    spec.texts[kSoapExpected] = "Status=\"Ready\"";
    com_ptr<CTask> task = StartTask(spec, Options());
    ASSERT_TRUE(task);
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return !l.data.empty(); })) << "the redirected poll gave no answer";
    EXPECT_NE(other.LastPost("/soap/moved").find("<m:Id>42</m:Id>"), std::string::npos)
        << "the redirected POST lost its body";

    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Busy"}})));
    // Taken after the endpoint answers by itself again, so any growth beyond one means that polls
    // still go to the redirect's target.
    const size_t movedBefore = CountRequests(other.Log(), "POST");
    const size_t postsBefore = CountRequests(m_server.Log(), "POST /soap/status ");
    ASSERT_TRUE(WaitForPosts(postsBefore + 3)) << "later polls do not reach the endpoint";
    // The one extra allows for a poll that had already received the redirect when the endpoint's
    // answer was replaced.
    EXPECT_LE(CountRequests(other.Log(), "POST"), movedBefore + 1);
}

// A description and answers in UTF-16 big-endian: the task polls and fires.
TEST_F(SoapTaskTest, Utf16BigEndianDescriptionAndAnswerFire)
{
    // StartTask would serve the description as plain UTF-8, so this test puts its own texts on the
    // server and repeats the remaining steps by hand, in the same order.
    BlockSpec spec;
    spec.texts[kSoapExpected] = "Status=\"Ready\"";
    spec.texts[kSoapLocation] = m_server.HttpUrl("/wsdl/be");
    spec.texts[kSoapOperation] = "GetStatus";
    ASSERT_TRUE(m_server.Put("/wsdl/be", Encode(Declared(MakeWsdl(Options()), "UTF-16"), "UTF-16BE", true)));
    ASSERT_TRUE(m_server.Put("/soap/status",
                             Encode(Declared(MakeAnswer({{"Status", "Ready"}}), "UTF-16"), "UTF-16BE", true)));
    com_ptr<CTask> task = MakeTask(&m_factory);
    ASSERT_TRUE(task);
    const std::vector<BYTE> monitor = SoapBlock(spec);
    const std::vector<BYTE> action = ActionBlock(ACTION_EXEC);
    ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(monitor.size()), monitor.data()), S_OK);
    ASSERT_EQ(task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
    task->StoreFlags(TF_NOSAVE);
    ASSERT_EQ(task->Start(), S_OK);
    m_tasks.push_back(task);
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return !l.data.empty(); })) << "the UTF-16 answer did not fire";
}

// The SOAP action of a description that would add a header line: no request is made.
TEST_F(SoapTaskTest, AnInjectedSoapActionIsNeverSent)
{
    WsdlOptions injected = Options();
    injected.soapAction = "urn:a&#13;&#10;X-Injected: 1";
    ASSERT_TRUE(m_server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}})));
    com_ptr<CTask> task = StartTask(BlockSpec{}, injected, "/wsdl/task", TF_NOTIFYEND);
    ASSERT_TRUE(task);
    // Waiting for the worker's end first makes the count below final; checked earlier, zero
    // requests could just mean that the poll had not begun.
    ASSERT_TRUE(m_log.WaitFor([](TestLog& l) { return !l.statuses.empty(); }));
    EXPECT_EQ(CountRequests(m_server.Log(), "POST"), 0u);
}
// --- HTTPS ---------------------------------------------------------------------------------

// Adds the test CA to the trusted roots of this prefix: the current user's store, which is
// the one WinINet's chain check consults under Wine (the machine's store is not). It stays
// there: the test programs may run at the same time, and the prefix is the build tree's own.
bool TrustTestCa()
{
    // Under Wine drive Z: shows the Unix file system, so the build's absolute path becomes usable
    // by putting the drive in front.
    std::ifstream in("Z:" KELVO_SOAP_TLS_DIR "/ca.pem", std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    // With no output buffer the call only reports the decoded size. An empty text stands for a
    // file that is missing or could not be read.
    if (pem.empty() || !::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                               nullptr, &size, nullptr, nullptr))
        return false;
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr))
        return false;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store)
        return false;
    // With CERT_STORE_ADD_USE_EXISTING a certificate that is already there counts as success, so
    // repeated calls from several tests or programs do no harm.
    const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                          CERT_STORE_ADD_USE_EXISTING, nullptr);
    ::CertCloseStore(store, 0);
    return added != FALSE;
}

// Both servers answer the same content, and the rows differ only in certificate and host name. A
// refused exchange therefore failed on the certificate check and nothing else.
TEST(SoapHttps, TrustedServerAnswersAndAnUntrustedOneIsRefused)
{
    unique_couninitialize com;
    ASSERT_TRUE(TrustTestCa());
    SoapTestServer trusted(KELVO_SOAP_TLS_DIR "/server.pem", KELVO_SOAP_TLS_DIR "/server.key");
    SoapTestServer untrusted(KELVO_SOAP_TLS_DIR "/untrusted.pem", KELVO_SOAP_TLS_DIR "/untrusted.key");
    ASSERT_TRUE(trusted.Running() && trusted.HttpsPort() != 0);
    ASSERT_TRUE(untrusted.Running() && untrusted.HttpsPort() != 0);
    HttpTransfer transfer;
    transfer.SetTimeouts(ShortTimeouts());

    // This machine's name reaches loopback too, but the certificate does not carry it.
    char machine[256] = {};
    ASSERT_EQ(::gethostname(machine, sizeof machine), 0);
    struct Case
    {
        const char* what;
        // A reference, since the rows share two running servers; each row starts by clearing the
        // log of its own.
        SoapTestServer& server;
        const char* host;
        bool answered;
    };
    const Case cases[] = {{"certificate of the trusted test CA", trusted, "localhost", true},
                          {"self-signed certificate", untrusted, "localhost", false},
                          {"a host name that the certificate does not name", trusted, machine, false}};
    {
        // The name does reach the server: over plain http it answers.
        ASSERT_TRUE(trusted.Put("/plain", "<x/>"));
        // Without this step the third row could pass for the wrong reason: a machine name that
        // does not resolve or does not reach the server would fail as well.
        HttpTransfer::Request plain;
        plain.verb = "GET";
        plain.host = machine;
        plain.port = static_cast<INTERNET_PORT>(trusted.HttpPort());
        plain.path = "/plain";
        std::string got;
        ASSERT_EQ(transfer.Run(plain, nullptr, got), HttpTransfer::Outcome::Answered) << machine;
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.server.Clear());
        WsdlOptions o;
        // The host goes into the endpoint's URL and is the name that the certificate has to carry.
        o.location = c.server.HttpsUrl("/soap/status", c.host);
        ASSERT_TRUE(c.server.Put("/wsdl", MakeWsdl(o)));
        ASSERT_TRUE(c.server.Put("/soap/status", MakeAnswer({{"Status", "Ready"}})));
        // The description over plain HTTP, so that the exchange itself meets the certificate.
        SoapServiceReader reader;
        ASSERT_TRUE(reader.LoadServiceDescription(c.server.HttpUrl("/wsdl"), transfer, nullptr));
        std::string action, portType;
        ASSERT_TRUE(reader.ReadServiceBinding("", "", "", "GetStatus", action, portType));
        EXPECT_EQ(reader.Endpoint().flags, 0x04800100u);
        SoapExchange exchange;
        ASSERT_TRUE(exchange.BuildRequest(reader, portType, "GetStatus", ""));
        ASSERT_TRUE(exchange.OpenConnection(reader.Endpoint(), action));
        const std::optional<std::string> answer = exchange.PostRequest(transfer, nullptr);
        EXPECT_EQ(answer.has_value(), c.answered);
        // A refused certificate ends the exchange before the request is sent, so the server must
        // not have seen a POST at all.
        EXPECT_EQ(CountRequests(c.server.Log(), "POST /soap/status "), c.answered ? 1u : 0u);
        if (c.answered)
        {
            ASSERT_TRUE(exchange.ParseResponse(*answer));
            EXPECT_EQ(exchange.Answer(), (SoapExchange::AnswerTable{{"Status", "Ready"}}));
            // The description itself can come over HTTPS too.
            SoapServiceReader secureReader;
            ASSERT_TRUE(secureReader.LoadServiceDescription(c.server.HttpsUrl("/wsdl"), transfer, nullptr));
            std::string a2, p2;
            EXPECT_TRUE(secureReader.ReadServiceBinding("", "", "", "GetStatus", a2, p2));
        }
    }
}
// Over https the same bounds hold through WinINet: redirects by hand, only a whole answer,
// the deadline on a streaming body, and Cancel at once.
TEST(SoapHttps, RedirectsWholeAnswersAndTheDeadlineHoldOverHttps)
{
    unique_couninitialize com;
    ASSERT_TRUE(TrustTestCa());
    SoapTestServer server(KELVO_SOAP_TLS_DIR "/server.pem", KELVO_SOAP_TLS_DIR "/server.key");
    ASSERT_TRUE(server.Running() && server.HttpsPort() != 0);
    // Served at /soap/status and also used as the target of the redirect, so both answered rows
    // can be compared with the same text.
    const std::string answer = MakeAnswer({{"Status", "Ready"}});
    ASSERT_TRUE(server.Put("/soap/status", answer));
    ASSERT_TRUE(server.PutRedirect("/soap/moved", server.HttpsUrl("/soap/status")));
    ASSERT_TRUE(server.PutRedirect("/soap/loop", server.HttpsUrl("/soap/loop")));
    ASSERT_TRUE(server.PutLength("/soap/short", answer, answer.size() + 10));
    ASSERT_TRUE(server.Put("/soap/endless", "", "endlesschunked"));
    ASSERT_TRUE(server.Put("/soap/trickle", answer, "trickleheaders"));
    HttpTransfer transfer;
    HttpTransfer::Timeouts t = ShortTimeouts();
    // Far shorter than the endless body and the trickling headers would last, so the rows that
    // stream end at this limit.
    t.totalMs = 3000;
    transfer.SetTimeouts(t);

    struct Case
    {
        const char* path;
        HttpTransfer::Outcome outcome;
        // Counts the named path alone. The moved row has one request here and another at
        // /soap/status; the loop has the first and three redirects.
        size_t requests; // to the path
    };
    const Case cases[] = {
        {"/soap/status", HttpTransfer::Outcome::Answered, 1},
        {"/soap/moved", HttpTransfer::Outcome::Answered, 1},
        {"/soap/loop", HttpTransfer::Outcome::Failed, 4},
        {"/soap/short", HttpTransfer::Outcome::Failed, 1},
        {"/soap/endless", HttpTransfer::Outcome::Failed, 1},
        {"/soap/trickle", HttpTransfer::Outcome::Failed, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Clears the log but leaves the paths put above in place, as the remaining rows still need
        // them.
        ASSERT_TRUE(server.Clear());
        HttpTransfer::Request request;
        request.host = "localhost";
        request.port = static_cast<INTERNET_PORT>(server.HttpsPort());
        request.path = c.path;
        request.flags = kSoapRequestFlagsSecure;
        // Any text will do, as the transfer does not look into the body; a short fixed one is easy
        // to find again after the redirect.
        request.body = "<x/>";
        std::string got;
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(transfer.Run(request, nullptr, got), c.outcome);
        EXPECT_LT(::GetTickCount64() - start, t.totalMs + 2500u);
        EXPECT_EQ(CountRequests(server.Log(), std::string("POST ") + c.path + " "), c.requests);
        if (c.outcome == HttpTransfer::Outcome::Answered)
        {
            EXPECT_EQ(got, answer);
            // Both answered rows end at /soap/status, one directly and one through the redirect,
            // so this shows that the body survived the hop.
            EXPECT_EQ(server.LastPost("/soap/status"), "<x/>");
        }
    }

    // Cancel while the body streams: the exchange gives up at once.
    HttpTransfer::Request request;
    request.host = "localhost";
    request.port = static_cast<INTERNET_PORT>(server.HttpsPort());
    request.path = "/soap/endless";
    request.flags = kSoapRequestFlagsSecure;
    // With 30 s for the whole exchange, an end within 5 s can only come from Cancel.
    t.totalMs = 30000;
    transfer.SetTimeouts(t);
    ASSERT_TRUE(server.Clear());
    std::thread canceller([&] {
        for (int i = 0; i < 1000 && CountRequests(server.Log(), "POST") == 0; ++i)
            ::Sleep(10);
        ::Sleep(300);
        // Comes 300 ms after the request was logged, so the body is already streaming and the
        // transfer is reading it, not waiting for the headers.
        transfer.Cancel();
    });
    std::string got;
    const ULONGLONG start = ::GetTickCount64();
    // A cancelled transfer reports Stopped, not Failed, so a caller can tell a stop from a server
    // that did not deliver. The check is not fatal, because the thread still has to be joined.
    EXPECT_EQ(transfer.Run(request, nullptr, got), HttpTransfer::Outcome::Stopped);
    canceller.join();
    EXPECT_LT(::GetTickCount64() - start, 5000u);
}
} // namespace
