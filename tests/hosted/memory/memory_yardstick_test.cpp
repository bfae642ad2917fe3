// A yardstick of faults in plain memory, each with its fixed twin: two
// processes share memory without (or with) the platform's
// synchronisation, and the main task checks the outcome once both have
// signalled their end. In this program, whose code is instrumented
// (qor_instrument_memory), each fault is found by the race detector (the
// first failing schedule of ExploreAll reports a race) and, with the
// detector off, by the exploration (a schedule with the wrong outcome
// within one preemption); each twin passes every schedule within two
// preemptions and reports no race. Built a second time without the
// instrumentation (hosted_memory_yardstick_plain, QOR_MEMORY_PLAIN), the
// faults pass every schedule within two preemptions: the schedules see no
// plain memory there. Each test prints its count of schedules (the table
// of docs/schedules.md).
#include <proto/dos.h>
#include <proto/exec.h>

#include "instrumented.h"
#include "exploration.h"

#include "src/memory/memory_task.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>


namespace {

Task* g_main = nullptr;
SignalSemaphore* g_lock = nullptr;
constexpr uint32 kEnded[] = {SIGBREAKF_CTRL_E, SIGBREAKF_CTRL_F};

// The shared memory of every case, reset by each run.
struct Shared
{
    int flag = 0;
    int value = 0;
    struct Object
    {
        int built = 0;
    };
    Object* published = nullptr;
    Object* instance = nullptr;
    int made = 0;
    int count = 0;
    int took[2] = {0, 0};
    int first = 0, second = 0; // the two fields
    int seen_first = -1, seen_second = -1;
    int seen_value = -1;
};
Shared* g = nullptr;

void Locked(void (*step)())
{
    IExec->ObtainSemaphore(g_lock);
    step();
    IExec->ReleaseSemaphore(g_lock);
}

// The flag raised before the value is in place; the twin signals the
// reader once both are.
void RaiseFlag()
{
    g->flag = 1;
    g->value = 42;
}
void ReadFlag()
{
    if (g->flag)
        g->seen_value = g->value;
}
bool FlagFine()
{
    return g->seen_value == -1 || g->seen_value == 42;
}

// A pointer published before its object is built (a compiler barrier
// keeps the two stores in the program's order, as the fault has them).
void Publish()
{
    auto* object = new Shared::Object;
    g->published = object;
    asm volatile("" ::: "memory");
    object->built = 1;
}
void UsePublished()
{
    if (Shared::Object* object = g->published)
        g->seen_value = object->built;
}
bool PublishedFine()
{
    return g->seen_value != 0;
}

// Double-checked initialisation without a lock: two instances may be
// made.
void InitOnce()
{
    if (!g->instance)
    {
        auto* made = new Shared::Object;
        if (!g->instance)
        {
            g->instance = made;
            ++g->made;
        }
    }
}
bool MadeOnce()
{
    return g->made == 1;
}

// Check then act on a shared count: at most one may take the slot.
template <int which>
void TakeSlot()
{
    if (g->count < 1)
    {
        g->took[which] = 1;
        g->count = 1;
    }
}
bool OneSlot()
{
    return g->took[0] + g->took[1] == 1;
}

// A reader sees half of a two-field update.
void WriteBoth()
{
    g->first = 1;
    g->second = 1;
}
void ReadBoth()
{
    g->seen_first = g->first;
    g->seen_second = g->second;
}
bool ReadWhole()
{
    return g->seen_first == g->seen_second;
}

template <void (*step)()>
void LockedStep()
{
    Locked(step);
}

struct Case
{
    int line;
    const char* name;
    void (*a)();
    void (*b)();
    bool (*fine)();
    void (*fixed_a)();
    void (*fixed_b)();
};

const Case kCases[] = {
    {__LINE__, "FlagHandoffWithoutALock", RaiseFlag, ReadFlag, FlagFine, LockedStep<RaiseFlag>, LockedStep<ReadFlag>},
    {__LINE__, "PointerPublishedBeforeTheObjectIsBuilt", Publish, UsePublished, PublishedFine, LockedStep<Publish>,
     LockedStep<UsePublished>},
    {__LINE__, "DoubleCheckedInitialisation", InitOnce, InitOnce, MadeOnce, LockedStep<InitOnce>,
     LockedStep<InitOnce>},
    {__LINE__, "CheckThenActOnASharedCount", TakeSlot<0>, TakeSlot<1>, OneSlot, LockedStep<TakeSlot<0>>,
     LockedStep<TakeSlot<1>>},
    {__LINE__, "ReaderSeesHalfOfATwoFieldUpdate", WriteBoth, ReadBoth, ReadWhole, LockedStep<WriteBoth>,
     LockedStep<ReadBoth>},
};

// The steps of the running case's two processes.
void (*g_steps[2])() = {};

template <int which>
void Process()
{
    g_steps[which]();
    IExec->Signal(g_main, kEnded[which]);
}

void RunCase(const Case& c, bool fixed)
{
    g_main = IExec->FindTask(nullptr);
    g = new Shared;
    g_lock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    ASSERT_NE(g_lock, nullptr);
    g_steps[0] = fixed ? c.fixed_a : c.a;
    g_steps[1] = fixed ? c.fixed_b : c.b;
    IExec->SetSignal(0, kEnded[0] | kEnded[1]);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "a", NP_Entry, &Process<0>, NP_Child, TRUE, TAG_DONE), nullptr);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "b", NP_Entry, &Process<1>, NP_Child, TRUE, TAG_DONE), nullptr);
    for (uint32 ended = 0; ended != (kEnded[0] | kEnded[1]);)
        ended |= IExec->Wait(kEnded[0] | kEnded[1]);
    EXPECT_TRUE(c.fine()) << c.name << " went wrong";
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_lock);
}


