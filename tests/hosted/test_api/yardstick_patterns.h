#ifndef QOR_TESTS_HOSTED_YARDSTICK_PATTERNS_H
#define QOR_TESTS_HOSTED_YARDSTICK_PATTERNS_H
/* A yardstick for the ways of exploring schedules: well-known kernels of
   concurrency faults, each a few lines on Exec's and DOS's calls, beside
   its corrected twin. Under the one-CPU schedules plain memory accesses
   between two switch points never interleave, so where the original
   kernel has a racy gap the faulty body has a switch point (Gap(), a
   SetSignal that only reads the task's signals); the twins keep the gap,
   so that what separates the two is the fault alone.

   Every body runs in the main task of a scenario's child: it makes its
   tasks (processes, NP_Child), waits for the ones that end (Join) and
   checks. The globals start at their initial values in each child, where
   the body runs once. */

#include <proto/dos.h>
#include <proto/exec.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdint.h>

namespace yardstick {

/* A switch point that changes nothing: with signalSet 0, SetSignal only
   reads the calling task's signals. */
inline void Gap()
{
    IExec->SetSignal(0, 0);
}

/* The tasks that have ended, and the main task, which Join wakes. */
inline std::atomic<int> g_ended{0};
inline Task* g_main = nullptr;

/* A task's entry: entry, then the main task told of its end. */
template <void (*entry)()>
void RunAndTell()
{
    entry();
    ++g_ended;
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
}

/* Makes a child process that runs entry. */
template <void (*entry)()>
void Start(const char* name)
{
    g_main = IExec->FindTask(nullptr);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, &RunAndTell<entry>, NP_Child, TRUE, TAG_DONE), nullptr);
}

/* Waits until tasks of those made by Start have ended. */
inline void Join(int tasks)
{
    while (g_ended.load() < tasks)
        IExec->Wait(SIGBREAKF_CTRL_E);
}

inline SignalSemaphore* NewSemaphore()
{
    return static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
}

inline void FreeSemaphore(SignalSemaphore* semaphore)
{
    IExec->FreeSysObject(ASOT_SEMAPHORE, semaphore);
}

/* Whether the faulty body takes its lock (false) or the twin (true). */
inline bool g_fixed = false;
inline SignalSemaphore* g_lock = nullptr;
inline SignalSemaphore* g_other_lock = nullptr;

inline void Lock(SignalSemaphore* semaphore)
{
    if (g_fixed)
        IExec->ObtainSemaphore(semaphore);
}

inline void Unlock(SignalSemaphore* semaphore)
{
    if (g_fixed)
        IExec->ReleaseSemaphore(semaphore);
}

/* The two semaphores of a body: made as it begins, freed as it ends,
   once its tasks have ended (Join). Not to be copied. */
class BodyLocks
{
public:
    BodyLocks()
    {
        g_lock = NewSemaphore();
        g_other_lock = NewSemaphore();
    }
    ~BodyLocks()
    {
        FreeSemaphore(g_lock);
        FreeSemaphore(g_other_lock);
    }
    BodyLocks(const BodyLocks&) = delete;
    BodyLocks& operator=(const BodyLocks&) = delete;
};

/* The body of a pair of tasks: the semaphores, first and second made in
   that order, and their ends waited for. */
template <void (*first)(), void (*second)()>
void RunPair(const char* first_name, const char* second_name)
{
    BodyLocks locks;
    Start<first>(first_name);
    Start<second>(second_name);
    Join(2);
}

/* The body of a task made behind `count` others: the semaphores, count
   tasks of each, then one of last, and all their ends waited for. */
template <void (*each)(), int count, void (*last)()>
void RunBehind(const char* each_name, const char* last_name)
{
    BodyLocks locks;
    for (int i = 0; i < count; ++i)
        Start<each>(each_name);
    Start<last>(last_name);
    Join(count + 1);
}

/* ---- A bank account without its lock: two deposits, one lost. ---- */

inline int g_balance = 0;

inline void Deposit()
{
    Lock(g_lock);
    const int seen = g_balance;
    Gap();
    g_balance = seen + 10;
    Unlock(g_lock);
}

inline void BankAccount()
{
    RunPair<Deposit, Deposit>("deposit 1", "deposit 2");
    EXPECT_EQ(g_balance, 20) << "a deposit lost";
}

