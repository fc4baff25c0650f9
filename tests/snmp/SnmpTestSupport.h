// Helpers of the SNMP library tests: hex texts to octets and back (failures print the octets
// as hex), and a trace sink that records the library's lines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "snmp/Trace.h"

namespace KelvoTest
{
using Octets = std::vector<std::uint8_t>;

// "30 26 02" -> {0x30, 0x26, 0x02}; blanks are ignored. A malformed text aborts the test
// program: it is a fault of the table, not of the code under test.
inline Octets fromHex(const char* hex)
{
    Octets out;
    int high = -1;
    for (const char* p = hex; *p; ++p)
    {
        const char c = *p;
        if (c == ' ')
            continue;
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        if (v < 0)
            std::abort();
        if (high < 0)
            high = v;
        else
        {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        std::abort();
    return out;
}

inline std::string toHex(const std::uint8_t* data, std::size_t n)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i)
            s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

inline std::string toHex(const Octets& octets)
{
    return toHex(octets.data(), octets.size());
}

// Normalises a table's hex text to the form toHex writes.
inline std::string hexOf(const char* hex)
{
    return toHex(fromHex(hex));
}

// Records every trace line while it lives, then puts the default sink back.
class TraceCapture
{
  public:
    TraceCapture() { Kelvo::Snmp::Trace::setSink(&TraceCapture::append, this); }
    ~TraceCapture() { Kelvo::Snmp::Trace::setSink(nullptr, nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }
    void clear() { m_lines.clear(); }

  private:
    static void append(void* context, const char* text)
    {
        static_cast<TraceCapture*>(context)->m_lines.emplace_back(text);
    }
    std::vector<std::string> m_lines;
};
} // namespace KelvoTest
