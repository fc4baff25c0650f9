// Builds exec action blocks for tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "actions/ExecActionBlock.h"

namespace KelvoTest
{
// Lays an exec action block out in a zeroed buffer: the header first, then four texts at fixed
// byte offsets, each as 16-bit units with a closing zero. Unit i lands at offset + 2 * i, so "ab"
// at offset 100 fills bytes 100 to 105. Callers must pass texts that fit their field, terminator
// included, since the length is not compared with it.
inline void PutString(std::vector<BYTE>& block, size_t offset, const std::wstring& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        Kelvo::WriteU16(block.data(), offset + 2 * i, static_cast<USHORT>(text[i]));
    Kelvo::WriteU16(block.data(), offset + 2 * text.size(), 0);
}

inline std::vector<BYTE> MakeExecBlock(USHORT subtype, ULONG options, const std::wstring& operation,
                                       const std::wstring& file, const std::wstring& parameters,
                                       const std::wstring& directory)
{
    std::vector<BYTE> block(Kelvo::kExecBlockSize, 0);
    Kelvo::ActionBlockHeader header;
    header.version = Kelvo::kActionVersion;
    header.subtype = subtype;
    header.type = ACTION_EXEC;
    header.options = options;
    header.Write(block.data());
    PutString(block, Kelvo::kOffExecOperation, operation);
    PutString(block, Kelvo::kOffExecFile, file);
    PutString(block, Kelvo::kOffExecParameters, parameters);
    PutString(block, Kelvo::kOffExecDirectory, directory);
    return block;
}
} // namespace KelvoTest
