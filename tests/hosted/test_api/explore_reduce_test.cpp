// The reduction within a bound: a program whose three tasks share state
// only through a semaphore, signals and a port, with a fault that the
// plain exploration finds within two preemptions, while the schedule that
// shows it is one that sleep sets alone skip, its equivalent needing a
// preemption more than the bound. With the reduction the exploration
// either finds the fault or does not say it is exhausted.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string>

namespace {

namespace ht = hosted::testing;

// The main task M makes T, then U, and waits for both (CTRL-C from T,
// CTRL-D from U). T makes a switch point of its own (SetSignal, which
// touches only T's signals), puts its message, takes the semaphore over a
// switch point and signals M; U puts its message, then tries the
// semaphore before it takes it. M then reads the first message. The
// planted fault: M takes for impossible that U's message came first and
// U found the semaphore held. That needs, when M blocks with T and U
// ready, U run first (free: a hand-over), U preempted after its PutMsg
// by T (one preemption), and T preempted while it holds the semaphore
// (a second). The reduction, after the schedule that runs T first at
// that hand-over, puts T to sleep in the schedules that run U first: T's
// first step touches only T's signals, and U's PutMsg touches M's. So
// the preemption of U by T is skipped, as a reordering of a schedule
// that runs T's first step before U's PutMsg; but every such one costs a
// preemption more (T's first step, U by a preemption, T again by
// another, and the third while T holds the semaphore).
constexpr const char* kImpossible = "an order taken for impossible";

struct Note : Message
{
    char from;
};

MsgPort* g_port = nullptr;
SignalSemaphore* g_lock = nullptr;
Task* g_main = nullptr;
bool g_u_waited = false; // U's, read by M after U's CTRL-D

void TaskT()
{
    IExec->SetSignal(0, 0);
    Note note{};
    note.from = 'T';
    IExec->PutMsg(g_port, &note);
    IExec->ObtainSemaphore(g_lock);
    IExec->SetSignal(0, 0);
    IExec->ReleaseSemaphore(g_lock);
    IExec->Signal(g_main, SIGBREAKF_CTRL_C);
    // The note lives on until M has read it: M's CTRL-E.
    IExec->Wait(SIGBREAKF_CTRL_E);
}

void TaskU()
{
    Note note{};
    note.from = 'U';
    IExec->PutMsg(g_port, &note);
    if (!IExec->AttemptSemaphore(g_lock))
    {
        g_u_waited = true;
        IExec->ObtainSemaphore(g_lock);
    }
    IExec->ReleaseSemaphore(g_lock);
    IExec->Signal(g_main, SIGBREAKF_CTRL_D);
    IExec->Wait(SIGBREAKF_CTRL_E);
}

void ThreeTasksOfASemaphoreSignalsAndAPort()
{
    g_main = IExec->FindTask(nullptr);
    g_port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    g_lock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    ASSERT_NE(g_port, nullptr);
    ASSERT_NE(g_lock, nullptr);
    Process* t = IDOS->CreateNewProcTags(NP_Name, "T", NP_Entry, &TaskT, NP_Child, TRUE, TAG_DONE);
    Process* u = IDOS->CreateNewProcTags(NP_Name, "U", NP_Entry, &TaskU, NP_Child, TRUE, TAG_DONE);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(u, nullptr);
    uint32 got = 0;
    while ((got & (SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D)) != (SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D))
        got |= IExec->Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D);
    const Note* first = static_cast<Note*>(IExec->GetMsg(g_port));
    ASSERT_NE(first, nullptr);
    const bool u_first = first->from == 'U';
    while (IExec->GetMsg(g_port))
    {
    }
    IExec->Signal(&t->pr_Task, SIGBREAKF_CTRL_E);
    IExec->Signal(&u->pr_Task, SIGBREAKF_CTRL_E);
    EXPECT_FALSE(u_first && g_u_waited) << kImpossible;
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_lock);
    IExec->FreeSysObject(ASOT_PORT, g_port);
}

