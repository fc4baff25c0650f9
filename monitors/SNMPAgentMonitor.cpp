// CSNMPAgentMonitor: its block, the polling session over the SNMP library, and the reports.
#include "monitors/SNMPAgentMonitor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/MonitorProperties.h"
#include "engine/Task.h"
#include "snmp/OID.h"
#include "snmp/OctetString.h"
#include "snmp/SnmpResult.h"

namespace Kelvo
{
namespace
{
[[nodiscard]] constexpr ULONG BlockSizeFor(ULONG version) noexcept
{
    return SnmpAgentBlockSizeFor(version);
}

} // namespace

CSNMPAgentMonitor::CSNMPAgentMonitor(CTask* task) noexcept : CMonitor(task)
{
    m_socketsStarted = Snmp::SNMPStartup() == 0;
}

CSNMPAgentMonitor::~CSNMPAgentMonitor()
{
    m_variable.reset();
    m_target.reset();
    if (m_socketsStarted)
        Snmp::SNMPCleanup();
}

bool CSNMPAgentMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    const ULONG version = Version();
    const ULONG size = BlockSizeFor(version);
    if (!BlockBufferFits(pBlock, pnSize, size))
        return false;
    try
    {
        std::memset(pBlock, 0, size);
        ULONG headerSize = size;
        if (!CMonitor::GetBlock(pBlock, &headerSize))
            return false;
        // The arrays are taken under the parameter lock too, as SetBlock stores them, so that
        // a block written back is one block, never half of two.
        std::lock_guard<std::mutex> guard(ParamLock());
        SnmpAgentParams params = m_params;
        std::vector<BYTE> reference;
        std::vector<BYTE> mask;
        m_evaluation.CopyArrays(reference, mask);
        // The arrays hold the L bytes compared: the first K of the block's, then zeros.
        params.reference.fill(0);
        params.mask.fill(0);
        std::copy_n(reference.begin(), std::min<size_t>(reference.size(), kSnmpValueBytes), params.reference.begin());
        std::copy_n(mask.begin(), std::min<size_t>(mask.size(), kSnmpValueBytes), params.mask.begin());
        if (!params.Write(pBlock, size, version))
            return false;
        *pnSize = size;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CSNMPAgentMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    // Everything is checked before anything is stored, so a refused block changes nothing,
    // except an unknown version, which the base header parsing keeps as it refuses it.
    if (!pBlock || nSize < kMonitorHeaderSize || ReadU16(pBlock, kOffType) != MONITOR_SNMPAGENT)
        return false;
    const ULONG version = ReadU32(pBlock, kOffVersion);
    if (version != kMonitorVersion && version != kMonitorVersionEx)
    {
        (void)CMonitor::SetBlock(pBlock, nSize);
        return false;
    }
    try
    {
        SnmpAgentParams params;
        if (!params.Read(pBlock, nSize))
            return false;
        const ULONG options = ReadU32(pBlock, kOffOptions);
        if (((options & kSnmpOptionCycle) && params.pollsPerCycle < 2) ||
            params.pollInterval < kSnmpAgentMinPollInterval || params.mustBeZero != 0)
            return false;
        // The arrays hold 256 bytes each: a larger L or K would read past them, and a K above
        // L would take bytes that the value never has.
        if (!StatusEvaluation::SizesFit(params.Length(), params.Count()))
            return false;
        // The target refuses a longer community and would send its default instead.
        if (params.community.size() > kSnmpCommunityMaxChars)
            return false;

        // The data buffer keeps what it held, cut or zero-filled to L bytes.
        ULONG dataSize = 0;
        (void)GetData(nullptr, &dataSize);
        std::vector<BYTE> data(dataSize);
        if (dataSize && !GetData(data.data(), &dataSize))
            data.clear();
        data.resize(params.Length(), 0);

        std::lock_guard<std::mutex> guard(ParamLock());
        if (!m_evaluation.Configure(params.Length(), params.Count(), params.reference.data(), params.mask.data()))
            return false;
        if (!CMonitor::SetBlock(pBlock, nSize))
            return false;
        m_params = std::move(params);
        ++m_generation;
        (void)SetData(data.data(), static_cast<ULONG>(data.size()));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

CMonitor::PollTimes CSNMPAgentMonitor::GetPollTimes() const noexcept
{
    std::lock_guard<std::mutex> guard(ParamLock());
    return {m_params.pollsPerCycle, m_params.cycleInterval, m_params.pollInterval};
}

CSNMPAgentMonitor::SessionParams CSNMPAgentMonitor::CopySessionParams() const
{
    SessionParams params;
    std::lock_guard<std::mutex> guard(ParamLock());
    params.agent = m_params.agent;
    params.community = m_params.community;
    params.timeout = m_params.timeout;
    params.retries = m_params.retries;
    params.objectId = m_params.objectId;
    params.generation = m_generation;
    return params;
}

bool CSNMPAgentMonitor::BuildTarget(const SessionParams& params) noexcept
{
    m_target.reset(new (std::nothrow) Snmp::Target());
    if (!m_target)
        return false;
    // The target keeps its defaults where it refuses a value: a time-out outside 1 to 60
    // seconds stays 3 s, a retry count above 5 stays 0. A name that does not resolve now is
    // tried again by every request.
    (void)m_target->setAgentAddress(params.agent.c_str());
    (void)m_target->ResolveAddress();
    // Never another community than the block's: without it there is no target.
    if (m_target->setReadCommunity(params.community.c_str()) != 0)
    {
        m_target.reset();
        return false;
    }
    (void)m_target->setTimeout(static_cast<int>(std::min<ULONG>(params.timeout / 10, 0x7FFFFFFF)));
    (void)m_target->setRetryCount(static_cast<int>(std::min<ULONG>(params.retries, 0x7FFFFFFF)));
    return true;
}

bool CSNMPAgentMonitor::BuildSession() noexcept
{
    try
    {
        const SessionParams params = CopySessionParams();
        m_sessionGeneration = params.generation;
        m_variable.reset();
        if (!BuildTarget(params))
            return false;
        m_agentNamed = !Snmp::Target::isValidIPv4Address(params.agent.c_str()) &&
                       !Snmp::Target::isValidIPv6Address(params.agent.c_str());
        m_variable.reset(new (std::nothrow) Snmp::VarBind());
        if (!m_variable)
            return false;
        (void)m_variable->setOID(Snmp::OID(params.objectId.c_str()));
        // An object id that the OID rule refuses leaves the request without a variable:
        // every get then fails before it is sent, and reports as a failed request, rather
        // than asking for the object of an older block.
        if (m_request.setVarBindList(m_variable.get(), 1) != 0)
            m_request = Snmp::ReqRespPDU();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CSNMPAgentMonitor::OpenPoll(const PollSchedule*) noexcept
{
    m_silentAddresses.clear();
    if (!BuildSession())
        return false;
    const CTask* task = Task();
    m_evaluation.BeginReporting(task ? task->Flags() : 0, Options());
    return true;
}

bool CSNMPAgentMonitor::ClosePoll() noexcept
{
    m_target.reset();
    m_variable.reset();
    return true;
}

bool CSNMPAgentMonitor::Run() noexcept
{
    return RunPollSchedule();
}

std::string CSNMPAgentMonitor::FirstAddressText(Snmp::Target* target)
{
    if (!target)
        return std::string();
    const Snmp::NetworkAddress* address = target->getFirstAddress();
    const char* text = address ? address->getValue() : nullptr;
    return text ? std::string(text) : std::string();
}

int CSNMPAgentMonitor::TargetTimeout() const noexcept
{
    return m_target ? m_target->getTimeout() : 0;
}

int CSNMPAgentMonitor::TargetRetryCount() const noexcept
{
    return m_target ? m_target->getRetryCount() : 0;
}

std::string CSNMPAgentMonitor::TargetFirstAddress() const
{
    return FirstAddressText(m_target.get());
}

std::vector<std::string> CSNMPAgentMonitor::AddressTexts(Snmp::Target* target)
{
    std::vector<std::string> texts;
    if (!target)
        return texts;
    for (const Snmp::NetworkAddress* address = target->getFirstAddress(); address; address = target->getNextAddress())
    {
        if (const char* text = address->getValue())
            texts.emplace_back(text);
    }
    return texts;
}

void CSNMPAgentMonitor::OnFailedGet(int result) noexcept
{
    try
    {
        const int status = m_request.getErrorStatus();
        const int index = m_request.getErrorIndex();
        const bool noAnswer = status == -1 && index == -1;
        const bool unresolved = result == Snmp::Result::NoAddressInTarget || FirstAddressText(m_target.get()).empty();
        if (unresolved)
            m_evaluation.RecordOutcome(kOutcomeUnresolved, 0);
        else if (noAnswer)
            m_evaluation.RecordOutcome(kOutcomeNoAnswer, 0);
        else if (status > 0)
            m_evaluation.RecordOutcome(kOutcomeErrorStatus, static_cast<ULONG>(status));
        else
            m_evaluation.RecordOutcome(kOutcomeRequestFailed, 0);

        if (m_agentNamed && noAnswer)
        {
            // The name may lead elsewhere by now: when it leads to an address that has not
            // been silent since the agent last answered, the next poll asks there and this
            // silence is not the agent's. A name that rotates over silent addresses comes
            // back to one of them, and the loss is reported then; a name that keeps finding
            // new ones is judged lost after a bounded number of them.
            for (std::string& text : AddressTexts(m_target.get()))
            {
                if (std::find(m_silentAddresses.begin(), m_silentAddresses.end(), text) == m_silentAddresses.end())
                    m_silentAddresses.push_back(std::move(text));
            }
            if (!BuildTarget(CopySessionParams()))
                return;
            bool untried = false;
            for (const std::string& text : AddressTexts(m_target.get()))
            {
                if (std::find(m_silentAddresses.begin(), m_silentAddresses.end(), text) == m_silentAddresses.end())
                    untried = true;
            }
            if (untried && m_silentAddresses.size() < kMaxSilentAddresses)
                return;
        }
        const USHORT detail =
            noAnswer ? static_cast<USHORT>(kSnmpStatusNoAnswer)
                     : static_cast<USHORT>(kSnmpStatusErrorBase | (static_cast<ULONG>(status) & 0xFFFF));
        if (const std::optional<ULONG> report = m_evaluation.Failed(detail))
            (void)FireStatus(*report);
    }
    catch (...)
    {
    }
}

void CSNMPAgentMonitor::OnUnusableAnswer(ULONG outcome, ULONG detail) noexcept
{
    // The agent answered, so it is not lost, and its name is not looked up again; but no value
    // was received, so nothing is judged and the data buffer keeps what it held.
    m_silentAddresses.clear();
    m_evaluation.RecordOutcome(outcome, detail);
    if (const std::optional<ULONG> report = m_evaluation.Failed(kStatusDetailUnusableAnswer))
        (void)FireStatus(*report);
}

bool CSNMPAgentMonitor::GetProperty(ULONG nIndex, ULONG* pValue) noexcept
{
    if (nIndex >= kMonitorPropFirstOutcome && nIndex <= kMonitorPropLastOutcome)
        return m_evaluation.OutcomeProperty(nIndex, pValue);
    return CMonitor::GetProperty(nIndex, pValue);
}

bool CSNMPAgentMonitor::Poll(ULONG nPhase) noexcept
{
    try
    {
        // A block that arrived since the session was built brings a new target and request.
        ULONG generation = 0;
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            generation = m_generation;
        }
        if ((generation != m_sessionGeneration || !m_target || !m_variable) && !BuildSession())
            return false;

        // A request that fails before it is sent leaves no error status of its own.
        (void)m_request.setErrorStatus(0);
        (void)m_request.setErrorIndex(0);
        // A get in flight ends when whoever drives this session stops (this task, or the merge
        // task that polls it), so Stop never waits for the time-out of a silent agent.
        m_manager.setCancelEvent(PollingStopEvent());
        const int result = m_manager.get(m_request, *m_target);
        m_manager.setCancelEvent(nullptr);
        // Stopped, not silent: nothing is recorded or reported about the agent.
        if (result == Snmp::Result::RequestCancelled)
            return false;
        if (result != 0)
        {
            OnFailedGet(result);
            return false;
        }
        const Snmp::SNMPDataType* value =
            m_request.getVarBindCount() < 1 ? nullptr : m_request.getVarBind(0).getValue();
        if (!value)
        {
            OnUnusableAnswer(kOutcomeOtherType, 0);
            return true;
        }
        const ULONG expected = m_evaluation.Length();
        std::vector<BYTE> bytes;
        if (value->getDataType() == Snmp::EnumDataType::OctetString)
        {
            // The octets come from the hexadecimal text, which holds all of them (the value
            // text ends at the first 00); an empty string has an empty text.
            const char* hex = static_cast<const Snmp::OctetString*>(value)->toHexString();
            const size_t length = hex ? std::strlen(hex) / 2 : 0;
            if (length != expected)
            {
                OnUnusableAnswer(kOutcomeOtherLength, static_cast<ULONG>(length));
                return true;
            }
            bytes.resize(length, 0);
            if (length)
                Snmp::OctetString::AtoH(bytes.data(), hex, length);
        }
        else if (expected != 0)
        {
            // This monitor judges octet strings; a value of another type has no octets to
            // compare, only a task that watches no octets (L = 0) takes it as an answer.
            OnUnusableAnswer(kOutcomeOtherType, static_cast<ULONG>(static_cast<int>(value->getDataType())) & 0xFF);
            return true;
        }
        m_silentAddresses.clear();
        m_evaluation.RecordOutcome(kOutcomeAnswered, expected);
        (void)SetData(bytes.empty() ? nullptr : bytes.data(), static_cast<ULONG>(bytes.size()));

        const ULONG options = Options();
        const CTask* task = Task();
        if (const std::optional<ULONG> report = m_evaluation.Answered(task ? task->Flags() : 0, options))
            (void)FireStatus(*report);

        StatusEvaluation::Verdict verdict = m_evaluation.Evaluate(bytes, options, nPhase);
        if (verdict.cycleData)
            (void)SetData(verdict.cycleData->data(), static_cast<ULONG>(verdict.cycleData->size()));
        if (verdict.fire)
            (void)FireData(verdict.data);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace Kelvo
