// QOR_Message, QOR_SyncMessageT and QOR_AsyncMessageT: fields, both kinds
// across two tasks, ownership of payloads, and the early end of a Send.
#include <qor/qor_message.h>
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <dos/dos.h>
#include <dos/dostags.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include <hosted/accounting.h>
#include <hosted/faults.h>
#include <hosted/program_clock.h>
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hosted/emulator.h"
#include "in_another_task.h"

using qor_test::InAnotherTask;

namespace {

constexpr uint32 cBound = 10000;

uint32 WaitUpTo(uint32 mask, uint32 ms)
{
    QOR_Timer timer;
    return timer.WaitWithTimeout(mask, ms) & mask;
}

uint32 Pending(uint32 mask)
{
    return IExec->SetSignal(0, 0) & mask;
}

// A payload that counts its live instances (from any task).
std::atomic<int> g_live_payloads{0};

struct Payload
{
    explicit Payload(const char* t) : text(t) { ++g_live_payloads; }
    Payload(const Payload& other) : text(other.text.data(), other.text.size()) { ++g_live_payloads; }
    Payload& operator=(const Payload&) = delete;
    ~Payload() { --g_live_payloads; }
    std::string text;
};

using SyncMessage = QOR_SyncMessageT<const Payload*>;
using AsyncMessage = QOR_AsyncMessageT<Payload>;

// The receiving task: a port of its own, served in Run. What it saw is
// read by the sender after a reply or after Destroy.
class Receiver : public QOR_Thread
{
public:
    ~Receiver() override {}

    MsgPort* port = nullptr;         // written in OnEntry, before Create returns
    bool wait_for_go_first = false;  // drain only after a CTRL-F
    bool reply_late = false;         // CTRL-F to the sender, then wait for CTRL-E, 50 ms, reply
    bool ctrl_f_after_reply = false; // CTRL-F to the sender right after the reply
    std::vector<std::string> events;
    std::vector<const Payload*> pointers;
    std::vector<unsigned> lengths;

protected:
    bool OnEntry() override
    {
        port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
        return port != nullptr;
    }

    void Run() override
    {
        if (wait_for_go_first && WaitUpTo(SIGBREAKF_CTRL_F, cBound) == 0)
            events.push_back("no go");
        const uint32 port_bit = 1UL << port->mp_SigBit;
        for (;;)
        {
            const uint32 got = WaitUpTo(port_bit | SIGBREAKF_CTRL_C, cBound);
            if (got & port_bit)
                Drain();
            if (got & SIGBREAKF_CTRL_C)
                return;
            if (got == 0)
            {
                events.push_back("timed out");
                return;
            }
        }
    }

    void OnExit() override
    {
        Drain();
        if (port != nullptr)
            IExec->FreeSysObject(ASOT_PORT, port);
        port = nullptr;
    }

private:
    void Drain()
    {
        Message* received = IExec->GetMsg(port);
        if (received == nullptr)
            return;
        events.push_back("wake"); // one per drain that found messages
        for (; received != nullptr; received = IExec->GetMsg(port))
        {
            QOR_Message* message = static_cast<QOR_Message*>(received);
            lengths.push_back(message->mn_Length);
            if (message->IsSync())
            {
                SyncMessage* sync = static_cast<SyncMessage*>(message);
                pointers.push_back(sync->GetData());
                events.push_back("sync:" + sync->GetData()->text);
                if (reply_late)
                {
                    IExec->Signal(m_Parent, SIGBREAKF_CTRL_F);
                    if (WaitUpTo(SIGBREAKF_CTRL_E, cBound) == 0)
                        events.push_back("no go");
                    QOR_Timer timer;
                    timer.Delay(50);
                    events.push_back("late:" + sync->GetData()->text);
                }
                sync->Reply();
                if (ctrl_f_after_reply)
                    IExec->Signal(m_Parent, SIGBREAKF_CTRL_F);
            }
            else
            {
                AsyncMessage* async = static_cast<AsyncMessage*>(message);
                events.push_back("async:" + async->GetData().text);
                delete message;
            }
        }
    }
};

using Events = std::vector<std::string>;

class QorMessage : public ::testing::Test
{
protected:
    void SetUp() override { IExec->SetSignal(0, SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F); }
    void TearDown() override
    {
        hosted::ClearFaults();
        EXPECT_EQ(g_live_payloads.load(), 0);
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F), 0u);
        EXPECT_TRUE(hosted::HeldBy() == m_Before) << "the test left something held";
    }

    hosted::Held m_Before = hosted::HeldBy();
};

