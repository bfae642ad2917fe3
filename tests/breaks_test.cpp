// No break signal is lost: every wait of the library that can take one
// (Create's start wait, the join of Destroy, a synchronous Send's reply
// wait, a Delay and a timer's settling wait) consumes a break only when it
// ended that wait early, and leaves every other break for the caller. Each
// scenario runs under QOR_HOSTED_SCHEDULE=platform and under many numbers
// of random, so that the break arrives at every point a schedule makes:
// before the wait, with the event it waits for, after it. QOR_BREAK_RUNS
// sets how many numbers of random (300 by default).
#include <qor/qor_message.h>
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <devices/timer.h>
#include <dos/dos.h>
#include <dos/dostags.h>
#include <interfaces/timer.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "hosted/exploration.h"
#include "system_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>

namespace {

constexpr uint32 cBound = 10000;

uint64_t Runs()
{
    const char* text = std::getenv("QOR_BREAK_RUNS");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 300;
}

uint32 Pending(uint32 mask)
{
    return IExec->SetSignal(0, 0) & mask;
}

// Runs body under platform and under Runs() numbers of random, with
// virtual time: the waits take no time, and every run replays exactly.
void ExpectEveryScheduleKeepsTheBreaks(const std::function<void()>& body)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    EXPECT_TRUE(hosted::testing::Passed(hosted::testing::RunTestUnder({hosted::Mode::Platform, 0, true}, body)));
    hosted::Options options;
    options.virtual_time = true;
    EXPECT_TRUE(hosted::testing::RandomRunsPass(body, Runs(), options));
}

// Helper processes: each runs its job, then raises its own done bit in the
// task that started it, which waits for that bit, at most cBound ms.
struct Helper
{
    void (*job)() = nullptr;
    Task* starter = nullptr;
    int8 done_bit = -1;
};
Helper g_helpers[2];

template <int I>
void HelperEntry()
{
    g_helpers[I].job();
    IExec->Signal(g_helpers[I].starter, 1UL << g_helpers[I].done_bit);
}

template <int I>
bool StartHelper(void (*job)())
{
    Helper& helper = g_helpers[I];
    helper.job = job;
    helper.starter = IExec->FindTask(NULL);
    helper.done_bit = IExec->AllocSignal(-1);
    return helper.done_bit >= 0 &&
           IDOS->CreateNewProcTags(NP_Name, "helper", NP_Entry, &HelperEntry<I>, NP_Child, TRUE, TAG_DONE) != NULL;
}

template <int I>
bool WaitForHelper()
{
    QOR_Timer timer;
    const uint32 done = 1UL << g_helpers[I].done_bit;
    const bool came = (timer.WaitWithTimeout(done, cBound) & done) != 0;
    IExec->FreeSignal(g_helpers[I].done_bit);
    return came;
}

// The break that a pulse raises in the main task.
Task* g_main;
uint32 g_break;

void Pulse()
{
    IExec->Signal(g_main, g_break);
}

// A thread whose OnEntry accepts or refuses, and whose Run stops on CTRL-C.
class Starter : public QOR_Thread
{
public:
    bool accept = true;
    bool ctrl_e_to_parent = false; // OnEntry sends CTRL-E to the controlling task first

protected:
    bool OnEntry() override
    {
        if (ctrl_e_to_parent)
            IExec->Signal(m_Parent, SIGBREAKF_CTRL_E);
        return accept;
    }
    void Run() override
    {
        QOR_Timer timer;
        timer.WaitWithTimeout(SIGBREAKF_CTRL_C, cBound);
    }
};

// A break that another task raises at any point of a start, a refused
// start included, stays with the caller of Create.
TEST(QorBreaks, CreateLeavesEveryBreakOfAnotherTaskToItsCaller)
{
    ExpectEveryScheduleKeepsTheBreaks([] {
        struct Row
        {
            int line;
            bool accept;
            uint32 foreign;
            bool from_on_entry; // the process itself sends it, just before its report
        };
        const Row rows[] = {
            // clang-format off
                { __LINE__, false, SIGBREAKF_CTRL_E, false },
                { __LINE__, true, SIGBREAKF_CTRL_E, false },
                { __LINE__, false, SIGBREAKF_CTRL_C, false },
                { __LINE__, true, SIGBREAKF_CTRL_C, false },
                { __LINE__, false, SIGBREAKF_CTRL_E, true },
            // clang-format on
        };
        g_main = IExec->FindTask(NULL);
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.line);
            Starter thread;
            thread.accept = row.accept;
            thread.ctrl_e_to_parent = row.from_on_entry;
            g_break = row.foreign;
            if (!row.from_on_entry)
            {
                ASSERT_TRUE(StartHelper<0>(Pulse));
            }
            Task* task = thread.Create("starter", 0, 16384);
            if (!row.from_on_entry)
            {
                ASSERT_TRUE(WaitForHelper<0>());
            }
            // A CTRL-C may end the wait before a refusal is reported:
            // Create then returns the task, and Destroy joins it.
            if (row.foreign != SIGBREAKF_CTRL_C)
            {
                EXPECT_EQ(task != NULL, row.accept);
            }
            EXPECT_EQ(Pending(row.foreign), row.foreign) << "the break was lost";
            IExec->SetSignal(0, row.foreign);
            thread.Destroy();
            // A refusal after Create has returned early tells itself by a
            // CTRL-E, its one sign there; no other break is left.
            const uint32 refusal = task != NULL && !row.accept ? SIGBREAKF_CTRL_E : 0u;
            EXPECT_EQ(Pending(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E), refusal);
            IExec->SetSignal(0, SIGBREAKF_CTRL_E);
        }
    });
}

