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
    if (!m_view || !::SetEvent(m_bufferReady.get()))
        return Result::Failed;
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
    const void* end = std::memchr(text, 0, kBufferSize - sizeof(processId));
    const size_t length =
        end ? static_cast<size_t>(static_cast<const char*>(end) - text) : kBufferSize - sizeof(processId);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    try
    {
        const std::wstring& process = NameOf(processId);
        std::string& pending = m_pending[processId];
        pending.append(text, length);
        size_t start = 0;
        for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1)
        {
            std::string line = pending.substr(start, lf - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back({processId, std::move(line), now, process});
        }
        pending.erase(0, start);
        if (pending.empty())
            m_pending.erase(processId);
    }
    catch (...)
    {
        return Result::Failed;
    }
    return Result::Lines;
}

const std::wstring& DebugOutputReader::NameOf(DWORD processId)
{
    const auto known = m_names.find(processId);
    if (known != m_names.end())
        return known->second;
    std::wstring name;
    Kelvo::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    if (process && ::QueryFullProcessImageNameW(process.get(), 0, path, &size))
    {
        name.assign(path, size);
        const size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos)
            name.erase(0, slash + 1);
    }
    return m_names[processId] = name;
}

std::vector<DebugOutputReader::Line> DebugOutputReader::Flush()
{
    std::vector<Line> lines;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    for (auto& [processId, text] : m_pending)
        lines.push_back({processId, std::move(text), now, m_names[processId]});
    m_pending.clear();
    return lines;
}
} // namespace KelvoCtl
