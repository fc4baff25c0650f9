// SoapServiceReader: fetching the description, the binding queries, the URL split and the
// request walk.
#include "monitors/soap/SoapServiceReader.h"

#include <cstring>

namespace Kelvo
{
namespace
{
using Step = SoapXmlDocument::Step;
using Path = SoapXmlDocument::Path;

// The document's names are wide text, so the wanted name is converted once here and not at each
// comparison.
Step Named(const wchar_t* element, const std::string& name)
{
    return Step{element, true, SoapToWide(name)};
}

Step Plain(const wchar_t* element)
{
    return Step{element, false, {}};
}

// A step with the name predicate only when a name is given.
Step NamedIfAny(const wchar_t* element, const std::string& name)
{
    // An empty service or port name therefore accepts the first element in document order under
    // which the rest of the path also matches.
    return name.empty() ? Plain(element) : Named(element, name);
}

[[nodiscard]] bool ReadFileBounded(const std::string& path, std::string& bytes) noexcept
{
    // Sharing for reading only makes the open fail while another handle has the file open for
    // writing, so a half-written description is not read through it.
    unique_file file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size = {};
    // The size is checked before any memory is taken; the limit of 4 MiB also keeps the later
    // casts to DWORD and int in range.
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > static_cast<LONGLONG>(kSoapMaxDescription))
        return false;
    try
    {
        bytes.resize(static_cast<size_t>(size.QuadPart));
    }
    catch (...)
    {
        return false;
    }
    DWORD read = 0;
    // An empty file succeeds with no bytes. A read that returns fewer bytes than the size measured
    // above counts as a failure, so a partial description is not parsed.
    if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        return false;
    return true;
}

[[nodiscard]] bool FetchUrl(const SoapEndpoint& where, HttpTransfer& transfer, HANDLE stopEvent,
                            std::string& bytes) noexcept
{
    HttpTransfer::Request request;
    request.verb = "GET";
    try
    {
        request.host = where.host;
        request.path = where.path.empty() ? "/" : where.path;
    }
    catch (...)
    {
        return false;
    }
    request.port = where.port;
    request.flags = where.flags;
    request.maxAnswer = kSoapMaxDescription;
    return transfer.Run(request, stopEvent, bytes) == HttpTransfer::Outcome::Answered;
}
} // namespace

// Whether the URL's text names a path: some crackers answer "/" for a URL that has none.
[[nodiscard]] static bool NamesPath(const std::string& url) noexcept
{
    const size_t scheme = url.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    return url.find_first_of("/?#", authority) != std::string::npos;
}

// `isHttp` is written only on success, so a caller that reads it after a failure must have set it
// beforehand.
bool CrackUrl(const std::string& url, SoapEndpoint& out, bool* isHttp) noexcept
{
    if (url.empty())
        return false;
    // With ICU_DECODE the cracker writes the decoded parts into the caller's buffers. A host or
    // path that does not fit makes the call fail rather than being cut.
    char host[kSoapMaxHost] = {};
    char path[kSoapMaxPath] = {};
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = kSoapMaxHost;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = kSoapMaxPath;
    if (!::InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), ICU_DECODE, &parts))
        return false;
    try
    {
        out.host.assign(host, ::strnlen(host, kSoapMaxHost));
        out.path.assign(path, ::strnlen(path, kSoapMaxPath));
        // An empty path is how CrackEndpointUrl recognises an override that gives only a host; a
        // "/" made up by the cracker would replace the service's real path.
        if (!NamesPath(url))
            out.path.clear();
    }
    catch (...)
    {
        return false;
    }
    out.port = parts.nPort;
    out.flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? kSoapRequestFlagsSecure : kSoapRequestFlags;
    if (isHttp)
        *isHttp = parts.nScheme == INTERNET_SCHEME_HTTP || parts.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

