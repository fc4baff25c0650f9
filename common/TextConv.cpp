// Text conversion through the platform's code page tables.
#include "common/TextConv.h"

#include <windows.h>

namespace Kelvo
{
namespace
{
std::wstring ToWide(UINT cp, std::string_view text)
{
    // The platform call treats a zero length as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call only measures. The explicit length means that no terminator is counted and
    // embedded nulls are converted too.
    const int n = ::MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // If measuring fails, n is 0 and the caller gets an empty string.
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0)
        ::MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}
std::string FromWide(UINT cp, std::wstring_view text)
{
    if (text.empty())
        return {};
    // Sizes can differ: one wide é needs two bytes in UTF-8.
    const int n =
        ::WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        ::WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}
} // namespace

std::wstring AnsiToWide(std::string_view text) { return ToWide(CP_ACP, text); }
std::string WideToAnsi(std::wstring_view text) { return FromWide(CP_ACP, text); }
std::wstring Utf8ToWide(std::string_view text) { return ToWide(CP_UTF8, text); }
std::string WideToUtf8(std::wstring_view text) { return FromWide(CP_UTF8, text); }
// Uses the code page of the calling thread's locale, which may differ from CP_ACP.
std::wstring ThreadAnsiToWide(std::string_view text) { return ToWide(CP_THREAD_ACP, text); }
std::string WideToThreadAnsi(std::wstring_view text) { return FromWide(CP_THREAD_ACP, text); }
} // namespace Kelvo