/* ---- A stack without its lock: the check that it is not empty and the
   pop are apart, so two tasks pop its one element. ---- */

inline int g_stack[4] = {7};
inline int g_top = 1;
inline int g_popped = 0;

inline void PopIfAny()
{
    Lock(g_lock);
    if (g_top > 0)
    {
        Gap();
        const int index = --g_top;
        EXPECT_GE(index, 0) << "popped from an empty stack";
        if (index >= 0)
            g_popped += g_stack[index];
    }
    Unlock(g_lock);
}

inline void Stack()
{
    RunPair<PopIfAny, PopIfAny>("pop 1", "pop 2");
    EXPECT_EQ(g_popped, 7);
}

/* ---- A queue without its lock: the producer claims its slot (the tail)
   before it fills it, and the consumer takes what the tail shows. ---- */

inline int g_slots[4] = {};
inline int g_head = 0;
inline int g_tail = 0;

inline void Produce()
{
    Lock(g_lock);
    const int slot = g_tail;
    if (!g_fixed)
        g_tail = slot + 1;
    Gap();
    g_slots[slot] = 5;
    g_tail = slot + 1;
    Unlock(g_lock);
}

inline void Consume()
{
    Lock(g_lock);
    if (g_head < g_tail)
    {
        EXPECT_EQ(g_slots[g_head++], 5) << "took a slot before it was filled";
    }
    Unlock(g_lock);
}

inline void Queue()
{
    RunPair<Produce, Consume>("producer", "consumer");
}

/* ---- A wrong lock: two tasks guard one counter, each with its own
   semaphore. The twin takes the same one in both. ---- */

inline int g_count = 0;

inline void CountUnder(SignalSemaphore* semaphore)
{
    IExec->ObtainSemaphore(semaphore);
    const int seen = g_count;
    Gap();
    g_count = seen + 1;
    IExec->ReleaseSemaphore(semaphore);
}

inline void CountUnderFirst()
{
    CountUnder(g_lock);
}

inline void CountUnderSecond()
{
    CountUnder(g_fixed ? g_lock : g_other_lock);
}

inline void WrongLock()
{
    RunPair<CountUnderFirst, CountUnderSecond>("counter 1", "counter 2");
    EXPECT_EQ(g_count, 2) << "a count lost under the wrong lock";
}

/* ---- A token ring of three tasks: the holder checks that it holds the
   token alone and passes it on, giving it to the next before taking it
   from itself, with a switch point between. The twin takes first. ---- */

constexpr int kRing = 3;
inline int g_holds[kRing] = {1, 0, 0};

inline void TakeTurns(int me)
{
    for (int round = 0; round < 2; ++round)
    {
        if (g_holds[me] != 0)
        {
            EXPECT_EQ(g_holds[0] + g_holds[1] + g_holds[2], 1) << "two tasks hold the token";
            const int next = (me + 1) % kRing;
            if (g_fixed)
                g_holds[me] = 0;
            else
                g_holds[next] = 1;
            Gap();
            if (g_fixed)
                g_holds[next] = 1;
            else
                g_holds[me] = 0;
        }
        Gap();
    }
}

template <int me>
void RingMember()
{
    TakeTurns(me);
}

inline void TokenRing()
{
    Start<RingMember<0>>("ring 0");
    Start<RingMember<1>>("ring 1");
    Start<RingMember<2>>("ring 2");
    Join(kRing);
}

/* ---- Reordered setters and a checker: each setter writes a then b, with
   a switch point between; the checker, made behind them, expects a pair
   of the same age. The twin sets both under a lock that the checker
   takes. ---- */

inline int g_a = 0;
inline int g_b = 0;

inline void SetPair()
{
    Lock(g_lock);
    g_a = 1;
    Gap();
    g_b = -1;
    Unlock(g_lock);
}

inline void CheckPair()
{
    Lock(g_lock);
    const bool consistent = (g_a == 0 && g_b == 0) || (g_a == 1 && g_b == -1);
    EXPECT_TRUE(consistent) << "a pair half set: a " << g_a << ", b " << g_b;
    Unlock(g_lock);
}

