// Signal semaphores: nesting for the owner, blocking others, AttemptSemaphore.
#include <proto/exec.h>
#include <dos/dos.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

#include "deadline.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using qor_test::Deadline;

// Checks that a semaphore counts nested obtains by its owner and keeps other tasks out until the
// last release. Every test makes a semaphore without tags and frees it after all threads are
// joined. The tests with a partner thread steer it by break signals: CTRL-E and CTRL-F mark the
// steps, while CTRL-C or CTRL-D ends a wait that took too long.
SignalSemaphore* NewSemaphore()
{
    return static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
}

TEST(Semaphores, ANewSemaphoreIsUnownedAndCounted)
{
    Task* me = IExec->FindTask(nullptr);
    SignalSemaphore* s = NewSemaphore();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ss_Link.ln_Type, NT_SIGNALSEM);
    EXPECT_EQ(s->ss_Owner, nullptr);
    EXPECT_EQ(s->ss_NestCount, 0);
    // An absolute count, so the task must hold no other semaphore when this test starts.
    EXPECT_EQ(hosted::HeldBy(me).semaphores, 1u);
    IExec->FreeSysObject(ASOT_SEMAPHORE, s);
    EXPECT_EQ(hosted::HeldBy(me).semaphores, 0u);
}

TEST(Semaphores, NestsForItsOwner)
{
    Task* me = IExec->FindTask(nullptr);
    SignalSemaphore* s = NewSemaphore();
    ASSERT_NE(s, nullptr);
    IExec->ObtainSemaphore(s);
    IExec->ObtainSemaphore(s);
    // An attempt by the owner succeeds and nests like an obtain: two obtains and one attempt make
    // 3, so three releases are needed.
    EXPECT_TRUE(IExec->AttemptSemaphore(s));
    EXPECT_EQ(s->ss_Owner, me);
    EXPECT_EQ(s->ss_NestCount, 3);
    IExec->ReleaseSemaphore(s);
    IExec->ReleaseSemaphore(s);
    EXPECT_EQ(s->ss_Owner, me);
    IExec->ReleaseSemaphore(s);
    EXPECT_EQ(s->ss_Owner, nullptr);
    EXPECT_EQ(s->ss_NestCount, 0);
    IExec->FreeSysObject(ASOT_SEMAPHORE, s);
}

TEST(Semaphores, ASecondTaskBlocksUntilTheLastRelease)
{
    Task* me = IExec->FindTask(nullptr);
    SignalSemaphore* s = NewSemaphore();
    ASSERT_NE(s, nullptr);
    // Turns off all four break signals, since one left on from earlier would end a Wait below too
    // soon.
    IExec->SetSignal(0, 0xF000u);
    IExec->ObtainSemaphore(s);
    // Held twice, so that the first release below takes the count from 2 to 1 and must not let the
    // partner in.
    IExec->ObtainSemaphore(s);
    std::thread partner([&] {
        IExec->Signal(me, SIGBREAKF_CTRL_E); // about to obtain
        IExec->ObtainSemaphore(s);
        IExec->Signal(me, SIGBREAKF_CTRL_F); // obtained
        IExec->ReleaseSemaphore(s);
    });
    {
        Deadline bound(me, 20s);
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
    }
    IExec->ReleaseSemaphore(s); // still held once
    {
        // Here the timeout is the expected result, so it uses CTRL-D to stand apart from the 20 s
        // bounds. CTRL-E only says that the partner is about to obtain; the 100 ms give it time to
        // get in wrongly.
        Deadline settle(me, 100ms, SIGBREAKF_CTRL_D);
        EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_F | SIGBREAKF_CTRL_D), SIGBREAKF_CTRL_D)
            << "the partner obtained a semaphore that is still held";
    }
    IExec->ReleaseSemaphore(s);
    {
        Deadline bound(me, 20s);
        EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_F | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_F);
    }
    partner.join();
    IExec->FreeSysObject(ASOT_SEMAPHORE, s);
}

TEST(Semaphores, AttemptNeverBlocks)
{
    Task* me = IExec->FindTask(nullptr);
    SignalSemaphore* s = NewSemaphore();
    ASSERT_NE(s, nullptr);
    IExec->SetSignal(0, 0xF000u);
    // Written by the partner before it signals CTRL-E and read here after the Wait for it, so it
    // needs no lock.
    Task* holder = nullptr;
    std::thread partner([&] {
        holder = IExec->FindTask(nullptr);
        IExec->ObtainSemaphore(s);
        IExec->Signal(me, SIGBREAKF_CTRL_E);
        IExec->Wait(SIGBREAKF_CTRL_F); // until main is done trying
        IExec->ReleaseSemaphore(s);
        IExec->Signal(me, SIGBREAKF_CTRL_E);
    });
    {
        Deadline bound(me, 20s);
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
    }
    EXPECT_FALSE(IExec->AttemptSemaphore(s));
    // The failed attempt must leave the partner as owner.
    EXPECT_EQ(s->ss_Owner, holder);
    IExec->Signal(holder, SIGBREAKF_CTRL_F);
    {
        Deadline bound(me, 20s);
        // This second CTRL-E is sent after the partner's release, so the attempt below finds the
        // semaphore free.
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
    }
    partner.join();
    EXPECT_TRUE(IExec->AttemptSemaphore(s));
    IExec->ReleaseSemaphore(s);
    IExec->FreeSysObject(ASOT_SEMAPHORE, s);
}

TEST(Semaphores, ExcludesOtherTasksUnderContention)
{
    SignalSemaphore* s = NewSemaphore();
    ASSERT_NE(s, nullptr);
    long counter = 0; // plain memory, guarded by the semaphore alone
    constexpr int kTasks = 4, kRounds = 5000;
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t)
        tasks.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                IExec->ObtainSemaphore(s);
                IExec->ObtainSemaphore(s); // nesting inside the contention
                ++counter;
                IExec->ReleaseSemaphore(s);
                IExec->ReleaseSemaphore(s);
            }
        });
    for (auto& t : tasks)
        t.join();
    // 4 tasks times 5000 rounds is 20000. Two tasks inside at once could lose an increment and
    // leave the sum short.
    EXPECT_EQ(counter, long{kTasks} * kRounds);
    IExec->FreeSysObject(ASOT_SEMAPHORE, s);
}

} // namespace
