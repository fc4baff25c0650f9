// kelvoctl.exe against the registered server, both in processes of their own.
#include "FormatReaders.h"
#include "RealServerTest.h"
#include "ServerTestClient.h"
#include "common/TextConv.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <map>
#include <regex>
#include <set>
#include <string>

namespace
{
using namespace KelvoTest;

// Runs the real kelvoctl.exe as a child process and judges it by its exit code and captured text.
// Ctl covers plain commands, CtlWithInput covers those that ask a question, and Created, Text and
// Count turn the output into an id, into wide text and into a number. In these tests exit code 1
// goes with a command line that kelvoctl itself rejects, and 2 with a request that got an error
// code such as 0x80070490 back. Tests share the server's task list, so they delete what they
// create.
class KelvoCtl : public RealServerTest
{
  protected:
    // The arguments go through as one raw string, so a caller must do its own quoting, as in
    // /Params \"a b\".
    static ProgramResult Ctl(const std::wstring& args) { return RunProgram(ProgramDir() + L"kelvoctl.exe", args); }

    // The id of the task a /Create made; 0 when it failed.
    static ULONG Created(const std::wstring& args)
    {
        // The result needs a name here: the match in m points into r.output, and regex_search does
        // not accept a temporary string together with an smatch.
        const ProgramResult r = Ctl(L"/Create " + args);
        std::smatch m;
        // EXPECT, not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. The caller has to check for 0 itself.
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        return std::regex_search(r.output, m, std::regex("Created task (\\d+)")) ? std::stoul(m[1]) : 0;
    }
    // kelvoctl with `input` on its standard input (a pipe that ends after it), as a user
    // answering its question would give it.
    static ProgramResult CtlWithInput(const std::wstring& args, const std::string& input)
    {
        ProgramResult result;
        // TRUE makes both ends of both pipes inheritable, which the child's own ends need to be.
        // The parent's two ends lose this again below.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
        if (!::CreatePipe(&outRead, &outWrite, &sa, 0))
            return result;
        // Ownership is taken right after the pipe is made, so that the early returns below close
        // the handles. The raw variables stay in use for the calls.
        Kelvo::unique_handle outReader(outRead), outWriter(outWrite);
        if (!::CreatePipe(&inRead, &inWrite, &sa, 0))
            return result;
        // Once owned, the parent's ends are taken out of inheritance. If the child inherited
        // inWrite, it would itself hold its standard input open and would wait for more instead of
        // seeing the end.
        Kelvo::unique_handle inReader(inRead), inWriter(inWrite);
        ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        DWORD written = 0;
        // Written before the child exists, so the input must fit the pipe's buffer; the answers
        // here are a few bytes. They stay readable after the write end is closed, and an empty
        // input gives the child an immediate end of file.
        if (!::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr))
            return result;
        inWriter.reset(); // the answer ends here
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        // Errors share the pipe with normal output, so a test can search one string for both.
        si.hStdError = outWrite;
        PROCESS_INFORMATION pi{};
        const std::wstring exe = ProgramDir() + L"kelvoctl.exe";
        // The quoted program path comes first because the child takes the first word as its own
        // name. CreateProcessW may write to this buffer, hence a modifiable string and data()
        // rather than c_str().
        std::wstring commandLine = L"\"" + exe + L"\" " + args;
        // Handle inheritance must be TRUE for the three standard handles in si to reach the child.
        if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                              nullptr, &si, &pi))
            return result;
        Kelvo::unique_handle process(pi.hProcess), thread(pi.hThread);
        // The parent's copy of the write end has to go before the reading starts. While it is open
        // the pipe still has a writer, and ReadFile would block after the child has ended instead
        // of failing.
        outWriter.reset();
        inReader.reset();
        char buffer[4096];
        DWORD got = 0;
        // Output is drained before the wait below. In the other order, a child with more output
        // than the pipe holds would block on writing while the parent waits for it to exit.
        while (::ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0) // ends with the child
            result.output.append(buffer, got);
        // The exit code is read only after a normal end. A child still running after 60 seconds is
        // ended, and result.exitCode keeps its initial value.
        if (::WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(process.get(), &result.exitCode);
        else
            ::TerminateProcess(process.get(), 0xFFFFFFFF);
        return result;
    }
    // The output as wide text with plain line feeds.
    static std::wstring Text(const ProgramResult& r)
    {
        // Carriage returns are dropped wherever they stand. ReadCsv splits on line feeds alone, so
        // a row ending in \"none\"\\r\\n would otherwise give a last field with a stray \\r in it.
        std::wstring text = Kelvo::Utf8ToWide(r.output);
        std::wstring out;
        for (wchar_t c : text)
            if (c != L'\r')
                out += c;
        return out;
    }

    // The number of tasks /Query reports.
    static int Count()
    {
        const ProgramResult r = Ctl(L"/Query");
        std::smatch m;
        // Accepts both \"1 task\" and \"12 tasks\". Only white space may follow the word, so a
        // number inside a table row is not taken for the total.
        static const std::regex total("(\\d+) tasks?\\s*$");
        // -1 stands for a failed query or a missing total. It differs from an empty list, which
        // gives 0, and callers that need a valid number assert on it.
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
    // Without nosave among its flags the task is stored, which is what lets it come back in a new
    // server.
    ProgramResult r = Ctl(L"/Create /Monitor message /Message Kelvo.Test.Stored /Action none");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Created task (\\d+)"))) << r.output;
    const std::wstring id = std::to_wstring(std::stoul(m[1]));
    Kelvo::com_ptr<IKelvoServer> server;
    ASSERT_EQ(Activate(server), S_OK);
    // The process handle is taken while the server still runs, since the test needs it to wait for
    // the exit after /Shutdown.
    Kelvo::unique_handle process = ServerProcessOf(server.get());
    ASSERT_TRUE(process);
    // The test lets go of its own reference first, so it holds no interface of a server that is
    // about to end.
    server.reset();

    r = Ctl(L"/Shutdown");
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    ASSERT_TRUE(WaitForExit(process.get()));

    r = Ctl(L"/Show /Id " + id); // a new server loaded and started the stored task
    EXPECT_NE(r.output.find("state         started (0x1)"), std::string::npos) << r.output;
    // A stored task outlives the server, so it has to be deleted here or it would still be there
    // for later tests.
    EXPECT_EQ(Ctl(L"/Delete /Id " + id).exitCode, 0u);
}

