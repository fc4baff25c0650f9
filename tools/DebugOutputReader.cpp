// The viewer's side of the debugger output buffer.
#include "tools/DebugOutputReader.h"

#include <cstring>

namespace KelvoCtl
{
namespace
{
// The size is part of the protocol shared with the writers, so it cannot be changed on this side
// alone.
constexpr DWORD kBufferSize = 4096;
} // namespace

// Call this once before Next. The view is acquired last, which lets Next take a non-null view as
// the sign that every step here succeeded.
HRESULT DebugOutputReader::Open() noexcept
{
    m_bufferReady.reset(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"));
    if (!m_bufferReady)
        return HRESULT_FROM_WIN32(::GetLastError());
    // CreateEventW also succeeds when the name exists and merely opens that event, so only the
    // last error tells a second viewer. It must be read before another call can change it.
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
    {
        // Closing the handle at once keeps this object from holding the name alive after the other
        // viewer has gone.
        m_bufferReady.reset();
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    m_dataReady.reset(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"));
    if (!m_dataReady)
        return HRESULT_FROM_WIN32(::GetLastError());
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    m_mapping.reset(
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER"));
    if (!m_mapping)
        return HRESULT_FROM_WIN32(::GetLastError());
    // Read access is enough, since only writers fill the buffer.
    m_view.reset(::MapViewOfFile(m_mapping.get(), FILE_MAP_READ, 0, 0, kBufferSize));
    if (!m_view)
        return HRESULT_FROM_WIN32(::GetLastError());
    return S_OK;
}

DebugOutputReader::Result DebugOutputReader::Next(DWORD timeoutMs, HANDLE stop,
                                                  std::vector<Line>& lines) noexcept
{
    lines.clear();
    // Signalling readiness also hands back the buffer from the previous call, so its text must
    // have been copied out by then. If the last wait timed out, the event may still be set, and
    // setting it again changes nothing.
    if (!m_view || !::SetEvent(m_bufferReady.get()))
        return Result::Failed;
    // The data event stands first because the lowest signalled index wins: text that is already
    // there is delivered before a stop. A null stop is left out by waiting on one handle only.
    const HANDLE waits[] = {m_dataReady.get(), stop};
    const DWORD wait = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeoutMs);
    if (wait == WAIT_TIMEOUT)
        return Result::Timeout;
    if (wait == WAIT_OBJECT_0 + 1)
        return Result::Stopped;
    if (wait != WAIT_OBJECT_0)
        return Result::Failed;

    // The writer waits for the next BUFFER_READY before it touches the buffer again.
    const auto* buffer = static_cast<const char*>(m_view.get());
    DWORD processId = 0;
    std::memcpy(&processId, buffer, sizeof(processId));
    const char* text = buffer + sizeof(processId);
    // The search is bounded to the 4092 bytes behind the process id, so a text without a
    // terminator is cut at the buffer's end.
    const void* end = std::memchr(text, 0, kBufferSize - sizeof(processId));
    const size_t length =
        end ? static_cast<size_t>(static_cast<const char*>(end) - text) : kBufferSize - sizeof(processId);
    // The method is noexcept, so a failed allocation has to become a result here.
    try
    {
        std::string& pending = m_pending[processId];
        pending.append(text, length);
        size_t start = 0;
        // With "ab\r\ncd" pending, the line feed is at 3, the line "ab\r" loses its carriage
        // return, and start becomes 4. The erase below then leaves "cd" for the next piece.
        for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1)
        {
            std::string line = pending.substr(start, lf - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back({processId, std::move(line)});
        }
        pending.erase(0, start);
        // Dropping empty entries keeps the map from growing with each process that ever wrote.
        if (pending.empty())
            m_pending.erase(processId);
    }
    catch (...)
    {
        return Result::Failed;
    }
    return Result::Lines;
}

// Lines come out in order of process id, at most one per process, and the pending texts are gone
// afterwards.
std::vector<DebugOutputReader::Line> DebugOutputReader::Flush()
{
    std::vector<Line> lines;
    for (auto& [processId, text] : m_pending)
        lines.push_back({processId, std::move(text)});
    m_pending.clear();
    return lines;
}
} // namespace KelvoCtl
