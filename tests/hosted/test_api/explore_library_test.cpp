// The library's classes pass every schedule of at most two preemptions
// (QOR_EXPLORE_PREEMPTIONS), and of as many choices, the default bound
// (ExploreAll, exhausted): a synchronous round trip that a CTRL-F cuts
// short, asynchronous sends to a thread that is being stopped, a thread's
// start and its refusal while another task sends the controlling task a
// CTRL-E, and a timer wait whose signal races its timeout. Each test says
// its count of schedules and its time in its output.
#include <qor/qor_message.h>
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"
#include "system_time.h"

#include <gtest/gtest.h>

namespace {

// Two, unless the build asks for fewer (the sanitizers' presets, where a
// schedule costs several times as much).
#ifndef QOR_EXPLORE_PREEMPTIONS
#define QOR_EXPLORE_PREEMPTIONS 2
#endif
constexpr uint32_t kPreemptions = QOR_EXPLORE_PREEMPTIONS;

// The default exploration (choices), within as many.
hosted::ExploreOptions WithinChoices()
{
    hosted::ExploreOptions options;
    options.bound = kPreemptions;
    return options;
}

Task* g_main = nullptr;

// A process of the main task's, NP_Child: the program's end waits for it.
void Start(const char* name, void (*entry)())
{
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, entry, NP_Child, TRUE, TAG_DONE), nullptr);
}

// A synchronous round trip cut short by CTRL-F: the receiver gets the
// payload once, and the message outlives its late reply.
struct RoundTrip
{
    MsgPort* port = nullptr;
    int received = 0;
    int payload = 0;
};
RoundTrip g_trip;

void Answer()
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    g_trip.port = port;
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
    Message* message;
    while ((message = IExec->GetMsg(port)) == nullptr)
        IExec->WaitPort(port);
    auto* sync = static_cast<QOR_SyncMessageT<int>*>(static_cast<QOR_Message*>(message));
    ++g_trip.received;
    g_trip.payload = sync->GetData();
    sync->Reply();
    IExec->FreeSysObject(ASOT_PORT, port);
}

void Interrupt()
{
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

void RoundTripCutShort()
{
    g_main = IExec->FindTask(nullptr);
    IExec->SetSignal(0, SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
    Start("receiver", &Answer);
    IExec->Wait(SIGBREAKF_CTRL_E);
    Start("interrupter", &Interrupt);
    {
        QOR_SyncMessageT<int> message;
        message.GetData() = 42;
        message.Send(g_trip.port);
    } // waits for the late reply when CTRL-F came first
    EXPECT_EQ(g_trip.received, 1);
    EXPECT_EQ(g_trip.payload, 42);
}

TEST(ExploreLibrary, ASyncRoundTripCutShortByCtrlFPassesEverySchedule)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(RoundTripCutShort, kPreemptions);
    exploration::ExpectAllSchedulesPass(RoundTripCutShort, WithinChoices());
}

// Asynchronous sends to a thread that is being stopped: every message is
// deleted once, by the receiver, before Destroy returns.
constexpr int kMessages = 3;
int g_deleted = 0;

struct Counted : QOR_AsyncMessageT<int>
{
    explicit Counted(int data) : QOR_AsyncMessageT<int>(data) {}
    ~Counted() override { ++g_deleted; }
};

class Receiver : public QOR_Thread
{
public:
    MsgPort* port = nullptr;

protected:
    bool OnEntry() override
    {
        port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        return port != nullptr;
    }
    void Run() override
    {
        for (;;)
        {
            const uint32 got = IExec->Wait((1UL << port->mp_SigBit) | SIGBREAKF_CTRL_C);
            Drain();
            if (got & SIGBREAKF_CTRL_C)
                return;
        }
    }
    void OnExit() override
    {
        Drain();
        IExec->FreeSysObject(ASOT_PORT, port);
    }

private:
    void Drain()
    {
        while (Message* message = IExec->GetMsg(port))
            delete static_cast<Counted*>(static_cast<QOR_Message*>(message));
    }
};

void SendWhileStopping()
{
    Receiver receiver;
    ASSERT_NE(receiver.Create("receiver", 0, 65536), nullptr);
    for (int i = 0; i < kMessages; ++i)
        (new Counted(i))->Send(receiver.port);
    receiver.Destroy();
    EXPECT_EQ(g_deleted, kMessages);
}

TEST(ExploreLibrary, AsynchronousSendsWhileTheReceiverStopsPassEverySchedule)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(SendWhileStopping, kPreemptions);
    exploration::ExpectAllSchedulesPass(SendWhileStopping, WithinChoices());
}

