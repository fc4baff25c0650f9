// Registry script runner.
#include "server/Registrar.h"

#include "common/TextConv.h"
#include "common/UniqueResource.h"

#include <cwctype>
#include <new>
#include <optional>

namespace Kelvo
{
namespace
{
using Entry = Registrar::Entry;

// One lexical unit of a script. text is filled for Word and Quoted and is empty for the other
// kinds. Quoted is kept apart from Word so that a quoted 'Delete' or 'val' is read as a name, not
// as a keyword.
struct Token
{
    enum class Kind
    {
        End,
        Open,
        Close,
        Equals,
        Word,
        Quoted,
    };
    Kind kind = Kind::End;
    std::wstring text;
};

// Cuts the script into tokens on demand and holds only a view, so the script text must outlive it.
// Replacements are not applied here; Parser expands them inside finished tokens, so a replacement
// value with blanks, quotes or braces cannot change the structure of the script.
class Lexer
{
  public:
    explicit Lexer(std::wstring_view text) : m_text(text) {}

    // False on an unterminated quote.
    bool Next(Token& token)
    {
        while (m_pos < m_text.size() && std::iswspace(m_text[m_pos]))
            ++m_pos;
        token.text.clear();
        if (m_pos >= m_text.size())
        {
            token.kind = Token::Kind::End;
            return true;
        }
        const wchar_t c = m_text[m_pos];
        // A brace stands alone; one that runs into more text begins a name such as {GUID}.
        const bool alone = m_pos + 1 >= m_text.size() || std::iswspace(m_text[m_pos + 1]);
        // An equals sign is a token wherever a new token starts, while a brace counts only when
        // alone: in "{GUID} = {" the first brace starts a Word and the last one is Open. A closing
        // brace glued to the text before it, as in Name}, is read as part of that word.
        if (c == L'=' || ((c == L'{' || c == L'}') && alone))
        {
            token.kind = c == L'{' ? Token::Kind::Open : c == L'}' ? Token::Kind::Close : Token::Kind::Equals;
            ++m_pos;
            return true;
        }
        if (c == L'\'')
        {
            token.kind = Token::Kind::Quoted;
            ++m_pos;
            for (;;)
            {
                if (m_pos >= m_text.size())
                    return false;
                if (m_text[m_pos] == L'\'')
                {
                    // A doubled quote stands for one and the text goes on: 'it''s' gives it's. A
                    // single quote ends the token, so '' alone gives an empty text.
                    if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == L'\'')
                    {
                        token.text += L'\'';
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    return true;
                }
                token.text += m_text[m_pos++];
            }
        }
        token.kind = Token::Kind::Word;
        while (m_pos < m_text.size() && !std::iswspace(m_text[m_pos]) && m_text[m_pos] != L'=' &&
               m_text[m_pos] != L'\'')
            token.text += m_text[m_pos++];
        return true;
    }

