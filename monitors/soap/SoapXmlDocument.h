// SoapXmlDocument: an XML DOM document (the platform's DOMDocument class) that is safe for text
// from the network, and the literal, prefix-sensitive path selection of the SOAP monitor.
//
// Every document the SOAP monitor parses comes from outside: the service description and each
// answer. Parsing prohibits a document type declaration and resolves no external entity or
// schema; because a DOM implementation may accept those settings and still ignore them, a
// text that declares a document type is refused before the parser sees it. That also keeps
// entity expansion (a billion-laughs document) out.
//
// Paths are child steps from the document node; a step names an element exactly as written,
// prefix included (no namespace resolution), and may require the element's "name" attribute
// to equal a wanted text. The first matching node in document order is taken.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/UniqueResource.h"

namespace Kelvo
{
class SoapXmlDocument
{
  public:
    struct Step
    {
        std::wstring element;
        bool byName = false;
        std::wstring name; // the wanted "name" attribute when byName
    };
    using Path = std::vector<Step>;

    // Parses the text into the document (created at the first parse, with the safe settings,
    // and used again by later ones). False when the DOM cannot be created, the text declares
    // a document type, or it is not well-formed; the document then selects nothing.
    [[nodiscard]] bool Parse(std::wstring_view text) noexcept;
    void Reset() noexcept
    {
        m_document.reset();
        m_reusable.reset();
    }
    [[nodiscard]] bool Loaded() const noexcept { return static_cast<bool>(m_document); }

    // The first node that the path selects, or null.
    [[nodiscard]] com_ptr<IXMLDOMNode> Select(const Path& path) const noexcept;
    // The named attribute of a node in the thread's code page; empty when absent.
    [[nodiscard]] static std::string Attribute(IXMLDOMNode* node, const wchar_t* name) noexcept;

    // The text of a document's bytes, by its byte-order mark (UTF-16 in either order, UTF-8),
    // else by the look of its first characters (UTF-16 without a mark), else by the encoding
    // its XML declaration names; without one UTF-8 when the bytes are valid UTF-8, else the
    // thread's code page. The mark is not part of the text.
    [[nodiscard]] static std::wstring Decode(std::string_view bytes);
    enum class ByteOrder
    {
        None, // an 8-bit encoding
        Little,
        Big,
    };
    // Whether the bytes are UTF-16, and in which order; the mark counts when there is one.
    [[nodiscard]] static ByteOrder Utf16Order(std::string_view bytes) noexcept;

    // True when the text contains a document type declaration (or an entity declaration).
    [[nodiscard]] static bool DeclaresDocumentType(std::wstring_view text) noexcept;

  private:
    com_ptr<IXMLDOMDocument> m_document; // holds a parsed document
    com_ptr<IXMLDOMDocument> m_reusable; // a document whose parse failed, kept for the next
};

// Conversions at the DOM boundary: the thread's code page, as the rest of the monitor's text.
std::wstring SoapToWide(std::string_view text);
std::string SoapToAnsi(std::wstring_view text);
} // namespace Kelvo
