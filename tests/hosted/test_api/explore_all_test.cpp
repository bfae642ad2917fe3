// hosted::ExploreAll: on a program whose schedules are counted by hand it
// runs exactly that many, each once, for each bound; the settings of
// systematic and pct name their parameters; and a failing schedule is
// found, with the fewest preemptions, and replays alone.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>

namespace {

using hosted::Mode;
using hosted::Setting;
namespace ht = hosted::testing;

Task* g_main = nullptr;

// Three switch points of the calling task that change nothing: with
// signalSet 0, SetSignal only reads the signals.
void ThreeSwitchPoints()
{
    for (int i = 0; i < 3; ++i)
        IExec->SetSignal(0, 0);
}

void TaskB()
{
    ThreeSwitchPoints();
}

// Two tasks of three switch points each. The main task M makes B (its
// first switch point: CreateNewProcTags, after which B is ready) and makes
// two more (SetSignal); B makes three and ends. M's body then returns, and
// the program's end waits for B, its child, in a wait that makes no
// switch point. Choice points, where a preemption would switch: M's three
// while B has not run; B's three while M is ready, which it is only if B
// preempted M. A task's end or block hands the CPU to the one ready task:
// no choice. So the schedules with at most K preemptions:
//   K = 0: M runs its three, then B: 1.
//   K = 1: that one, and M preempted at its i-th switch point (i = 1, 2,
//          3), after which B runs to its end and M finishes: 1 + 3 = 4.
//   K = 2: those, and each of the 3 with B preempted back to M at its j-th
//          switch point (j = 1, 2, 3), after which M finishes with no
//          preemption left and B then finishes: 4 + 3 * 3 = 13.
void TwoTasksOfThree()
{
    Process* b = IDOS->CreateNewProcTags(NP_Name, "B", NP_Entry, &TaskB, NP_Child, TRUE, TAG_DONE);
    ASSERT_NE(b, nullptr);
    IExec->SetSignal(0, 0);
    IExec->SetSignal(0, 0);
}

// With the reduction: every step of B but its end touches only B's
// signals, and every step of M after making B only M's, but for the last,
// M's end of the body, which blocks. M preempted after its first or second
// SetSignal: B's steps are independent of M's next, so M sleeps in B's
// switch points, and the 3 + 3 schedules that preempt B back to M there
// are skipped (each is the schedule that preempts M one step later). M
// preempted after its last: its next step blocks, which may touch
// anything, and the 3 of B's are run. K = 2: 1 + 3 + 3 = 7, 6 skipped.
// Cut by the bound, the alternatives of a run's choice points past its
// own path that would cost one preemption too many: K = 0, M's 3; K = 1,
// for each of the 3 schedules that preempt M, B's 3 switch points: 9;
// K = 2, for each of the 9 that preempt B back at its j-th, M's switch
// points left after its i-th, 2 + 1 + 0 for i = 1, 2, 3: 3 * 3 = 9.
struct CountRow
{
    int line;
    uint32_t bound;
    uint64_t schedules;
    uint64_t reduced; /* with the reduction */
    uint64_t skipped;
    uint64_t cut; /* without the reduction */
};

// clang-format off
const CountRow kCounts[] = {
    {__LINE__, 0, 1, 1, 0, 3},
    {__LINE__, 1, 4, 4, 0, 9},
    {__LINE__, 2, 13, 7, 6, 9},
};
// clang-format on

TEST(ExploreAll, RunsExactlyTheSchedulesCountedByHand)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    for (const CountRow& row : kCounts)
        for (const bool reduce : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "row of line " << row.line << (reduce ? ", reduced" : ""));
            hosted::ExploreOptions options;
            options.bounding = hosted::Bounding::Preemptions;
            options.bound = row.bound;
            options.reduce = reduce;
            const hosted::Exploration found = ht::ExploreTest(TwoTasksOfThree, options);
            EXPECT_FALSE(found.first_failing) << ht::Report(*found.first_failing);
            EXPECT_TRUE(found.exhausted);
            EXPECT_EQ(found.schedules, reduce ? row.reduced : row.schedules);
            EXPECT_EQ(found.skipped_equivalent, reduce ? row.skipped : 0u);
            EXPECT_EQ(found.most_preemptions, row.bound);
            EXPECT_EQ(found.distinct_traces, found.schedules); // each a schedule of its own
            if (!reduce)
            {
                EXPECT_EQ(found.cut_by_bound, row.cut);
            }
        }
}

