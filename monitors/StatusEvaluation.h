// StatusEvaluation: how a polling monitor judges a status value that a printer answered, and
// when it reports that the printer stopped or started answering. The USB monitor (a device
// request) and the SNMP agent monitor (a get of one OCTET STRING) both feed it, so that a value
// fires the same way whichever road it came by.
//
// A value of L bytes is abnormal when any byte differs from the reference value in a bit that
// the mask selects. Abnormal values collect in set A (distinct values, unsigned lexicographic
// order, a proper prefix first) until an evaluation, which is every poll, or in cycle mode the
// last poll of a cycle. An evaluation that finds A empty after one that fired may fire once
// more with 1 (option 0x10000); one that finds A not empty fires with the count of A, unless
// option 0x80000 asks for silence while A equals set B, the set of the last evaluation that
// fired. Set B outlives a stop and start of the monitor.
//
// Reporting (task flag TF_NOTIFYERROR): the first failed poll of a series reports its status
// (0x30000 | detail) and the printer counts as not answering; later failures report only with
// option 0x100000; the next answer reports 0x30000 with option 0x20000.
//
// The last outcome of a poll (answered, no answer, another length, ...) is kept here too, with
// when it began, how many polls in a row gave it and when a usable value last arrived; the
// monitors hand it out as their read-only properties 5 to 9 (engine/MonitorProperties.h).
//
// Threads: Configure comes from the main thread (a new block) while the worker evaluates; one
// short lock keeps the two apart. Nothing here calls out, so the lock is never held while an
// action runs. The outcome is read from the main thread (property reads) under the same lock.
#pragma once

#include <windows.h>

#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace Kelvo
{
// Header options shared by the status-watching monitors.
inline constexpr ULONG kStatusOptionFireOnNormal = 0x10000;
inline constexpr ULONG kStatusOptionReportAnswer = 0x20000;
inline constexpr ULONG kStatusOptionCycleMode = 0x40000;
inline constexpr ULONG kStatusOptionQuietRepeat = 0x80000;
inline constexpr ULONG kStatusOptionReportEveryFailure = 0x100000;

// Size of the reference and mask arrays of the blocks, and so the longest value watched.
inline constexpr ULONG kStatusArraySize = 256;

// Detail of OnStatus(0x30000 | detail) for an answer that cannot be judged: a value of another
// length than the block's, or (SNMP) of another type than OCTET STRING. It counts as a failed
// poll for the reporting states: the printer is reachable, but what the task watches is not
// what it answers. Outside the 0x2xx (device request) and 0x3xx (SNMP) details.
inline constexpr USHORT kStatusDetailUnusableAnswer = 0x400;

class StatusEvaluation
{
  public:
    // What one poll's value led to. fire: call OnData(data). cycleData, when set, replaces the
    // monitor's data buffer before that (the values of A back to back, in set order).
    struct Verdict
    {
        bool fire = false;
        ULONG data = 0;
        std::optional<std::vector<BYTE>> cycleData;
    };

    StatusEvaluation() = default;
    StatusEvaluation(const StatusEvaluation&) = delete;
    StatusEvaluation& operator=(const StatusEvaluation&) = delete;

    // Whether a block's value length L and count K fit the arrays: both at most 256 and K at
    // most L. Blocks that fail it are refused before anything is taken from them.
    [[nodiscard]] static bool SizesFit(ULONG length, ULONG count) noexcept;

    // Reference and mask become L bytes: the first K bytes of each array, then zeros, so the
    // tail never counts as different. False, with nothing changed, when the sizes do not fit
    // or memory ran out. The arrays hold at least K bytes.
    [[nodiscard]] bool Configure(ULONG length, ULONG count, const BYTE* reference, const BYTE* mask) noexcept;
    [[nodiscard]] ULONG Length() const noexcept;
    // The current reference value and mask (L bytes each), for writing a block back.
    void CopyArrays(std::vector<BYTE>& reference, std::vector<BYTE>& mask) const;

    // One answered poll. value must be L bytes long (callers ignore answers of another
    // length). phase is the schedule's phase (2: last poll of a cycle).
    [[nodiscard]] Verdict Evaluate(std::span<const BYTE> value, ULONG options, ULONG phase) noexcept;

    // OpenPoll: the printer counts as answering when reporting is on (taskFlags has
    // TF_NOTIFYERROR), and every failure reports when option 0x100000 is set too.
    void BeginReporting(ULONG taskFlags, ULONG options) noexcept;
    // A poll was answered: the status to send (0x30000), if any.
    [[nodiscard]] std::optional<ULONG> Answered(ULONG taskFlags, ULONG options) noexcept;
    // A poll failed: the status to send (0x30000 | detail), if any.
    [[nodiscard]] std::optional<ULONG> Failed(USHORT detail) noexcept;

    // One poll's outcome (a MonitorOutcome code) and its detail. A poll with the same code and
    // detail as the one before counts on; another begins a new outcome now.
    void RecordOutcome(ULONG outcome, ULONG detail) noexcept;
    // Properties 5 to 9; false for any other index.
    [[nodiscard]] bool OutcomeProperty(ULONG index, ULONG* value) const noexcept;

    // For tests and diagnostics: the sizes of A and B.
    [[nodiscard]] size_t PendingCount() const noexcept;
    [[nodiscard]] size_t ReportedCount() const noexcept;

  private:
    using ValueSet = std::set<std::vector<BYTE>>;

    [[nodiscard]] bool IsAbnormal(std::span<const BYTE> value) const noexcept;

    mutable std::mutex m_lock;
    std::vector<BYTE> m_reference;
    std::vector<BYTE> m_mask;
    ValueSet m_pending;  // set A
    ValueSet m_reported; // set B
    bool m_answering = false;
    bool m_reportEveryFailure = false;
    ULONG m_outcome = 0;
    ULONG m_outcomeDetail = 0;
    ULONG m_outcomeSince = 0;
    ULONG m_outcomeCount = 0;
    ULONG m_lastAnswerTime = 0;
};
} // namespace Kelvo
