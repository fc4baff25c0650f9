// kelvoctl.exe against the registered server, both in processes of their own.
#include "ServerTestClient.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <regex>
#include <string>

namespace
{
using namespace KelvoTest;

// Runs the command line tool as a separate process per call, so state passes from one call to the
// next only through the server. Servers are ended after each test, but stored tasks are cleared
// only once for the suite; a test must therefore delete the tasks it creates, or they would show
// up in the tests after it.
class KelvoCtl : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Servers end before the stored tasks are cleared, since a running one could still hold
        // those tasks in memory.
        EndRunningServers();
        ClearStoredTasks();
        ASSERT_TRUE(RegisterBuiltServer());
    }
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.hr())); }
    void TearDown() override { EndRunningServers(); }

    static ProgramResult Ctl(const std::wstring& args) { return RunProgram(ProgramDir() + L"kelvoctl.exe", args); }

    // Constructed before SetUp, which checks its result, and destroyed after the test body's local
    // interface pointers, so COM outlives them.
    Kelvo::unique_couninitialize m_com{COINIT_APARTMENTTHREADED};

    // The number of tasks /Query reports.
    static int Count()
    {
        // Output ending in "3 tasks" gives 3 and "1 task" gives 1; the \s* takes the line end. A
        // failed call or unexpected text gives -1, which cannot be mistaken for an empty list.
        const ProgramResult r = Ctl(L"/Query");
        std::smatch m;
        static const std::regex total("(\\d+) tasks?\\s*$");
        return r.exitCode == 0 && std::regex_search(r.output, m, total) ? std::stoi(m[1]) : -1;
    }
};

TEST_F(KelvoCtl, VersionOfTheServer)
{
    const ProgramResult r = Ctl(L"/Version");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.output, "Kelvo server version 1.62\r\n"); // text mode: the platform's line ends
}

TEST_F(KelvoCtl, ShutdownEndsTheServerAndStoredTasksComeBack)
{
    // No nosave flag here: the task has to be stored, or the second server would have nothing to
    // load.
    ProgramResult r = Ctl(L"/Create /Monitor message /Message Kelvo.Test.Stored /Action none");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Created task (\\d+)"))) << r.output;
    // Through a number and back, to turn the narrow digits of the output into wide ones for the
    // next command line.
    const std::wstring id = std::to_wstring(std::stoul(m[1]));
    Kelvo::com_ptr<IKelvoServer> server;
    ASSERT_EQ(Activate(server), S_OK);
    // Taken while the server still answers. The open handle stays valid after the process ends, so
    // its exit can be waited for.
    Kelvo::unique_handle process = ServerProcessOf(server.get());
    ASSERT_TRUE(process);
    // Gives up this test's own reference before the shutdown, so that it holds nothing of the
    // server that is to end.
    server.reset();

    r = Ctl(L"/Shutdown");
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // Without this wait the next command might still reach the old server, and the test would
    // prove nothing about loading.
    ASSERT_TRUE(WaitForExit(process.get()));

    r = Ctl(L"/Show /Id " + id); // a new server loaded and started the stored task
    EXPECT_NE(r.output.find("state         started (0x1)"), std::string::npos) << r.output;
    // The task is in the store, so it would outlast this server and appear in later tests.
    EXPECT_EQ(Ctl(L"/Delete /Id " + id).exitCode, 0u);
}

