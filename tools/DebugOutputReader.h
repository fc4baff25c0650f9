// DebugOutputReader: receives what the other processes of the session write with
// OutputDebugString, as a debug output viewer does. The viewer owns the shared buffer
// "DBWIN_BUFFER" (4096 bytes: the writer's process id, then its NUL-terminated text) and the
// two auto-reset events: it signals "DBWIN_BUFFER_READY" when the buffer may be filled, and a
// writer, holding the mutex "DBWinMutex" among writers, fills it and signals
// "DBWIN_DATA_READY". Only one viewer can hold the objects at a time.
//
// A writer's text may be one piece of a line (the SNMP library writes some lines in pieces);
// pieces are joined per process until a line feed ends the line. Each line carries the time it
// arrived and the writer's program name.
#pragma once

#include <windows.h>

#include "common/UniqueResource.h"

#include <map>
#include <string>
#include <vector>

namespace KelvoCtl
{
class DebugOutputReader
{
  public:
    struct Line
    {
        DWORD processId = 0;
        std::string text;     // without its line feed
        SYSTEMTIME time{};    // local time the line's end arrived
        std::wstring process; // the writer's program file name; empty when it could not be read
    };

    // Takes the viewer's objects. HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when another viewer
    // holds them.
    [[nodiscard]] HRESULT Open() noexcept;

    enum class Result
    {
        Lines,   // a writer wrote; the lines it completed are in `lines` (none for a piece)
        Timeout, // nothing came within the time
        Stopped, // the stop event was signalled
        Failed,
    };
    // Lets the next writer in and waits up to timeoutMs for its text or the stop event.
    [[nodiscard]] Result Next(DWORD timeoutMs, HANDLE stop, std::vector<Line>& lines) noexcept;
    // Pieces still waiting for their line feed, as lines (at the end of a session).
    [[nodiscard]] std::vector<Line> Flush();

  private:
    Kelvo::unique_handle m_bufferReady;
    Kelvo::unique_handle m_dataReady;
    Kelvo::unique_handle m_mapping;
    Kelvo::unique_mapview m_view;
    std::map<DWORD, std::string> m_pending;
    // Names by process id, read when a process first writes (it may end right after).
    std::map<DWORD, std::wstring> m_names;
    const std::wstring& NameOf(DWORD processId);
};
} // namespace KelvoCtl
