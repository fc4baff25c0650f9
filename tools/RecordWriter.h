// Records printed in the output formats of kelvoctl /Query, /Show and /Data: TABLE (columns as
// wide as their content), LIST ("Name: value" lines, a blank line between records), CSV (every
// field quoted, quotes doubled, one header line) and JSON (an array of objects, or one object).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/TaskArguments.h"

namespace KelvoCtl
{
class RecordWriter
{
  public:
    using Record = std::vector<std::pair<std::wstring, std::wstring>>; // column and value, in order

    void Add(Record record) { m_records.push_back(std::move(record)); }

    // The columns are those of every record in the order first seen; a record without one
    // prints it empty. `single`: JSON prints the one object rather than an array.
    [[nodiscard]] std::wstring Write(OutputFormat format, bool header, bool single = false) const;

    [[nodiscard]] static std::wstring CsvField(const std::wstring& text);
    [[nodiscard]] static std::wstring JsonString(const std::wstring& text);

  private:
    std::vector<std::wstring> Columns() const;
    std::vector<Record> m_records;
};
} // namespace KelvoCtl
