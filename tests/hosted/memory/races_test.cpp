// The program's own memory under the one-CPU schedules, in a test program
// whose code is instrumented (qor_instrument_memory): the lost update of
// two processes that each add one to a shared count without a lock. The
// race detector names it in the first schedule, both places with their
// lines; with the detector off (QOR_HOSTED_RACES=off), the exploration
// within one preemption and random find the count that lost an update,
// since the accesses to the shared count are switch points; the count
// behind a semaphore passes every schedule within two preemptions and
// reports no race.
#include <proto/dos.h>
#include <proto/exec.h>

#include "instrumented.h"
#include "exploration.h"

#include "src/memory/memory_task.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>


namespace {

Task* g_main = nullptr;
int g_count = 0;
SignalSemaphore* g_lock = nullptr;

// A line of this file: the adder's load and store are both on it, so
// that either pair of them (a read and a write, or two writes) names it
// twice.
constexpr int kAddLine = __LINE__ + 4;
void AddOne()
{
    // clang-format off
    const int seen = g_count; g_count = seen + 1;
    // clang-format on
}

// Each adder's end is its own signal to the main task.
constexpr uint32 kEnded[] = {SIGBREAKF_CTRL_E, SIGBREAKF_CTRL_F};

template <int adder>
void Adder()
{
    AddOne();
    IExec->Signal(g_main, kEnded[adder]);
}

template <int adder>
void LockedAdder()
{
    IExec->ObtainSemaphore(g_lock);
    AddOne();
    IExec->ReleaseSemaphore(g_lock);
    IExec->Signal(g_main, kEnded[adder]);
}

// Two processes each add one; the main task waits for both.
void TwoAdders(void (*first)(), void (*second)())
{
    g_main = IExec->FindTask(nullptr);
    g_count = 0;
    IExec->SetSignal(0, kEnded[0] | kEnded[1]);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "adder 1", NP_Entry, first, NP_Child, TRUE, TAG_DONE), nullptr);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "adder 2", NP_Entry, second, NP_Child, TRUE, TAG_DONE), nullptr);
    for (uint32 ended = 0; ended != (kEnded[0] | kEnded[1]);)
        ended |= IExec->Wait(kEnded[0] | kEnded[1]);
    EXPECT_EQ(g_count, 2);
}

void LostUpdate()
{
    TwoAdders(&Adder<0>, &Adder<1>);
}

void LockedUpdate()
{
    g_lock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    ASSERT_NE(g_lock, nullptr);
    TwoAdders(&LockedAdder<0>, &LockedAdder<1>);
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_lock);
}


bool LostAnUpdate(const hosted::RunResult& run)
{
    return !run.passed && run.output.find("Which is: 1") != std::string::npos;
}

} // namespace

TEST(MemoryRaces, TheDetectorNamesBothPlacesOfTheLostUpdateInTheFirstSchedule)
{
    QOR_SKIP_UNLESS_INSTRUMENTED();
    hosted::Setting first{hosted::Mode::Systematic, 0, true};
    const hosted::RunResult run = hosted::testing::RunTestUnder(first, LostUpdate);
    ASSERT_FALSE(run.passed) << "no race reported";
    EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 66) << run.Ending();
    const std::string place = std::string("races_test.cpp:") + std::to_string(kAddLine);
    const std::string& out = run.output;
    EXPECT_NE(out.find("hosted: data race"), std::string::npos) << out;
    // Every report is of the count: nothing else is shared without an
    // order (a coverage build's counters, which every task adds to, are
    // none of the program's memory).
    for (size_t at = out.find("hosted: data race"); at != std::string::npos; at = out.find("hosted: data race", at + 1))
        EXPECT_NE(out.substr(at, out.find('\n', at) - at).find("g_count"), std::string::npos) << out;
    EXPECT_NE(out.find("task \"adder 1\""), std::string::npos) << out;
    EXPECT_NE(out.find("task \"adder 2\""), std::string::npos) << out;
    // Both places: a read or a write of one adder, and the other's write.
    EXPECT_NE(out.find(place), out.rfind(place)) << out;
    // The first schedule runs the adders one after the other: no update
    // is lost, the race is reported all the same.
    EXPECT_EQ(out.find("Which is: 1"), std::string::npos) << out;
}

TEST(MemoryRaces, ExplorationFindsTheLostUpdateWithinOnePreemption)
{
    QOR_SKIP_UNLESS_INSTRUMENTED();
    DetectorOff off;
    exploration::ExpectExploreAllFinds(LostUpdate, 1, LostAnUpdate);
}

TEST(MemoryRaces, RandomFindsTheLostUpdateWithinAFewRuns)
{
    QOR_SKIP_UNLESS_INSTRUMENTED();
    DetectorOff off;
    exploration::ExpectFoundAndReplayed(LostUpdate, 20, 2, LostAnUpdate);
}

TEST(MemoryRaces, TheCountBehindASemaphorePassesEveryScheduleWithoutARace)
{
    QOR_SKIP_UNLESS_INSTRUMENTED();
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Preemptions;
    options.bound = 2;
    EXPECT_TRUE(hosted::testing::AllSchedulesPass(LockedUpdate, options));
    EXPECT_TRUE(hosted::testing::RandomRunsPass(LockedUpdate, 50));
}
