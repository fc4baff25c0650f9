// kelvoctl /Trace against another program that writes to the debugger output: the lines come
// through the debug output buffer with the writer's process id, a line written in two pieces
// comes as one, a second viewer is turned away, and /Seconds ends the viewer.
#include "ServerTestClient.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>

namespace
{
using namespace KelvoTest;

std::wstring WindowsPath(const char* path)
{
    std::wstring out(path, path + std::char_traits<char>::length(path));
    for (wchar_t& c : out)
        if (c == L'/')
            c = L'\\';
    return out[0] == L'\\' ? L"Z:" + out : out;
}

// The viewer's event exists while a viewer runs.
bool ViewerRunning()
{
    Kelvo::unique_handle ready(::OpenEventW(SYNCHRONIZE, FALSE, L"DBWIN_BUFFER_READY"));
    return static_cast<bool>(ready);
}

bool WaitForViewer(bool running, DWORD timeoutMs)
{
    for (const ULONGLONG start = ::GetTickCount64(); ::GetTickCount64() - start < timeoutMs; ::Sleep(20))
        if (ViewerRunning() == running)
            return true;
    return false;
}

TEST(KelvoCtlTrace, LinesOfAnotherProcessComeThroughTheDebugOutput)
{
    ASSERT_FALSE(ViewerRunning()) << "another debug output viewer runs";
    const std::wstring ctl = ProgramDir() + L"kelvoctl.exe";
    ProgramResult viewer;
    std::thread run([&] { viewer = RunProgram(ctl, L"/Trace /Seconds 15", 120000); });
    const bool ready = WaitForViewer(true, 60000);
    ProgramResult second, writer;
    if (ready)
    {
        second = RunProgram(ctl, L"/Trace /Seconds 1");
        const std::wstring tag = L"kelvo-trace-" + std::to_wstring(::GetCurrentProcessId());
        writer = RunProgram(WindowsPath(KELVO_TRACE_WRITER_EXE), tag + L" 3");
    }
    run.join();
    ASSERT_TRUE(ready) << "the viewer did not start";
    EXPECT_EQ(second.exitCode, 2u) << second.output;
    EXPECT_NE(second.output.find("another debug output viewer is running"), std::string::npos)
        << second.output;
    ASSERT_EQ(writer.exitCode, 0u);

    EXPECT_EQ(viewer.exitCode, 0u) << "the time bound ends the viewer normally\n" << viewer.output;
    EXPECT_EQ(viewer.output.rfind("Tracing for 15 s\r\n", 0), 0u) << viewer.output;
    const std::string tag = "kelvo-trace-" + std::to_string(::GetCurrentProcessId());
    std::set<std::string> writers;
    for (const std::string& text :
         {tag + " line 1", tag + " line 2", tag + " line 3", tag + " in two pieces"})
    {
        std::smatch m;
        // The time to the millisecond, the writing program and its process id.
        const std::regex line("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d kelvo_trace_writer\\.exe \\[(\\d+)\\] " + text +
                              "\r\n");
        EXPECT_TRUE(std::regex_search(viewer.output, m, line)) << text << "\n" << viewer.output;
        if (!m.empty())
            writers.insert(m[1]);
    }
    EXPECT_EQ(writers.size(), 1u) << "every line carries the writer's process id";
    EXPECT_EQ(viewer.output.find(tag + " in two\r\n"), std::string::npos) << "pieces are joined";

    // The ended viewer gave its objects back: a new one can start.
    ASSERT_TRUE(WaitForViewer(false, 30000));
    const ProgramResult again = RunProgram(ctl, L"/Trace /Seconds 1");
    EXPECT_EQ(again.exitCode, 0u) << again.output;
}
} // namespace
