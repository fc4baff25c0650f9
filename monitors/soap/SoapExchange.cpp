// SoapExchange: the envelope, the connection, one exchange per poll and the answer table.
#include "monitors/soap/SoapExchange.h"

#include <oleauto.h>

#include "monitors/soap/SoapXmlDocument.h"

namespace Kelvo
{
namespace
{
// The text stops right after the prefix so that BuildRequest can append the operation's element
// name directly; the prefix m itself is declared on that element.
constexpr char kEnvelopeOpening[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\r\n"
    "\t<SOAP-ENV:Body>\r\n"
    "\t\t<m:";
// sizeof counts the terminating null, hence the minus one. An edit that changes the length of the
// opening stops the build here.
static_assert(sizeof kEnvelopeOpening - 1 == 261);

constexpr char kEnvelopeClosing[] = "</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";

// Attribute text inside double quotes.
std::string EscapeAttribute(std::string_view text)
{
    // Quotes are replaced here, unlike in EscapeText, because the result stands between double
    // quotes: a"b&c becomes a&quot;b&amp;c. One pass over the input means the ampersands it adds
    // are not escaped again.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The typed value of a node as text; its text when the value does not convert.
std::wstring NodeValueText(IXMLDOMNode* node) noexcept
{
    std::wstring out;
    VARIANT value;
    ::VariantInit(&value);
    try
    {
        // The conversion writes back into the same VARIANT, which VariantChangeType allows, so a
        // single VariantClear after the try block frees the value on every path, including after
        // an exception.
        if (SUCCEEDED(node->get_nodeTypedValue(&value)) &&
            SUCCEEDED(::VariantChangeType(&value, &value, 0, VT_BSTR)) && value.vt == VT_BSTR)
        {
            out.assign(value.bstrVal, ::SysStringLen(value.bstrVal));
        }
        else
        {
            unique_bstr text;
            if (SUCCEEDED(node->get_text(text.put())) && text)
                out.assign(text.get(), ::SysStringLen(text.get()));
        }
    }
    catch (...)
    {
        out.clear();
    }
    ::VariantClear(&value);
    return out;
}
} // namespace

// Quotes stay as they are, since the result is element content: a<b "c" becomes a&lt;b "c".
std::string SoapExchange::EscapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

bool SoapExchange::IsPlainName(std::string_view name) noexcept
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

std::string SoapExchange::TrimToMarkup(std::string_view text)
{
    const SoapXmlDocument::ByteOrder order = SoapXmlDocument::Utf16Order(text);
    if (order != SoapXmlDocument::ByteOrder::None)
    {
        const size_t low = order == SoapXmlDocument::ByteOrder::Little ? 0 : 1;
        auto isUnit = [&](size_t i, char c) { return text[i + low] == c && text[i + 1 - low] == '\0'; };
        size_t first = std::string_view::npos, last = std::string_view::npos;
        for (size_t i = 0; i + 1 < text.size(); i += 2)
        {
            if (first == std::string_view::npos && isUnit(i, '<'))
                first = i;
            if (isUnit(i, '>'))
                last = i;
        }
        if (first == std::string_view::npos || last == std::string_view::npos || last < first)
            return {};
        return std::string(text.substr(first, last + 2 - first));
    }
    const size_t first = text.find('<');
    const size_t last = text.rfind('>');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first)
        return {};
    return std::string(text.substr(first, last - first + 1));
}

std::string SoapExchange::GetParameterValue(std::string_view text, std::string_view name)
{
    const size_t at = text.find(name);
    if (at == std::string_view::npos)
        return {};
    // With the text City="Rome" and the name City, the search starts at 4, open is 5 and close is
    // 10, which leaves the 4 characters from 6 on.
    const size_t open = text.find('"', at + name.size());
    if (open == std::string_view::npos)
        return {};
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

bool SoapExchange::BuildRequest(const SoapServiceReader& reader, const std::string& portType,
                                const std::string& operation, const std::string& parameterText) noexcept
{
    try
    {
        m_envelope = kEnvelopeOpening;
        std::string element;
        std::vector<std::string> names;
        if (!reader.WalkRequest(portType, operation, element, names) || !IsPlainName(element))
            return false;
        for (const std::string& name : names)
        {
            if (!IsPlainName(name))
                return false;
        }
        m_envelope += element;
        m_envelope += " xmlns:m=\"";
        m_envelope += EscapeAttribute(reader.TargetNamespace());
        m_envelope += "\">\r\n";
        for (const std::string& name : names)
        {
            m_envelope += "<m:" + name + ">";
            m_envelope += EscapeText(GetParameterValue(parameterText, name));
            m_envelope += "</m:" + name + ">\r\n";
        }
        m_envelope += "</m:" + element + ">\r\n";
        m_envelope += kEnvelopeClosing;
        return true;
    }
    catch (...)
    {
        m_envelope.clear();
        return false;
    }
}

bool SoapExchange::OpenConnection(const SoapEndpoint& endpoint, const std::string& soapAction) noexcept
{
    Close();
    // The action goes into the request's head as it stands.
    for (char c : soapAction)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    try
    {
        m_headers = "Content-Type: text/xml; Charset=UTF-8\r\nSOAPAction: \"" + soapAction + "\"\r\n";
        m_endpoint = endpoint;
    }
    catch (...)
    {
        return false;
    }
    return !endpoint.host.empty();
}

std::optional<std::string> SoapExchange::PostRequest(HttpTransfer& transfer, HANDLE stopEvent) noexcept
{
    try
    {
        HttpTransfer::Request request;
        request.verb = "POST";
        request.host = m_endpoint.host;
        request.port = m_endpoint.port;
        request.path = m_endpoint.path;
        request.flags = m_endpoint.flags;
        request.headers = m_headers;
        request.body = m_envelope;
        request.maxAnswer = kSoapMaxAnswer;
        std::string answer;
        if (transfer.Run(request, stopEvent, answer) != HttpTransfer::Outcome::Answered)
            return std::nullopt;
        return TrimToMarkup(answer);
    }
    catch (...)
    {
        return std::nullopt;
    }
}

bool SoapExchange::ParseResponse(const std::string& text) noexcept
{
    m_answer.clear();
    try
    {
        if (!m_answerDocument.Parse(SoapXmlDocument::Decode(text)))
            return false;
        com_ptr<IXMLDOMNode> body = m_answerDocument.Select({{L"SOAP-ENV:Envelope", false, {}}, {L"SOAP-ENV:Body", false, {}}});
        if (!body)
            return false;
        com_ptr<IXMLDOMNode> answer;
        if (FAILED(body->get_firstChild(answer.put())) || !answer)
            return false;
        com_ptr<IXMLDOMNode> child;
        if (FAILED(answer->get_firstChild(child.put())))
            return false;
        while (child)
        {
            DOMNodeType type = NODE_INVALID;
            // Fields are elements; text, comments and instructions between them are not.
            if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT)
            {
                unique_bstr baseName;
                if (SUCCEEDED(child->get_baseName(baseName.put())) && baseName)
                {
                    std::string name = SoapToAnsi(std::wstring_view(baseName.get(), ::SysStringLen(baseName.get())));
                    if (m_answer.find(name) == m_answer.end())
                        m_answer.emplace(std::move(name), SoapToAnsi(NodeValueText(child.get())));
                }
            }
            com_ptr<IXMLDOMNode> next;
            if (FAILED(child->get_nextSibling(next.put())))
                break;
            child = std::move(next);
        }
        return true;
    }
    catch (...)
    {
        m_answer.clear();
        return false;
    }
}

void SoapExchange::Close() noexcept
{
    m_answerDocument.Reset();
}
} // namespace Kelvo