template <int setters>
void Reorder()
{
    RunBehind<SetPair, setters, CheckPair>("setter", "checker");
}

/* ---- A two-stage update behind many tasks: stage one sets a datum under
   one lock, stage two the one derived from it under another; a reader
   that sees stage one done expects stage two done too. The twin holds
   the first lock over both stages. ---- */

inline int g_stage_one = 0;
inline int g_stage_two = 0;

inline void UpdateInTwoStages()
{
    IExec->ObtainSemaphore(g_lock);
    g_stage_one = 1;
    if (!g_fixed)
        IExec->ReleaseSemaphore(g_lock);
    IExec->ObtainSemaphore(g_other_lock);
    g_stage_two = g_stage_one + 1;
    IExec->ReleaseSemaphore(g_other_lock);
    if (g_fixed)
        IExec->ReleaseSemaphore(g_lock);
}

inline void ReadStages()
{
    IExec->ObtainSemaphore(g_lock);
    if (g_stage_one == 1)
    {
        IExec->ObtainSemaphore(g_other_lock);
        EXPECT_EQ(g_stage_two, g_stage_one + 1) << "read between the two stages";
        IExec->ReleaseSemaphore(g_other_lock);
    }
    IExec->ReleaseSemaphore(g_lock);
}

template <int updaters>
void TwoStage()
{
    RunBehind<UpdateInTwoStages, updaters, ReadStages>("updater", "reader");
}

/* ---- A deadlock: two tasks take two semaphores in opposite orders. The
   twin takes them in one order. ---- */

inline void TakeBoth(SignalSemaphore* first, SignalSemaphore* second)
{
    IExec->ObtainSemaphore(first);
    IExec->ObtainSemaphore(second);
    IExec->ReleaseSemaphore(second);
    IExec->ReleaseSemaphore(first);
}

inline void TakeInOrder()
{
    TakeBoth(g_lock, g_other_lock);
}

inline void TakeInOtherOrder()
{
    if (g_fixed)
        TakeBoth(g_lock, g_other_lock);
    else
        TakeBoth(g_other_lock, g_lock);
}

inline void Deadlock()
{
    RunPair<TakeInOrder, TakeInOtherOrder>("in order", "in the other order");
}

/* ---- A lost wake-up: the waiter checks the flag, then clears its signal
   (a stale one, it thinks) and waits; the signal that came between is
   lost. The twin clears before it checks. ---- */

inline int g_ready = 0;

