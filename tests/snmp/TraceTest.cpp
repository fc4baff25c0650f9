// The trace sink: lines reach a sink of the program's own, and the debugger output is written
// only while something reads it.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "snmp/SnmpTestSupport.h"
#include "snmp/Trace.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using Kelvo::Snmp::Trace;

namespace
{
// Polls the answer (it is looked up at most every 250 ms) until it is the wanted one.
bool becomes(bool wanted)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        if (Trace::enabled() == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Trace::enabled() == wanted;
}
} // namespace

TEST(Trace, AProgramsOwnSinkGetsEveryLine)
{
    KelvoTest::TraceCapture trace;
    EXPECT_TRUE(Trace::enabled());
    Trace::format("line %d of %s\n", 1, "the test");
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0], "line 1 of the test\n");
}

#if defined(_WIN32)
TEST(Trace, DebuggerOutputIsWrittenOnlyWhileAViewerHoldsItsBuffer)
{
    HANDLE existing = ::OpenFileMappingW(FILE_MAP_READ, FALSE, L"DBWIN_BUFFER");
    if (existing)
    {
        ::CloseHandle(existing);
        GTEST_SKIP() << "a debug output viewer runs (another test's kelvoctl /Trace)";
    }
    EXPECT_TRUE(becomes(false)) << "nobody reads the debugger output";
    HANDLE buffer = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(becomes(true)) << "a viewer's buffer exists";
    ::CloseHandle(buffer);
    EXPECT_TRUE(becomes(false)) << "the viewer has gone";
}
#endif