TEST_F(QorMessage, FreshMessages)
{
    QOR_Message plain;
    EXPECT_EQ(plain.mn_Node.ln_Type, NT_MESSAGE);
    EXPECT_EQ(plain.mn_Node.ln_Pri, 0);
    EXPECT_EQ(plain.mn_Node.ln_Name, nullptr);
    EXPECT_EQ(plain.mn_Node.ln_Succ, nullptr);
    EXPECT_EQ(plain.mn_ReplyPort, nullptr);
    EXPECT_EQ(plain.mn_Length, sizeof(QOR_Message));
    EXPECT_FALSE(plain.IsSync());

    SyncMessage sync;
    EXPECT_TRUE(sync.IsSync());
    ASSERT_NE(sync.mn_ReplyPort, nullptr);
    EXPECT_EQ(sync.mn_ReplyPort->mp_SigTask, IExec->FindTask(NULL));
    EXPECT_EQ(sync.mn_Node.ln_Type, NT_MESSAGE);
    EXPECT_EQ(sync.mn_Length, sizeof(SyncMessage));
    EXPECT_EQ(sync.GetData(), nullptr);

    Payload payload("value");
    AsyncMessage async(payload);
    EXPECT_FALSE(async.IsSync());
    EXPECT_EQ(async.mn_Length, sizeof(AsyncMessage));
    EXPECT_EQ(async.GetData().text, "value");
    EXPECT_EQ(g_live_payloads.load(), 2);

    // The Message part does not begin at the object's address; the
    // static conversion finds the object again, and keeps NULL as NULL.
    Message* as_platform = &async;
    EXPECT_NE(static_cast<void*>(as_platform), static_cast<void*>(&async));
    EXPECT_EQ(static_cast<QOR_Message*>(as_platform), &async);
    Message* none = nullptr;
    EXPECT_EQ(static_cast<QOR_Message*>(none), nullptr);
}

TEST_F(QorMessage, AsynchronousSendQueuesAndReturns)
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(IExec->GetMsg(port), nullptr);

    QOR_Message* sent = new AsyncMessage(Payload("queued"));
    sent->Send(port);
    QOR_Message* received = static_cast<QOR_Message*>(IExec->GetMsg(port));
    EXPECT_EQ(received, sent);
    ASSERT_NE(dynamic_cast<AsyncMessage*>(received), nullptr);
    EXPECT_EQ(static_cast<AsyncMessage*>(received)->GetData().text, "queued");
    EXPECT_EQ(IExec->GetMsg(port), nullptr);
    delete received; // through the base: the payload goes with it
    EXPECT_EQ(g_live_payloads.load(), 0);
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST_F(QorMessage, BothKindsAcrossTwoTasks)
{
    Receiver receiver;
    ASSERT_NE(receiver.Create("QorMessageReceiver", 0, 16384), nullptr);

    Payload original("async");
    QOR_Message* async = new AsyncMessage(original);
    original.text = "changed after construction";
    async->Send(receiver.port);

    Payload sender_data("sync");
    {
        SyncMessage sync;
        sync.GetData() = &sender_data;
        sync.Send(receiver.port);
        // Send returned on the reply: the message waits at its own port.
        EXPECT_EQ(sync.mn_Node.ln_Type, NT_REPLYMSG);
        ASSERT_EQ(receiver.pointers.size(), 1u);
        EXPECT_EQ(receiver.pointers[0], &sender_data);
    }
    receiver.Destroy();

    std::vector<std::string> messages;
    for (const std::string& e : receiver.events)
        if (e != "wake")
            messages.push_back(e);
    EXPECT_EQ(messages, (Events{"async:async", "sync:sync"}));
    EXPECT_EQ(receiver.lengths, (std::vector<unsigned>{sizeof(AsyncMessage), sizeof(SyncMessage)}));
    EXPECT_EQ(g_live_payloads.load(), 2) << "the receiver deleted the asynchronous copy once";
}

TEST_F(QorMessage, QueuedMessagesArriveInOrderInOneWakeUp)
{
    Receiver receiver;
    receiver.wait_for_go_first = true;
    ASSERT_NE(receiver.Create("QorMessageOrder", 0, 16384), nullptr);
    for (const char* text : {"1", "2", "3"})
        (new AsyncMessage(Payload(text)))->Send(receiver.port);
    receiver.Signal(SIGBREAKF_CTRL_F);
    Payload last("4");
    SyncMessage sync;
    sync.GetData() = &last;
    sync.Send(receiver.port);
    receiver.Destroy();

    const Events& events = receiver.events;
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(Events(events.begin(), events.begin() + 4), (Events{"wake", "async:1", "async:2", "async:3"}));
    std::vector<std::string> messages;
    for (const std::string& e : events)
        if (e != "wake")
            messages.push_back(e);
    EXPECT_EQ(messages, (Events{"async:1", "async:2", "async:3", "sync:4"}));
}