TEST_F(KelvoCtl, TaskFromCreationToDeletion)
{
    // With nostart the task is created stopped. It is started further down, but its message is
    // never posted, so notepad does not run.
    ProgramResult r = Ctl(L"/Create /Monitor message /Message 0x8321 /WParamLow 7 /Action exec /File notepad.exe "
                          L"/Params \"a b\" /Flags nostart");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Created task (\\d+)"))) << r.output;
    const std::wstring id = std::to_wstring(std::stoul(m[1]));

    r = Ctl(L"/Show /Id " + id);
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    // Shows that the block survived the way to the server and back: the numbers, the wParam
    // condition, and the quoted parameters with their inner space.
    for (const char* expected : {"state         stopped,created (0x2)", "flags         nostart (0x2)",
                                 "type          message (7), subtype 0", "message       0x8321",
                                 "wParam low    must be 0x7", "type          exec (3), subtype 0",
                                 "file          \"notepad.exe\"", "parameters    \"a b\""})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;

    r = Ctl(L"/Query /Stopped");
    EXPECT_NE(r.output.find("message 0x8321"), std::string::npos) << r.output;
    EXPECT_EQ(Ctl(L"/Start /Id " + id).exitCode, 0u);
    // Starting a started task is an error of the server. The tool prints its code and exits with
    // 2, where arguments it refuses itself give 1.
    r = Ctl(L"/Start /Id " + id);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.output.find("0x80070420"), std::string::npos) << r.output;
    EXPECT_NE(Ctl(L"/Query /Started").output.find("message 0x8321"), std::string::npos);
    EXPECT_EQ(Ctl(L"/Stop /Id " + id).exitCode, 0u);
    EXPECT_EQ(Ctl(L"/Change /Id " + id + L" /Flags nostart,console").exitCode, 0u);
    // The two flags are combined by OR: 0x2 for nostart and 0x8 for console make 0xA.
    EXPECT_NE(Ctl(L"/Show /Id " + id).output.find("flags         nostart,console (0xA)"), std::string::npos);
    EXPECT_NE(Ctl(L"/Query /HasFlags console").output.find("message 0x8321"), std::string::npos);
    // The filter must also leave tasks out: a message task does not belong in a list of usb tasks.
    EXPECT_EQ(Ctl(L"/Query /Type usb").output.find("message 0x8321"), std::string::npos);

    EXPECT_EQ(Ctl(L"/Delete /Id " + id).exitCode, 0u);
    // The id is unknown after the first deletion, so deleting again and showing the task both fail
    // with the server's error exit.
    r = Ctl(L"/Delete /Id " + id);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.output.find("0x80070490"), std::string::npos) << r.output;
    EXPECT_EQ(Ctl(L"/Show /Id " + id).exitCode, 2u);
}