TEST_F(KelvoCtl, TaskFromCreationToDeletion)
{
    // nostart keeps the new task stopped, so that /Start and /Stop further down have a state to
    // change.
    ProgramResult r = Ctl(L"/Create /Monitor message /Message 0x8321 /WParamLow 7 /Action exec /File notepad.exe "
                          L"/Params \"a b\" /Flags nostart");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Created task (\\d+)"))) << r.output;
    const std::wstring id = std::to_wstring(std::stoul(m[1]));

    r = Ctl(L"/Show /Id " + id);
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    // Values given in one form come back in the program's own: /WParamLow 7 is shown as \"must be
    // 0x7\", and names are followed by their number, as in nostart (0x2).
    for (const char* expected : {"state         stopped,created (0x2)", "flags         nostart (0x2)",
                                 "type          message (7), subtype 0", "message       0x8321",
                                 "wParam low    must be 0x7", "type          exec (3), subtype 0",
                                 "file          \"notepad.exe\"", "parameters    \"a b\""})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;

    r = Ctl(L"/Query /Stopped");
    EXPECT_NE(r.output.find("message 0x8321"), std::string::npos) << r.output;
    EXPECT_EQ(Ctl(L"/Start /Id " + id).exitCode, 0u);
    // Starting a started task is an error: 0x80070420 is the HRESULT form of Win32 error 1056
    // (0x420), already running.
    r = Ctl(L"/Start /Id " + id);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.output.find("0x80070420"), std::string::npos) << r.output;
    EXPECT_NE(Ctl(L"/Query /Started").output.find("message 0x8321"), std::string::npos);
    EXPECT_EQ(Ctl(L"/Stop /Id " + id).exitCode, 0u);
    // A list without signs replaces the whole set, so nostart is named again to keep it. With
    // nostart at 0x2 the result 0xA puts console at 0x8.
    EXPECT_EQ(Ctl(L"/Change /Id " + id + L" /Flags nostart,console").exitCode, 0u);
    EXPECT_NE(Ctl(L"/Show /Id " + id).output.find("flags         nostart,console (0xA)"), std::string::npos);
    EXPECT_NE(Ctl(L"/Query /HasFlags console").output.find("message 0x8321"), std::string::npos);
    // The reverse check: a filter for another monitor type must leave this task out.
    EXPECT_EQ(Ctl(L"/Query /Type usb").output.find("message 0x8321"), std::string::npos);

    EXPECT_EQ(Ctl(L"/Delete /Id " + id).exitCode, 0u);
    // The second deletion must fail with 0x80070490, Win32 error 1168 (0x490), not found. That
    // shows the first one really removed the task.
    r = Ctl(L"/Delete /Id " + id);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.output.find("0x80070490"), std::string::npos) << r.output;
    EXPECT_EQ(Ctl(L"/Show /Id " + id).exitCode, 2u);
}