// A release with a task in line, counted by hand. M obtains S, makes B,
// releases S, tries it again (and releases it when it got it), waits for
// B's CTRL-F and frees S; B obtains S, releases it, sends M the CTRL-F and
// ends. The last release hands S to the first task in line, so M's try
// fails while B waits for S. Switch points where the other task is ready
// are the choice points: M's CreateNewProcTags (C), its release (R), its
// try (A) and the release after a try that got S (R2), B's obtain (BO),
// its release (BR) and its Signal (BS), and M's Wait when it returns
// while B is ready (W); a block or an end hands the CPU over with no
// choice. B asks for S at its first step, before any switch point of its
// own: queued when M holds S, its BO comes after the grant.
//   K = 0: M runs C, R, A (got), R2, then waits; B runs to its end and
//          wakes M: 1 schedule, with 5 choice points (C, R, A, R2, BS).
//   K = 1: one preemption at each of those 5, the rest by default: 1 + 5.
//   K = 2: each of those 5 preempted once more at a choice point after
//          the first: at C, B queues and M's release hands S over, so M
//          runs R and A (its try fails) with B ready, and B's BS: 3; at
//          R, B runs with S free: BO, BR, BS: 3; at A (M got S), B queues
//          and M's R2 hands it over: R2, BS: 2; at R2, B runs: BO, BR, BS:
//          3; at BS, M's W: 1. 6 + 12 = 18.
// While the release merely woke B (before the hand-over), M's try after a
// preemption at C took S back, and its R2 was one more choice point
// there: 19 schedules within 2 preemptions.
SignalSemaphore* g_handed = nullptr;

void AskReleaseTell()
{
    IExec->ObtainSemaphore(g_handed);
    IExec->ReleaseSemaphore(g_handed);
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

void ReleaseWithATaskInLine()
{
    g_main = IExec->FindTask(nullptr);
    g_handed = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    ASSERT_NE(g_handed, nullptr);
    IExec->ObtainSemaphore(g_handed);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "B", NP_Entry, &AskReleaseTell, NP_Child, TRUE, TAG_DONE), nullptr);
    IExec->ReleaseSemaphore(g_handed);
    if (IExec->AttemptSemaphore(g_handed))
        IExec->ReleaseSemaphore(g_handed);
    IExec->Wait(SIGBREAKF_CTRL_F);
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_handed);
}

struct HandOverRow
{
    int line;
    uint32_t bound;
    uint64_t schedules;
};

// clang-format off
const HandOverRow kHandOverCounts[] = {
    {__LINE__, 0, 1},
    {__LINE__, 1, 6},
    {__LINE__, 2, 18},
};
// clang-format on

TEST(ExploreAll, RunsTheSchedulesOfAReleaseWithATaskInLineCountedByHand)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    for (const HandOverRow& row : kHandOverCounts)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        hosted::ExploreOptions options;
        options.bound = row.bound;
        const hosted::Exploration found = ht::ExploreTest(ReleaseWithATaskInLine, options);
        EXPECT_FALSE(found.first_failing) << ht::Report(*found.first_failing);
        EXPECT_TRUE(found.exhausted);
        EXPECT_EQ(found.schedules, row.schedules);
        EXPECT_EQ(found.distinct_traces, found.schedules);
    }
}

// Three tasks at once: M makes B and C and ends its body, and each of
// them makes one switch point and ends. Where M's body ends, B and C are
// ready together, and where the first of them ends, the other and M
// (whose wait for its children that end wakes it): two hand-overs of two
// alternatives each, whose second costs one delay and one choice, but no
// preemption. What each exploration says it used of every bound,
// whichever it was bounded by.
void OneStepEach()
{
    IExec->SetSignal(0, 0);
}

void ThreeTasks()
{
    for (const char* name : {"B", "C"})
        ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, &OneStepEach, NP_Child, TRUE, TAG_DONE), nullptr);
}

