// Tasks' signals: allocation, Wait, Signal across tasks, SetSignal, FindTask.
#include <proto/exec.h>
#include <dos/dos.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

// Checks how a task's signal bits are allocated, set, waited for and cleared, first within one
// task and then between threads. The main thread's task serves the tests in turn and keeps its
// received signals, so tests clear or consume the break bits they use. SetSignal with an empty
// mask serves as a plain read of the received word. In this first test the sixteen bits must all
// differ, and the counts of 16 and 0 require that the task holds no signals at the start.
TEST(Signals, AllocSignalHandsOutBits16To31ThenMinusOne)
{
    std::set<int> bits;
    for (int i = 0; i < 16; ++i)
    {
        const int8 bit = IExec->AllocSignal(-1);
        ASSERT_GE(bit, 16);
        ASSERT_LE(bit, 31);
        EXPECT_TRUE(bits.insert(bit).second) << "bit " << int(bit) << " handed out twice";
    }
    EXPECT_EQ(IExec->AllocSignal(-1), -1);
    EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).signals, 16u);
    for (int bit : bits)
        IExec->FreeSignal(static_cast<int8>(bit));
    EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).signals, 0u);
    // Returned bits are handed out again.
    const int8 again = IExec->AllocSignal(-1);
    // Which of the returned bits comes back is left open; any of the sixteen will do.
    EXPECT_TRUE(bits.count(again));
    IExec->FreeSignal(again);
}

TEST(Signals, AllocSignalByNumber)
{
    struct Row
    {
        // Printed on failure, so that a message points at the row of the table and not at the
        // loop.
        int line;
        int8 asked;
        int8 expected;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, 20, 20},
        {__LINE__, 0, -1},  // a system bit
        {__LINE__, 12, -1}, // CTRL-C belongs to the system
        {__LINE__, 32, -1},
        {__LINE__, -2, -1},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        const int8 got = IExec->AllocSignal(row.asked);
        EXPECT_EQ(got, row.expected) << "row of line " << row.line;
        // Only a row that got its bit goes on: with 20 in use, a second request for 20 must give
        // -1. The bit is then freed.
        if (got >= 0)
        {
            EXPECT_EQ(IExec->AllocSignal(row.asked), -1) << "row of line " << row.line << ": taken twice";
            IExec->FreeSignal(got);
        }
    }
    IExec->FreeSignal(-1); // does nothing
}

TEST(Signals, AllocSignalClearsAStaleReceivedBit)
{
    const int8 bit = IExec->AllocSignal(-1);
    ASSERT_GE(bit, 16);
    const uint32 mask = 1u << bit;
    IExec->FreeSignal(bit);
    // Sets the bit while nobody owns it. The next owner must not take this for a signal of its
    // own, so AllocSignal has to clear it.
    IExec->Signal(IExec->FindTask(nullptr), mask);
    ASSERT_EQ(IExec->AllocSignal(bit), bit);
    EXPECT_EQ(IExec->SetSignal(0, 0) & mask, 0u);
    IExec->FreeSignal(bit);
}

TEST(Signals, WaitOnReceivedSignalReturnsAtOnceAndClearsOnlyTheMask)
{
    Task* me = IExec->FindTask(nullptr);
    IExec->SetSignal(0, SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    // C, D and E are on and F is off, so the Wait for C, D and F returns C and D and clears just
    // those two.
    IExec->Signal(me, SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E);
    // Several bits of the mask at once; CTRL-E is outside it and stays.
    EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_F), SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D);
    EXPECT_EQ(IExec->SetSignal(0, 0) & 0xF000u, SIGBREAKF_CTRL_E);
    EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_E), SIGBREAKF_CTRL_E);
    EXPECT_EQ(IExec->SetSignal(0, 0) & 0xF000u, 0u);
}

TEST(Signals, SignalsDoNotCount)
{
    Task* me = IExec->FindTask(nullptr);
    IExec->Signal(me, SIGBREAKF_CTRL_F);
    IExec->Signal(me, SIGBREAKF_CTRL_F);
    // Two signals on the same bit leave one bit set, so a single Wait uses up both. This is why a
    // port's receiver must drain its queue.
    EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_F), SIGBREAKF_CTRL_F);
    EXPECT_EQ(IExec->SetSignal(0, 0) & SIGBREAKF_CTRL_F, 0u);
}

