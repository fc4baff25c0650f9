// CSOAPMonitor: its block, the value lists, the preparation of each start and one poll.
#include "monitors/soap/SOAPMonitor.h"

#include <cctype>
#include <cstring>

namespace Kelvo
{
namespace
{
// The comparison is strict because the terminator needs a byte too: a field of width 8 takes at
// most 7 characters.
[[nodiscard]] bool FitsField(const std::string& text, SoapText field) noexcept
{
    return text.size() < kSoapTextFields[field].width;
}
} // namespace

CSOAPMonitor::CSOAPMonitor(CTask* task) noexcept : CMonitor(task)
{
}

CSOAPMonitor::~CSOAPMonitor()
{
    // Normally ClosePoll has done this on the worker thread already.
    m_reader.Release();
    m_exchange.Close();
}

bool CSOAPMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    const ULONG version = Version();
    const ULONG size = SoapBlockSizeFor(version);
    if (!BlockBufferFits(pBlock, pnSize, size))
        return false;
    // The lock spans the check, the base call and the copy, so header and texts belong to the same
    // block. A std::mutex is not recursive, so CMonitor::GetBlock must not take it again.
    std::lock_guard<std::mutex> guard(ParamLock());
    if (!m_params.TextsFit())
        return false;
    std::memset(pBlock, 0, size);
    ULONG headerSize = size;
    if (!CMonitor::GetBlock(pBlock, &headerSize))
        return false;
    SoapMonitorParams params = m_params;
    params.version = version;
    if (!params.Write(pBlock, size))
        return false;
    *pnSize = size;
    return true;
}

bool CSOAPMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kMonitorHeaderSize || ReadU16(pBlock, kOffType) != MONITOR_SOAP)
        return false;
    const ULONG version = ReadU32(pBlock, kOffVersion);
    if (version != kMonitorVersion && version != kMonitorVersionEx)
    {
        (void)CMonitor::SetBlock(pBlock, nSize); // stores the version and refuses it
        return false;
    }
    try
    {
        // Reading and parsing work on locals, so a refusal or an exception here leaves the members
        // alone. Both members are replaced after the base accepts the header, under one lock, so
        // MatchAnswer never sees half of a new block.
        SoapMonitorParams params;
        if (!params.Read(pBlock, nSize) || params.pollInterval < kSoapMinPollInterval)
            return false;
        Table expected;
        ParseValueList(params.texts[kSoapExpected], expected);

        std::lock_guard<std::mutex> guard(ParamLock());
        if (!CMonitor::SetBlock(pBlock, nSize))
            return false;
        m_params = std::move(params);
        m_expected.swap(expected);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// For the text a b="1", c="2" the first name loses its space and becomes ab with value 1; the
// search then goes on behind the comma and finds c with 2. A value without its closing quote runs
// to the end of the text and ends the list.
void CSOAPMonitor::ParseValueList(const std::string& text, Table& table)
{
    size_t nameStart = 0;
    size_t p = text.find('=');
    while (p != std::string::npos)
    {
        std::string name;
        for (size_t i = nameStart; i < p; ++i)
        {
            // The cast keeps characters above 127 from reaching isspace as negative numbers, which
            // is undefined.
            if (!std::isspace(static_cast<unsigned char>(text[i])))
                name += text[i];
        }
        const size_t open = text.find('"', p);
        const size_t close = open == std::string::npos ? std::string::npos : text.find('"', open + 1);
        std::string value;
        if (open != std::string::npos)
            value = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        table.emplace(std::move(name), std::move(value));
        if (close == std::string::npos)
            return;
        size_t next = text.find(',', close + 1);
        if (next == std::string::npos)
            next = text.find('&', close + 1);
        if (next == std::string::npos)
            return;
        nameStart = next + 1;
        p = text.find('=', nameStart);
    }
}

bool CSOAPMonitor::MatchAnswer() const noexcept
{
    const SoapExchange::AnswerTable& answer = m_exchange.Answer();
    // An empty expected table matches any answer that has fields, so this test is what keeps a
    // failed parse from firing the task.
    if (answer.empty())
        return false;
    std::lock_guard<std::mutex> guard(ParamLock());
    for (const auto& [name, text] : m_expected)
    {
        const auto found = answer.find(name);
        if (found == answer.end() || found->second != text)
            return false;
    }
    return true;
}

CMonitor::PollTimes CSOAPMonitor::GetPollTimes() const noexcept
{
    std::lock_guard<std::mutex> guard(ParamLock());
    return {m_params.pollsPerCycle, m_params.cycleInterval, m_params.pollInterval};
}

bool CSOAPMonitor::Start() noexcept
{
    // Rearm comes before the worker starts, since a transfer still cancelled by the last Stop
    // would refuse its first exchange.
    m_transfer.Rearm();
    return CMonitor::Start();
}

bool CSOAPMonitor::Stop() noexcept
{
    m_transfer.Cancel();
    return CMonitor::Stop();
}

bool CSOAPMonitor::OpenPoll(const PollSchedule* /*pSchedule*/) noexcept
{
    // A document still held from an earlier start goes before COM starts again.
    EndPoll();
    // A Stop of this task's own worker cancelled the transfer; a session that a merge task
    // drives comes without this monitor's Start, and must be able to send.
    m_transfer.Rearm();
    m_comInitialized = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    try
    {
        std::string texts[kSoapTextCount];
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            for (size_t i = 0; i < kSoapTextCount; ++i)
                texts[i] = m_params.texts[i];
        }
        std::string& action = texts[kSoapAction];
        std::string& portType = texts[kSoapPortType];
        const bool actionGiven = !action.empty();
        const bool portTypeGiven = !portType.empty();
        bool ok = m_reader.LoadServiceDescription(texts[kSoapLocation], m_transfer, PollingStopEvent()) &&
                  m_reader.ReadServiceBinding(texts[kSoapService], texts[kSoapPort], texts[kSoapEndpointOverride],
                                              texts[kSoapOperation], action, portType);
        // What the description gave is kept in the block's fields, so it must fit there.
        ok = ok && FitsField(action, kSoapAction) && FitsField(portType, kSoapPortType);
        if (ok)
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            if (!actionGiven && m_params.texts[kSoapAction].empty())
                m_params.texts[kSoapAction] = action;
            if (!portTypeGiven && m_params.texts[kSoapPortType].empty())
                m_params.texts[kSoapPortType] = portType;
        }
        ok = ok && m_exchange.BuildRequest(m_reader, portType, texts[kSoapOperation], texts[kSoapParameters]) &&
             m_exchange.OpenConnection(m_reader.Endpoint(), action);
        if (ok)
            return true;
    }
    catch (...)
    {
    }
    EndPoll();
    return false;
}

bool CSOAPMonitor::Poll(ULONG /*nPhase*/) noexcept
{
    std::optional<std::string> answer = m_exchange.PostRequest(m_transfer, PollingStopEvent());
    if (!answer)
        return false;
    (void)m_exchange.ParseResponse(*answer);
    (void)SetData(answer->data(), static_cast<ULONG>(answer->size()));
    if (MatchAnswer())
        (void)FireData(0);
    return true;
}

void CSOAPMonitor::EndPoll() noexcept
{
    m_exchange.Close();
    m_reader.Release();
    if (m_comInitialized)
    {
        ::CoUninitialize();
        m_comInitialized = false;
    }
}

bool CSOAPMonitor::ClosePoll() noexcept
{
    EndPoll();
    return true;
}

bool CSOAPMonitor::Run() noexcept
{
    return RunPollSchedule();
}
} // namespace Kelvo