// A thread's start, accepted or refused, while another task sends the
// controlling task a CTRL-E and then its done bit.
int32 g_done_bit = -1;
int g_entries = 0, g_exits = 0;

void ForeignCtrlE()
{
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
    IExec->Signal(g_main, 1UL << g_done_bit);
}

template <bool accept>
class Starter : public QOR_Thread
{
protected:
    bool OnEntry() override
    {
        ++g_entries;
        return accept;
    }
    void Run() override { IExec->Wait(SIGBREAKF_CTRL_C); }
    void OnExit() override { ++g_exits; }
};

template <bool accept>
void StartWithForeignCtrlE()
{
    g_main = IExec->FindTask(nullptr);
    g_done_bit = IExec->AllocSignal(-1);
    ASSERT_GE(g_done_bit, 0);
    IExec->SetSignal(0, SIGBREAKF_CTRL_E);
    Start("foreign", &ForeignCtrlE);
    {
        Starter<accept> thread;
        Task* task = thread.Create("starter", 0, 65536);
        EXPECT_EQ(task != nullptr, accept);
        if (!accept)
        {
            EXPECT_EQ(g_exits, 1); // a refused start has finished OnExit
        }
        IExec->Wait(1UL << g_done_bit);
        // An accepted start sends no CTRL-E of its own: the foreign one is
        // there, raised again if Create took it. (A refusal's CTRL-E and a
        // foreign one that arrive together are one.)
        if (accept)
        {
            EXPECT_NE(IExec->SetSignal(0, SIGBREAKF_CTRL_E) & SIGBREAKF_CTRL_E, 0u);
        }
        thread.Destroy();
    }
    EXPECT_EQ(g_entries, 1);
    EXPECT_EQ(g_exits, 1);
    IExec->FreeSignal(static_cast<int8>(g_done_bit));
}

TEST(ExploreLibrary, AThreadsStartWithAForeignCtrlEPassesEverySchedule)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(StartWithForeignCtrlE<true>, kPreemptions);
    exploration::ExpectAllSchedulesPass(StartWithForeignCtrlE<true>, WithinChoices());
}

TEST(ExploreLibrary, AThreadsRefusalWithAForeignCtrlEPassesEverySchedule)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(StartWithForeignCtrlE<false>, kPreemptions);
    exploration::ExpectAllSchedulesPass(StartWithForeignCtrlE<false>, WithinChoices());
}

// A timer wait whose signal races its timeout: the signaller waits until
// the wait's timeout, an absolute time (the timer's own GetSysTime is the
// next call after the main task's, system_time.h), so both fall due at
// one virtual time. The signal is taken exactly once, by the wait or by
// the one after it.
constexpr uint32_t kTimeoutMs = 10;
int32 g_race_bit = -1;
timeval g_timeout{};

void SignalAtTheTimeout()
{
    EXPECT_TRUE(qor_test::WaitUntil(g_timeout));
    IExec->Signal(g_main, 1UL << g_race_bit);
}

void TimeoutRace()
{
    g_main = IExec->FindTask(nullptr);
    g_race_bit = IExec->AllocSignal(-1);
    ASSERT_GE(g_race_bit, 0);
    const uint32 bit = 1UL << g_race_bit;
    {
        qor_test::ClockedTimer timer;
        g_timeout = qor_test::AfterTheNextCall(timer.Now(), kTimeoutMs * 1000);
        Start("signaller", &SignalAtTheTimeout);
        const uint32 first = timer.WaitWithTimeout(bit, kTimeoutMs);
        EXPECT_NE(first, 0u);
        if ((first & bit) == 0)
        {
            EXPECT_EQ(timer.WaitWithTimeout(bit, 1000) & bit, bit); // the signal comes at the first timeout
        }
        EXPECT_EQ(IExec->SetSignal(0, bit) & bit, 0u);
    }
    IExec->FreeSignal(static_cast<int8>(g_race_bit));
}

TEST(ExploreLibrary, ATimerWaitWithASignalRacingItsTimeoutPassesEverySchedule)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(TimeoutRace, kPreemptions);
    exploration::ExpectAllSchedulesPass(TimeoutRace, WithinChoices());
}

} // namespace