// A thread whose OnEntry waits for the stop request (and keeps it for
// Run), or pauses for 5 ms, so that a Create with a CTRL-C pending ends
// before the report.
class LateStarter : public QOR_Thread
{
public:
    bool accept = true;
    bool pause_only = false;
    std::atomic<bool> entry_returned{false};

protected:
    bool OnEntry() override
    {
        QOR_Timer timer;
        if (pause_only)
            timer.MicroDelay(5.0);
        else if (timer.WaitWithTimeout(SIGBREAKF_CTRL_C, cBound) & SIGBREAKF_CTRL_C)
            IExec->SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
        entry_returned = true;
        return accept;
    }
    void Run() override
    {
        QOR_Timer timer;
        timer.WaitWithTimeout(SIGBREAKF_CTRL_C, cBound);
    }
};

LateStarter* g_destroyed;

void DestroyIt()
{
    g_destroyed->Destroy();
}

// Destroy after a Create that a CTRL-C ended before the report, from the
// controlling task or from another one, while another task raises a
// CTRL-E: the join takes no break and leaves no report behind, so the
// next Create waits for its own process's report.
TEST(QorBreaks, TheJoinAfterAnEarlyCreateTakesNoBreakAndLeavesNoReport)
{
    ExpectEveryScheduleKeepsTheBreaks([] {
        struct Row
        {
            int line;
            bool accept;
            bool from_another_task;
        };
        const Row rows[] = {
            // clang-format off
                { __LINE__, true, false },
                { __LINE__, false, false },
                { __LINE__, true, true },
                { __LINE__, false, true },
            // clang-format on
        };
        g_main = IExec->FindTask(NULL);
        g_break = SIGBREAKF_CTRL_E;
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.line);
            LateStarter thread;
            thread.accept = row.accept;
            IExec->Signal(g_main, SIGBREAKF_CTRL_C);
            ASSERT_NE(thread.Create("late", 0, 16384), nullptr);
            IExec->SetSignal(0, SIGBREAKF_CTRL_C);
            ASSERT_TRUE(StartHelper<0>(Pulse));
            if (row.from_another_task)
            {
                g_destroyed = &thread;
                ASSERT_TRUE(StartHelper<1>(DestroyIt));
                ASSERT_TRUE(WaitForHelper<1>());
            }
            else
            {
                thread.Destroy();
            }
            ASSERT_TRUE(WaitForHelper<0>());
            EXPECT_EQ(thread.GetTask(), nullptr);
            EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), SIGBREAKF_CTRL_E) << "the foreign CTRL-E was lost";
            IExec->SetSignal(0, SIGBREAKF_CTRL_E);

            thread.pause_only = true;
            thread.accept = true;
            thread.entry_returned = false;
            ASSERT_NE(thread.Create("next", 0, 16384), nullptr);
            EXPECT_TRUE(thread.entry_returned) << "Create returned on a report of the first process";
            thread.Destroy();
        }
    });
}

// A receiver that replies to each synchronous message and raises a CTRL-F
// in its sender after the reply, or before it, or not at all.
class Replier : public QOR_Thread
{
public:
    enum class CtrlF
    {
        AfterReply,
        BeforeReply,
        None
    };
    MsgPort* port = nullptr; // made in OnEntry, before Create returns
    CtrlF ctrl_f = CtrlF::AfterReply;

protected:
    bool OnEntry() override
    {
        port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
        return port != nullptr;
    }
    void Run() override
    {
        QOR_Timer timer;
        const uint32 port_bit = 1UL << port->mp_SigBit;
        while ((timer.WaitWithTimeout(port_bit | SIGBREAKF_CTRL_C, cBound) & port_bit) != 0)
        {
            while (Message* message = IExec->GetMsg(port))
            {
                if (ctrl_f == CtrlF::BeforeReply)
                    IExec->Signal(m_Parent, SIGBREAKF_CTRL_F);
                static_cast<QOR_Message*>(message)->Reply();
                if (ctrl_f == CtrlF::AfterReply)
                    IExec->Signal(m_Parent, SIGBREAKF_CTRL_F);
            }
        }
    }
    void OnExit() override
    {
        if (port != nullptr)
            IExec->FreeSysObject(ASOT_PORT, port);
        port = nullptr;
    }
};

