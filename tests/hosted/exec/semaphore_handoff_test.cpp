// Who gets a released semaphore: the owner's last ReleaseSemaphore makes
// the first task in line the owner at once, so whatever the releaser does
// next (tries again, obtains again, goes on) it cannot take the semaphore
// back, and tasks get it in the order they asked, under every schedule.
#include <proto/dos.h>
#include <proto/exec.h>
#include <dos/dos.h>
#include <dos/dostags.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

namespace ht = hosted::testing;

SignalSemaphore* NewSemaphore()
{
    return static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
}

// ss_QueueCount: the owner's obtains less one, plus the tasks in line.
int QueueCount(SignalSemaphore* s)
{
    return __atomic_load_n(&s->ss_QueueCount, __ATOMIC_RELAXED);
}

// What the releaser does right after its last release.
enum class Next
{
    GoesOn,   /* waits for the others to finish */
    Attempts, /* AttemptSemaphore: fails while a waiter owns it */
    Obtains   /* ObtainSemaphore: in line behind the waiters */
};

constexpr int kReleaser = 0; /* the releaser's mark in the order of owners */

// The owners in the order they got the semaphore, written under it.
std::vector<int> g_owners;

// Bounded until: polls (the host schedules the threads) until done()
// holds, at most 20 s.
template <typename Done>
bool Within20s(Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Host schedule: the owner (nested twice) releases once and keeps it,
// then releases for good with a task in line: that task owns it at
// once, and the releaser's AttemptSemaphore right after fails.
TEST(SemaphoreHandOff, TheLastReleaseMakesTheWaiterTheOwnerAndTheFirstKeepsItNested)
{
    Task* me = IExec->FindTask(nullptr);
    SignalSemaphore* s = NewSemaphore();
    ASSERT_NE(s, nullptr);
    IExec->SetSignal(0, SIGBREAKF_CTRL_F);
    IExec->ObtainSemaphore(s);
    IExec->ObtainSemaphore(s);
    EXPECT_EQ(QueueCount(s), 1);
    std::atomic<Task*> waiter{nullptr};
    std::thread partner([&] {
        waiter = IExec->FindTask(nullptr);
        IExec->ObtainSemaphore(s);
        IExec->Wait(SIGBREAKF_CTRL_F); // until the releaser has tried
        IExec->ReleaseSemaphore(s);
    });
    EXPECT_TRUE(Within20s([&] { return QueueCount(s) == 2; })) << "the partner never queued";
    IExec->ReleaseSemaphore(s);
    EXPECT_EQ(s->ss_Owner, me) << "one release of two gave the semaphore away";
    EXPECT_EQ(QueueCount(s), 1);
    IExec->ReleaseSemaphore(s);
    EXPECT_EQ(s->ss_Owner, waiter.load());
    EXPECT_EQ(s->ss_NestCount, 1);
    EXPECT_EQ(QueueCount(s), 0);
    EXPECT_FALSE(IExec->AttemptSemaphore(s)) << "the releaser took back what it handed over";
    IExec->Signal(waiter, SIGBREAKF_CTRL_F);
    partner.join();
    EXPECT_EQ(QueueCount(s), -1);
    EXPECT_TRUE(IExec->AttemptSemaphore(s));
    IExec->ReleaseSemaphore(s);
    IExec->FreeSysObject(ASOT_SEMAPHORE, s);
}

struct HostRow
{
    int line;
    Next next;
    std::vector<int> owners;
};

// Host schedule: three threads queue one after the other (each seen in
// ss_QueueCount before the next starts) and get the semaphore in that
// order, whatever the releaser does next.
TEST(SemaphoreHandOff, ThreeWaitersGetItInTheOrderTheyAskedOnTheHost)
{
    // clang-format off
    const HostRow rows[] = {
        {__LINE__, Next::GoesOn, {1, 2, 3}},
        {__LINE__, Next::Attempts, {1, 2, 3}},
        {__LINE__, Next::Obtains, {1, 2, 3, kReleaser}},
    };
    // clang-format on
    for (const HostRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        SignalSemaphore* s = NewSemaphore();
        ASSERT_NE(s, nullptr);
        g_owners.clear();
        IExec->ObtainSemaphore(s);
        // Each waiter keeps the semaphore until the releaser has had its
        // try: on the host the three may otherwise all be done before it.
        std::atomic<bool> tried{false};
        std::vector<std::thread> waiters;
        for (int id = 1; id <= 3; ++id)
        {
            waiters.emplace_back([s, id, &tried] {
                IExec->ObtainSemaphore(s);
                g_owners.push_back(id);
                EXPECT_TRUE(Within20s([&] { return tried.load(); }));
                IExec->ReleaseSemaphore(s);
            });
            EXPECT_TRUE(Within20s([&] { return QueueCount(s) == id; })) << "waiter " << id << " never queued";
        }
        IExec->ReleaseSemaphore(s);
        if (row.next == Next::Attempts && IExec->AttemptSemaphore(s))
        {
            ADD_FAILURE() << "the releaser took back what it handed over";
            IExec->ReleaseSemaphore(s);
        }
        tried = true;
        if (row.next == Next::Obtains)
        {
            IExec->ObtainSemaphore(s);
            g_owners.push_back(kReleaser);
            IExec->ReleaseSemaphore(s);
        }
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(g_owners, row.owners);
        IExec->FreeSysObject(ASOT_SEMAPHORE, s);
    }
}

// Under platform: the releaser, at priority 0, owns the semaphore twice
// over; three waiters, made one after the other, queue in that order:
// below the releaser's priority they run when it waits for the kicker,
// made last at a lower priority still, which can run only once all three
// have queued; above it each runs, and queues, as it is made.
SignalSemaphore* g_semaphore = nullptr;
Task* g_releaser = nullptr;

template <int Id>
void Waiter()
{
    IExec->ObtainSemaphore(g_semaphore);
    g_owners.push_back(Id);
    IExec->ReleaseSemaphore(g_semaphore);
    if (Id == 3)
        IExec->Signal(g_releaser, SIGBREAKF_CTRL_F); // the last one is done
}

void Kicker()
{
    IExec->Signal(g_releaser, SIGBREAKF_CTRL_E);
}

Process* Start(const char* name, void (*entry)(), int priority)
{
    return IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, entry, NP_Priority, priority, NP_Child, TRUE, TAG_DONE);
}