TEST_F(KelvoCtl, BadInputChangesNothing)
{
    const int before = Count();
    ASSERT_GE(before, 0);
    // Each entry breaks one thing: no command, an unknown command, exec without a file, the flag
    // quick, a low word above 65535 (70000), a missing id and a negative id.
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
        // rfind with position 0 can match only at the very start, so this tests for a prefix
        // without searching the rest.
        EXPECT_EQ(r.output.rfind("kelvoctl: ", 0), 0u) << r.output;
    }
    EXPECT_EQ(Count(), before);

    // A block that the server refuses: its answer, a failure exit, and no task.
    const ProgramResult refused = Ctl(L"/Create /MonitorBlock 0000010000000700 /Action none");
    // 2 and not 1: the block passed kelvoctl's own checks and was turned down with 0x80070057, the
    // invalid argument code.
    EXPECT_EQ(refused.exitCode, 2u);
    EXPECT_NE(refused.output.find("0x80070057"), std::string::npos) << refused.output;
    EXPECT_EQ(Count(), before);
}
// What a started program (or a puzzled user) reads with /Data: the task's latest event data
// decoded by its monitor type, here the record of the message that fired a message task.
TEST_F(KelvoCtl, DataShowsTheRecordOfTheLatestMessage)
{
    // The process id makes the name unique to this run, so messages from other programs or earlier
    // runs do not fire the task.
    const std::wstring name = L"KelvoTest.CtlData." + std::to_wstring(::GetCurrentProcessId());
    // Windows gives the same number for the same name throughout a session, so the number posted
    // here is the one the task's monitor watches for.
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
    // 0x10005 needs more than 16 bits, so the check of /Data below would notice a wParam cut to
    // its low word.
    ASSERT_TRUE(::PostMessageW(window, number, 0x10005, 7));
    Kelvo::com_ptr<IKelvoServer> server;
    ASSERT_EQ(Activate(server), S_OK);
    Kelvo::com_ptr<IKelvoTaskManager> tasks;
    ASSERT_EQ(server.query(IID_IKelvoTaskManager, tasks), S_OK);
    Kelvo::com_ptr<IKelvoTaskInfoEx> task;
    ASSERT_EQ(tasks->GetTask(id, IID_IKelvoTaskInfoEx, task.put_void()), S_OK);
    ULONG last = 0;
    // PostMessage returns before the message is handled, so the monitor's last value is polled
    // every 20 ms for up to 30 seconds. Running /Data straight away could still find the zeros.
    // The ASSERT after the loop tells a timeout from success.
    for (const ULONGLONG start = ::GetTickCount64(); last != number && ::GetTickCount64() - start < 30000;)
    {
        ASSERT_EQ(task->GetMonitorProperty(4, &last), S_OK);
        if (last != number)
            ::Sleep(20);
    }
    ASSERT_EQ(last, number) << "the message did not reach the monitor";

    wchar_t hex[16];
    ::wsprintfW(hex, L"0x%X", number);
    // Copying wide characters one by one into a narrow string works because the text is plain
    // ASCII, such as 0xC1A4.
    const std::string numberText(hex, hex + ::lstrlenW(hex));
    r = Ctl(L"/Data /Id " + std::to_wstring(id));
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    for (const std::string& expected :
         {"Task " + std::to_string(id) + " data (message " + numberText + ")", "last value    " + numberText,
          "message       " + numberText, std::string("wParam        0x10005"), std::string("lParam        0x7")})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    // The task's interface is released before the manager is asked to delete the task.
    task.reset();
    EXPECT_EQ(tasks->DeleteTask(id), S_OK);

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
    ProgramResult r = Ctl(L"/Create /Preset printer-errors /Agent 192.0.2.44 /Device 2 /Options answer,quiet "
                          L"/Flags nostart,nosave,notifyerror /Action none");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Created task (\\d+)"))) << r.output;
    const std::wstring id = std::to_wstring(std::stoul(m[1]));

    r = Ctl(L"/Show /Id " + id);
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    // The device number is the last part of the object id, so /Device 2 ends it in .2. The mask 7F
    // 00 has seven bits set, matching the seven conditions named; the top bit of the first byte is
    // left out.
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
    // The task never polled: no value, and so no verdict or conditions, about a value never
    // received.
    for (const char* expected : {"size          2 bytes", "outcome       not polled yet", "value         none received yet"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    // These words must be absent: a line with a verdict or conditions would present an answer that
    // was not received.
    for (const char* absent : {"verdict", "conditions"})
        EXPECT_EQ(r.output.find(absent), std::string::npos) << absent << "\n" << r.output;
    EXPECT_EQ(Ctl(L"/Delete /Id " + id).exitCode, 0u);
}

// /Query in every format, read back as a script reads it, says what the table says.
TEST_F(KelvoCtl, QueryFormatsReadBackEqualTheTable)
{
    // The file name is a, \"b\".exe once the doubled quotes are read. Its comma and quotes make
    // the CSV and JSON outputs escape it, which a plain name would not test.
    const ULONG first = Created(L"/Monitor message /Message Kelvo.Test.Formats /Action exec /File \"a, \"\"b\"\".exe\" "
                                L"/Flags nosave,nostart");
    const ULONG second = Created(L"/Preset printer-errors /Agent officeprinter.lan /Action none "
                                 L"/Flags nosave,nostart,notifyerror");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    using Rows = std::map<std::wstring, std::vector<std::wstring>>; // by id: state, flags, monitor, action
    const std::vector<std::wstring> columns = {L"ID", L"State", L"Flags", L"Monitor", L"Action"};

    // TABLE: the columns start where their headers start (the header is underlined).
    const ProgramResult table = Ctl(L"/Query /FO TABLE");
    ASSERT_EQ(table.exitCode, 0u) << table.output;
    std::vector<std::wstring> lines;
    const std::wstring text = Text(table);
    // A line counts when its line feed is found, so an unfinished last line would be left out.
    for (size_t pos = 0, end; (end = text.find(L'\n', pos)) != std::wstring::npos; pos = end + 1)
        lines.push_back(text.substr(pos, end - pos));
    // Five lines at least: header, underline, the two tasks made above and the total.
    ASSERT_GE(lines.size(), 5u) << table.output;
    std::vector<size_t> starts;
    for (const std::wstring& c : columns)
        starts.push_back(lines[0].find(c));
    for (size_t i = 1; i < starts.size(); ++i)
        ASSERT_GT(starts[i], starts[i - 1]) << table.output;
    EXPECT_EQ(lines[1].find_first_not_of(L"= "), std::wstring::npos) << table.output;
    Rows fromTable;
    // Rows start after the header and the underline and stop before the last line, which holds the
    // total.
    for (size_t n = 2; n + 1 < lines.size(); ++n)
    {
        std::vector<std::wstring> fields;
        for (size_t i = 0; i < starts.size(); ++i)
        {
            // The start is limited to the line's length because substr throws beyond it. A short
            // line then gives an empty field. The last column has no next start and runs to the
            // end of the line.
            std::wstring f = lines[n].substr(std::min(starts[i], lines[n].size()),
                                             i + 1 < starts.size() ? starts[i + 1] - starts[i] : std::wstring::npos);
            while (!f.empty() && f.back() == L' ')
                f.pop_back();
            fields.push_back(f);
        }
        // Every value fits its column: the gap before the next column is blank.
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_EQ(lines[n][starts[i] - 1], L' ') << testing::PrintToString(lines[n]);
        // Keyed by id, so the formats compare equal even if they list the tasks in a different
        // order.
        fromTable[fields[0]] = {fields.begin() + 1, fields.end()};
    }
    EXPECT_NE(lines.back().find(L"tasks"), std::wstring::npos);
    const std::wstring a = std::to_wstring(first), b = std::to_wstring(second);
    ASSERT_TRUE(fromTable.count(a) && fromTable.count(b)) << table.output;
    EXPECT_EQ(fromTable[b], (std::vector<std::wstring>{L"stopped", L"nosave,nostart,notifyerror",
                                                       L"snmpagent officeprinter.lan", L"none"}));

    const ProgramResult csv = Ctl(L"/Query /FO CSV");
    ASSERT_EQ(csv.exitCode, 0u) << csv.output;
    const auto rows = KelvoTest::ReadCsv(Text(csv));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], columns);
    Rows fromCsv;
    for (size_t n = 1; n < rows.size(); ++n)
        fromCsv[rows[n].at(0)] = {rows[n].begin() + 1, rows[n].end()};
    EXPECT_EQ(fromCsv, fromTable);
    // /NH leaves out the header row, hence one row fewer. The format name is given in lower case
    // here, which must work as well.
    EXPECT_EQ(KelvoTest::ReadCsv(Text(Ctl(L"/Query /FO csv /NH"))).size(), rows.size() - 1);

    const ProgramResult json = Ctl(L"/Query /FO JSON");
    ASSERT_EQ(json.exitCode, 0u) << json.output;
    const std::wstring jsonText = Text(json);
    std::vector<KelvoTest::Record> records;
    // Json keeps a reference to its text, so jsonText has to be a named string that lives through
    // the parse. Array also throws when anything but blanks follows the closing bracket.
    ASSERT_NO_THROW(records = KelvoTest::Json{jsonText}.Array()) << json.output;
    Rows fromJson;
    for (const auto& record : records)
    {
        ASSERT_EQ(record.size(), columns.size()) << json.output;
        std::vector<std::wstring> fields;
        for (size_t i = 0; i < columns.size(); ++i)
        {
            // A Record keeps its fields in the order read, so this checks the order of the names
            // as well as their presence.
            EXPECT_EQ(record[i].first, columns[i]);
            fields.push_back(record[i].second);
        }
        fromJson[fields[0]] = {fields.begin() + 1, fields.end()};
    }
    EXPECT_EQ(fromJson, fromTable);

    const std::wstring list = Text(Ctl(L"/Query /FO LIST"));
    EXPECT_NE(list.find(L"ID:      " + b + L"\nState:   stopped\nFlags:   nosave,nostart,notifyerror\n"
                        L"Monitor: snmpagent officeprinter.lan\nAction:  none\n"),
              std::wstring::npos)
        << testing::PrintToString(list);

    // /V adds the decoded blocks; /Show and /Data take the formats too.
    const std::wstring verbose = Text(Ctl(L"/Query /FO CSV /V"));
    EXPECT_NE(verbose.find(L"\"Monitor agent\""), std::wstring::npos) << testing::PrintToString(verbose);
    // The value carries its own quotes. CSV doubles them and adds an outer pair, which makes three
    // on each side.
    EXPECT_NE(verbose.find(L"\"\"\"officeprinter.lan\"\"\""), std::wstring::npos) << testing::PrintToString(verbose);
    // Neither task has fired: every monitor says when its task last did.
    const auto verboseRows = KelvoTest::ReadCsv(verbose);
    ASSERT_FALSE(verboseRows.empty());
    // The column is found by its header, so the check does not depend on how many columns /V adds
    // before it.
    const auto firedColumn = std::find(verboseRows[0].begin(), verboseRows[0].end(), L"Last fired");
    ASSERT_NE(firedColumn, verboseRows[0].end()) << testing::PrintToString(verbose);
    for (size_t n = 1; n < verboseRows.size(); ++n)
        EXPECT_EQ(verboseRows[n].at(firedColumn - verboseRows[0].begin()), L"never") << testing::PrintToString(verbose);
    // /Show describes one task, so its JSON is a single object and is read with Object, not Array.
    const std::wstring shown = Text(Ctl(L"/Show /Id " + b + L" /FO JSON"));
    KelvoTest::Record object;
    ASSERT_NO_THROW(object = KelvoTest::Json{shown}.Object()) << testing::PrintToString(shown);
    EXPECT_NE(std::find(object.begin(), object.end(), std::pair<std::wstring, std::wstring>(L"Monitor agent",
                                                                                          L"\"officeprinter.lan\"")),
              object.end())
        << testing::PrintToString(shown);
    // Two rows: the header and the one task asked for.
    const auto data = KelvoTest::ReadCsv(Text(Ctl(L"/Data /Id " + b + L" /FO CSV")));
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].at(0), L"ID");
    EXPECT_EQ(data[1].at(0), b);
    EXPECT_EQ(Ctl(L"/Delete /Id " + a + L"," + b).exitCode, 0u);
}

