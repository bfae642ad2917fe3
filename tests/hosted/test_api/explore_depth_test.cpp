// A planted fault that needs two orderings together, and how each way of
// exploring fares with it: ExploreAll passes every schedule of one
// preemption and finds it among those of two; PCT of depth 1 (priorities
// only) never finds it and PCT of depth 2 does within a few hundred runs,
// and its failing run replays; random's first failing number, if any of
// its runs fails, goes to the output beside them.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdio.h>

namespace {

namespace ht = hosted::testing;

hosted::Options VirtualTime()
{
    hosted::Options options;
    options.virtual_time = true;
    return options;
}

// The switch points of the reader's work between its two reads.
constexpr int kWork = 12;

// A record of two fields that the writer moves from 0 to 1, first then
// second, with a switch point between. The planted fault: the reader,
// which rechecks a first field older than the second later, takes a
// first field newer than the second as whole. That needs the writer's
// first write before the reader's first read (the main task, which reads,
// preempted before it) and the reader's second read before the writer's
// second write (the writer preempted between its writes, and the reader's
// kWork switch points and both reads made before the writer runs again):
// two preemptions, one of them followed by a long run of the other task.
struct Record
{
    int first = 0;
    int second = 0;
};
Record g_record;

void Writer()
{
    g_record.first = 1;
    IExec->SetSignal(0, 0);
    g_record.second = 1;
}

void ReadWhileWritten()
{
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "writer", NP_Entry, &Writer, NP_Child, TRUE, TAG_DONE), nullptr);
    IExec->SetSignal(0, 0);
    const int first = g_record.first;
    for (int i = 0; i < kWork; ++i)
        IExec->SetSignal(0, 0);
    const int second = g_record.second;
    EXPECT_FALSE(first > second) << "a first field newer than the second, taken as whole";
}

TEST(ExploreDepth, ExploreAllNeedsTwoPreemptionsForIt)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(ReadWhileWritten, 1);
    exploration::ExpectExploreAllFinds(ReadWhileWritten, 2, "taken as whole");
}

TEST(ExploreDepth, PctFindsItAtDepthTwoAndNeverAtDepthOne)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    constexpr uint64_t kRuns = 300;
    const std::optional<hosted::RunResult> one =
        ht::FirstFailingPctOfTest(ReadWhileWritten, kRuns, 1, 0, VirtualTime());
    EXPECT_FALSE(one) << ht::Report(*one);
    const std::optional<hosted::RunResult> two =
        ht::FirstFailingPctOfTest(ReadWhileWritten, kRuns, 2, 0, VirtualTime());
    ASSERT_TRUE(two) << "none of " << kRuns << " runs of pct of depth 2 fails";
    EXPECT_EQ(two->setting.mode, hosted::Mode::Pct);
    EXPECT_NE(two->output.find("taken as whole"), std::string::npos) << ht::Report(*two);
    const hosted::RunResult again = ht::RunTestUnder(two->setting, ReadWhileWritten);
    EXPECT_FALSE(again.passed) << again.output;
    printf("first failing of pct: %s (run %llu of depth 2)\n", two->setting.Environment().c_str(),
           static_cast<unsigned long long>(two->setting.number));
}

TEST(ExploreDepth, RandomsFigureForIt)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    constexpr uint64_t kRuns = 1000;
    const std::optional<hosted::RunResult> failing =
        ht::FirstFailingRandomOfTest(ReadWhileWritten, kRuns, VirtualTime());
    if (failing)
        printf("first failing of random: %s\n", failing->setting.Environment().c_str());
    else
        printf("none of random:1 to random:%llu fails\n", static_cast<unsigned long long>(kRuns));
}

} // namespace
