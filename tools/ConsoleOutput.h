// kelvoctl's one way of writing text: UTF-8 bytes on the stream, flushed at once, so that lines
// written to standard output and standard error keep their order in a pipe or a file.
#pragma once

#include <cstdio>
#include <string>

#include "common/TextConv.h"

namespace KelvoCtl
{
inline void Write(FILE* stream, const std::wstring& text)
{
    const std::string bytes = Kelvo::WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}
} // namespace KelvoCtl
