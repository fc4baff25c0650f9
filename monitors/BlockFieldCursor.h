// BlockFieldCursor: reads the fields of one MonitorBlock at their offsets for the params
// structs of the monitor blocks. Every read is checked against the size the block was given,
// and a text against the terminator of its field; the first failed read fails the cursor,
// and later reads take nothing, so a params struct checks Ok() once at the end.
#pragma once

#include <windows.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Blocks.h"

namespace Kelvo
{
class BlockFieldCursor
{
  public:
    BlockFieldCursor(const void* block, size_t size) noexcept : m_block(static_cast<const BYTE*>(block)), m_size(size)
    {
    }

    void U16(size_t offset, USHORT& out) noexcept
    {
        if (Fits(offset, 2))
            out = ReadU16(m_block, offset);
    }
    void U32(size_t offset, ULONG& out) noexcept
    {
        if (Fits(offset, 4))
            out = ReadU32(m_block, offset);
    }
    void Guid(size_t offset, GUID& out) noexcept
    {
        if (Fits(offset, sizeof(GUID)))
            out = ReadGuid(m_block, offset);
    }
    // An 8-bit text, NUL-terminated inside a field of width bytes.
    void Text(size_t offset, size_t width, std::string& out)
    {
        if (!Fits(offset, width))
            return;
        const void* end = std::memchr(m_block + offset, 0, width);
        if (!end)
        {
            m_ok = false;
            return;
        }
        out.assign(reinterpret_cast<const char*>(m_block + offset), static_cast<const BYTE*>(end) - (m_block + offset));
    }
    // A UTF-16 text, NUL-terminated inside a field of units code units.
    void WideText(size_t offset, size_t units, std::wstring& out)
    {
        if (!Fits(offset, 2 * units))
            return;
        std::wstring text;
        for (size_t i = 0; i < units; ++i)
        {
            const wchar_t c = static_cast<wchar_t>(ReadU16(m_block, offset + 2 * i));
            if (c == L'\0')
            {
                out.swap(text);
                return;
            }
            text.push_back(c);
        }
        m_ok = false;
    }
    template <size_t N> void Bytes(size_t offset, std::array<BYTE, N>& out) noexcept
    {
        if (Fits(offset, N))
            std::memcpy(out.data(), m_block + offset, N);
    }
    // count bytes, which must lie inside a field of width bytes.
    void Bytes(size_t offset, size_t count, size_t width, std::vector<BYTE>& out)
    {
        if (count > width)
            m_ok = false;
        if (Fits(offset, width))
            out.assign(m_block + offset, m_block + offset + count);
    }
    [[nodiscard]] bool Ok() const noexcept { return m_ok; }

  private:
    [[nodiscard]] bool Fits(size_t offset, size_t count) noexcept
    {
        m_ok = m_ok && offset <= m_size && count <= m_size - offset;
        return m_ok;
    }

    const BYTE* const m_block;
    const size_t m_size;
    bool m_ok = true;
};
} // namespace Kelvo
