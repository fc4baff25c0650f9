// The SNMP agent monitor's whole road, inside the namespaces of run-netns.sh: a client creates
// an SNMP agent task with an exec action in KelvoSrv.exe through COM; when the value that
// snmpd answers turns abnormal, the server's monitor fires and the exec action starts the
// recorder with the task id and the count of abnormal values in its environment. The run has
// a prefix and a wineserver of its own, so its server is the only one there.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RealServerTest.h"
#include "ServerTestClient.h"
#include "actions/ExecBlocks.h"
#include "actions/Recording.h"
#include "monitors/SnmpAgentTestSupport.h"

using namespace KelvoTest;
using namespace KelvoSnmpTest;
using Kelvo::com_ptr;

namespace
{
std::wstring Hex(ULONG v)
{
    wchar_t text[16];
    swprintf(text, 16, L"%lx", static_cast<unsigned long>(v));
    return text;
}

class SnmpAgentRoad : public RealServerTest
{
  protected:
    static void SetUpTestSuite()
    {
        if (KelvoTest::InNetns())
            RealServerTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS_DIR();
        ASSERT_NO_FATAL_FAILURE(RealServerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }
    void TearDown() override
    {
        if (m_tasks && m_id)
            (void)m_tasks->DeleteTask(m_id);
        ReleaseServer();
        if (KelvoTest::InNetns())
            EndRunningServers();
    }
    std::wstring RecordFile(ULONG id, ULONG data) const
    {
        return m_dir.File(L"snmp-" + std::to_wstring(id) + L"-" + std::to_wstring(data) + L"-0.rec");
    }

    ULONG m_id = 0;
    ScratchDir m_dir;
};

TEST_F(SnmpAgentRoad, AbnormalValueStartsTheProgramWithTheTaskIdAndCount)
{
    WriteValue(7, {0x10, 0x00});
    SnmpBlockFields s;
    s.agent = "10.9.0.3";
    s.objectId = ValueOid(7);
    s.options = Kelvo::kSnmpOptionOncePerSet;
    s.length = 2;
    s.count = 2;
    s.reference = {0x10, 0x00};
    s.mask = {0xFF, 0x0F}; // a printer's "low toner" bits (0xF0 of the second byte) do not matter
    const Bytes monitor = SnmpBlock(s);
    const auto action = MakeExecBlock(1, 0x1, L"open", RecorderPath(), m_dir.Path() + L"\\snmp-%u-%u-%u.rec",
                                      m_dir.Path());
    ASSERT_EQ(m_tasks->CreateTask(TF_NOSAVE, static_cast<ULONG>(monitor.size()), monitor.data(),
                                  static_cast<ULONG>(action.size()), action.data(), &m_id),
              S_OK);

    WriteValue(7, {0x10, 0x02}); // jammed: abnormal
    const auto first = WaitForRecording(RecordFile(m_id, 1));
    ASSERT_TRUE(first) << "the program did not run";
    EXPECT_EQ(first->Env(L"KelvoTaskID"), Hex(m_id));
    EXPECT_EQ(first->Env(L"KelvoDataUL"), L"1");
    EXPECT_FALSE(first->Env(L"KelvoStatusUL"));

    // The task's data is the value that fired; the same value again stays quiet (option
    // 0x80000), another abnormal value starts the program once more.
    com_ptr<IKelvoTaskInfo> task;
    ASSERT_EQ(m_tasks->GetTaskInfo(m_id, task.put()), S_OK);
    BYTE data[2] = {};
    ULONG size = sizeof(data);
    ASSERT_EQ(task->GetData(size, data, &size), S_OK);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(data[1] & 0x0F, 0x02);
    ASSERT_TRUE(::DeleteFileW(RecordFile(m_id, 1).c_str()));
    WriteValue(7, {0x10, 0x08});
    const auto second = WaitForRecording(RecordFile(m_id, 1));
    ASSERT_TRUE(second) << "the second abnormal value did not start the program";
    EXPECT_EQ(second->Env(L"KelvoTaskID"), Hex(m_id));
    EXPECT_EQ(m_dir.Files(L"*.rec").size(), 1u);
}
} // namespace
