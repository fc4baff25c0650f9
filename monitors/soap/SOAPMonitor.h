// CSOAPMonitor: the monitor of MonitorType 4. It watches a SOAP web service: at each start it
// reads the service description and prepares one request (SoapServiceReader, SoapExchange);
// then, on the shared polling schedule, it posts that request, takes the fields of the whole
// answer, publishes the answer text as its data and fires its task with OnData(0) whenever
// every expected field holds its expected text. It keeps no memory of earlier answers.
//
// Its block is SoapMonitorBlock's layout. A text must leave room for its terminator in its
// field: a block text that fills its field, or a SOAP action or port type from the
// description too long for its field, is refused rather than cut, so what GetBlock writes
// back is always what the monitor uses.
//
// Threads: the block's fields are guarded by the parameter lock; the worker copies what it
// needs at OpenPoll and reads the expected table under the lock at each evaluation. Reader,
// exchange and their DOM documents belong to the worker. Stop makes a poll in progress give up
// at once, from the stopping thread, and never waits on the network (HttpTransfer).
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "engine/Monitor.h"
#include "monitors/soap/HttpTransfer.h"
#include "monitors/soap/SoapExchange.h"
#include "monitors/soap/SoapMonitorBlock.h"
#include "monitors/soap/SoapServiceReader.h"

namespace Kelvo
{
class CSOAPMonitor final : public CMonitor
{
  public:
    using Table = std::map<std::string, std::string>;

    explicit CSOAPMonitor(CTask* task) noexcept;
    ~CSOAPMonitor() override;

    // Without a buffer or with one smaller than the version's size: *pnSize = that size and
    // false. Else the zeroed block with the header, the schedule words and the texts.
    [[nodiscard]] bool GetBlock(void* pBlock, ULONG* pnSize) noexcept override;
    // Needs type 4, a known version, the version's size, a poll interval of at least 100 and
    // every text terminated inside its field; a refused block leaves the monitor as it was,
    // but for an unknown version, which the header parsing keeps.
    [[nodiscard]] bool SetBlock(const void* pBlock, ULONG nSize) noexcept override;
    [[nodiscard]] bool Start() noexcept override;
    // Ends a poll in progress at once, then stops the worker.
    [[nodiscard]] bool Stop() noexcept override;
    // COM for the thread, the description, the envelope and the connection; false at the
    // first step that fails (the worker then ends without polling).
    [[nodiscard]] bool OpenPoll(const PollSchedule* pSchedule) noexcept override;
    // One request and evaluation; the phase is ignored. False when no answer came.
    [[nodiscard]] bool Poll(ULONG nPhase) noexcept override;
    [[nodiscard]] bool ClosePoll() noexcept override;
    bool Run() noexcept override;

    // Pairs name="value" separated by "," or "&"; white space in names dropped, the first
    // occurrence of a name wins. Adds to the table.
    static void ParseValueList(const std::string& text, Table& table);
    // True when the answer table is not empty and holds every expected name with its text.
    [[nodiscard]] bool MatchAnswer() const noexcept;

    // Time-outs of the exchanges (the defaults suit services; tests shorten them).
    void SetTimeouts(const HttpTransfer::Timeouts& timeouts) noexcept { m_transfer.SetTimeouts(timeouts); }
    // The latest answer table (worker thread, or after the worker ended).
    [[nodiscard]] const SoapExchange::AnswerTable& Answer() const noexcept { return m_exchange.Answer(); }
    [[nodiscard]] const std::string& Envelope() const noexcept { return m_exchange.Envelope(); }
    [[nodiscard]] const SoapEndpoint& Endpoint() const noexcept { return m_reader.Endpoint(); }

  protected:
    [[nodiscard]] PollTimes GetPollTimes() const noexcept override;

  private:
    void EndPoll() noexcept;

    // Guarded by ParamLock().
    SoapMonitorParams m_params; // its version is the header's, kept by the base
    Table m_expected;
    // Worker thread only.
    SoapServiceReader m_reader;
    SoapExchange m_exchange;
    bool m_comInitialized = false;
    // Shared with the stopping thread through its own lock.
    HttpTransfer m_transfer;
};
} // namespace Kelvo