hosted::ExploreOptions Within(uint32_t bound)
{
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Preemptions;
    options.bound = bound;
    return options;
}

class MemoryYardstick : public ::testing::TestWithParam<Case>
{};

std::string NameOf(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

#ifndef QOR_MEMORY_PLAIN

TEST_P(MemoryYardstick, TheRaceDetectorFindsTheFault)
{
    QOR_SKIP_UNLESS_INSTRUMENTED();
    const Case& c = GetParam();
    const hosted::Exploration found = hosted::testing::ExploreTest([&c] { RunCase(c, false); }, Within(1));
    ASSERT_TRUE(found.first_failing) << "line " << c.line << ": " << hosted::testing::Coverage(found);
    EXPECT_NE(found.first_failing->output.find("hosted: data race"), std::string::npos)
        << "line " << c.line << ": " << hosted::testing::Report(*found.first_failing);
    printf("%s: the detector at schedule %llu\n", c.name, static_cast<unsigned long long>(found.schedules));
}

TEST_P(MemoryYardstick, TheExplorationFindsTheWrongOutcome)
{
    QOR_SKIP_UNLESS_INSTRUMENTED();
    DetectorOff off;
    const Case& c = GetParam();
    const hosted::Exploration found = hosted::testing::ExploreTest([&c] { RunCase(c, false); }, Within(1));
    ASSERT_TRUE(found.first_failing) << "line " << c.line << ": " << hosted::testing::Coverage(found);
    EXPECT_NE(found.first_failing->output.find("went wrong"), std::string::npos)
        << "line " << c.line << ": " << hosted::testing::Report(*found.first_failing);
    printf("%s: the wrong outcome at schedule %llu\n", c.name, static_cast<unsigned long long>(found.schedules));
}

TEST_P(MemoryYardstick, TheFixedTwinPassesEveryScheduleWithoutARace)
{
    QOR_SKIP_UNLESS_INSTRUMENTED();
    const Case& c = GetParam();
    const hosted::Exploration found = hosted::testing::ExploreTest([&c] { RunCase(c, true); }, Within(2));
    EXPECT_FALSE(found.first_failing) << "line " << c.line << ": " << hosted::testing::Report(*found.first_failing);
    EXPECT_TRUE(found.exhausted) << "line " << c.line << ": " << hosted::testing::Coverage(found);
    printf("%s, fixed: %s\n", c.name, hosted::testing::Coverage(found).c_str());
}

#else

TEST_P(MemoryYardstick, UninstrumentedTheFaultPassesEverySchedule)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const Case& c = GetParam();
    const hosted::Exploration found = hosted::testing::ExploreTest([&c] { RunCase(c, false); }, Within(2));
    EXPECT_FALSE(found.first_failing) << "line " << c.line;
    EXPECT_TRUE(found.exhausted) << "line " << c.line << ": " << hosted::testing::Coverage(found);
    printf("%s, uninstrumented: %s\n", c.name, hosted::testing::Coverage(found).c_str());
}

#endif

INSTANTIATE_TEST_SUITE_P(Faults, MemoryYardstick, ::testing::ValuesIn(kCases), NameOf);

} // namespace