struct PlatformRow
{
    int line;
    int waiters_priority;
    Next next;
    bool attempt_gets_it; /* Attempts: whether the waiters are done by then */
    std::vector<int> owners;
};

// clang-format off
const PlatformRow kPlatformRows[] = {
    {__LINE__, -1, Next::GoesOn, false, {1, 2, 3}},
    {__LINE__, -1, Next::Attempts, false, {1, 2, 3}},
    {__LINE__, -1, Next::Obtains, false, {1, 2, 3, kReleaser}},
    // Above the releaser, the first waiter runs at the hand-over and the
    // others follow it before the releaser runs again.
    {__LINE__, 1, Next::GoesOn, false, {1, 2, 3}},
    {__LINE__, 1, Next::Attempts, true, {1, 2, 3}},
    {__LINE__, 1, Next::Obtains, false, {1, 2, 3, kReleaser}},
};
// clang-format on

void ThreeWaitersUnderPlatform()
{
    g_releaser = IExec->FindTask(nullptr);
    for (const PlatformRow& row : kPlatformRows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        g_owners.clear();
        IExec->SetSignal(0, SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
        g_semaphore = NewSemaphore();
        ASSERT_NE(g_semaphore, nullptr);
        IExec->ObtainSemaphore(g_semaphore);
        IExec->ObtainSemaphore(g_semaphore);
        ASSERT_NE(Start("waiter 1", &Waiter<1>, row.waiters_priority), nullptr);
        ASSERT_NE(Start("waiter 2", &Waiter<2>, row.waiters_priority), nullptr);
        ASSERT_NE(Start("waiter 3", &Waiter<3>, row.waiters_priority), nullptr);
        ASSERT_NE(Start("kicker", &Kicker, -2), nullptr);
        IExec->Wait(SIGBREAKF_CTRL_E);
        EXPECT_EQ(QueueCount(g_semaphore), 1 + 3) << "not all three queued";
        IExec->ReleaseSemaphore(g_semaphore);
        EXPECT_EQ(g_semaphore->ss_Owner, g_releaser) << "one release of two gave the semaphore away";
        IExec->ReleaseSemaphore(g_semaphore);
        switch (row.next)
        {
        case Next::GoesOn:
            break;
        case Next::Attempts:
            EXPECT_EQ(IExec->AttemptSemaphore(g_semaphore) != 0, row.attempt_gets_it);
            if (row.attempt_gets_it)
                IExec->ReleaseSemaphore(g_semaphore);
            break;
        case Next::Obtains:
            IExec->ObtainSemaphore(g_semaphore);
            g_owners.push_back(kReleaser);
            IExec->ReleaseSemaphore(g_semaphore);
            break;
        }
        IExec->Wait(SIGBREAKF_CTRL_F);
        EXPECT_EQ(g_owners, row.owners);
        IExec->FreeSysObject(ASOT_SEMAPHORE, g_semaphore);
    }
}

TEST(SemaphoreHandOff, UnderPlatformThreeWaitersGetItInTheOrderTheyAskedWhateverTheReleaserDoesNext)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    hosted::Options options;
    options.limit_ms = 20000;
    for (const bool virtual_time : {false, true})
        EXPECT_TRUE(ht::Passed(
            ht::RunTestUnder({hosted::Mode::Platform, 0, virtual_time}, ThreeWaitersUnderPlatform, options)));
}

