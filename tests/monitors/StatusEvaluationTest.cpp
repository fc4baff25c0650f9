// The status-set evaluation that the printer status monitors share: the masked comparison,
// the two sets with their options, cycle mode, the sizes a block may give, and the reporting
// of lost and regained contact.
#include "monitors/StatusEvaluation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "KelvoSrv.h"

using namespace Kelvo;

namespace
{
using Bytes = std::vector<BYTE>;

// Each byte becomes two upper-case digits and a space, so {0x03, 0x05} gives "03 05 " and an empty
// vector gives an empty string. Both sides of a comparison go through here, so the trailing space
// does no harm.
std::string Hex(const Bytes& bytes)
{
    std::string text;
    // Two digits, the space and the terminating null fill the four bytes exactly; snprintf would
    // cut a longer format short.
    char two[4];
    for (BYTE b : bytes)
    {
        std::snprintf(two, sizeof(two), "%02X ", b);
        text += two;
    }
    return text;
}

// The input of one Evaluate call. In cycle mode phase 1 begins a cycle, 0 continues it and 2 ends
// it, which is when the cycle is judged; the other cases pass 0 throughout.
struct PollStep
{
    Bytes value;
    ULONG phase;
};

// One fire: OnData's value and, in cycle mode, the data buffer that goes with it.
struct Fire
{
    // Zero-based index into the case's polls.
    size_t atPoll;
    // In cycle mode this counts the distinct abnormal values, so 05 03 05 expects 2. It is 1 for a
    // return to normal, and 0 where a cycle only hands out its data without firing.
    ULONG data;
    std::optional<Bytes> cycleData;
};

struct EvaluationCase
{
    const char* name;
    ULONG length;
    // How many bytes of reference and mask are taken; the rest up to length count as zero. With
    // length 2 and count 1 the second mask byte FF is ignored, so the value 00 FF is normal.
    ULONG count;
    Bytes reference;
    Bytes mask;
    ULONG options;
    std::vector<PollStep> polls;
    // In poll order. A poll not listed here must yield neither a fire nor cycle data, because the
    // test compares the number of entries too.
    std::vector<Fire> fires;
};

// The case names quote the options by value: 0x80000 is kQuiet and 0x10000 is kNormal.
constexpr ULONG kCycle = kStatusOptionCycleMode;
constexpr ULONG kQuiet = kStatusOptionQuietRepeat;
constexpr ULONG kNormal = kStatusOptionFireOnNormal;

// In the case with both kCycle and kQuiet, the first cycle collects 05 and 03 and fires with 2.
// The second brings 03 and 05, the same set in another order, so nothing is new: poll 3 hands out
// 03 05 but does not fire.
const EvaluationCase kEvaluationCases[] = {
    {"only masked bits count: 10 FF FF FF is normal, 11 00 00 00 fires",
     4, 4, {0x10, 0, 0, 0}, {0xFF, 0, 0, 0}, 0,
     {{{0x10, 0xFF, 0xFF, 0xFF}, 0}, {{0x11, 0, 0, 0}, 0}},
     {{1, 1, std::nullopt}}},
    {"one bit: 07 is normal, 08 fires",
     1, 1, {0x00}, {0x08}, 0,
     {{{0x07}, 0}, {{0x08}, 0}},
     {{1, 1, std::nullopt}}},
    {"without 0x80000 the same abnormal value fires on every poll",
     1, 1, {0x00}, {0xFF}, 0,
     {{{0x11}, 0}, {{0x11}, 0}},
     {{0, 1, std::nullopt}, {1, 1, std::nullopt}}},
    {"0x80000: the same abnormal value fires once, a different one again",
     1, 1, {0x00}, {0xFF}, kQuiet,
     {{{0x11}, 0}, {{0x11}, 0}, {{0x12}, 0}, {{0x12}, 0}},
     {{0, 1, std::nullopt}, {2, 1, std::nullopt}}},
    {"0x10000: the return to normal fires 1 once",
     1, 1, {0x00}, {0xFF}, kNormal,
     {{{0x11}, 0}, {{0x00}, 0}, {{0x00}, 0}},
     {{0, 1, std::nullopt}, {1, 1, std::nullopt}}},
    {"without 0x10000 the return is silent but empties B: the old value fires again under 0x80000",
     1, 1, {0x00}, {0xFF}, kQuiet,
     {{{0x11}, 0}, {{0x00}, 0}, {{0x11}, 0}},
     {{0, 1, std::nullopt}, {2, 1, std::nullopt}}},
    {"cycle mode: 05 03 05 fires once at the last poll with 2 and data 03 05",
     1, 1, {0x00}, {0xFF}, kCycle,
     {{{0x05}, 1}, {{0x03}, 0}, {{0x05}, 2}},
     {{2, 2, Bytes{0x03, 0x05}}}},
    {"cycle mode orders the values by unsigned bytes",
     2, 2, {0x00, 0x00}, {0xFF, 0xFF}, kCycle,
     {{{0x80, 0x00}, 1}, {{0x01, 0x00}, 2}},
     {{1, 2, Bytes{0x01, 0x00, 0x80, 0x00}}}},
    {"cycle mode with 0x80000: the same set in the next cycle is quiet but still shows in the data",
     1, 1, {0x00}, {0xFF}, kCycle | kQuiet,
     {{{0x05}, 1}, {{0x03}, 2}, {{0x03}, 1}, {{0x05}, 2}},
     {{1, 2, Bytes{0x03, 0x05}}, {3, 0, Bytes{0x03, 0x05}}}},
    {"cycle mode with 0x10000: a normal cycle after a fired one fires 1",
     1, 1, {0x00}, {0xFF}, kCycle | kNormal,
     {{{0x05}, 1}, {{0x05}, 2}, {{0x00}, 1}, {{0x00}, 2}},
     {{1, 1, Bytes{0x05}}, {3, 1, std::nullopt}}},
    {"K smaller than L leaves the tail of reference and mask zero",
     2, 1, {0x00, 0xAA}, {0xFF, 0xFF}, 0,
     {{{0x00, 0xFF}, 0}, {{0x01, 0x00}, 0}},
     {{1, 1, std::nullopt}}},
};

class StatusEvaluationTable : public testing::TestWithParam<EvaluationCase>
{
};

// One evaluation takes all polls of a case in order, because what it has reported earlier decides
// whether a later value is quiet.
TEST_P(StatusEvaluationTable, FiresAsTheOptionsSay)
{
    const EvaluationCase& c = GetParam();
    // The generated test names hold only an index, so a failure needs this to tell which case it
    // was.
    SCOPED_TRACE(c.name);
    StatusEvaluation evaluation;
    ASSERT_TRUE(evaluation.Configure(c.length, c.count, c.reference.data(), c.mask.data()));
    ASSERT_EQ(evaluation.Length(), c.length);

    std::vector<Fire> fires;
    for (size_t i = 0; i < c.polls.size(); ++i)
    {
        const StatusEvaluation::Verdict verdict = evaluation.Evaluate(c.polls[i].value, c.options, c.polls[i].phase);
        // A quiet evaluation in cycle mode still hands out the cycle's values for the buffer.
        if (verdict.fire || verdict.cycleData)
            fires.push_back({i, verdict.fire ? verdict.data : 0, verdict.cycleData});
    }
    // This must be fatal: the loop below indexes the expected fires by the number of actual ones.
    ASSERT_EQ(fires.size(), c.fires.size());
    for (size_t i = 0; i < fires.size(); ++i)
    {
        EXPECT_EQ(fires[i].atPoll, c.fires[i].atPoll) << "fire " << i;
        EXPECT_EQ(fires[i].data, c.fires[i].data) << "fire " << i;
        // Fatal as well, since both optionals are dereferenced next.
        ASSERT_EQ(fires[i].cycleData.has_value(), c.fires[i].cycleData.has_value()) << "fire " << i;
        if (fires[i].cycleData)
        {
            EXPECT_EQ(Hex(*fires[i].cycleData), Hex(*c.fires[i].cycleData)) << "fire " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusEvaluationTable, testing::ValuesIn(kEvaluationCases),
                         [](const testing::TestParamInfo<EvaluationCase>& info) {
                             // A test name may hold only letters, digits and underscores, which
                             // rules out the descriptive case names. Inserting a row renumbers
                             // those after it.
                             return "case" + std::to_string(info.index);
                         });

// A size pair fits when count <= length <= 256, zero included. SizesFit and Configure must agree
// on every row.
TEST(StatusEvaluation, SizesThatDoNotFitTheArraysAreRefusedAndChangeNothing)
{
    struct Row
    {
        ULONG length;
        ULONG count;
        bool fits;
    } rows[] = {
        {0, 0, true}, {256, 256, true}, {256, 1, true}, {257, 0, false},
        {10, 257, false}, {4, 5, false}, {0xFFFF, 0xFFFF, false},
    };
    // Configure receives bare pointers, so the arrays must be long enough for the largest accepted
    // row, 256/256.
    const Bytes arrays(kStatusArraySize, 0x01);
    for (const Row& row : rows)
    {
        EXPECT_EQ(StatusEvaluation::SizesFit(row.length, row.count), row.fits) << row.length << "/" << row.count;
        StatusEvaluation evaluation;
        // No row uses length 3, so finding 3 afterwards proves that a refused call left the
        // earlier configuration alone.
        ASSERT_TRUE(evaluation.Configure(3, 3, arrays.data(), arrays.data()));
        const bool taken = evaluation.Configure(row.length, row.count, arrays.data(), arrays.data());
        EXPECT_EQ(taken, row.fits);
        EXPECT_EQ(evaluation.Length(), row.fits ? row.length : 3u) << row.length << "/" << row.count;
    }
}

TEST(StatusEvaluation, SetBSurvivesANewReportingRound)
{
    // A stop and start of the monitor begins reporting anew but keeps the set last reported,
    // so a value that fired before the restart stays quiet under 0x80000.
    StatusEvaluation evaluation;
    const Bytes ref{0x00}, mask{0xFF};
    ASSERT_TRUE(evaluation.Configure(1, 1, ref.data(), mask.data()));
    EXPECT_TRUE(evaluation.Evaluate(Bytes{0x11}, kQuiet, 0).fire);
    // If this call emptied the reported set, the second 11 would count as new and fire again.
    evaluation.BeginReporting(TF_NOTIFYERROR, kQuiet);
    EXPECT_FALSE(evaluation.Evaluate(Bytes{0x11}, kQuiet, 0).fire);
    EXPECT_EQ(evaluation.ReportedCount(), 1u);
    EXPECT_EQ(evaluation.PendingCount(), 0u);
}

// Reporting: each step is a failed poll (its detail) or an answered one (0), with the status
// that it must send (0 for none).
struct ReportStep
{
    bool failed;
    // Used only when failed is true; the answered steps put 0 here.
    USHORT detail;
    // A failure sends 0x30000 plus the detail, so 0x201 gives 0x30201; a reported answer sends
    // 0x30000 itself.
    ULONG status;
};

struct ReportCase
{
    const char* name;
    ULONG taskFlags;
    ULONG options;
    std::vector<ReportStep> steps;
};

// In the first case the repeated 0x201 is silent because the series is already reported. The
// answer ends the series, a second answer has nothing to end, and 0x306 then starts a new one.
const ReportCase kReportCases[] = {
    {"first failure of a series reports, the answer after it reports with 0x20000",
     TF_NOTIFYERROR, kStatusOptionReportAnswer,
     {{true, 0x201, 0x30201}, {true, 0x201, 0}, {false, 0, 0x30000}, {false, 0, 0}, {true, 0x306, 0x30306}}},
    {"0x100000 reports every failure",
     TF_NOTIFYERROR, kStatusOptionReportEveryFailure,
     {{true, 0x200, 0x30200}, {true, 0x204, 0x30204}, {false, 0, 0}, {true, 0x202, 0x30202}}},
    {"without 0x20000 the answer is silent but the next failure reports again",
     TF_NOTIFYERROR, 0,
     {{true, 0x201, 0x30201}, {false, 0, 0}, {true, 0x203, 0x30203}}},
    {"without TF_NOTIFYERROR nothing reports, 0x100000 or not",
     0, kStatusOptionReportAnswer | kStatusOptionReportEveryFailure,
     {{true, 0x201, 0}, {true, 0x201, 0}, {false, 0, 0}}},
};

// Configure is not called, as reporting contact does not depend on the sizes. Each case gets a
// fresh evaluation, so no open failure series leaks into the next.
TEST(StatusEvaluation, ReportsLostAndRegainedContact)
{
    for (const ReportCase& c : kReportCases)
    {
        SCOPED_TRACE(c.name);
        StatusEvaluation evaluation;
        // Failed is given the detail alone, so the flags and options that govern the first failure
        // have to be set here beforehand.
        evaluation.BeginReporting(c.taskFlags, c.options);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const ReportStep& step = c.steps[i];
            const std::optional<ULONG> status =
                step.failed ? evaluation.Failed(step.detail) : evaluation.Answered(c.taskFlags, c.options);
            EXPECT_EQ(status.value_or(0), step.status) << "step " << i;
        }
    }
}
} // namespace