// /Change through SetMonitor, SetAction and SetFlags: the settings named change, the others
// (and the flags not named with + or -) stay.
TEST_F(KelvoCtl, ChangeKeepsWhatIsNotNamed)
{
    // Most settings are given values of their own, so that one reset by the /Change below would
    // show up.
    const ULONG id = Created(L"/Preset printer-errors /Agent 192.0.2.45 /Community private /Timeout 4 "
                             L"/Options answer,quiet /Action exec /File notify.exe /Params \"%u\" "
                             L"/Flags nosave,nostart,notifyerror");
    ASSERT_NE(id, 0u);
    const std::wstring task = std::to_wstring(id);
    ProgramResult r = Ctl(L"/Change /Id " + task + L" /Poll 2000 /Dir C:\\work /Flags +console");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    r = Ctl(L"/Show /Id " + task);
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    // Only console, the 2000 ms poll and the directory are new here; the rest must be as created.
    // No /Device was given, and the object id ends in .1.
    for (const char* expected :
         {"flags         nosave,nostart,console,notifyerror", "poll          every 2000 ms", "watches       answer,quiet",
          "agent         \"192.0.2.45\"", "community     \"private\"", "time-out      4",
          "object id     1.3.6.1.2.1.25.3.5.1.2.1", "mask          7F 00", "file          \"notify.exe\"",
          "parameters    \"%u\"", "directory     \"C:\\work\""})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;

    r = Ctl(L"/Change /Id " + task + L" /Flags -console,-notifyerror");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("to nosave,nostart"), std::string::npos) << r.output;
    // A setting the task's kinds do not have changes nothing.
    r = Ctl(L"/Change /Id " + task + L" /Message 5 /Poll 3000");
    EXPECT_EQ(r.exitCode, 1u) << r.output;
    EXPECT_NE(r.output.find("/Message is not a setting of this task's monitor (snmpagent) or action (exec)"),
              std::string::npos)
        << r.output;
    EXPECT_NE(Ctl(L"/Show /Id " + task).output.find("every 2000 ms"), std::string::npos);
    EXPECT_EQ(Ctl(L"/Delete /Id " + task).exitCode, 0u);
}