TEST_F(QorMessage, SynchronousMessageWithoutReplyPortIsNeverSent)
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
    ASSERT_NE(port, nullptr);
    {
        hosted::FailNext(hosted::Fault::PortAlloc);
        SyncMessage sync;
        EXPECT_EQ(sync.mn_ReplyPort, nullptr);
        EXPECT_FALSE(sync.IsSync());
        sync.Send(port);
        EXPECT_EQ(IExec->GetMsg(port), nullptr) << "no receiver may take it for an asynchronous message";
    }
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST_F(QorMessage, CtrlFEndsSendAndTheMessageIsSentOnlyOnce)
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
    ASSERT_NE(port, nullptr);
    {
        SyncMessage sync;
        IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_F);
        sync.Send(port); // nobody replies: the pending CTRL-F ends the wait
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_F), 0u) << "the CTRL-F that ended the wait is consumed";
        QOR_Message* received = static_cast<QOR_Message*>(IExec->GetMsg(port));
        ASSERT_EQ(received, &sync);
        received->Reply();
        IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_F);
        sync.Send(port);
        EXPECT_EQ(IExec->GetMsg(port), nullptr);
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_F), SIGBREAKF_CTRL_F) << "a second Send neither sends nor waits";
        IExec->SetSignal(0, SIGBREAKF_CTRL_F);
    }
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST_F(QorMessage, DestroyingAfterAnEarlyCtrlFWaitsForTheLateReply)
{
    Receiver receiver;
    receiver.reply_late = true;
    ASSERT_NE(receiver.Create("QorMessageLate", 0, 16384), nullptr);

    auto* payload = new Payload("late");
    auto* sync = new SyncMessage;
    sync->GetData() = payload;
    sync->Send(receiver.port); // ended by the receiver's CTRL-F
    EXPECT_EQ(Pending(SIGBREAKF_CTRL_F), 0u);

    receiver.Signal(SIGBREAKF_CTRL_E); // the receiver replies 50 ms later
    const auto start = hosted::ProgramClock::now();
    delete sync;
    const auto waited = hosted::ProgramClock::now() - start;
    delete payload; // the receiver has read it and replied by now
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::milliseconds(cBound));

    receiver.Destroy();
    EXPECT_EQ(receiver.events, (Events{"wake", "sync:late", "late:late"}));
}

// A CTRL-F that comes with the reply ended nothing and stays pending for
// the caller. Under platform the receiver, of a higher priority, replies
// and raises CTRL-F before the sender runs again, so the sender's wait
// ends with both.
TEST_F(QorMessage, ACtrlFThatComesWithTheReplyStaysPending)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const auto body = [] {
        Receiver receiver;
        receiver.ctrl_f_after_reply = true;
        ASSERT_NE(receiver.Create("QorMessageReplier", 1, 16384), nullptr);
        Payload payload("both");
        {
            SyncMessage sync;
            sync.GetData() = &payload;
            sync.Send(receiver.port);
            EXPECT_EQ(Pending(SIGBREAKF_CTRL_F), SIGBREAKF_CTRL_F) << "the CTRL-F that came with the reply was lost";
        }
        IExec->SetSignal(0, SIGBREAKF_CTRL_F);
        receiver.Destroy();
        EXPECT_EQ(receiver.events, (Events{"wake", "sync:both"}));
    };
    EXPECT_TRUE(hosted::testing::Passed(hosted::testing::RunTestUnder({hosted::Mode::Platform, 0, true}, body)));
}

TEST_F(QorMessage, SynchronousMessagesGiveTheirSignalsBack)
{
    for (int i = 0; i < 40; ++i)
    {
        SyncMessage sync;
        ASSERT_TRUE(sync.IsSync()) << "message " << i;
    }
}

// A synchronous Send waits for its reply port's signal, which wakes only the
// task that built the message, and its destruction frees that port: from
// any other task either stops the program, naming both tasks, also when
// that task holds a signal of the same number (every signal it can have is
// taken here).
TEST(QorMessageMisuse, SyncSendOrDestructionFromAnotherTask)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row
    {
        int line;
        void (*call)(QOR_SyncMessageT<int>& message, MsgPort* port);
        const char* stop;
    };
    const Row rows[] = {
        {__LINE__, [](QOR_SyncMessageT<int>& message, MsgPort* port) { message.Send(port); },
         "QOR_SyncMessageT::Send\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; only the task "
         "that built it, \"qor_message_test\" may call it"},
        {__LINE__, [](QOR_SyncMessageT<int>& message, MsgPort*) { message.~QOR_SyncMessageT(); },
         "QOR_SyncMessageT::~QOR_SyncMessageT\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; "
         "only the task that built it, \"qor_message_test\" may call it"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        EXPECT_DEATH(
            {
                MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
                QOR_SyncMessageT<int> message;
                InAnotherTask([&] {
                    while (IExec->AllocSignal(-1) != -1)
                    {}
                    row.call(message, port);
                });
            },
            row.stop);
    }
}

} // namespace