TEST(Signals, SetSignalReturnsTheOldWordAndChangesOnlyTheMask)
{
    IExec->SetSignal(0, 0xF000u);
    IExec->SetSignal(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D, SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D);
    // Starts from C and D on. The mask covers C and E and the new value has only E, so C goes off,
    // E goes on and D is untouched. The call returns the old C and D; the next one returns D and
    // E.
    EXPECT_EQ(IExec->SetSignal(SIGBREAKF_CTRL_E, SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E) & 0xF000u,
              SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D);
    EXPECT_EQ(IExec->SetSignal(0, 0xF000u) & 0xF000u, SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E);
    EXPECT_EQ(IExec->SetSignal(0, 0) & 0xF000u, 0u);
}

TEST(Signals, SignalFromAnotherTaskWakesAWaitAndPublishesItsWrites)
{
    Task* me = IExec->FindTask(nullptr);
    const int8 bit = IExec->AllocSignal(-1);
    ASSERT_GE(bit, 16);
    const uint32 mask = 1u << bit;
    for (int round = 0; round < 200; ++round)
    {
        // Lives for one round only, so the sender must be joined before the round ends.
        int payload = 0; // plain memory: Signal/Wait must order it
        std::thread sender([&] {
            payload = round + 1;
            IExec->Signal(me, mask);
        });
        EXPECT_EQ(IExec->Wait(mask | SIGBREAKF_CTRL_C), mask);
        EXPECT_EQ(payload, round + 1);
        sender.join();
    }
    IExec->FreeSignal(bit);
}

TEST(Signals, SignalOutsideTheWaitMaskDoesNotEndTheWait)
{
    Task* me = IExec->FindTask(nullptr);
    std::atomic<bool> foreign_sent{false};
    std::thread sender([&] {
        IExec->Signal(me, SIGBREAKF_CTRL_E);
        // Set between the two signals: if it is true when the Wait returns, CTRL-E had already
        // been sent and did not end the wait.
        foreign_sent = true;
        IExec->Signal(me, SIGBREAKF_CTRL_D);
    });
    EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_D), SIGBREAKF_CTRL_D);
    EXPECT_TRUE(foreign_sent);
    sender.join();
    // The signal outside the mask is still pending; this checks for it and clears it for later
    // tests.
    EXPECT_EQ(IExec->SetSignal(0, SIGBREAKF_CTRL_E) & SIGBREAKF_CTRL_E, SIGBREAKF_CTRL_E);
}

TEST(Signals, PingPongBetweenTwoTasks)
{
    Task* me = IExec->FindTask(nullptr);
    std::atomic<Task*> other{nullptr};
    constexpr int kRounds = 2000;
    std::thread partner([&] {
        // Stored before the ready signal, so the main task finds it set when its first Wait
        // returns.
        other = IExec->FindTask(nullptr);
        IExec->Signal(me, SIGBREAKF_CTRL_E); // ready
        for (int i = 0; i < kRounds; ++i)
        {
            IExec->Wait(SIGBREAKF_CTRL_F);
            IExec->Signal(me, SIGBREAKF_CTRL_E);
        }
    });
    // Uses up the ready signal, which would otherwise pass for the answer to the first round.
    IExec->Wait(SIGBREAKF_CTRL_E);
    for (int i = 0; i < kRounds; ++i)
    {
        // Each side sends only after it has heard from the other, so at most one signal is under
        // way per direction and none can merge with another.
        IExec->Signal(other, SIGBREAKF_CTRL_F);
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E), SIGBREAKF_CTRL_E);
    }
    partner.join();
}

TEST(Signals, FindTaskByNameAndSelf)
{
    Task* me = IExec->FindTask(nullptr);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(IExec->FindTask(me->tc_Node.ln_Name), me);
    EXPECT_EQ(IExec->FindTask("no task has this name"), nullptr);
    // A foreign thread is adopted as a task of its own.
    Task* theirs = nullptr;
    std::thread([&] { theirs = IExec->FindTask(nullptr); }).join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, me);
    EXPECT_EQ(theirs->tc_Node.ln_Type, NT_TASK);
}

TEST(Signals, SignalToAnEndedTaskIsHarmless)
{
    Task* gone = nullptr;
    std::thread([&] { gone = IExec->FindTask(nullptr); }).join();
    // Uses the pointer of a task whose thread has already been joined. The test passes by getting
    // past this call.
    IExec->Signal(gone, SIGBREAKF_CTRL_C);
    SUCCEED();
}

} // namespace
