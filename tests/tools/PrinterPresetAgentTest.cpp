// The printer-errors preset against a live agent: net-snmp's snmpd inside the namespaces of
// tests/transport/run-netns.sh answers the printer error state of device 1 with a writable
// two-octet value (an "override" line of its configuration), which the test changes by SNMP
// set. The monitor made from kelvoctl's block fires on the conditions of the preset only, and
// /Data's decoding names them. An answer of one octet does not match the preset's default
// length and is ignored, while a preset made with /Length 1 takes it.
#include "monitors/SNMPAgentMonitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/TaskObjectFactory.h"
#include "monitors/SnmpAgentTestSupport.h"
#include "snmp/OctetString.h"
#include "tools/PrinterConditions.h"
#include "tools/TaskArguments.h"
#include "tools/TaskData.h"

using namespace Kelvo;
using namespace KelvoSnmpTest;

namespace
{
constexpr char kErrorStateOfDevice1[] = "1.3.6.1.2.1.25.3.5.1.2.1";

class PresetFactory final : public TaskObjectFactory
{
  public:
    HRESULT CreateMonitor(USHORT type, CTask* task,
                          std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        if (type != MONITOR_SNMPAGENT)
            return E_INVALIDARG;
        monitor.reset(new (std::nothrow) CSNMPAgentMonitor(task));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateAction(USHORT, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        action.reset(new (std::nothrow) RecordingAction(task));
        return action ? S_OK : E_OUTOFMEMORY;
    }
};

// The agent's value from now on, set through the agent itself (hex text of the octets).
void SetErrorState(const char* hex)
{
    using namespace Kelvo::Snmp;
    Target target;
    ASSERT_EQ(target.setAgentAddress("127.0.0.1"), 0);
    ASSERT_EQ(target.setWriteCommunity("private"), 0);
    ASSERT_EQ(target.setTimeout(5), 0);
    VarBind binding{OID(kErrorStateOfDevice1)};
    OctetString value(hex, OctetString::kHexFormat);
    ASSERT_EQ(binding.setValue(value), 0);
    ReqRespPDU pdu;
    ASSERT_EQ(pdu.setVarBindList(&binding, 1), 0);
    SNMPManager manager;
    ASSERT_EQ(manager.set(pdu, target), 0) << "status " << pdu.getErrorStatus();
}

class PrinterPreset : public testing::Test
{
  protected:
    // The preset with /Options normal unless `defaults` asks for the preset's own options and
    // flags.
    void Make(const std::vector<std::wstring>& extra, bool defaults = false)
    {
        std::vector<std::wstring> args = {L"/Create", L"/Preset", L"printer-errors", L"/Agent", L"127.0.0.1",
                                          L"/Timeout", L"2", L"/Action", L"none"};
        if (!defaults)
            args.insert(args.end(), {L"/Options", L"normal"});
        args.insert(args.end(), extra.begin(), extra.end());
        const KelvoCtl::ParseResult r = KelvoCtl::ParseArguments(args);
        ASSERT_TRUE(r.ok) << testing::PrintToString(r.error);
        m_block = r.request.monitor;
        ASSERT_EQ(CTask::Create(m_task, m_factory), S_OK);
        m_task->SetId(11);
        ASSERT_EQ(m_task->SetFlags(TF_NOSAVE | r.request.flags), S_OK);
        ASSERT_EQ(m_task->SetMonitor(static_cast<ULONG>(m_block.size()), m_block.data()), S_OK);
        const Bytes action = NoneActionBlock();
        ASSERT_EQ(m_task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
        m_action = dynamic_cast<RecordingAction*>(m_task->Action());
        m_monitor = dynamic_cast<CSNMPAgentMonitor*>(m_task->Monitor());
        ASSERT_NE(m_action, nullptr);
        ASSERT_NE(m_monitor, nullptr);
        const PollSchedule schedule = {11, 0, 0, 100};
        ASSERT_TRUE(m_monitor->OpenPoll(&schedule));
        m_open = true;
    }
    void TearDown() override
    {
        if (m_open)
            (void)m_monitor->ClosePoll();
        if (KelvoTest::InNetns())
            SetErrorState("0000");
    }
    // One synchronous poll; the events it produced ("D1:4000" and so on).
    std::string Poll()
    {
        (void)m_monitor->Poll(kPollPhaseMiddle);
        return Describe(m_action->Take());
    }
    std::wstring Data()
    {
        ULONG size = 0;
        (void)m_task->GetData(0, nullptr, &size);
        std::vector<BYTE> data(size);
        if (size)
        {
            EXPECT_EQ(m_task->GetData(size, data.data(), &size), S_OK);
        }
        return KelvoCtl::DescribeData(m_block, data, L"");
    }

    PresetFactory m_factory;
    com_ptr<CTask> m_task;
    RecordingAction* m_action = nullptr;
    CSNMPAgentMonitor* m_monitor = nullptr;
    Bytes m_block;
    bool m_open = false;
};

bool Contains(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}
} // namespace

TEST_F(PrinterPreset, FiresOnTheWatchedConditionsOfALiveAgent)
{
    KELVO_REQUIRE_NETNS_DIR();
    SetErrorState("0000");
    Make({});
    EXPECT_EQ(Poll(), "") << "no condition";
    EXPECT_TRUE(Contains(Data(), L"conditions    none")) << testing::PrintToString(Data());

    const struct
    {
        const char* value;
        const char* events;
        const wchar_t* conditions;
    } steps[] = {
        {"8000", "", L"conditions    lowPaper"}, // not a condition of the preset
        {"C000", "D1:C000", L"conditions    lowPaper,noPaper"},
        {"0480", "D1:0480", L"conditions    jammed,inputTrayMissing"},
        {"0080", "D1:0080", L"conditions    inputTrayMissing"}, // normal again: option normal fires once
        {"0000", "", L"conditions    none"},
        // One octet: an answer of another length is not judged, and the preset's notifyerror
        // reports it (0x30400) instead of keeping silent.
        {"00", "S30400", L"conditions    none"},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.value);
        SetErrorState(step.value);
        EXPECT_EQ(Poll(), step.events);
        const std::wstring d = Data();
        EXPECT_TRUE(Contains(d, step.conditions)) << testing::PrintToString(d);
    }
    SetErrorState("10"); // no toner, but in one octet
    EXPECT_EQ(Poll(), "") << "the preset's length is 2";
}

TEST_F(PrinterPreset, LengthOneTakesAgentsThatAnswerOneOctet)
{
    KELVO_REQUIRE_NETNS_DIR();
    SetErrorState("10");
    Make({L"/Length", L"1"});
    EXPECT_EQ(Poll(), "D1:10");
    const std::wstring d = Data();
    EXPECT_TRUE(Contains(d, L"watched       noToner")) << testing::PrintToString(d);
}

TEST_F(PrinterPreset, DefaultsReportEachConditionOnceWhenItAppearsAndOnceWhenItClears)
{
    KELVO_REQUIRE_NETNS_DIR();
    SetErrorState("0000");
    Make({}, true);
    const struct
    {
        const char* value;
        const char* events;
    } steps[] = {
        {"0000", ""},
        {"0400", "D1:0400"}, // jammed appears
        {"0400", ""},        // and lasts: not again
        {"0400", ""},
        {"0000", "D1:0000"}, // clears: once
        {"0000", ""},
        {"1000", "D1:1000"}, // no toner: once
        {"1000", ""},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.value);
        SetErrorState(step.value);
        EXPECT_EQ(Poll(), step.events);
    }
}