// Within K preemptions, plain and reduced: what each must say. The plain
// exploration passes every schedule of one preemption and fails within
// two; the reduced one must never claim more: exhausted only where the
// plain one is, and failing where it fails.
struct BoundRow
{
    int line;
    uint32_t bound;
    bool fails;
};

// clang-format off
const BoundRow kBounds[] = {
    {__LINE__, 1, false},
    {__LINE__, 2, true},
};
// clang-format on

TEST(ExploreReduce, WithinABoundTheReductionClaimsNoScheduleItDidNotCover)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    for (const BoundRow& row : kBounds)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        hosted::ExploreOptions options;
        options.bounding = hosted::Bounding::Preemptions;
        options.bound = row.bound;
        const hosted::Exploration plain = ht::ExploreTest(ThreeTasksOfASemaphoreSignalsAndAPort, options);
        EXPECT_EQ(plain.first_failing.has_value(), row.fails);
        EXPECT_EQ(plain.exhausted, !row.fails);
        // The sleep sets, then the dynamic reduction with them.
        for (const bool dpor : {false, true})
        {
            SCOPED_TRACE(dpor ? "dpor" : "sleep sets");
            options.reduce = !dpor;
            options.dpor = dpor;
            const hosted::Exploration reduced = ht::ExploreTest(ThreeTasksOfASemaphoreSignalsAndAPort, options);
            printf("K = %u: plain %s%s; %s %s%s\n", row.bound, ht::Coverage(plain).c_str(),
                   plain.first_failing ? ", the last failing" : "", dpor ? "dpor" : "sleep sets",
                   ht::Coverage(reduced).c_str(), reduced.first_failing ? ", the last failing" : "");
            // What the issue of sleep sets within a bound would break: a
            // reduced exploration that passes and says exhausted where a
            // schedule within the bound fails.
            EXPECT_FALSE(reduced.exhausted && row.fails) << ht::Coverage(reduced);
            EXPECT_EQ(reduced.first_failing.has_value(), row.fails) << ht::Coverage(reduced);
            EXPECT_LE(reduced.schedules, plain.schedules);
            // The sleep sets saw equivalent schedules, and ran those whose
            // equivalents need more preemptions than the bound.
            if (!dpor)
            {
                EXPECT_GT(reduced.kept_for_bound, 0u);
            }
            if (reduced.first_failing)
            {
                EXPECT_NE(reduced.first_failing->output.find(kImpossible), std::string::npos)
                    << ht::Report(*reduced.first_failing);
                const hosted::RunResult again =
                    ht::RunTestUnder(reduced.first_failing->setting, ThreeTasksOfASemaphoreSignalsAndAPort);
                EXPECT_FALSE(again.passed);
                EXPECT_NE(again.output.find(kImpossible), std::string::npos) << ht::Report(again);
            }
        }
    }
}

// Under delays the cost of a skipped schedule's equivalent is not known
// from the steps: with skips and cuts the exploration does not say
// exhausted, and AllSchedulesPass says why.
TEST(ExploreReduce, UnderDelaysSkipsWithinABoundThatCutAreNoProof)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Delays;
    options.bound = 2;
    options.reduce = true;
    const hosted::Exploration found = ht::ExploreTest(ThreeTasksOfASemaphoreSignalsAndAPort, options);
    ASSERT_FALSE(found.first_failing) << ht::Report(*found.first_failing);
    ASSERT_GT(found.skipped_equivalent, 0u);
    ASSERT_GT(found.cut_by_bound, 0u);
    EXPECT_TRUE(found.skips_unproven);
    EXPECT_FALSE(found.exhausted);
    const testing::AssertionResult passed = ht::AllSchedulesPass(ThreeTasksOfASemaphoreSignalsAndAPort, options);
    EXPECT_FALSE(passed);
    EXPECT_NE(std::string(passed.message()).find("no proof"), std::string::npos) << passed.message();
}

} // namespace
