// Planted faults that need two orderings together, and how each way of
// exploring fares with them. The torn read: ExploreAll passes every schedule of one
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

TEST(ExploreDepth, RandomsAndDelaysFiguresForIt)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    constexpr uint64_t kRuns = 1000;
    const std::optional<hosted::RunResult> failing =
        ht::FirstFailingRandomOfTest(ReadWhileWritten, kRuns, VirtualTime());
    if (failing)
        printf("first failing of random: %s\n", failing->setting.Environment().c_str());
    else
        printf("none of random:1 to random:%llu fails\n", static_cast<unsigned long long>(kRuns));
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Delays;
    options.bound = 3;
    const hosted::Exploration delays = ht::ExploreTest(ReadWhileWritten, options);
    if (delays.first_failing)
        printf("delays: schedule %llu (%s)\n", static_cast<unsigned long long>(delays.schedules),
               delays.first_failing->setting.Environment().c_str());
    else
        printf("delays: all %s pass\n", ht::Coverage(delays).c_str());
}

// The lost wake-up. The main task waits for the setter's CTRL-F unless
// the setter's flag is up already; when the holder has the semaphore, it
// takes the busy path, which first clears a CTRL-F it takes for stale
// (the planted fault), then waits. The wake-up is lost, and the run ends
// in the deadlock report, only when both hold: the holder took the
// semaphore before the main task tries it (the main task preempted
// before its AttemptSemaphore), and the setter's signal falls between
// the main task's look at the flag and its clearing (the main task
// preempted at its AttemptSemaphore). The holder keeps the semaphore
// until the main task's CTRL-E, and answers with CTRL-D once it has let
// it go.
SignalSemaphore* g_lock = nullptr;
bool g_flag = false;
Task* g_waiter = nullptr;

void Holder()
{
    IExec->ObtainSemaphore(g_lock);
    IExec->Wait(SIGBREAKF_CTRL_E);
    IExec->ReleaseSemaphore(g_lock);
    IExec->Signal(g_waiter, SIGBREAKF_CTRL_D);
}

void Setter()
{
    g_flag = true;
    IExec->Signal(g_waiter, SIGBREAKF_CTRL_F);
}

void WakeUpLostWhileTheLockIsHeld()
{
    g_lock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    ASSERT_NE(g_lock, nullptr);
    g_waiter = IExec->FindTask(nullptr);
    Process* holder = IDOS->CreateNewProcTags(NP_Name, "holder", NP_Entry, &Holder, NP_Child, TRUE, TAG_DONE);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "setter", NP_Entry, &Setter, NP_Child, TRUE, TAG_DONE), nullptr);
    if (!g_flag)
    {
        if (IExec->AttemptSemaphore(g_lock))
            IExec->ReleaseSemaphore(g_lock);
        else
            IExec->SetSignal(0, SIGBREAKF_CTRL_F); // the fault: this CTRL-F may be the setter's
        IExec->Wait(SIGBREAKF_CTRL_F);
    }
    IExec->Signal(&holder->pr_Task, SIGBREAKF_CTRL_E);
    IExec->Wait(SIGBREAKF_CTRL_D); // the holder is done with the semaphore
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_lock);
}

constexpr const char* kLost = "no task can run";

TEST(ExploreDepth, ALostWakeUpWhileALockIsHeldNeedsTwoPreemptions)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(WakeUpLostWhileTheLockIsHeld, 1);
    exploration::ExpectExploreAllFinds(WakeUpLostWhileTheLockIsHeld, 2, kLost);
}

// Its tasks share state only through signals and the semaphore, which the
// reduction sees: it finds the fault too, in no more schedules. (Its
// equivalent schedules before the failing one all need more preemptions
// than the bound, so they are kept, not skipped.)
TEST(ExploreDepth, TheReductionStillFindsTheLostWakeUp)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Preemptions;
    options.bound = 2;
    const hosted::Exploration plain = ht::ExploreTest(WakeUpLostWhileTheLockIsHeld, options);
    options.reduce = true;
    const hosted::Exploration reduced = ht::ExploreTest(WakeUpLostWhileTheLockIsHeld, options);
    ASSERT_TRUE(plain.first_failing);
    ASSERT_TRUE(reduced.first_failing) << "none of " << ht::Coverage(reduced) << " fails";
    EXPECT_NE(reduced.first_failing->output.find(kLost), std::string::npos) << ht::Report(*reduced.first_failing);
    EXPECT_GT(reduced.skipped_equivalent + reduced.kept_for_bound, 0u);
    EXPECT_LE(reduced.schedules, plain.schedules);
    printf("reduced: schedule %llu, %llu skipped, %llu kept for the bound (plain: schedule %llu)\n",
           static_cast<unsigned long long>(reduced.schedules),
           static_cast<unsigned long long>(reduced.skipped_equivalent),
           static_cast<unsigned long long>(reduced.kept_for_bound),
           static_cast<unsigned long long>(plain.schedules));
}

// The figures of the other ways: how many of 1,000 runs of random fail;
// the first failing run of PCT of depth 2, beside the bound of 1 in n * S
// per run (n = 3 tasks, S its steps), and that it replays 10 times of 10;
// and the first failing schedule of delay bounding.
TEST(ExploreDepth, ALostWakeUpsFiguresForRandomPctAndDelays)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const auto lost = [](const hosted::RunResult& run) {
        return !run.passed && run.output.find(kLost) != std::string::npos;
    };
    std::vector<hosted::Setting> randoms;
    for (uint64_t n = 1; n <= 1000; ++n)
        randoms.push_back({hosted::Mode::Random, n, true});
    int random_failures = 0;
    for (const hosted::RunResult& run : ht::RunTestUnderEach(randoms, WakeUpLostWhileTheLockIsHeld))
    {
        EXPECT_TRUE(run.passed || lost(run)) << ht::Report(run);
        random_failures += lost(run) ? 1 : 0;
    }
    printf("random: %d of 1,000 runs fail\n", random_failures);
    constexpr uint64_t kPctRuns = 1000;
    const std::optional<hosted::RunResult> pct =
        ht::FirstFailingPctOfTest(WakeUpLostWhileTheLockIsHeld, kPctRuns, 2, 0, VirtualTime());
    ASSERT_TRUE(pct) << "none of " << kPctRuns << " runs of pct of depth 2 fails";
    EXPECT_TRUE(lost(*pct)) << ht::Report(*pct);
    int failed_again = 0;
    for (const hosted::RunResult& run :
         ht::RunTestUnderEach(std::vector<hosted::Setting>(10, pct->setting), WakeUpLostWhileTheLockIsHeld))
        failed_again += lost(run) ? 1 : 0;
    EXPECT_EQ(failed_again, 10);
    printf("pct of depth 2: first failing run %llu (%s; the bound: 1 in 3 * %llu per run), failed again %d of 10\n",
           static_cast<unsigned long long>(pct->setting.number), pct->setting.Environment().c_str(),
           static_cast<unsigned long long>(pct->setting.steps), failed_again);
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Delays;
    options.bound = 3;
    const hosted::Exploration delays = ht::ExploreTest(WakeUpLostWhileTheLockIsHeld, options);
    ASSERT_TRUE(delays.first_failing) << "none of " << ht::Coverage(delays) << " fails";
    EXPECT_TRUE(lost(*delays.first_failing)) << ht::Report(*delays.first_failing);
    printf("delays: schedule %llu (%s)\n", static_cast<unsigned long long>(delays.schedules),
           delays.first_failing->setting.Environment().c_str());
}

} // namespace
