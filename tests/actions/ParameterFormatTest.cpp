// The parameter formatter: integer and character conversions as the platform's wsprintfW
// performs them, everything that would read a pointer as literal text, and a hard length cap.
#include "actions/ParameterFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kelvo::FormatParameters;

namespace
{
std::wstring Platform(const wchar_t* format, ULONG a, ULONG b, ULONG c)
{
    wchar_t buffer[1100] = {};
    // Each value travels zero-extended in a 64-bit slot, as a 32-bit value would in a
    // register, so that 64-bit conversions read defined bits.
    ::wsprintfW(buffer, format, static_cast<ULONGLONG>(a), static_cast<ULONGLONG>(b), static_cast<ULONGLONG>(c));
    return buffer;
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }
} // namespace

TEST(ParameterFormat, IntegerConversionsMatchThePlatformFormatter)
{
    const wchar_t* formats[] = {
        L"%d|%u|%x",         L"%X %i %lX",         L"%ld %li %lx",       L"%5d|%-5d|%05d",
        L"%#x|%#X|%#x",      L"%.3d|%8.3x|%-08d",  L"%hd %hu %hx",       L"%08.3d|%5.0d|%.0u",
        L"%#5x|%#05x|%-#8x|", L"%I64d %I32u %I64x", L"100%% sure %u",     L"a%db%uc%xd",
        L"%010u/%-10X/%.10d",
    };
    const ULONG values[][3] = {
        {0xFFFFFFF9, 0, 0x41}, {26, 255, 0}, {0x80000000, 0xFFFF, 0x12345678}, {0x48, 0x69, 0x21},
    };
    for (const wchar_t* format : formats)
        for (const auto& v : values)
        {
            const std::wstring expected = Platform(format, v[0], v[1], v[2]);
            EXPECT_EQ(FormatParameters(format, v), expected)
                << Narrow(format) << " with " << v[0] << ", " << v[1] << ", " << v[2];
        }
    // Characters, with values that are not NUL (the platform would end its text there).
    const ULONG letters[] = {0x48, 0x69, 0x21};
    for (const wchar_t* format : {L"%c%c%c", L"%5c|%-3c|%lc", L"%wc%hc%C"})
        EXPECT_EQ(FormatParameters(format, letters), Platform(format, 0x48, 0x69, 0x21)) << Narrow(format);
}

TEST(ParameterFormat, ConversionsThatReadPointersAreWrittenAsText)
{
    const ULONG v[] = {26, 255, 0};
    struct Case
    {
        const wchar_t* format;
        const wchar_t* expected;
    } cases[] = {
        {L"%s", L"%s"},
        {L"%S|%p|%n|%Z", L"%S|%p|%n|%Z"},
        {L"%ls %hs %ws %5s %-10.3S", L"%ls %hs %ws %5s %-10.3S"},
        {L"%*d %.*u", L"%*d %.*u"},
        // A literal sequence takes no value: the following conversions see 26 and 255.
        {L"%s=%u,%p=%x", L"%s=26,%p=ff"},
        {L"%wd %+d % d", L"%wd %+d % d"},
        {L"end %", L"end %"},
        {L"end %5", L"end %5"},
        {L"%5%d", L"%526"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatParameters(c.format, v), c.expected) << Narrow(c.format);
}

TEST(ParameterFormat, ValuesSizesAndConversionsBeyondThePlatformSet)
{
    struct Case
    {
        const wchar_t* format;
        std::vector<ULONG> values;
        const wchar_t* expected;
    } cases[] = {
        // Conversions past the given values print 0 rather than reading anything else.
        {L"%u %u %u %u", {1, 2, 3}, L"1 2 3 0"},
        {L"%u-%u", {}, L"0-0"},
        // ll and I64 widen the 32-bit value without sign extension.
        {L"%lld %llu %llx", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, L"4294967295 4294967295 ffffffff"},
        // h is accepted but, as in the platform's formatter, narrows nothing.
        {L"%hd|%hu", {0x1FFFF, 0xFFFFFFFF}, L"131071|4294967295"},
        {L"%o %#o %5o", {8, 8, 0777}, L"10 10   777"},
        // A NUL character would end the command line early; it prints nothing.
        {L"[%c]", {0}, L"[]"},
        {L"%%%u%%", {7}, L"%7%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatParameters(c.format, c.values), c.expected) << Narrow(c.format);
}

TEST(ParameterFormat, OutputNeverExceedsTheLimit)
{
    const ULONG v[] = {7, 8, 9};
    EXPECT_EQ(FormatParameters(std::wstring(300, L'a'), v), std::wstring(263, L'a'));
    // The result is the start of the whole text: here only the padding fits.
    EXPECT_EQ(FormatParameters(L"%300d", v), std::wstring(263, L' '));
    EXPECT_EQ(FormatParameters(L"%-300d|", v), L"7" + std::wstring(262, L' '));
    EXPECT_EQ(FormatParameters(L"%.500u", v), std::wstring(263, L'0'));
    EXPECT_EQ(FormatParameters(L"%99999999999999999999999999d", v).size(), 263u);
    EXPECT_EQ(FormatParameters(L"%0999999999999999999999.99999999999999999999x", v).size(), 263u);
    // Many conversions, each within the limit, together beyond it.
    std::wstring many;
    for (int i = 0; i < 100; ++i)
        many += L"%5u,";
    EXPECT_EQ(FormatParameters(many, v).size(), 263u);
    EXPECT_EQ(FormatParameters(L"abc%u", std::vector<ULONG>{12345}, 5), L"abc12");

    // The cut never leaves the first half of a surrogate pair on its own.
    const std::wstring text = std::wstring(262, L'a') + L"\xD83D\xDE00" + L"tail";
    EXPECT_EQ(FormatParameters(text, v), std::wstring(262, L'a'));
    const std::wstring fits = std::wstring(261, L'a') + L"\xD83D\xDE00";
    EXPECT_EQ(FormatParameters(fits, v), fits);
}