TEST_F(KelvoCtl, DeleteSeveralAndAllWithAQuestion)
{
    std::vector<std::wstring> ids;
    for (int i = 0; i < 3; ++i)
    {
        const ULONG id = Created(L"/Monitor message /Message Kelvo.Test.Delete /Action none /Flags nosave,nostart");
        ASSERT_NE(id, 0u);
        ids.push_back(std::to_wstring(id));
    }
    ProgramResult r = Ctl(L"/Delete /Id " + ids[0] + L"," + ids[1]);
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    for (int i = 0; i < 2; ++i)
    {
        // The ids are decimal digits, so copying them character by character into a narrow string
        // loses nothing.
        EXPECT_NE(r.output.find("Deleted task " + std::string(ids[i].begin(), ids[i].end())), std::string::npos);
        EXPECT_EQ(Ctl(L"/Show /Id " + ids[i]).exitCode, 2u);
    }
    // One id that is gone: the others are still deleted, and the exit code says one failed.
    const ULONG extra = Created(L"/Monitor message /Message Kelvo.Test.Delete /Action none /Flags nosave,nostart");
    // The missing id comes first, so the deletion of the second one proves that the command went
    // on after the failure.
    r = Ctl(L"/Delete /Id " + ids[0] + L"," + std::to_wstring(extra));
    EXPECT_EQ(r.exitCode, 2u) << r.output;
    EXPECT_NE(r.output.find("0x80070490"), std::string::npos) << r.output;
    EXPECT_EQ(Ctl(L"/Show /Id " + std::to_wstring(extra)).exitCode, 2u);

    const int before = Count();
    // The third task from the loop above is still there, so at least one must be counted. Tasks
    // from elsewhere may add to the number.
    ASSERT_GE(before, 1);
    // Three answers that are not a yes: a plain n, no input at all and an empty line. The number
    // of tasks must stay the same after each.
    for (const char* no : {"n\r\n", "", "\r\n"})
    {
        r = CtlWithInput(L"/Delete /All", no);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_NE(r.output.find("Delete all " + std::to_string(before)), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Nothing was changed."), std::string::npos) << r.output;
        EXPECT_EQ(Count(), before);
    }
    // This removes all the tasks the server holds, not just those of this test.
    r = CtlWithInput(L"/Delete /All", "Y\r\n");
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_EQ(Count(), 0);
    // /F asks nothing: with standard input left open it would wait for an answer.
    ASSERT_NE(Created(L"/Monitor message /Message Kelvo.Test.Delete /Action none /Flags nosave,nostart"), 0u);
    r = Ctl(L"/Delete /All /F");
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_EQ(r.output.find("(Y/N)"), std::string::npos) << r.output;
    EXPECT_EQ(Count(), 0);
}

// /Uninstall names what it would remove and, without a yes, removes nothing.
TEST_F(KelvoCtl, UninstallListsWhatItRemovesAndAsks)
{
    // Without nosave the task is written to the registry, where the test looks for it below.
    const ULONG id = Created(L"/Monitor message /Message Kelvo.Test.Uninstall /Action none /Flags nostart");
    ASSERT_NE(id, 0u);
    EndRunningServers();
    wchar_t key[64];
    ::wsprintfW(key, L"Software\\Ulmera\\Tasks\\%08X", id);
    const ProgramResult r = CtlWithInput(L"/Uninstall", "n\r\n");
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // The first 22 characters are the path up to and including its last backslash. What remains is
    // the id as eight hex digits, for example 0000001A for task 26.
    const std::string keyName(key + 22, key + ::lstrlenW(key));
    for (const std::string& expected :
         {std::string("stored task(s) of this user"), keyName, std::string("Remove these? (Y/N)"),
          std::string("Nothing was changed."), std::string("KelvoSrv.exe /UnregServer")})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    Kelvo::unique_hkey stored;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, stored.put()), ERROR_SUCCESS) << "still stored";
    // The key is closed before the task it belongs to is deleted.
    stored.reset();
    EXPECT_EQ(Ctl(L"/Delete /Id " + std::to_wstring(id)).exitCode, 0u);
}

// The programs print their usage and end, without starting a server.
TEST_F(KelvoCtl, UsageOfTheProgramsAndAnUnknownCommand)
{
    for (const wchar_t* ask : {L"/?", L"-h", L"--help"})
    {
        const ProgramResult server = RunProgram(ProgramDir() + L"KelvoSrv.exe", ask, 30000);
        EXPECT_EQ(server.exitCode, 0u) << server.output;
        EXPECT_NE(server.output.find("KelvoSrv.exe /RegServer"), std::string::npos) << server.output;
        EXPECT_NE(server.output.find("/UnregServerPerUser"), std::string::npos) << server.output;
    }
    // Looks for a window of any running server, so one left over from before would fail this check
    // too.
    EXPECT_EQ(::FindWindowW(L"Kelvo Server Class", nullptr), nullptr) << "a server was started";

    ProgramResult r = Ctl(L"/Change /?");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.output.rfind("kelvoctl /Change /Id n", 0), 0u) << r.output;
    // A near miss is still an error with exit code 1; the suggestion is printed but not carried
    // out.
    r = Ctl(L"/Quer");
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.output.find("did you mean /Query?"), std::string::npos) << r.output;
}
} // namespace
