// The dynamic partial-order reduction (ExploreOptions::dpor): on small
// programs whose schedules and classes of equivalent schedules
// (Mazurkiewicz traces) are counted by hand, an exploration that the bound
// does not cut runs every schedule without the reduction and exactly one
// of each class with it; and within a bound it claims nothing it did not
// cover.
//
// The counts. A run's steps are its tasks' runs from one switch point to
// the next (hosted::Step); two steps of different tasks depend on each
// other when one touches anything (a task's make, a block, an end) or
// both touch the same task's state. The main task M's first step makes
// the child B (it touches anything), and its last, its return from the
// body to the program's end, touches anything too, as does B's end. A
// schedule is an order of the steps that keeps each task's order and
// makes B's steps after M's first; a class is the set of schedules that
// order every pair of dependent steps alike. Counted over those orders:
//
//   TwoTasksOfThree: M = m0 (makes B), a, b (SetSignal, M's own), c (its
//   end); B = x, y, z (SetSignal, B's own), w (its end). The schedules:
//   the places of x, y, z, w among a, b, c, 7 * 6 * 5 * 4 / 4! = 35. The
//   classes: w before a, between a and b, between b and c (then c after
//   all of B's), or w after c and c before x, y, z or w: 3 + 4 = 7.
//
//   SignalToTheChild: M = m0, a (SetSignal, M's own), s (Signal to B,
//   which touches B's state), c; B = x, y (SetSignal, B's own), w. The
//   schedules: the places of x, y, w among a, s, c, 6 * 5 * 4 / 3! = 20.
//   The classes: the order of s with x and y (s before x, between them,
//   after y: 3), and of w with a, s, c and of c with x, y, w: w before a
//   (s after y) 1; w between a and s 1; w between s and c: s before x,
//   between x and y, after y, 3; w after c: s's 3 places times c's among
//   x, y, w after s (3, 2, 1 places): 3 + 2 + 1 = 6. In all 1 + 1 + 3 + 6
//   = 11.
//
//   EveryStepDepends: M = m0, s1, s2 (Signals to B), c; B = x (SetSignal,
//   B's own), w. Every pair of steps of the two tasks depends: one class
//   per schedule, the places of x, w among s1, s2, c: 5 * 4 / 2 = 10.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

namespace {

namespace ht = hosted::testing;

void OwnSignals(int count)
{
    for (int i = 0; i < count; ++i)
        IExec->SetSignal(0, 0);
}

void ThreeOwn()
{
    OwnSignals(3);
}

void TwoOwn()
{
    OwnSignals(2);
}

void OneOwn()
{
    OwnSignals(1);
}

Process* MakeB(void (*entry)())
{
    return IDOS->CreateNewProcTags(NP_Name, "B", NP_Entry, entry, NP_Child, TRUE, TAG_DONE);
}

void TwoTasksOfThree()
{
    ASSERT_NE(MakeB(ThreeOwn), nullptr);
    OwnSignals(2);
}

void SignalToTheChild()
{
    Process* b = MakeB(TwoOwn);
    ASSERT_NE(b, nullptr);
    OwnSignals(1);
    IExec->Signal(&b->pr_Task, SIGBREAKF_CTRL_F);
}

void EveryStepDepends()
{
    Process* b = MakeB(OneOwn);
    ASSERT_NE(b, nullptr);
    IExec->Signal(&b->pr_Task, SIGBREAKF_CTRL_F);
    IExec->Signal(&b->pr_Task, SIGBREAKF_CTRL_E);
}

struct ClassRow
{
    const char* name;
    void (*body)();
    uint64_t schedules;
    uint64_t classes;
};

const ClassRow kRows[] = {
    {"TwoTasksOfThree", TwoTasksOfThree, 35, 7},
    {"SignalToTheChild", SignalToTheChild, 20, 11},
    {"EveryStepDepends", EveryStepDepends, 10, 10},
};

class Dpor : public ::testing::TestWithParam<ClassRow>
{};

// A bound of preemptions that no schedule of these reaches.
constexpr uint32_t kUnbounded = 20;

TEST_P(Dpor, RunsOneScheduleOfEachClass)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const ClassRow& row = GetParam();
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Preemptions;
    options.bound = kUnbounded;
    const hosted::Exploration plain = ht::ExploreTest(row.body, options);
    options.dpor = true;
    const hosted::Exploration dpor = ht::ExploreTest(row.body, options);
    printf("%s: plain %s; dpor %s\n", row.name, ht::Coverage(plain).c_str(), ht::Coverage(dpor).c_str());
    for (const hosted::Exploration* found : {&plain, &dpor})
    {
        EXPECT_FALSE(found->first_failing) << ht::Report(*found->first_failing);
        EXPECT_TRUE(found->exhausted);
        EXPECT_EQ(found->cut_by_bound, 0u);
        EXPECT_EQ(found->distinct_traces, found->schedules);
    }
    EXPECT_EQ(plain.schedules, row.schedules);
    EXPECT_EQ(dpor.schedules, row.classes);
    // What it left out is counted: every alternative of the plain tree
    // that it did not run is either not asked for by a race or asleep.
    EXPECT_EQ(dpor.schedules == plain.schedules, dpor.skipped_by_dpor + dpor.skipped_equivalent == 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, Dpor, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ClassRow>& info) { return info.param.name; });

// Within a bound that cuts, on the two tasks of three: every schedule
// of at most K preemptions has an equivalent among those run (the sleep
// sets' hand count of the same program, explore_all_test: 1, 4, 7 for
// K = 0, 1, 2), and the exploration is exhausted.
TEST(DporWithinABound, CoversEveryClassWithinTheBound)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    constexpr uint64_t kSleepSets[] = {1, 4, 7};
    for (const uint32_t bound : {0u, 1u, 2u})
    {
        hosted::ExploreOptions options;
        options.bounding = hosted::Bounding::Preemptions;
        options.bound = bound;
        options.dpor = true;
        const hosted::Exploration found = ht::ExploreTest(TwoTasksOfThree, options);
        printf("K = %u: %s\n", bound, ht::Coverage(found).c_str());
        EXPECT_FALSE(found.first_failing);
        EXPECT_TRUE(found.exhausted);
        EXPECT_LE(found.schedules, kSleepSets[bound]);
        EXPECT_EQ(found.most_preemptions, bound);
    }
}

} // namespace