TEST(ExploreAll, SaysTheMostOfEachBoundThatItsSchedulesUsed)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    struct Row
    {
        int line;
        hosted::Bounding bounding;
        uint32_t bound;
        uint32_t preemptions, delays, choices; /* the most that a schedule used */
    };
    const Row rows[] = {
        // Hand-overs are free: both taken otherwise, no preemption.
        {__LINE__, hosted::Bounding::Preemptions, 0, 0, 2, 2},
        {__LINE__, hosted::Bounding::Delays, 1, 1, 1, 1},
        {__LINE__, hosted::Bounding::Choices, 1, 1, 2, 1},
        {__LINE__, hosted::Bounding::Preemptions, 1, 1, 3, 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        hosted::ExploreOptions options;
        options.bounding = row.bounding;
        options.bound = row.bound;
        const hosted::Exploration found = ht::ExploreTest(ThreeTasks, options);
        EXPECT_FALSE(found.first_failing) << ht::Report(*found.first_failing);
        EXPECT_TRUE(found.exhausted);
        EXPECT_EQ(found.most_preemptions, row.preemptions);
        EXPECT_EQ(found.most_delays, row.delays);
        EXPECT_EQ(found.most_choices, row.choices);
    }
}

TEST(ExploreAll, StopsAtTheLimitWithoutClaimingTheSpace)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Preemptions;
    options.bound = 2;
    options.most_schedules = 5;
    const hosted::Exploration found = ht::ExploreTest(TwoTasksOfThree, options);
    EXPECT_FALSE(found.first_failing);
    EXPECT_EQ(found.schedules, 5u);
    EXPECT_FALSE(found.exhausted);
    EXPECT_FALSE(ht::AllSchedulesPass(TwoTasksOfThree, options));
}

// A lost update that needs one preemption: M preempted inside its
// increment, between its read and its write, by B's whole increment.
// Without a preemption the count is 2.
int g_count = 0;

void Increment()
{
    const int seen = g_count;
    IExec->SetSignal(0, 0);
    g_count = seen + 1;
}

void IncrementAndTell()
{
    Increment();
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
}

void LostUpdate()
{
    g_main = IExec->FindTask(nullptr);
    Process* b = IDOS->CreateNewProcTags(NP_Name, "B", NP_Entry, &IncrementAndTell, NP_Child, TRUE, TAG_DONE);
    ASSERT_NE(b, nullptr);
    Increment();
    IExec->Wait(SIGBREAKF_CTRL_E);
    EXPECT_EQ(g_count, 2);
}

TEST(ExploreAll, FindsALostUpdateWithOnePreemptionOrDelayAndItsSettingReplaysIt)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    for (const hosted::Bounding bounding :
         {hosted::Bounding::Preemptions, hosted::Bounding::Delays, hosted::Bounding::Choices})
    {
        const hosted::BoundingName& name = hosted::cBoundingNames[static_cast<int>(bounding)];
        SCOPED_TRACE(name.word);
        hosted::ExploreOptions options;
        options.bounding = bounding;
        options.bound = 0;
        EXPECT_TRUE(ht::AllSchedulesPass(LostUpdate, options));
        options.bound = 2;
        const hosted::Exploration found = ht::ExploreTest(LostUpdate, options);
        ASSERT_TRUE(found.first_failing);
        EXPECT_EQ(found.first_failing->setting.mode, Mode::Systematic);
        // Its one preemption is one delay and one choice: a bound of 1 is tried in full first.
        EXPECT_EQ(found.most_preemptions, 1u);
        EXPECT_EQ(found.most_delays, 1u);
        EXPECT_EQ(found.most_choices, 1u);
        const hosted::RunResult again = ht::RunTestUnder(found.first_failing->setting, LostUpdate);
        EXPECT_FALSE(again.passed) << again.output;
        EXPECT_EQ(again.trace_hash, found.first_failing->trace_hash);
        const std::string setting = std::string("QOR_HOSTED_SCHEDULE=systematic:") + name.mark + "2:";
        EXPECT_NE(ht::Report(*found.first_failing).find(setting), std::string::npos);
    }
}

struct TextRow
{
    int line;
    Setting setting;
    const char* environment;
};

