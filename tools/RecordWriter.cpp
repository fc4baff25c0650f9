// The output formats of kelvoctl.
#include "tools/RecordWriter.h"

#include <algorithm>
#include <cstdio>

namespace KelvoCtl
{
namespace
{
// Searches linearly and returns a pointer into the record itself, so it is valid only while that
// record lives unchanged. Null means the record lacks the column, which callers print as an empty
// text. If a name occurs twice, the first one wins.
const std::wstring* Find(const RecordWriter::Record& record, const std::wstring& column)
{
    for (const auto& [name, value] : record)
        if (name == column)
            return &value;
    return nullptr;
}
} // namespace

// Records with the fields Id, Name and then Id, State give Id, Name, State: a column first met in
// a later record goes to the end.
std::vector<std::wstring> RecordWriter::Columns() const
{
    std::vector<std::wstring> columns;
    for (const Record& r : m_records)
        for (const auto& field : r)
            if (std::find(columns.begin(), columns.end(), field.first) == columns.end())
                columns.push_back(field.first);
    return columns;
}

// Doubling the quotes lets a reader find the end of the field: a"b becomes "a""b". Commas and line
// breaks need no change inside the quotes.
std::wstring RecordWriter::CsvField(const std::wstring& text)
{
    std::wstring out = L"\"";
    for (wchar_t c : text)
    {
        if (c == L'"')
            out += L'"';
        out += c;
    }
    return out + L"\"";
}

std::wstring RecordWriter::JsonString(const std::wstring& text)
{
    std::wstring out = L"\"";
    for (wchar_t c : text)
    {
        switch (c)
        {
        case L'"':
            out += L"\\\"";
            break;
        case L'\\':
            out += L"\\\\";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\r':
            out += L"\\r";
            break;
        case L'\t':
            out += L"\\t";
            break;
        default:
            if (c < 0x20)
            {
                wchar_t escape[8];
                std::swprintf(escape, 8, L"\\u%04X", static_cast<unsigned>(c));
                out += escape;
            }
            else
                out += c;
        }
    }
    return out + L"\"";
}

std::wstring RecordWriter::Write(OutputFormat format, bool header, bool single) const
{
    const std::vector<std::wstring> columns = Columns();
    std::wstring out;
    switch (format)
    {
    case OutputFormat::Default:
    case OutputFormat::Table: {
        std::vector<size_t> widths;
        for (const std::wstring& c : columns)
        {
            // Without a header the names are not printed, so the values alone set the width.
            size_t w = header ? c.size() : 0;
            for (const Record& r : m_records)
                if (const std::wstring* v = Find(r, c))
                    w = std::max(w, v->size());
            widths.push_back(w);
        }
        auto line = [&](auto valueOf) {
            std::wstring text;
            for (size_t i = 0; i < columns.size(); ++i)
            {
                std::wstring v = valueOf(i);
                // The last column is not padded. The others get two spaces beyond their widest
                // text, and as widths covers every text printed, resize adds spaces and cuts
                // nothing.
                if (i + 1 < columns.size())
                    v.resize(widths[i] + 2, L' ');
                text += v;
            }
            // An empty last value would leave the padding of the column before it at the end of
            // the line.
            while (!text.empty() && text.back() == L' ')
                text.pop_back();
            return text + L"\n";
        };
        if (header && !columns.empty())
        {
            out += line([&](size_t i) { return columns[i]; });
            out += line([&](size_t i) { return std::wstring(widths[i], L'='); });
        }
        for (const Record& r : m_records)
            out += line([&](size_t i) {
                const std::wstring* v = Find(r, columns[i]);
                return v ? *v : std::wstring();
            });
        return out;
    }
    case OutputFormat::List: {
        size_t width = 0;
        for (const std::wstring& c : columns)
            width = std::max(width, c.size());
        for (size_t n = 0; n < m_records.size(); ++n)
        {
            if (n)
                out += L"\n";
            for (const auto& [name, value] : m_records[n])
            {
                std::wstring label = name + L":";
                // The width is that of the longest name in all records. With Name as the longest
                // it is 4, so "Name:" is filled to 6 and one space stays before the value.
                label.resize(width + 2, L' ');
                out += label + value + L"\n";
            }
        }
        return out;
    }
    case OutputFormat::Csv: {
        auto row = [&](auto valueOf) {
            std::wstring text;
            for (size_t i = 0; i < columns.size(); ++i)
                text += (i ? L"," : L"") + CsvField(valueOf(i));
            return text + L"\n";
        };
        if (header)
            out += row([&](size_t i) { return columns[i]; });
        for (const Record& r : m_records)
            out += row([&](size_t i) {
                const std::wstring* v = Find(r, columns[i]);
                return v ? *v : std::wstring();
            });
        return out;
    }
    case OutputFormat::Json: {
        // Walks the record's own fields rather than the columns, so a field the record lacks is
        // left out here, where the table and CSV print it empty.
        auto object = [&](const Record& r) {
            std::wstring text = L"{";
            for (size_t i = 0; i < r.size(); ++i)
                text += (i ? L", " : L"") + JsonString(r[i].first) + L": " + JsonString(r[i].second);
            return text + L"}";
        };
        // With no record or several, `single` has no effect and the array is printed, so an empty
        // result is still valid JSON.
        if (single && m_records.size() == 1)
            return object(m_records.front()) + L"\n";
        out = L"[";
        for (size_t n = 0; n < m_records.size(); ++n)
            out += (n ? L",\n " : L"\n ") + object(m_records[n]);
        return out + (m_records.empty() ? L"]\n" : L"\n]\n");
    }
    }
    return out;
}
} // namespace KelvoCtl