  private:
    std::wstring_view m_text;
    size_t m_pos = 0;
};

// Ordinal comparison without regard to case, independent of the user's locale; texts of unequal
// length do not match.
bool SameText(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

HKEY RootKeyOf(std::wstring_view name)
{
    static const struct
    {
        std::wstring_view shortName, longName;
        HKEY key;
    } s_roots[] = {
        {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {L"HKU", L"HKEY_USERS", HKEY_USERS},
    };
    for (const auto& r : s_roots)
        if (SameText(name, r.shortName) || SameText(name, r.longName))
            return r.key;
    return nullptr;
}

// Recursive descent over the tokens, with the current one in m_token. Name, ValueOf and EntryAt
// start with their first token current and on success leave the token after their construct
// current; Entries differs and stops on the closing brace. The parser only builds the Root and
// Entry trees and touches no registry key.
class Parser
{
  public:
    Parser(std::wstring_view text, const std::vector<std::pair<std::wstring, std::wstring>>& replacements)
        : m_lexer(text), m_replacements(replacements)
    {
    }

    bool Script(std::vector<Registrar::Root>& roots)
    {
        if (!Advance())
            return false;
        while (m_token.kind != Token::Kind::End)
        {
            if (m_token.kind != Token::Kind::Word)
                return false;
            Registrar::Root root;
            root.key = RootKeyOf(m_token.text);
            // After Open, the second Advance steps into the block and the last one steps over the
            // closing brace that Entries left current. A root without a block is malformed.
            if (!root.key || !Advance() || m_token.kind != Token::Kind::Open || !Advance() ||
                !Entries(root.entries) || !Advance())
                return false;
            roots.push_back(std::move(root));
        }
        return true;
    }

  private:
    bool Advance() { return m_lexer.Next(m_token); }

    // Reads entries up to and including the closing brace (left as the current token).
    bool Entries(std::vector<Entry>& entries)
    {
        // An empty block ends at once. At the end of the script EntryAt returns false, so a
        // missing closing brace is reported instead of looping.
        while (m_token.kind != Token::Kind::Close)
        {
            Entry entry;
            if (!EntryAt(entry))
                return false;
            entries.push_back(std::move(entry));
        }
        return true;
    }

    bool Name(std::wstring& out)
    {
        if (m_token.kind != Token::Kind::Word && m_token.kind != Token::Kind::Quoted)
            return false;
        // Expansion comes before the emptiness check, so a replacement with an empty value cannot
        // produce an empty name, which to RegCreateKeyExW would mean the parent key itself.
        const std::optional<std::wstring> text = Replace(m_token.text);
        if (!text || text->empty())
            return false;
        out = *text;
        return Advance();
    }

    // "= s 'text'" or "= d 'number'", the equals sign being the current token.
    bool ValueOf(Entry& entry)
    {
        if (!Advance() || m_token.kind != Token::Kind::Word || m_token.text.size() != 1)
            return false;
        const wchar_t type = static_cast<wchar_t>(std::towlower(m_token.text[0]));
        if (type != L's' && type != L'd')
            return false;
        if (!Advance() || (m_token.kind != Token::Kind::Quoted && m_token.kind != Token::Kind::Word))
            return false;
        const std::optional<std::wstring> text = Replace(m_token.text);
        if (!text)
            return false;
        if (type == L'd')
        {
            wchar_t* end = nullptr;
            const unsigned long long n = std::wcstoull(text->c_str(), &end, 0);
            // Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so 0x10 is 16 and 010
            // is 8. Text after the digits and numbers above 32 bits are refused; an overflow
            // yields the largest 64-bit value and so fails the same bound. Empty text needs its
            // own test, because end would then point at the terminator.
            if (text->empty() || *end != L'\0' || n > 0xFFFFFFFFull)
                return false;
        }
        entry.hasValue = true;
        entry.valueType = type;
        entry.value = *text;
        return Advance();
    }

    bool EntryAt(Entry& entry)
    {
        if (m_token.kind == Token::Kind::End)
            return false;
        if (m_token.kind == Token::Kind::Word)
        {
            if (SameText(m_token.text, L"val"))
            {
                entry.kind = Entry::Kind::Value;
                return Advance() && Name(entry.name) && m_token.kind == Token::Kind::Equals && ValueOf(entry);
            }
            if (SameText(m_token.text, L"NoRemove"))
                entry.kind = Entry::Kind::NoRemoveKey;
            else if (SameText(m_token.text, L"ForceRemove"))
                entry.kind = Entry::Kind::ForceRemoveKey;
            else if (SameText(m_token.text, L"Delete"))
                entry.kind = Entry::Kind::DeleteKey;
            // A kind that is still Key means the word was no modifier and is itself the name; a
            // modifier is skipped so that the name becomes current.
            if (entry.kind != Entry::Kind::Key && !Advance())
                return false;
        }
        if (!Name(entry.name))
            return false;
        if (m_token.kind == Token::Kind::Equals && !ValueOf(entry))
            return false;
        if (m_token.kind == Token::Kind::Open)
        {
            if (!Advance() || !Entries(entry.children) || !Advance())
                return false;
        }
        return true;
    }

    // Expands %NAME% in one pass: the inserted value is not scanned again, so percent signs in it
    // stay as they are. With MODULE set to C:\x.exe, '%MODULE% 50%%' becomes C:\x.exe 50%. An
    // unknown name or an unpaired percent sign gives nullopt, which makes the script malformed.
    std::optional<std::wstring> Replace(const std::wstring& text) const
    {
        std::wstring out;
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] != L'%')
            {
                out += text[i];
                continue;
            }
            const size_t end = text.find(L'%', i + 1);
            if (end == std::wstring::npos)
                return std::nullopt;
            const std::wstring_view name(text.data() + i + 1, end - i - 1);
            if (name.empty())
                out += L'%';
            else
            {
                bool found = false;
                // The first match wins, so a second AddReplacement for the same name has no
                // effect.
                for (const auto& [key, value] : m_replacements)
                    if (SameText(key, name))
                    {
                        out += value;
                        found = true;
                        break;
                    }
                if (!found)
                    return std::nullopt;
            }
            i = end;
        }
        return out;
    }

