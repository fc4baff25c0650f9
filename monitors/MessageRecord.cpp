// The data record of a message monitor.
#include "monitors/MessageRecord.h"

#include "engine/Blocks.h"

namespace Kelvo
{
namespace
{
// Fills a caller's message record in place; each 64-bit field is stored as two 32-bit words, low
// word first.
void WriteU64(void* block, size_t offset, unsigned long long value) noexcept
{
    WriteU32(block, offset, static_cast<ULONG>(value));
    WriteU32(block, offset + 4, static_cast<ULONG>(value >> 32));
}
} // namespace

void WriteMessageRecord(void* record, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    WriteU32(record, kOffRecordMessage, message);
    WriteU64(record, kOffRecordWParam, static_cast<unsigned long long>(wParam));
    // Going through ULONG_PTR keeps a negative 32-bit lParam from being sign-extended into the
    // upper word.
    WriteU64(record, kOffRecordLParam, static_cast<unsigned long long>(static_cast<ULONG_PTR>(lParam)));
}
} // namespace Kelvo