Setting Systematic(uint32_t bound, std::vector<uint32_t> path,
                   hosted::Bounding bounding = hosted::Bounding::Preemptions)
{
    Setting setting{Mode::Systematic, 0, true};
    setting.bound = bound;
    setting.path = std::move(path);
    setting.bounding = bounding;
    return setting;
}

Setting Pct(uint64_t number, uint32_t depth, uint64_t steps)
{
    Setting setting{Mode::Pct, number, false};
    setting.depth = depth;
    setting.steps = steps;
    return setting;
}

// clang-format off
const TextRow kTexts[] = {
    {__LINE__, Systematic(2, {}), "QOR_HOSTED_SCHEDULE=systematic:2: QOR_HOSTED_TIME=virtual"},
    {__LINE__, Systematic(1, {0, 0, 0, 2, 1, 1}), "QOR_HOSTED_SCHEDULE=systematic:1:0*3.2.1*2 QOR_HOSTED_TIME=virtual"},
    {__LINE__, Systematic(3, {0, 2}, hosted::Bounding::Delays), "QOR_HOSTED_SCHEDULE=systematic:d3:0.2 QOR_HOSTED_TIME=virtual"},
    {__LINE__, Systematic(1, {0, 2}, hosted::Bounding::Choices), "QOR_HOSTED_SCHEDULE=systematic:c1:0.2 QOR_HOSTED_TIME=virtual"},
    {__LINE__, Pct(7, 3, 0), "QOR_HOSTED_SCHEDULE=pct:7:3 QOR_HOSTED_TIME=real"},
    {__LINE__, Pct(7, 3, 250), "QOR_HOSTED_SCHEDULE=pct:7:3:250 QOR_HOSTED_TIME=real"},
};
// clang-format on

TEST(ExploreAll, SettingsOfTheStrategiesNameTheirParameters)
{
    for (const TextRow& row : kTexts)
        EXPECT_EQ(row.setting.Environment(), row.environment) << "row of line " << row.line;
}

TEST(ExploreAll, AChildReadsBackTheSettingItWasGiven)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    auto body = [] { printf("under %s\n", hosted::CurrentSetting().Environment().c_str()); };
    for (const TextRow& row : kTexts)
    {
        const hosted::RunResult run = ht::RunTestUnder(row.setting, body);
        EXPECT_TRUE(ht::Passed(run)) << "row of line " << row.line;
        // A pct setting without S runs with S measured (a first run): the
        // setting of the run says which, and so does its replay.
        Setting given = row.setting;
        if (given.mode == Mode::Pct && given.steps == 0)
        {
            EXPECT_GT(run.setting.steps, 0u) << "row of line " << row.line;
            given.steps = run.setting.steps;
        }
        EXPECT_EQ(run.setting.Environment(), given.Environment()) << "row of line " << row.line;
        EXPECT_NE(run.output.find(std::string("under ") + given.Environment()), std::string::npos)
            << "row of line " << row.line << ": " << run.output;
    }
}

struct MisfitRow
{
    int line;
    Setting setting;
    const char* says;
};

// clang-format off
const MisfitRow kMisfits[] = {
    {__LINE__, Systematic(2, {5}), "does not run as it did when the path was made"},
    {__LINE__, Systematic(0, {1}), "the path makes more preemptions than its bound K"},
    {__LINE__, Systematic(0, {1}, hosted::Bounding::Delays), "the path makes more delays than its bound K"},
    {__LINE__, Systematic(0, {1}, hosted::Bounding::Choices), "the path makes more choices than its bound K"},
};
// clang-format on

TEST(ExploreAll, APathThatDoesNotFitTheProgramStopsItNamingWhy)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    for (const MisfitRow& row : kMisfits)
    {
        const hosted::RunResult run = ht::RunTestUnder(row.setting, TwoTasksOfThree);
        EXPECT_FALSE(run.passed) << "row of line " << row.line;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << "row of line " << row.line << ": " << run.output;
        // The stop names the setting, with its value.
        const std::string environment = row.setting.Environment();
        const std::string setting = "hosted: " + environment.substr(0, environment.find(' ')) + " in task \"";
        EXPECT_NE(run.output.find(setting), std::string::npos) << "row of line " << row.line << ": " << run.output;
    }
}

} // namespace
