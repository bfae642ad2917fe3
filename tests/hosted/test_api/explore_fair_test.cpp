// Fair schedules: under systematic and pct a task that polls for what
// another task is to do gets its quantum and no more, as on the platform,
// so a correct spin-wait passes every schedule; and a livelock, tasks
// that poll for what none of them will do, ends the run as a finding of
// its own, with the line that replays it, long before the run's limit.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdint.h>
#include <stdio.h>
#include <string>

namespace {

namespace ht = hosted::testing;

// Polls flag, with a switch point (a look at its own signals) each time
// round, until it is up.
void SpinUntil(const std::atomic<bool>& flag)
{
    while (!flag.load(std::memory_order_relaxed))
        IExec->SetSignal(0, 0);
}

std::atomic<bool> g_ready{false};

void Setter()
{
    g_ready.store(true, std::memory_order_relaxed);
}

// The main task makes the setter and spins until the setter's flag is
// up. The default schedule lets the running task go on at every switch
// point: without fairness the setter would never run.
void CorrectSpinWait()
{
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "setter", NP_Entry, &Setter, NP_Child, TRUE, TAG_DONE), nullptr);
    SpinUntil(g_ready);
}

// Two tasks that each wait for the other's flag, which neither sets.
std::atomic<bool> g_never_a{false};
std::atomic<bool> g_never_b{false};

void OtherPoller()
{
    SpinUntil(g_never_b);
}

void Livelock()
{
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "poller", NP_Entry, &OtherPoller, NP_Child, TRUE, TAG_DONE),
              nullptr);
    SpinUntil(g_never_a);
}

constexpr const char* kNoProgress = "no progress: ";

hosted::Options VirtualTime()
{
    hosted::Options options;
    options.virtual_time = true;
    return options;
}

TEST(FairSchedules, ACorrectSpinWaitPassesEverySchedule)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    for (const hosted::Bounding bounding :
         {hosted::Bounding::Choices, hosted::Bounding::Preemptions, hosted::Bounding::Delays})
    {
        hosted::ExploreOptions options;
        options.bounding = bounding;
        exploration::ExpectAllSchedulesPass(CorrectSpinWait, options);
    }
    for (const uint32_t depth : {1u, 2u})
    {
        const std::optional<hosted::RunResult> pct = ht::FirstFailingPctOfTest(CorrectSpinWait, 50, depth, 0,
                                                                               VirtualTime());
        EXPECT_FALSE(pct) << ht::Report(*pct);
    }
}

// The livelock is the first schedule's finding, under systematic and pct:
// the report, not the run's limit, ends it, and its setting (the replay
// command of the failing run) fails so again.
TEST(FairSchedules, ALivelockIsReportedAsNoProgressAndReplays)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    hosted::ExploreOptions options;
    options.limit_ms = 60000;
    const auto start = std::chrono::steady_clock::now();
    const hosted::Exploration found = ht::ExploreTest(Livelock, options);
    const double explore_ms = exploration::MillisecondsSince(start);
    ASSERT_TRUE(found.first_failing);
    EXPECT_EQ(found.schedules, 1u);
    const std::optional<hosted::RunResult> pct = ht::FirstFailingPctOfTest(Livelock, 1, 2, 0, VirtualTime());
    ASSERT_TRUE(pct);
    for (const hosted::RunResult* run : {&*found.first_failing, &*pct})
    {
        SCOPED_TRACE(run->setting.Environment());
        EXPECT_FALSE(run->timed_out);
        EXPECT_NE(run->output.find(kNoProgress), std::string::npos) << ht::Report(*run);
        const hosted::RunResult again = ht::RunTestUnder(run->setting, Livelock);
        EXPECT_FALSE(again.passed);
        EXPECT_FALSE(again.timed_out);
        EXPECT_NE(again.output.find(kNoProgress), std::string::npos) << ht::Report(again);
    }
    printf("livelock: %s after %.0f ms\n", found.first_failing->Ending().c_str(), explore_ms);
}

} // namespace
