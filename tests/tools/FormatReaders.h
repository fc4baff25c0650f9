// Readers of kelvoctl's CSV and JSON output, as minimal as a script's: CSV with quoted fields
// and doubled quotes; JSON arrays of objects whose values are strings (all that the records
// hold). They throw on anything else, so that a malformed output fails the test.
#pragma once

#include <cwctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace KelvoTest
{
using Record = std::vector<std::pair<std::wstring, std::wstring>>;

// Minimal readers of the two machine formats, as a script would read them.
inline std::vector<std::vector<std::wstring>> ReadCsv(const std::wstring& text)
{
    std::vector<std::vector<std::wstring>> rows(1);
    std::wstring field;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const wchar_t c = text[i];
        if (quoted)
        {
            if (c == L'"' && i + 1 < text.size() && text[i + 1] == L'"')
                field += L'"', ++i;
            else if (c == L'"')
                quoted = false;
            else
                field += c;
        }
        else if (c == L'"')
            quoted = any = true;
        else if (c == L',')
            rows.back().push_back(field), field.clear();
        else if (c == L'\n')
        {
            rows.back().push_back(field), field.clear();
            rows.emplace_back();
        }
        else
            field += c;
    }
    rows.pop_back(); // after the last line feed
    return rows;
}

// Arrays of objects of strings: all that the records hold.
struct Json
{
    const std::wstring& s;
    size_t i = 0;
    void Blank()
    {
        while (i < s.size() && std::iswspace(s[i]))
            ++i;
    }
    bool Eat(wchar_t c)
    {
        Blank();
        if (i < s.size() && s[i] == c)
            return ++i, true;
        return false;
    }
    std::wstring String()
    {
        std::wstring out;
        if (!Eat(L'"'))
            throw std::runtime_error("string expected");
        while (i < s.size() && s[i] != L'"')
        {
            wchar_t c = s[i++];
            if (c == L'\\')
            {
                c = s.at(i++);
                if (c == L'n')
                    c = L'\n';
                else if (c == L'r')
                    c = L'\r';
                else if (c == L't')
                    c = L'\t';
                else if (c == L'u')
                {
                    c = static_cast<wchar_t>(std::stoul(s.substr(i, 4), nullptr, 16));
                    i += 4;
                }
            }
            out += c;
        }
        if (!Eat(L'"'))
            throw std::runtime_error("unterminated string");
        return out;
    }
    Record Object()
    {
        Record r;
        if (!Eat(L'{'))
            throw std::runtime_error("object expected");
        if (Eat(L'}'))
            return r;
        do
        {
            std::wstring name = String();
            if (!Eat(L':'))
                throw std::runtime_error(": expected");
            r.emplace_back(name, String());
        } while (Eat(L','));
        if (!Eat(L'}'))
            throw std::runtime_error("} expected");
        return r;
    }
    std::vector<Record> Array()
    {
        std::vector<Record> out;
        if (!Eat(L'['))
            throw std::runtime_error("[ expected");
        if (Eat(L']'))
            return out;
        do
            out.push_back(Object());
        while (Eat(L','));
        if (!Eat(L']'))
            throw std::runtime_error("] expected");
        Blank();
        if (i != s.size())
            throw std::runtime_error("text after the array");
        return out;
    }
};

} // namespace KelvoTest
