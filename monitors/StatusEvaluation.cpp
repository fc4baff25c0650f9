// StatusEvaluation: the masked comparison, the two sets and the reporting states.
#include "monitors/StatusEvaluation.h"

#include <algorithm>
#include <cstring>

#include "KelvoSrv.h"
#include "engine/Blocks.h"
#include "engine/MonitorProperties.h"

namespace Kelvo
{
bool StatusEvaluation::SizesFit(ULONG length, ULONG count) noexcept
{
    // With count at most length, copying count bytes stays inside vectors of length bytes. Zero
    // for both passes and leaves nothing to compare, so no value is abnormal.
    return length <= kStatusArraySize && count <= kStatusArraySize && count <= length;
}

bool StatusEvaluation::Configure(ULONG length, ULONG count, const BYTE* reference, const BYTE* mask) noexcept
{
    if (!SizesFit(length, count) || (count && (!reference || !mask)))
        return false;
    try
    {
        // Both arrays are built before the lock is taken, so a failed allocation leaves the old
        // pair in force, and the swaps replace reference and mask together for a concurrent
        // Evaluate. Sets A and B are kept.
        std::vector<BYTE> newReference(length, 0);
        std::vector<BYTE> newMask(length, 0);
        if (count)
        {
            std::memcpy(newReference.data(), reference, count);
            std::memcpy(newMask.data(), mask, count);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_reference.swap(newReference);
        m_mask.swap(newMask);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

ULONG StatusEvaluation::Length() const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<ULONG>(m_reference.size());
}

void StatusEvaluation::CopyArrays(std::vector<BYTE>& reference, std::vector<BYTE>& mask) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    reference = m_reference;
    mask = m_mask;
}

// The caller holds m_lock. With reference 0x10 and mask 0x18, value 0x11 differs only in an
// unmasked bit and is normal; 0x18 differs in bit 0x08 and is abnormal.
bool StatusEvaluation::IsAbnormal(std::span<const BYTE> value) const noexcept
{
    const size_t length = std::min(value.size(), m_reference.size());
    for (size_t i = 0; i < length; ++i)
    {
        if (m_mask[i] & (m_reference[i] ^ value[i]))
            return true;
    }
    return false;
}

StatusEvaluation::Verdict StatusEvaluation::Evaluate(std::span<const BYTE> value, ULONG options, ULONG phase) noexcept
{
    Verdict verdict;
    try
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The set drops duplicates, so a value polled five times in a cycle counts once.
        if (IsAbnormal(value))
            m_pending.emplace(value.begin(), value.end());

        const bool cycleMode = (options & kStatusOptionCycleMode) != 0;
        if (cycleMode && phase != 2)
            return verdict;

        if (m_pending.empty())
        {
            if (m_reported.empty())
                return verdict;
            if (options & kStatusOptionFireOnNormal)
            {
                verdict.fire = true;
                verdict.data = 1;
            }
            // Cleared even when nothing fires, so normal is announced once and the same abnormal
            // values fire again later despite the quiet option.
            m_reported.clear();
            return verdict;
        }

        if (cycleMode)
        {
            // Joined before the quiet check, so a silent cycle still hands over its values.
            std::vector<BYTE> joined;
            for (const std::vector<BYTE>& v : m_pending)
                joined.insert(joined.end(), v.begin(), v.end());
            verdict.cycleData = std::move(joined);
        }
        const bool equal = m_pending == m_reported;
        if ((options & kStatusOptionQuietRepeat) && equal)
        {
            m_pending.clear();
            return verdict; // the data buffer still shows the cycle's values

        }
        verdict.fire = true;
        verdict.data = static_cast<ULONG>(m_pending.size() & 0xFFFF);
        // Must be copied before A is cleared, as the next evaluation compares against it.
        if (!equal)
            m_reported = m_pending;
        m_pending.clear();
        return verdict;
    }
    catch (...)
    {
        // Out of memory while collecting: this poll neither fires nor changes the sets more.
        return Verdict{};
    }
}

// With reporting off both flags end up false, which is what keeps Failed silent, since it gets no
// task flags.
void StatusEvaluation::BeginReporting(ULONG taskFlags, ULONG options) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answering = (taskFlags & TF_NOTIFYERROR) != 0;
    m_reportEveryFailure = m_answering && (options & kStatusOptionReportEveryFailure) != 0;
}

// Returns a status only on the change from not answering to answering; the state changes even when
// the option is off.
std::optional<ULONG> StatusEvaluation::Answered(ULONG taskFlags, ULONG options) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!(taskFlags & TF_NOTIFYERROR) || m_answering)
        return std::nullopt;
    m_answering = true;
    if (options & kStatusOptionReportAnswer)
        return kStatusCondition;
    return std::nullopt;
}

std::optional<ULONG> StatusEvaluation::Failed(USHORT detail) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_answering && !m_reportEveryFailure)
        return std::nullopt;
    // Later failures stay silent until Answered sets this again, unless every failure reports.
    // Detail 5 gives 0x30005.
    m_answering = false;
    return kStatusCondition | detail;
}

void StatusEvaluation::RecordOutcome(ULONG outcome, ULONG detail) noexcept
{
    const ULONG now = PropertyTimeNow();
    std::lock_guard<std::mutex> guard(m_lock);
    if (outcome == m_outcome && detail == m_outcomeDetail && m_outcomeCount != 0)
    {
        if (m_outcomeCount != 0xFFFFFFFF)
            ++m_outcomeCount;
    }
    else
    {
        m_outcome = outcome;
        m_outcomeDetail = detail;
        m_outcomeSince = now;
        m_outcomeCount = 1;
    }
    if (outcome == kOutcomeAnswered)
        m_lastAnswerTime = now;
}

bool StatusEvaluation::OutcomeProperty(ULONG index, ULONG* value) const noexcept
{
    if (!value)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    switch (index)
    {
    case kMonitorPropOutcome:
        *value = m_outcome;
        return true;
    case kMonitorPropOutcomeSince:
        *value = m_outcomeSince;
        return true;
    case kMonitorPropOutcomeDetail:
        *value = m_outcomeDetail;
        return true;
    case kMonitorPropOutcomeCount:
        *value = m_outcomeCount;
        return true;
    case kMonitorPropLastAnswerTime:
        *value = m_lastAnswerTime;
        return true;
    default:
        return false;
    }
}

size_t StatusEvaluation::PendingCount() const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Nonzero between polls mainly in cycle mode, before phase 2.
    return m_pending.size();
}

size_t StatusEvaluation::ReportedCount() const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reported.size();
}
} // namespace Kelvo
