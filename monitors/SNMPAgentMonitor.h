// CSNMPAgentMonitor: the monitor of MonitorType 3. It watches one OCTET STRING of one SNMP
// agent, typically a network printer's status bytes: on the shared polling schedule it gets
// the object through its own SNMPManager and hands a value of the configured length L to the
// status-set evaluation (masked comparison with a reference, sets A and B, cycle mode). With
// TF_NOTIFYERROR it reports lost and regained contact as OnStatus(0x30000 | detail). An agent
// given by host name is looked up again when it stops answering; when the name now leads to
// another address, the next poll goes there and nothing is reported.
//
// The block layout is in SNMPAgentMonitorBlock.h. A block is refused, and changes nothing,
// when it is short, of another type, has a poll interval below 100, a non-zero must-be-zero
// word, cycle mode with fewer than two polls per cycle, a text without its terminator inside
// its field, or L or K above 256 or K above L (the arrays hold 256 bytes).
//
// Threads: SetBlock and GetBlock come from the main thread while a poll may run on the worker
// (or on a merge monitor's thread, which then owns the polling session). The block's fields
// are guarded by the parameter lock; a poll copies what it needs under it and never holds it
// across the request or an action. The manager, target, request and variable belong to the
// polling session alone. A new agent, community, time-out, retry count or object id takes
// effect at the next poll: the session rebuilds its target and request when the block's
// generation has moved on.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Monitor.h"
#include "monitors/SNMPAgentMonitorBlock.h"
#include "monitors/StatusEvaluation.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/Target.h"
#include "snmp/VarBind.h"

namespace Kelvo
{
class CSNMPAgentMonitor : public CMonitor
{
  public:
    explicit CSNMPAgentMonitor(CTask* task) noexcept;
    ~CSNMPAgentMonitor() override;

    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    [[nodiscard]] bool OpenPoll(const PollSchedule* pSchedule) noexcept override;
    [[nodiscard]] bool Poll(ULONG nPhase) noexcept override;
    [[nodiscard]] bool ClosePoll() noexcept override;
    bool Run() noexcept override;
    // The base's properties, and the last outcome as read-only properties 5 to 9
    // (engine/MonitorProperties.h).
    [[nodiscard]] bool GetProperty(ULONG nIndex, ULONG* pValue) noexcept override;

    // For tests and diagnostics: the time-out and retry count the target was given, and the
    // text of its first address (empty when there is no target or address). Polling session
    // only.
    [[nodiscard]] int TargetTimeout() const noexcept;
    [[nodiscard]] int TargetRetryCount() const noexcept;
    [[nodiscard]] std::string TargetFirstAddress() const;
    // The sizes of sets A and B.
    [[nodiscard]] size_t PendingCount() const noexcept { return m_evaluation.PendingCount(); }
    [[nodiscard]] size_t ReportedCount() const noexcept { return m_evaluation.ReportedCount(); }

  protected:
    [[nodiscard]] PollTimes GetPollTimes() const noexcept override;

  private:
    // What the polling session needs of the block, copied out under the parameter lock.
    struct SessionParams
    {
        std::string agent;
        std::string community;
        ULONG timeout = 0; // tenths of a second
        ULONG retries = 0;
        std::string objectId;
        ULONG generation = 0;
    };
    [[nodiscard]] SessionParams CopySessionParams() const;
    // A new target for the agent; false when it could not be made (the old one is gone).
    [[nodiscard]] bool BuildTarget(const SessionParams& params) noexcept;
    // Target, the agent-named flag, the variable and the request from the block's fields.
    [[nodiscard]] bool BuildSession() noexcept;
    [[nodiscard]] static std::string FirstAddressText(Snmp::Target* target);
    [[nodiscard]] static std::vector<std::string> AddressTexts(Snmp::Target* target);
    // A get that brought no answer, or failed; result is the manager's.
    void OnFailedGet(int result) noexcept;
    // An answer with no value of the expected type and length.
    void OnUnusableAnswer(ULONG outcome, ULONG detail) noexcept;

    // Guarded by ParamLock(). The arrays of m_params are not used: the evaluation holds the
    // reference value and mask.
    SnmpAgentParams m_params;
    // Moves on with every accepted block, so that a running session sees it.
    ULONG m_generation = 0;

    StatusEvaluation m_evaluation;

    // The polling session's own (one thread at a time, see CMonitor::ClaimPolling).
    Snmp::SNMPManager m_manager;
    std::unique_ptr<Snmp::Target> m_target;
    Snmp::ReqRespPDU m_request;
    std::unique_ptr<Snmp::VarBind> m_variable;
    bool m_agentNamed = false;
    ULONG m_sessionGeneration = 0;
    bool m_socketsStarted = false;
    // Addresses of the agent's name that were silent since the agent last answered.
    std::vector<std::string> m_silentAddresses;
    static constexpr size_t kMaxSilentAddresses = 32;
};
} // namespace Kelvo