// Under the one-CPU schedules a task's note that it asks and its queueing
// in ObtainSemaphore happen with no switch between them, so the order of
// the notes is the order of the queue, and the owners must follow it:
// two tasks and the main task ask twice each, nested once inside, and the
// main task also tries right after each of its releases (its note made
// before the try, and taken back when the try fails: the try takes a free
// semaphore before its switch point). A release that lets a later asker
// in first, or the releaser's own try, shows as two lists that differ.
std::vector<int> g_asked;

void AskTwice(int id)
{
    for (int round = 0; round < 2; ++round)
    {
        g_asked.push_back(id);
        IExec->ObtainSemaphore(g_semaphore);
        g_owners.push_back(id);
        IExec->ObtainSemaphore(g_semaphore);
        IExec->ReleaseSemaphore(g_semaphore);
        EXPECT_EQ(g_semaphore->ss_Owner, IExec->FindTask(nullptr)) << "the inner release gave it away";
        IExec->ReleaseSemaphore(g_semaphore);
        if (id != kReleaser)
            continue;
        // A try asks too, at its start; one that fails never asked.
        const size_t at = g_asked.size();
        g_asked.push_back(id);
        if (IExec->AttemptSemaphore(g_semaphore))
        {
            g_owners.push_back(id);
            IExec->ReleaseSemaphore(g_semaphore);
        }
        else
            g_asked.erase(g_asked.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

template <int Id>
void AskTwiceAndTell()
{
    AskTwice(Id);
    IExec->Signal(g_releaser, Id == 1 ? SIGBREAKF_CTRL_E : SIGBREAKF_CTRL_F);
}

void AskersInLine()
{
    g_releaser = IExec->FindTask(nullptr);
    IExec->SetSignal(0, SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    g_semaphore = NewSemaphore();
    ASSERT_NE(g_semaphore, nullptr);
    ASSERT_NE(Start("asker 1", &AskTwiceAndTell<1>, 0), nullptr);
    ASSERT_NE(Start("asker 2", &AskTwiceAndTell<2>, 0), nullptr);
    AskTwice(kReleaser);
    uint32 done = 0;
    while (done != (SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F))
        done |= IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    EXPECT_EQ(g_owners, g_asked);
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_semaphore);
}

TEST(SemaphoreHandOff, EveryOneCpuScheduleHandsItOverInTheOrderAsked)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    EXPECT_TRUE(ht::Passed(ht::RunTestUnder({hosted::Mode::Platform, 0, true}, AskersInLine)));
    hosted::Options options;
    options.virtual_time = true;
    EXPECT_TRUE(ht::RandomRunsPass(AskersInLine, 200, options));
    const std::optional<hosted::RunResult> pct = ht::FirstFailingPctOfTest(AskersInLine, 200, 2, 0, options);
    EXPECT_FALSE(pct) << ht::Report(*pct);
    exploration::ExpectAllSchedulesPass(AskersInLine, 1);
}

} // namespace