TEST_F(KelvoCtl, BadInputChangesNothing)
{
    const int before = Count();
    // Count returns -1 on failure. Without this check two failed counts would compare equal and
    // pass for an unchanged list.
    ASSERT_GE(before, 0);
    // Among these are an empty command line, an exec action without a file, an unknown flag beside
    // a known one, 70000 where a 16-bit half ends at 65535, and a negative id.
    const std::wstring bad[] = {
        L"",
        L"/Frob",
        L"/Create /Monitor message /Message 5 /Action exec",
        L"/Create /Monitor message /Message 5 /Action none /Flags nosave,quick",
        L"/Create /Monitor message /Message 5 /WParamLow 70000 /Action none",
        L"/Delete",
        L"/Delete /Id -3",
    };
    for (const std::wstring& args : bad)
    {
        const ProgramResult r = Ctl(args);
        EXPECT_EQ(r.exitCode, 1u) << testing::PrintToString(args);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(r.output.rfind("kelvoctl: ", 0), 0u) << r.output;
    }
    EXPECT_EQ(Count(), before);

    // A block that the server refuses: its answer, a failure exit, and no task.
    const ProgramResult refused = Ctl(L"/Create /MonitorBlock 0000010000000700 /Action none");
    // Exit 2 instead of 1 shows that the arguments were accepted and the refusal came from the
    // server.
    EXPECT_EQ(refused.exitCode, 2u);
    EXPECT_NE(refused.output.find("0x80070057"), std::string::npos) << refused.output;
    EXPECT_EQ(Count(), before);
}
// What a started program (or a puzzled user) reads with /Data: the task's latest event data
// decoded by its monitor type, here the record of the message that fired a message task.
TEST_F(KelvoCtl, DataShowsTheRecordOfTheLatestMessage)
{
    // The process id keeps the name apart from that of another test process, whose message could
    // otherwise fire this task.
    const std::wstring name = L"KelvoTest.CtlData." + std::to_wstring(::GetCurrentProcessId());
    // Windows gives the same number for the same name throughout a session, so this is the number
    // the server gets when it registers the name.
    const UINT number = ::RegisterWindowMessageW(name.c_str());
    ProgramResult r = Ctl(L"/Create /Monitor message /Message " + name + L" /Action none /Flags nosave");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Created task (\\d+)"))) << r.output;
    const ULONG id = std::stoul(m[1]);

    // Before any message: the record is all zeros.
    r = Ctl(L"/Data /Id " + std::to_wstring(id));
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("size          48 bytes"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("message       0x0\r\n"), std::string::npos) << r.output;

    const HWND window = ::FindWindowW(L"Kelvo Server Class", nullptr); // titled by elevation
    ASSERT_NE(window, nullptr) << "no server window";
    // The message is only queued here, so its arrival has to be waited for. The wParam has both
    // halves set, 1 and 5, so losing either would show in the output.
    ASSERT_TRUE(::PostMessageW(window, number, 0x10005, 7));
    Kelvo::com_ptr<IKelvoServer> server;
    ASSERT_EQ(Activate(server), S_OK);
    Kelvo::com_ptr<IKelvoTaskManager> tasks;
    ASSERT_EQ(server.query(IID_IKelvoTaskManager, tasks), S_OK);
    Kelvo::com_ptr<IKelvoTaskInfoEx> task;
    ASSERT_EQ(tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void()), S_OK);
    ULONG last = 0;
    // Asks the monitor every 20 ms for at most 30 seconds. The starting 0 cannot end the loop
    // early, as registered messages are numbered from 0xC000.
    for (const ULONGLONG start = ::GetTickCount64(); last != number && ::GetTickCount64() - start < 30000;)
    {
        ASSERT_EQ(task->GetMonitorProperty(4, &last), S_OK);
        if (last != number)
            ::Sleep(20);
    }
    // Tells a message that never arrived from a wrong /Data output, which the checks below look
    // for.
    ASSERT_EQ(last, number) << "the message did not reach the monitor";

    wchar_t hex[16];
    ::wsprintfW(hex, L"0x%X", number);
    // Hex digits are plain ASCII, so copying the wide characters one by one loses nothing.
    const std::string numberText(hex, hex + ::lstrlenW(hex));
    r = Ctl(L"/Data /Id " + std::to_wstring(id));
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    // The plain literals are wrapped in std::string because the elements of a braced list in a
    // range-for must all have one type.
    for (const std::string& expected :
         {"Task " + std::to_string(id) + " data (message " + numberText + ")", "last value    " + numberText,
          "message       " + numberText, std::string("wParam        0x10005"), std::string("lParam        0x7")})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    // Releases the task before it is deleted, so this process does not keep the object in use.
    task.reset();
    EXPECT_EQ(tasks->DeleteTask(id), S_OK);

    // The event data goes with the task: after the deletion /Data fails like any other command on
    // an unknown id.
    r = Ctl(L"/Data /Id " + std::to_wstring(id));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.output.find("0x80070490"), std::string::npos) << r.output;
}
// The printer-errors preset in the real server: the SNMP agent monitor takes the block, /Show
// reads it back from the monitor with the conditions named, and /Data shows the value the
// monitor holds before any answer (L zero bytes: no condition). The task is not started, so
// nothing is sent to the documentation address it names.
TEST_F(KelvoCtl, PrinterErrorsPresetInTheServer)
{
    // Only the agent and the device are given; the community, object id, length and mask checked
    // below come from the preset.
    ProgramResult r = Ctl(L"/Create /Preset printer-errors /Agent 192.0.2.44 /Device 2 /Options answer,quiet "
                          L"/Flags nostart,nosave,notifyerror /Action none");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Created task (\\d+)"))) << r.output;
    const std::wstring id = std::to_wstring(std::stoul(m[1]));

    r = Ctl(L"/Show /Id " + id);
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    // The 2 at the end of the object id is the device number. The mask 7F 00 has seven bits set,
    // one for each condition named; the top bit, left out, is lowPaper.
    for (const char* expected :
         {"type          snmpagent (3), subtype 0", "watches       answer,quiet", "agent         \"192.0.2.44\"",
          "community     \"public\"", "object id     1.3.6.1.2.1.25.3.5.1.2.2 (printer error state of device 2)",
          "value         2 bytes", "mask          7F 00",
          "conditions    noPaper,lowToner,noToner,doorOpen,jammed,offline,serviceRequested"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    EXPECT_EQ(r.output.find("refuses"), std::string::npos) << r.output;
    EXPECT_NE(Ctl(L"/Query /Type snmpagent").output.find("snmpagent 192.0.2.44"), std::string::npos);

    r = Ctl(L"/Data /Id " + id);
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    // Two zero bytes share no bit with the mask, so the verdict is normal and no condition is
    // named.
    for (const char* expected : {"size          2 bytes", "value         00 00", "verdict       normal",
                                 "conditions    none"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    EXPECT_EQ(Ctl(L"/Delete /Id " + id).exitCode, 0u);
}
} // namespace
