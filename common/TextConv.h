// Conversions between the engine's UTF-16 text and the 8-bit ANSI text of the SNMP library
// and the network monitors.
#pragma once

#include <string>
#include <string_view>

namespace Kelvo
{
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// The calling thread's ANSI code page (the texts of the SOAP monitor).
std::wstring ThreadAnsiToWide(std::string_view text);
std::string WideToThreadAnsi(std::wstring_view text);
} // namespace Kelvo
