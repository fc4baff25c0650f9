// SoapXmlDocument: safe parsing settings, the refusal of document type declarations, and the
// path walk over element names as written.
#include "monitors/soap/SoapXmlDocument.h"

#include "common/TextConv.h"

#include <oleauto.h>

namespace Kelvo
{
namespace
{
// The DOM document class and the interfaces used here, spelled out for mingw.
constexpr CLSID kClsidDomDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

[[nodiscard]] bool IsElementNamed(IXMLDOMNode* node, const std::wstring& element) noexcept
{
    DOMNodeType type = NODE_INVALID;
    // Child lists also hold text and comment nodes, which are passed over here.
    if (FAILED(node->get_nodeType(&type)) || type != NODE_ELEMENT)
        return false;
    unique_bstr name;
    if (FAILED(node->get_nodeName(name.put())) || !name)
        return false;
    // The node name includes the prefix, so "soap:address" matches only an element written just
    // so.
    return element == std::wstring_view(name.get(), ::SysStringLen(name.get()));
}

[[nodiscard]] bool Matches(IXMLDOMNode* node, const SoapXmlDocument::Step& step) noexcept
{
    if (!IsElementNamed(node, step.element))
        return false;
    if (!step.byName)
        return true;
    com_ptr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(kIidDomElement, element.put_void())) || !element)
        return false;
    unique_bstr wanted(::SysAllocStringLen(L"name", 4));
    if (!wanted)
        return false;
    VARIANT value;
    ::VariantInit(&value);
    // An absent attribute gives S_FALSE, which a SUCCEEDED test would let through. An element
    // without a name therefore does not match even when the wanted name is empty.
    if (element->getAttribute(wanted.get(), &value) != S_OK || value.vt != VT_BSTR)
    {
        ::VariantClear(&value);
        return false;
    }
    const bool equal = step.name == std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal));
    ::VariantClear(&value);
    return equal;
}

// Depth first over the matching children, in document order: the first complete match is the
// first node of the selection in document order.
com_ptr<IXMLDOMNode> SelectFrom(IXMLDOMNode* parent, const SoapXmlDocument::Path& path, size_t step) noexcept
{
    // All steps are matched, so the node reached is the result.
    if (step == path.size())
        return com_ptr<IXMLDOMNode>(parent);
    com_ptr<IXMLDOMNode> child;
    if (FAILED(parent->get_firstChild(child.put())))
        return {};
    while (child)
    {
        if (Matches(child.get(), path[step]))
        {
            // If the rest of the path fails under this child, the search goes on with its next
            // sibling: a first service without the wanted port does not hide a second one that has
            // it. The recursion is as deep as the path is long, however deep the document is.
            if (com_ptr<IXMLDOMNode> found = SelectFrom(child.get(), path, step + 1))
                return found;
        }
        com_ptr<IXMLDOMNode> next;
        if (FAILED(child->get_nextSibling(next.put())))
            return {};
        child = std::move(next);
    }
    return {};
}

} // namespace

std::wstring SoapToWide(std::string_view text)
{
    return ThreadAnsiToWide(text);
}

std::string SoapToAnsi(std::wstring_view text)
{
    return WideToThreadAnsi(text);
}

bool SoapXmlDocument::DeclaresDocumentType(std::wstring_view text) noexcept
{
    // Markup is case-sensitive, and outside a declaration "<!" opens only comments and
    // character data sections; a refusal of those few that quote the words is harmless.
    return text.find(L"<!DOCTYPE") != std::wstring_view::npos || text.find(L"<!ENTITY") != std::wstring_view::npos;
}

bool SoapXmlDocument::Parse(std::wstring_view text) noexcept
{
    // A document parsed before is used again: its settings stay, its content is replaced.
    com_ptr<IXMLDOMDocument> document = m_document ? std::move(m_document) : std::move(m_reusable);
    // From here m_document stays null until a parse has succeeded, so each failing way out leaves
    // a document that selects nothing.
    m_document.reset();
    m_reusable.reset();
    if (DeclaresDocumentType(text))
    {
        // The DOM object is kept although the text was refused, which spares the next parse from
        // creating a new one.
        m_reusable = std::move(document);
        return false;
    }
    // COM must be initialised on the calling thread, or the creation fails and so does the parse.
    if (!document && (FAILED(::CoCreateInstance(kClsidDomDocument, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument,
                                                document.put_void())) ||
                      !document))
        return false;
    (void)document->put_async(VARIANT_FALSE);
    (void)document->put_validateOnParse(VARIANT_FALSE);
    (void)document->put_resolveExternals(VARIANT_FALSE);
    // The property can be set only through this later interface. Failures are ignored because
    // DeclaresDocumentType has already turned such texts away.
    com_ptr<IXMLDOMDocument2> document2;
    if (SUCCEEDED(document->QueryInterface(kIidDomDocument2, document2.put_void())) && document2)
    {
        unique_bstr property(::SysAllocString(L"ProhibitDTD"));
        VARIANT on;
        ::VariantInit(&on);
        // A boolean variant owns no memory, so it needs no VariantClear afterwards.
        on.vt = VT_BOOL;
        on.boolVal = VARIANT_TRUE;
        if (property)
            (void)document2->setProperty(property.get(), on);
    }
    unique_bstr source(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    // Null for a text that is not empty means that memory ran out.
    if (!source && !text.empty())
        return false;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Text that is not well-formed gives S_FALSE, which is no failure code, so the result is
    // compared with S_OK and the flag is tested as well.
    if (document->loadXML(source.get(), &ok) != S_OK || ok != VARIANT_TRUE)
    {
        m_reusable = std::move(document);
        return false;
    }
    m_document = std::move(document);
    return true;
}

com_ptr<IXMLDOMNode> SoapXmlDocument::Select(const Path& path) const noexcept
{
    // An empty path would otherwise select the document node itself.
    if (!m_document || path.empty())
        return {};
    com_ptr<IXMLDOMNode> root;
    // The walk starts at the document node, not at the root element, so the first step of a path
    // has to name the root element, such as "definitions".
    if (FAILED(m_document->QueryInterface(kIidDomNode, root.put_void())) || !root)
        return {};
    return SelectFrom(root.get(), path, 0);
}

std::string SoapXmlDocument::Attribute(IXMLDOMNode* node, const wchar_t* name) noexcept
{
    if (!node)
        return {};
    com_ptr<IXMLDOMElement> element;
    // A node that is no element has no such interface and gives empty text;
    // SoapServiceReader::WalkRequest relies on this when it steps over text and comments.
    if (FAILED(node->QueryInterface(kIidDomElement, element.put_void())) || !element)
        return {};
    unique_bstr attribute(::SysAllocString(name));
    if (!attribute)
        return {};
    VARIANT value;
    ::VariantInit(&value);
    std::string out;
    if (element->getAttribute(attribute.get(), &value) == S_OK && value.vt == VT_BSTR)
    {
        // The conversion can throw. Catching it here keeps the noexcept promise and lets the
        // variant's string be freed below.
        try
        {
            out = SoapToAnsi(std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal)));
        }
        catch (...)
        {
            out.clear();
        }
    }
    ::VariantClear(&value);
    return out;
}
} // namespace Kelvo