// A CTRL-F that reaches the sender after the reply, before its wait has
// ended or after, ended nothing and stays pending. One pending as Send
// begins ends the wait and is consumed, whenever the reply comes. One
// that comes just before the reply may end the wait or not (signals do
// not count, so the test cannot tell which); the message then outlives
// the late reply all the same.
TEST(QorBreaks, SendConsumesOnlyTheCtrlFThatEndedItsWait)
{
    ExpectEveryScheduleKeepsTheBreaks([] {
        struct Row
        {
            int line;
            Replier::CtrlF ctrl_f;
            bool pending_before;
            int pending_after; // 1 pending, 0 consumed, -1 either
        };
        const Row rows[] = {
            // clang-format off
                { __LINE__, Replier::CtrlF::AfterReply, false, 1 },
                { __LINE__, Replier::CtrlF::None, true, 0 },
                { __LINE__, Replier::CtrlF::BeforeReply, false, -1 },
            // clang-format on
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.line);
            Replier replier;
            replier.ctrl_f = row.ctrl_f;
            ASSERT_NE(replier.Create("replier", 0, 16384), nullptr);
            int value = 7;
            {
                QOR_SyncMessageT<int*> message;
                message.GetData() = &value;
                if (row.pending_before)
                    IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_F);
                message.Send(replier.port);
            }
            replier.Destroy(); // the replier has raised its CTRL-F by now
            const bool pending = Pending(SIGBREAKF_CTRL_F) != 0;
            if (row.pending_after >= 0)
            {
                EXPECT_EQ(pending, row.pending_after == 1) << "a CTRL-F was lost, or one was not consumed";
            }
            IExec->SetSignal(0, SIGBREAKF_CTRL_F);
        }
    });
}

// Opens the request's wake-up time and the device's clock.
class ProbeTimer : public qor_test::ClockedTimer
{
public:
    timeval Wake() const { return m_TimerRequest->tr_time; }
};

long long Micros(const timeval& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

// Raises CTRL-D in its controlling task at the system time at (reading
// no system time itself, see system_time.h).
class Alarm : public QOR_Thread
{
public:
    timeval at{};

protected:
    void Run() override
    {
        qor_test::WaitUntil(at);
        IExec->Signal(m_Parent, SIGBREAKF_CTRL_D);
    }
};

// Under virtual time, a CTRL-D that another task raises before a Delay's
// time is up ends it and is consumed; one that comes at the very time of
// the timeout, or later, ended nothing and stays pending. The same for
// the 1 ms settling wait of a timer's destructor. The alarm's time counts
// from the Delay's own GetSysTime, the call after the test's Now().
TEST(QorBreaks, DelayConsumesOnlyTheCtrlDThatEndedItEarly)
{
    ExpectEveryScheduleKeepsTheBreaks([] {
        struct Row
        {
            int line;
            uint32 alarm_ms;
            uint32 delay_ms; // 0: the destructor's wait of 1 ms alone
            bool consumed;
        };
        const Row rows[] = {
            // clang-format off
                { __LINE__, 9, 10, true },
                { __LINE__, 10, 10, false },
                { __LINE__, 11, 10, false },
                { __LINE__, 1, 0, false },
                { __LINE__, 2, 0, false },
            // clang-format on
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.line);
            Alarm alarm;
            auto* timer = new ProbeTimer;
            alarm.at = qor_test::AfterTheNextCall(timer->Now(), row.alarm_ms * 1000ULL);
            ASSERT_NE(alarm.Create("alarm", 0, 16384), nullptr);
            if (row.delay_ms != 0)
            {
                timer->Delay(row.delay_ms);
                const long long ended = Micros(timer->Now());
                const long long start = Micros(timer->Wake()) - row.delay_ms * 1000LL;
                EXPECT_EQ(start, Micros(alarm.at) - row.alarm_ms * 1000LL) << "the Delay's GetSysTime was not the next";
                EXPECT_EQ(ended < Micros(timer->Wake()), row.consumed);
                EXPECT_EQ(ended - start, (row.consumed ? row.alarm_ms : row.delay_ms) * 1000LL);
                alarm.Destroy(); // the CTRL-D is raised by now
                EXPECT_EQ(Pending(SIGBREAKF_CTRL_D) == 0, row.consumed) << "a CTRL-D was lost";
                IExec->SetSignal(0, SIGBREAKF_CTRL_D);
                delete timer;
            }
            else
            {
                delete timer; // its settling wait of 1 ms
                alarm.Destroy();
                EXPECT_NE(Pending(SIGBREAKF_CTRL_D), 0u) << "a CTRL-D was lost";
                IExec->SetSignal(0, SIGBREAKF_CTRL_D);
            }
        }
    });
}

} // namespace
