// The SOAP road between processes: a client creates a SOAP task with an exec action in
// KelvoSrv.exe through COM; the server's monitor polls the loopback test server, and when
// the answer changes to the expected one the action starts the recorder with the task's id.
// kelvoctl /Data then shows the answer the task fired on. The server is one per session, so
// the test holds the server resource lock.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RealServerTest.h"
#include "ServerTestClient.h"
#include "SoapTestServer.h"
#include "actions/ExecBlocks.h"
#include "actions/Recording.h"
#include "engine/Blocks.h"
#include "monitors/soap/SoapMonitorBlock.h"

using namespace KelvoTest;
using Kelvo::com_ptr;

namespace
{
std::wstring Hex(ULONG v)
{
    wchar_t text[16];
    swprintf(text, 16, L"%lx", static_cast<unsigned long>(v));
    return text;
}

size_t Posts(SoapTestServer& server)
{
    const auto log = server.Log();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("POST /soap/road ", 0) == 0;
    }));
}

class SoapRoad : public RealServerTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealServerTest::SetUp());
        ASSERT_TRUE(m_http.Running()) << "the loopback test server did not start";
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }

    void TearDown() override
    {
        if (m_tasks && m_id)
            (void)m_tasks->DeleteTask(m_id);
        RealServerTest::TearDown();
    }

    bool WaitForPosts(size_t count)
    {
        for (const ULONGLONG start = ::GetTickCount64(); ::GetTickCount64() - start < 60000; ::Sleep(20))
            if (Posts(m_http) >= count)
                return true;
        return false;
    }

    SoapTestServer m_http;
    ULONG m_id = 0;
    ScratchDir m_dir;
};
} // namespace

TEST_F(SoapRoad, AnswerThatBecomesTheExpectedOneStartsTheProgram)
{
    WsdlOptions wsdl;
    wsdl.location = m_http.HttpUrl("/soap/road");
    ASSERT_TRUE(m_http.Put("/wsdl/road", MakeWsdl(wsdl)));
    ASSERT_TRUE(m_http.Put("/soap/road", MakeAnswer({{"Status", "Busy"}, {"Count", "3"}})));

    Kelvo::SoapMonitorParams params;
    params.pollInterval = 200;
    params.texts[Kelvo::kSoapLocation] = m_http.HttpUrl("/wsdl/road");
    params.texts[Kelvo::kSoapOperation] = "GetStatus";
    params.texts[Kelvo::kSoapParameters] = "Id=\"42\"";
    params.texts[Kelvo::kSoapExpected] = "Status=\"Ready\"";
    std::vector<BYTE> monitor(Kelvo::SoapBlockSizeFor(params.version), 0);
    Kelvo::MonitorBlockHeader header;
    header.version = params.version;
    header.type = MONITOR_SOAP;
    header.Write(monitor.data());
    ASSERT_TRUE(params.Write(monitor.data(), static_cast<ULONG>(monitor.size())));
    // The program's file name carries the task id and the data value the action was given.
    const auto action =
        MakeExecBlock(1, 0x1, L"open", RecorderPath(), m_dir.Path() + L"\\soap-%u-%u-%u.rec", m_dir.Path());
    ASSERT_EQ(m_tasks->CreateTask(TF_NOSAVE, static_cast<ULONG>(monitor.size()), monitor.data(),
                                  static_cast<ULONG>(action.size()), action.data(), &m_id),
              S_OK);

    // Busy answers, polled several times by the server: nothing starts.
    ASSERT_TRUE(WaitForPosts(3)) << "the server's monitor does not poll";
    EXPECT_TRUE(m_dir.Files(L"*.rec").empty());
    EXPECT_NE(m_http.LastPost("/soap/road").find("<m:Id>42</m:Id>"), std::string::npos);

    ASSERT_TRUE(m_http.Put("/soap/road", MakeAnswer({{"Status", "Ready"}, {"Count", "3"}})));
    const auto recordings = m_dir.WaitForRecordings(1);
    ASSERT_EQ(recordings.size(), 1u) << "the program did not start";
    const auto files = m_dir.Files(L"*.rec");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind(L"soap-" + std::to_wstring(m_id) + L"-", 0), 0u)
        << testing::PrintToString(files[0]);
    EXPECT_EQ(recordings[0].Env(L"KelvoTaskID"), Hex(m_id));
    EXPECT_TRUE(recordings[0].Env(L"KelvoDataUL"));
    EXPECT_FALSE(recordings[0].Env(L"KelvoStatusUL"));

    // The task's data is the answer it fired on, as kelvoctl shows it.
    const ProgramResult data =
        RunProgram(ProgramDir() + L"kelvoctl.exe", L"/Data /Id " + std::to_wstring(m_id));
    EXPECT_EQ(data.exitCode, 0u) << data.output;
    EXPECT_NE(data.output.find("answer\r\n"), std::string::npos) << data.output;
    EXPECT_NE(data.output.find("<ns:Status>Ready</ns:Status>"), std::string::npos) << data.output;
}