inline void MakeReady()
{
    g_ready = 1;
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

inline void LostWakeUp()
{
    Start<MakeReady>("waker");
    if (g_fixed)
        IExec->SetSignal(0, SIGBREAKF_CTRL_F);
    if (g_ready == 0)
    {
        Gap();
        if (!g_fixed)
            IExec->SetSignal(0, SIGBREAKF_CTRL_F);
        IExec->Wait(SIGBREAKF_CTRL_F);
    }
    Join(1);
}

/* ---- Double-checked initialisation: the first check is outside the
   lock, and the initialiser publishes the object before it fills it.
   The twin fills it first. ---- */

struct Resource
{
    int value = 0;
};
inline Resource g_storage;
inline Resource* g_instance = nullptr;

inline void UseInstance()
{
    if (g_instance == nullptr)
    {
        IExec->ObtainSemaphore(g_lock);
        if (g_instance == nullptr)
        {
            if (!g_fixed)
                g_instance = &g_storage;
            Gap();
            g_storage.value = 42;
            g_instance = &g_storage;
        }
        IExec->ReleaseSemaphore(g_lock);
    }
    EXPECT_EQ(g_instance->value, 42) << "used before it was filled";
}

inline void DoubleCheckedInit()
{
    RunPair<UseInstance, UseInstance>("user 1", "user 2");
}

/* ---- A counter compared with a limit: the check against the limit and
   the increment are apart, and two tasks pass the limit of one. ---- */

constexpr int kLimit = 1;
inline int g_sold = 0;

inline void SellIfAny()
{
    Lock(g_lock);
    if (g_sold < kLimit)
    {
        Gap();
        ++g_sold;
    }
    Unlock(g_lock);
}

inline void CounterLimit()
{
    RunPair<SellIfAny, SellIfAny>("seller 1", "seller 2");
    EXPECT_LE(g_sold, kLimit) << "sold past the limit";
}

/* ---- An order violation: the parent sets what its child uses only after
   it made the child. The twin sets it before. ---- */

inline int g_config_storage = 3;
inline int* g_config = nullptr;

inline void UseConfig()
{
    ASSERT_NE(g_config, nullptr) << "used before the parent set it";
    EXPECT_EQ(*g_config, 3);
}

inline void OrderViolation()
{
    if (g_fixed)
        g_config = &g_config_storage;
    Start<UseConfig>("user");
    g_config = &g_config_storage;
    Join(1);
}

/* How a fault shows. */
enum class Shows
{
    Expectation, /* a failed EXPECT or ASSERT in the body, whose message has the sign */
    Deadlock     /* the stand-in's report that no task can run: exit status 3 */
};

/* The ways of exploring that the yardstick compares. */
enum class Strategy
{
    Random,     /* FirstFailingRandom: runs random:1 on */
    Pct2,       /* FirstFailingPct of depth 2 */
    Pct3,       /* ... of depth 3 */
    ExploreAll, /* ExploreAll, bounding preemptions: schedules */
    Delays,     /* ExploreAll, bounding delays */
    Choices,    /* ExploreAll, bounding choices */
    DporPreemptions, /* ExploreAll with its dynamic partial-order reduction, bounding preemptions */
    DporDelays,      /* ... delays */
    DporChoices,     /* ... choices */
    Witness     /* none of them within the table's runs: a failing schedule, given */
};

struct Pattern
{
    int line;
    const char* name;
    void (*body)(); /* runs faulty or fixed by g_fixed */
    Shows shows;
    const char* sign; /* in the failing child's output */
    /* The cheapest way that finds the fault, and within how many runs it
       does (the yardstick's table has the figures: each way's first
       failing run is a function of the body); or Witness, with a
       schedule of one preemption that fails: the default's choices at
       the first choice points, then the preemption. */
    Strategy best;
    uint64_t budget;
    struct
    {
        uint32_t defaults = 0; /* choice points where the default is taken */
        uint32_t choice = 0;   /* the alternative at the next one */
    } witness{};
};

/* What the stand-in writes when no task can run and nothing can wake one. */
inline constexpr const char* cDeadlockSign = "no task can run";

// clang-format off
inline const Pattern kPatterns[] = {
    {__LINE__, "bank_account", BankAccount, Shows::Expectation, "a deposit lost", Strategy::Random, 50},
    {__LINE__, "stack", Stack, Shows::Expectation, "popped from an empty stack", Strategy::Random, 50},
    {__LINE__, "queue", Queue, Shows::Expectation, "took a slot before it was filled", Strategy::Random, 50},
    {__LINE__, "wrong_lock", WrongLock, Shows::Expectation, "under the wrong lock", Strategy::Random, 50},
    {__LINE__, "token_ring", TokenRing, Shows::Expectation, "two tasks hold the token", Strategy::Random, 50},
    {__LINE__, "reorder_9", Reorder<9>, Shows::Expectation, "a pair half set", Strategy::Pct2, 400},
    {__LINE__, "reorder_99", Reorder<99>, Shows::Expectation, "a pair half set", Strategy::Witness, 1, {101, 99}},
    {__LINE__, "two_stage_9", TwoStage<9>, Shows::Expectation, "read between the two stages", Strategy::Pct3, 400},
    {__LINE__, "two_stage_99", TwoStage<99>, Shows::Expectation, "read between the two stages", Strategy::Witness, 1, {102, 99}},
    {__LINE__, "deadlock", Deadlock, Shows::Deadlock, cDeadlockSign, Strategy::Random, 50},
    {__LINE__, "lost_wake_up", LostWakeUp, Shows::Deadlock, cDeadlockSign, Strategy::Random, 50},
    {__LINE__, "double_checked_init", DoubleCheckedInit, Shows::Expectation, "used before it was filled", Strategy::Random, 50},
    {__LINE__, "counter_limit", CounterLimit, Shows::Expectation, "sold past the limit", Strategy::Random, 50},
    {__LINE__, "order_violation", OrderViolation, Shows::Expectation, "used before the parent set it", Strategy::Random, 50},
};
// clang-format on

} // namespace yardstick

#endif
