// Object names for kelvoctl's /Oid and /Get: the names that MIB browsers show for the objects a
// printer watch needs (the system group, the host resources device and printer tables, and
// the Printer MIB's general, marker, supplies, input and alert tables), compiled in, so that
// no MIB file is needed on the machine. A name may carry its module ("HOST-RESOURCES-MIB::")
// and an index suffix (".1"); numbers may start with a dot as MIB browsers write them.
#pragma once

#include <string>
#include <string_view>

namespace KelvoCtl
{
struct ObjectNameResult
{
    bool ok = false;
    std::string objectId; // dotted decimal, no leading dot
    std::wstring error;   // one line, when !ok
};

// A name with or without module and index, or a number with or without a leading dot. A
// scalar of the system group named without index means its instance (".0"); a table column
// needs the row's index.
[[nodiscard]] ObjectNameResult ResolveObjectName(std::wstring_view text);

// The name of an object id for display ("hrPrinterStatus.1"); empty when no name of the table
// covers it.
[[nodiscard]] std::wstring ObjectNameOf(std::string_view objectId);

// The help's paragraph that says which objects have names.
[[nodiscard]] std::wstring ObjectNamesHelp();
} // namespace KelvoCtl