std::string SoapServiceReader::LocalPart(const std::string& name)
{
    // Cuts at the first colon only: "tns:Quote" gives "Quote", "Quote" stays whole, and "a:b:c"
    // gives "b:c".
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool SoapServiceReader::LoadServiceDescription(const std::string& location, HttpTransfer& transfer,
                                               HANDLE stopEvent) noexcept
{
    m_document.Reset();
    try
    {
        std::string bytes;
        SoapEndpoint where;
        bool isHttp = false;
        bool fetched = false;
        if (CrackUrl(location, where, &isHttp) && isHttp)
            fetched = FetchUrl(where, transfer, stopEvent, bytes);
        else
            fetched = ReadFileBounded(location, bytes);
        if (fetched)
            (void)m_document.Parse(SoapXmlDocument::Decode(bytes));
        return true;
    }
    catch (...)
    {
        m_document.Reset();
        return false;
    }
}

// A missing node, a missing attribute and an attribute with an empty value all give empty text;
// callers cannot tell them apart.
std::string SoapServiceReader::SelectAttribute(const Path& path, const wchar_t* name) const noexcept
{
    com_ptr<IXMLDOMNode> node = m_document.Select(path);
    return node ? SoapXmlDocument::Attribute(node.get(), name) : std::string();
}

std::string SoapServiceReader::GetNodeAttribute(IXMLDOMNode* node, const wchar_t* name) noexcept
{
    return SoapXmlDocument::Attribute(node, name);
}

bool SoapServiceReader::CrackEndpointUrl(const std::string& url, const std::string& endpointOverride) noexcept
{
    // The work is done on a local endpoint, so a failure in either URL leaves m_endpoint
    // untouched.
    SoapEndpoint endpoint;
    if (!CrackUrl(url, endpoint))
        return false;
    if (!endpointOverride.empty())
    {
        SoapEndpoint other;
        if (!CrackUrl(endpointOverride, other))
            return false;
        endpoint.flags = other.flags;
        endpoint.host.swap(other.host);
        endpoint.port = other.port;
        if (!other.path.empty())
            endpoint.path.swap(other.path);
    }
    m_endpoint = std::move(endpoint);
    return true;
}

bool SoapServiceReader::ReadServiceBinding(const std::string& service, const std::string& port,
                                           const std::string& endpointOverride, const std::string& operation,
                                           std::string& soapAction, std::string& portType) noexcept
{
    try
    {
        // Runs first because it doubles as the test for a usable description: with no document
        // loaded the selection is empty and the method ends here.
        m_targetNamespace = SelectAttribute({Plain(L"definitions")}, L"targetNamespace");
        if (m_targetNamespace.empty())
            return false;
        Path portPath = {Plain(L"definitions"), NamedIfAny(L"service", service), NamedIfAny(L"port", port)};
        const std::string binding = SelectAttribute(portPath, L"binding");
        if (binding.empty())
            return false;
        portPath.push_back(Plain(L"soap:address"));
        const std::string location = SelectAttribute(portPath, L"location");
        if (location.empty())
            return false;
        if (CrackEndpointUrl(location, endpointOverride))
        {
            // The port refers to its binding with a prefix, such as "tns:QuoteBinding", while the
            // binding's own name attribute has none, so the prefix must go before the two are
            // compared.
            const Path bindingPath = {Plain(L"definitions"), Named(L"binding", LocalPart(binding))};
            if (portType.empty())
                portType = LocalPart(SelectAttribute(bindingPath, L"type"));
            if (soapAction.empty())
            {
                Path operationPath = bindingPath;
                // Also for an empty operation name: it then selects an operation named "".
                operationPath.push_back(Named(L"operation", operation));
                operationPath.push_back(Plain(L"soap:operation"));
                soapAction = SelectAttribute(operationPath, L"soapAction");
            }
        }
        return !soapAction.empty();
    }
    catch (...)
    {
        return false;
    }
}

bool SoapServiceReader::WalkRequest(const std::string& portType, const std::string& operation,
                                    std::string& requestElement, std::vector<std::string>& parameterNames) const noexcept
{
    try
    {
        // Cleared first, so that a false result never leaves names from an earlier walk.
        requestElement.clear();
        parameterNames.clear();
        const Path inputPath = {Plain(L"definitions"), NamedIfAny(L"portType", portType),
                                NamedIfAny(L"operation", operation), Plain(L"input")};
        const std::string message = SelectAttribute(inputPath, L"message");
        if (message.empty())
            return false;
        // Only the first part of the message is looked at, and it must refer to an element; a part
        // without that attribute ends the walk with false.
        const std::string element = SelectAttribute(
            {Plain(L"definitions"), Named(L"message", LocalPart(message)), Plain(L"part")}, L"element");
        if (element.empty())
            return false;
        requestElement = LocalPart(element);
        // The element must stand directly under the schema, with the sequence directly inside its
        // complexType; the path does not search deeper.
        const Path sequencePath = {Plain(L"definitions"), Plain(L"types"), Plain(L"schema"),
                                   Named(L"element", requestElement), Plain(L"complexType"), Plain(L"sequence")};
        com_ptr<IXMLDOMNode> sequence = m_document.Select(sequencePath);
        if (!sequence)
            return true;
        com_ptr<IXMLDOMNode> child;
        // For a sequence without children the call succeeds with a null child, and the loop below
        // is skipped.
        if (FAILED(sequence->get_firstChild(child.put())))
            return true;
        while (child)
        {
            // Text and comment nodes between the elements are no elements and give an empty name,
            // as does an element without the attribute, so only named children become parameters.
            std::string name = GetNodeAttribute(child.get(), L"name");
            if (!name.empty())
                parameterNames.push_back(std::move(name));
            com_ptr<IXMLDOMNode> next;
            if (FAILED(child->get_nextSibling(next.put())))
                break;
            child = std::move(next);
        }
        return true;
    }
    catch (...)
    {
        // An exception can strike with the list half filled; the caller gets either a complete
        // result or none.
        requestElement.clear();
        parameterNames.clear();
        return false;
    }
}
} // namespace Kelvo
