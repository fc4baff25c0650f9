// The parameter area of an exec action's ActionBlock.
#include "actions/ExecActionBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace Kelvo
{
namespace
{
// The string at the start of a field of the given width, or nothing when it has no
// terminator within the field. The block may be unaligned, so units are assembled bytewise.
std::optional<std::wstring> ReadField(const void* block, size_t offset, size_t units)
{
    std::wstring text;
    for (size_t i = 0; i < units; ++i)
    {
        const wchar_t unit = static_cast<wchar_t>(ReadU16(block, offset + 2 * i));
        if (unit == L'\0')
            return text;
        text.push_back(unit);
    }
    return std::nullopt;
}

void WriteField(void* block, size_t offset, size_t units, const std::wstring& text) noexcept
{
    const size_t n = std::min(text.size(), units - 1);
    for (size_t i = 0; i < n; ++i)
        WriteU16(block, offset + 2 * i, static_cast<USHORT>(text[i]));
    WriteU16(block, offset + 2 * n, 0);
}
} // namespace

bool ExecActionStrings::Read(const void* block) noexcept
{
    try
    {
        auto operation = ReadField(block, kOffExecOperation, kExecOperationUnits);
        auto file = ReadField(block, kOffExecFile, kExecPathUnits);
        auto parameters = ReadField(block, kOffExecParameters, kExecPathUnits);
        auto directory = ReadField(block, kOffExecDirectory, kExecPathUnits);
        if (!operation || !file || !parameters || !directory)
            return false;
        this->operation = std::move(*operation);
        this->file = std::move(*file);
        this->parameters = std::move(*parameters);
        this->directory = std::move(*directory);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void ExecActionStrings::Write(void* block) const noexcept
{
    WriteField(block, kOffExecOperation, kExecOperationUnits, operation);
    WriteField(block, kOffExecFile, kExecPathUnits, file);
    WriteField(block, kOffExecParameters, kExecPathUnits, parameters);
    WriteField(block, kOffExecDirectory, kExecPathUnits, directory);
}
} // namespace Kelvo