    Lexer m_lexer;
    Token m_token;
    const std::vector<std::pair<std::wstring, std::wstring>>& m_replacements;
};

// A missing key counts as deleted, so a first registration with ForceRemove and a repeated
// unregistration do not fail on it.
LONG DeleteKeyTree(HKEY parent, const std::wstring& name) noexcept
{
    const LONG rc = ::RegDeleteTreeW(parent, name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG SetValue(HKEY key, const wchar_t* name, const Entry& entry) noexcept
{
    if (entry.valueType == L'd')
    {
        const DWORD n = static_cast<DWORD>(std::wcstoul(entry.value.c_str(), nullptr, 0));
        return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
    }
    // The size is in bytes and includes the terminator: abc takes (3 + 1) * 2 = 8.
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.value.c_str()),
                            static_cast<DWORD>((entry.value.size() + 1) * sizeof(wchar_t)));
}

LONG RegisterEntries(HKEY parent, const std::vector<Entry>& entries) noexcept;

// Writes one entry and, for a key, its sub-entries through RegisterEntries, so a parent is written
// before its children. The first error goes straight up through the recursion, and keys already
// written stay.
LONG RegisterEntry(HKEY parent, const Entry& entry) noexcept
{
    if (entry.kind == Entry::Kind::Value)
        return SetValue(parent, entry.name.c_str(), entry);
    if (entry.kind == Entry::Kind::DeleteKey)
        return DeleteKeyTree(parent, entry.name);
    if (entry.kind == Entry::Kind::ForceRemoveKey)
    {
        if (const LONG rc = DeleteKeyTree(parent, entry.name); rc != ERROR_SUCCESS)
            return rc;
    }
    unique_hkey key;
    // This opens the key when it already exists, so Key and NoRemoveKey behave alike here:
    // existing values and subkeys that the script does not name stay.
    if (const LONG rc = ::RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                          nullptr, key.put(), nullptr);
        rc != ERROR_SUCCESS)
        return rc;
    if (entry.hasValue)
    {
        // A null name addresses the default value.
        if (const LONG rc = SetValue(key.get(), nullptr, entry); rc != ERROR_SUCCESS)
            return rc;
    }
    return RegisterEntries(key.get(), entry.children);
}

LONG RegisterEntries(HKEY parent, const std::vector<Entry>& entries) noexcept
{
    for (const Entry& e : entries)
        if (const LONG rc = RegisterEntry(parent, e); rc != ERROR_SUCCESS)
            return rc;
    return ERROR_SUCCESS;
}

// Unlike registration, this goes on after an error and returns the first one, so that one key that
// cannot be deleted does not keep its siblings registered. Values and keys already gone are not
// errors.
LONG UnregisterEntries(HKEY parent, const std::vector<Entry>& entries) noexcept
{
    LONG first = ERROR_SUCCESS;
    auto note = [&first](LONG rc) {
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && first == ERROR_SUCCESS)
            first = rc;
    };
    for (const Entry& e : entries)
    {
        switch (e.kind)
        {
        case Entry::Kind::Value:
            note(::RegDeleteValueW(parent, e.name.c_str()));
            break;
        case Entry::Kind::NoRemoveKey: {
            unique_hkey key;
            if (::RegOpenKeyExW(parent, e.name.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) == ERROR_SUCCESS)
                note(UnregisterEntries(key.get(), e.children));
            break;
        }
        // Key, ForceRemoveKey and DeleteKey go with their whole subtree, so their children need no
        // visit.
        default:
            note(DeleteKeyTree(parent, e.name));
            break;
        }
    }
    return first;
}
} // namespace

void Registrar::AddReplacement(std::wstring name, std::wstring value)
{
    m_replacements.emplace_back(std::move(name), std::move(value));
}

HRESULT Registrar::Parse(std::wstring_view script, std::vector<Root>& roots) const noexcept
{
    try
    {
        std::vector<Root> parsed;
        if (!Parser(script, m_replacements).Script(parsed))
            return E_INVALIDARG;
        roots = std::move(parsed);
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT Registrar::Run(std::wstring_view script, bool registering) noexcept
{
    std::vector<Root> roots;
    if (const HRESULT hr = Parse(script, roots); FAILED(hr))
        return hr;
    for (const Root& root : roots)
    {
        // An error ends the run: later roots are not processed and earlier changes are not undone.
        const LONG rc = registering ? RegisterEntries(root.key, root.entries) : UnregisterEntries(root.key, root.entries);
        if (rc != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
}

HRESULT Registrar::Register(std::wstring_view script) noexcept { return Run(script, true); }

HRESULT Registrar::Unregister(std::wstring_view script) noexcept { return Run(script, false); }

HRESULT Registrar::RunResource(HMODULE module, UINT id, bool registering) noexcept
{
    HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!info)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    HGLOBAL data = ::LoadResource(module, info);
    const DWORD size = ::SizeofResource(module, info);
    const char* text = data ? static_cast<const char*>(::LockResource(data)) : nullptr;
    if (!text)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    try
    {
        // The resource data is not relied on to end in a terminator; its size bounds the text.
        const std::wstring script = Utf8ToWide(std::string_view(text, size));
        return Run(script, registering);
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}
} // namespace Kelvo
