// ExploreAll's reduction by sleep sets against the plain exploration on
// the same bodies: whatever a body can observe under some schedule within
// the bound, the reduced exploration reaches too. Each body's tasks share
// state only through the stand-in's calls (signals to one task, one
// task's reading of its own signals, a semaphore), which is where the
// reduction is sound; each case fails its body on one observation, so an
// exploration "finds" that observation when it finds a failing schedule.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

namespace ht = hosted::testing;

Task* g_main = nullptr;
SignalSemaphore* g_lock = nullptr;
std::string g_order; // written under g_lock only, read by main after both told it

Process* Start(const char* name, void (*entry)())
{
    return IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, entry, NP_Child, TRUE, TAG_DONE);
}

// Two tasks signal main a bit each; main's first Wait for both bits may
// see one of them or both: "E", "F" or "EF".
std::string TwoSignallers()
{
    g_main = IExec->FindTask(nullptr);
    IExec->SetSignal(0, SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    if (!Start("B", +[] { IExec->Signal(g_main, SIGBREAKF_CTRL_E); }) ||
        !Start("C", +[] { IExec->Signal(g_main, SIGBREAKF_CTRL_F); }))
        return "no task";
    const uint32 first = IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    const uint32 rest = (SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F) & ~first;
    if (rest != 0)
        IExec->Wait(rest);
    return std::string(first & SIGBREAKF_CTRL_E ? "E" : "") + (first & SIGBREAKF_CTRL_F ? "F" : "");
}

// A task signals main, which reads its own signals once before it waits:
// the bit is "seen" there or not yet.
std::string ReadBeforeTheWait()
{
    g_main = IExec->FindTask(nullptr);
    IExec->SetSignal(0, SIGBREAKF_CTRL_E);
    if (!Start("B", +[] { IExec->Signal(g_main, SIGBREAKF_CTRL_E); }))
        return "no task";
    IExec->SetSignal(0, 0);
    const bool seen = (IExec->SetSignal(0, 0) & SIGBREAKF_CTRL_E) != 0;
    IExec->Wait(SIGBREAKF_CTRL_E);
    return seen ? "seen" : "unseen";
}

// Tasks take a semaphore in turn, each writing its letter while it holds
// it, and then tell main: B (once or twice) with CTRL-E, C (once) with
// CTRL-F. What they wrote, in order.
void TakeTurn(char letter, int times, uint32 tell)
{
    for (int i = 0; i < times; ++i)
    {
        IExec->ObtainSemaphore(g_lock);
        g_order += letter;
        IExec->ReleaseSemaphore(g_lock);
    }
    IExec->Signal(g_main, tell);
}

std::string Turns(void (*b)())
{
    g_main = IExec->FindTask(nullptr);
    g_order.clear();
    IExec->SetSignal(0, SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    g_lock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    if (!g_lock || !Start("B", b) || !Start("C", +[] { TakeTurn('C', 1, SIGBREAKF_CTRL_F); }))
        return "no task";
    uint32 told = 0;
    while (told != (SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F))
        told |= IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    const std::string order = g_order;
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_lock);
    return order;
}

// "BC" or "CB".
std::string TakingTurns()
{
    return Turns(+[] { TakeTurn('B', 1, SIGBREAKF_CTRL_E); });
}

// B twice: "BBC", "BCB" or "CBB".
std::string TakingTurnsTwice()
{
    return Turns(+[] { TakeTurn('B', 2, SIGBREAKF_CTRL_E); });
}

// B signals main CTRL-E and C CTRL-F while main reads its signals twice
// and then waits for both: what each read saw, as "EF" letters and "-".
std::string TwoReads()
{
    g_main = IExec->FindTask(nullptr);
    IExec->SetSignal(0, SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    if (!Start("B", +[] { IExec->Signal(g_main, SIGBREAKF_CTRL_E); }) ||
        !Start("C", +[] { IExec->Signal(g_main, SIGBREAKF_CTRL_F); }))
        return "no task";
    std::string seen;
    for (int i = 0; i < 2; ++i)
    {
        const uint32 now = IExec->SetSignal(0, 0);
        seen += std::string(now & SIGBREAKF_CTRL_E ? "E" : "") + (now & SIGBREAKF_CTRL_F ? "F" : "") + "-";
    }
    uint32 told = 0;
    while (told != (SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F))
        told |= IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    return seen;
}

struct Case
{
    const char* name;
    std::string (*body)();
    const char* observation; // the body fails when it observes this
};

const Case kCases[] = {
    {"SignalsOneFirst", TwoSignallers, "E"},  {"SignalsOtherFirst", TwoSignallers, "F"},
    {"SignalsBoth", TwoSignallers, "EF"},     {"ReadSeen", ReadBeforeTheWait, "seen"},
    {"ReadUnseen", ReadBeforeTheWait, "unseen"}, {"TurnsBC", TakingTurns, "BC"},
    {"TurnsCB", TakingTurns, "CB"},
    {"TwiceBBC", TakingTurnsTwice, "BBC"}, {"TwiceBCB", TakingTurnsTwice, "BCB"},
    {"TwiceCBB", TakingTurnsTwice, "CBB"},
    {"Reads1", TwoReads, "--"}, {"Reads2", TwoReads, "-E-"}, {"Reads3", TwoReads, "-F-"}, {"Reads4", TwoReads, "-EF-"},
    {"Reads5", TwoReads, "E-E-"}, {"Reads6", TwoReads, "E-EF-"}, {"Reads7", TwoReads, "F-F-"}, {"Reads8", TwoReads, "F-EF-"},
    {"Reads9", TwoReads, "EF-EF-"},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Reduction : public ::testing::TestWithParam<Case>
{};

TEST_P(Reduction, FindsWhatThePlainExplorationFinds)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const Case& c = GetParam();
    const auto body = [&c] { EXPECT_NE(c.body(), c.observation); };
    hosted::ExploreOptions options;
    options.bound = 2;
    options.bounding = hosted::Bounding::Preemptions; // where its skips are proven within the bound
    const hosted::Exploration plain = ht::ExploreTest(body, options);
    options.reduce = true;
    const hosted::Exploration reduced = ht::ExploreTest(body, options);
    // Every observation here can be made: the plain exploration finds it,
    // and so must the reduced one, which runs no more schedules.
    ASSERT_TRUE(plain.first_failing.has_value()) << "the plain exploration never observed " << c.observation;
    EXPECT_TRUE(reduced.first_failing.has_value())
        << "the reduction left out every schedule that observes " << c.observation << " (" << ht::Coverage(reduced)
        << ")";
    EXPECT_LE(reduced.schedules, plain.schedules);
}

INSTANTIATE_TEST_SUITE_P(Bodies, Reduction, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Without a failing observation both explorations run every schedule
// within the bound; the reduced one skips some and says so.
TEST(Reduction, CoversTheSpaceWithFewerSchedules)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const auto body = [] { EXPECT_NE(TakingTurns(), "no task"); };
    hosted::ExploreOptions options;
    options.bound = 2;
    options.bounding = hosted::Bounding::Preemptions; // where its skips are proven within the bound
    const hosted::Exploration plain = ht::ExploreTest(body, options);
    options.reduce = true;
    const hosted::Exploration reduced = ht::ExploreTest(body, options);
    EXPECT_TRUE(plain.exhausted) << ht::Coverage(plain);
    EXPECT_TRUE(reduced.exhausted) << ht::Coverage(reduced);
    EXPECT_LT(reduced.schedules, plain.schedules);
    EXPECT_GT(reduced.skipped_equivalent, 0u);
}

} // namespace
