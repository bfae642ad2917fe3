// Message ports: PutMsg, GetMsg, ReplyMsg, WaitPort, and the port's signal.
#include <proto/exec.h>
#include <dos/dos.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

#include "deadline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using qor_test::Deadline;

// message must stay the first member: the tests cast the Message pointer that GetMsg returns
// straight back to Numbered, which holds only while both share one address.
struct Numbered
{
    Message message;
    int sender;
    int number;
};

// The port signals the task that calls this, so a thread that means to wait on a port has to
// create it itself.
MsgPort* NewPort()
{
    return static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
}

uint32 BitOf(const MsgPort* port)
{
    // mp_SigBit is a bit number while Wait, Signal and SetSignal take masks: bit 16 becomes
    // 0x00010000.
    return 1u << port->mp_SigBit;
}

// The messages on port's mp_MsgList, read as platform code reads them,
// head to tail; each node's ln_Pred must lead back to the one before.
std::vector<Message*> Queued(MsgPort* port)
{
    // Nothing here locks the list, so call this only while no other task can put or take messages
    // on the port.
    std::vector<Message*> out;
    // The list header doubles as a node in front of the first message: seen from the address of
    // lh_Head, its ln_Succ is lh_Head itself. The first message's ln_Pred must therefore point
    // here.
    Node* before = reinterpret_cast<Node*>(&port->mp_MsgList.lh_Head);
    // The loop stops at the end marker inside the header, the one node whose ln_Succ is null, so
    // the marker is not reported as a message. On an empty list lh_Head already points to it and
    // the body never runs.
    for (Node* n = port->mp_MsgList.lh_Head; n->ln_Succ; n = n->ln_Succ)
    {
        EXPECT_EQ(n->ln_Pred, before) << "broken back link at message " << out.size();
        out.push_back(reinterpret_cast<Message*>(n));
        before = n;
    }
    // This holds for an empty list too: before is then still the header, which is where
    // lh_TailPred points.
    EXPECT_EQ(port->mp_MsgList.lh_TailPred, before) << "lh_TailPred is not the last message";
    return out;
}

TEST(Ports, ANewPortSignalsItsCreatorWithABitOfItsOwn)
{
    Task* me = IExec->FindTask(nullptr);
    // Taken before the port exists, so that comparing with it after the free shows both the port
    // and its signal returned.
    const hosted::Held before = hosted::HeldBy(me);
    MsgPort* port = NewPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->mp_Node.ln_Type, NT_MSGPORT);
    EXPECT_EQ(port->mp_SigTask, me);
    EXPECT_EQ(port->mp_Flags & PF_ACTION, PA_SIGNAL);
    // Bits 0 to 15 are reserved for the system; AllocSignal hands out 16 to 31.
    EXPECT_GE(port->mp_SigBit, 16);
    EXPECT_LE(port->mp_SigBit, 31);
    EXPECT_TRUE(IsListEmpty(&port->mp_MsgList));
    EXPECT_EQ(hosted::HeldBy(me).ports, before.ports + 1);
    EXPECT_EQ(hosted::HeldBy(me).signals, before.signals + 1);
    // Copied now because the port may not be read once it is freed.
    const int8 bit = static_cast<int8>(port->mp_SigBit);
    IExec->FreeSysObject(ASOT_PORT, port);
    EXPECT_EQ(hosted::HeldBy(me), before);
    // The port's bit was given back with the port.
    EXPECT_EQ(IExec->AllocSignal(bit), bit);
    IExec->FreeSignal(bit);
}

TEST(Ports, NoPortWithoutAFreeSignal)
{
    std::vector<int8> bits;
    // AllocSignal(-1) picks any free bit and returns -1 when none is left, so this loop uses up
    // the task's signals and keeps a list of them to give back.
    for (int8 b; (b = IExec->AllocSignal(-1)) != -1;)
        bits.push_back(b);
    EXPECT_EQ(NewPort(), nullptr);
    for (int8 b : bits)
        IExec->FreeSignal(b);
    // With the bits returned the same call succeeds, which shows that the lack of a signal was
    // what made it fail before.
    MsgPort* port = NewPort();
    EXPECT_NE(port, nullptr);
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Ports, GetMsgOnAnEmptyPortGivesNull)
{
    MsgPort* port = NewPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(IExec->GetMsg(port), nullptr);
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Ports, MessagesFromSeveralTasksArriveInFifoOrder)
{
    Task* me = IExec->FindTask(nullptr);
    MsgPort* port = NewPort();
    ASSERT_NE(port, nullptr);
    constexpr int kSenders = 4, kEach = 500;
    // Sized once and never resized, because queued messages are linked by address and must not
    // move.
    std::vector<Numbered> messages(kSenders * kEach);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i)
            {
                // Each message has a slot of its own, so no node is ever put twice: message 7 of
                // sender 2 is messages[1007].
                Numbered& m = messages[s * kEach + i];
                m.sender = s;
                m.number = i;
                m.message.mn_Length = sizeof m;
                IExec->PutMsg(port, &m.message);
            }
        });
    std::vector<int> next(kSenders, 0);
    int received = 0;
    {
        Deadline bound(me, 20s);
        while (received < kSenders * kEach)
        {
            // CTRL-C is waited for along with the port's bit, so a lost message ends in a failed
            // count below and not in an endless wait.
            if (IExec->Wait(BitOf(port) | SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C)
                break;
            // One signal may stand for several messages: drain.
            while (Message* msg = IExec->GetMsg(port))
            {
                auto* m = reinterpret_cast<Numbered*>(msg);
                EXPECT_EQ(msg->mn_Node.ln_Type, NT_MESSAGE);
                EXPECT_EQ(m->number, next[m->sender]) << "sender " << m->sender << " out of order";
                // The expected number restarts from what arrived, so one gap gives one failure: if
                // 5 comes when 3 was due, the next one due is 6.
                next[m->sender] = m->number + 1;
                ++received;
            }
        }
    }
    EXPECT_EQ(received, kSenders * kEach);
    // The senders use port and messages by reference, so they must have ended before the port is
    // freed, also when the loop above gave up early.
    for (auto& t : senders)
        t.join();
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Ports, TwoTakersDrainingOnePortTakeEveryMessageOnceInOrder)
{
    MsgPort* port = NewPort();
    ASSERT_NE(port, nullptr);
    constexpr int kSenders = 2, kEach = 20000, kTotal = kSenders * kEach;
    std::vector<Numbered> messages(kTotal);
    // One counter for each message, at sender * kEach + number: number 3 of sender 1 is counted at
    // 20003.
    std::vector<std::atomic<int>> taken(kTotal);
    std::atomic<int> total{0};
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i)
            {
                Numbered& m = messages[s * kEach + i];
                m.sender = s;
                m.number = i;
                IExec->PutMsg(port, &m.message);
            }
        });
    // Each taker sees every sender's messages in the order sent, and no
    // message is taken twice, while both take from the head at once.
    bool in_order[2] = {true, true};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            std::vector<int> last(kSenders, -1);
            // Both takers stop once the shared total reaches 40000. Should a message be lost, the
            // total never gets there and the time limit ends the loop.
            while (total.load() < kTotal && std::chrono::steady_clock::now() < give_up)
            {
                // The takers poll, since the port signals only the task that created it and a Wait
                // in these threads would not be woken by a PutMsg.
                Message* msg = IExec->GetMsg(port);
                if (!msg)
                {
                    std::this_thread::yield();
                    continue;
                }
                auto* m = reinterpret_cast<Numbered*>(msg);
                taken[m->sender * kEach + m->number].fetch_add(1);
                // Numbers need only rise, not follow one another, as the other taker may have had
                // those between: 0, 3, 4 is in order. Starting last at -1 lets number 0 pass. Each
                // taker writes only its own element of in_order, which is read after the joins.
                if (m->number <= last[m->sender])
                    in_order[t] = false;
                last[m->sender] = m->number;
                total.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(total.load(), kTotal);
    EXPECT_TRUE(in_order[0]);
    EXPECT_TRUE(in_order[1]);
    int wrong = 0;
    // Counts a message taken twice as well as one never taken, which the total alone could miss if
    // the two cancelled out.
    for (const auto& count : taken)
        wrong += count.load() != 1;
    EXPECT_EQ(wrong, 0) << "messages taken twice or never";
    EXPECT_EQ(Queued(port), std::vector<Message*>{});
    // Nobody waited on this port, so its bit is still on in this task; it is cleared before the
    // bit goes back with the port.
    IExec->SetSignal(0, BitOf(port));
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Ports, QueueKeepsTheOrderOfPutsAcrossTasks)
{
    MsgPort* port = NewPort();
    ASSERT_NE(port, nullptr);
    Numbered messages[3] = {};
    // Each thread is joined before the next one starts, which fixes the order of the puts although
    // every one comes from a different task.
    for (int i = 0; i < 3; ++i)
        std::thread([&, i] {
            messages[i].number = i;
            IExec->PutMsg(port, &messages[i].message);
        }).join();
    for (int i = 0; i < 3; ++i)
    {
        Message* msg = IExec->GetMsg(port);
        ASSERT_EQ(msg, &messages[i].message) << "message " << i;
        EXPECT_EQ(messages[i].number, i);
    }
    EXPECT_EQ(IExec->GetMsg(port), nullptr);
    IExec->SetSignal(0, BitOf(port));
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Ports, ReplyMsgReturnsToTheReplyPortOrFreesTheMessage)
{
    MsgPort* port = NewPort();
    MsgPort* reply = NewPort();
    ASSERT_NE(port, nullptr);
    ASSERT_NE(reply, nullptr);

    Message with_reply{};
    with_reply.mn_ReplyPort = reply;
    IExec->PutMsg(port, &with_reply);
    // The message has to be off this port before it is replied, since ReplyMsg links the same node
    // into the reply port's list.
    ASSERT_EQ(IExec->GetMsg(port), &with_reply);
    // Clears the bit first, so that finding it on afterwards can only be the work of ReplyMsg.
    IExec->SetSignal(0, BitOf(reply));
    IExec->ReplyMsg(&with_reply);
    EXPECT_EQ(with_reply.mn_Node.ln_Type, NT_REPLYMSG);
    // SetSignal returns the signals as they were before the change, so this tests the bit and
    // clears it in one call.
    EXPECT_EQ(IExec->SetSignal(0, BitOf(reply)) & BitOf(reply), BitOf(reply));
    EXPECT_EQ(IExec->GetMsg(reply), &with_reply);

    Message without{};
    IExec->PutMsg(port, &without);
    ASSERT_EQ(IExec->GetMsg(port), &without);
    // mn_ReplyPort is null here, so the message goes to no port and its node type is the only sign
    // that it was replied.
    IExec->ReplyMsg(&without);
    EXPECT_EQ(without.mn_Node.ln_Type, NT_FREEMSG);
    EXPECT_EQ(IExec->GetMsg(reply), nullptr);
    EXPECT_EQ(IExec->GetMsg(port), nullptr);

    IExec->FreeSysObject(ASOT_PORT, reply);
    IExec->FreeSysObject(ASOT_PORT, port);
}

// A port whose action is PA_IGNORE queues what arrives, messages and
// replies, from its own task and from others, and signals nobody; set
// back to PA_SIGNAL, it signals again.
TEST(Ports, APortThatIgnoresArrivalsQueuesWithoutSignalling)
{
    MsgPort* port = NewPort();
    ASSERT_NE(port, nullptr);
    const uint32 bit = BitOf(port);
    port->mp_Flags = PA_IGNORE;
    // A bit left on from earlier would look like a signal from the port in the check below.
    IExec->SetSignal(0, bit);
    Numbered messages[4] = {};
    IExec->PutMsg(port, &messages[0].message);
    std::thread([&] {
        IExec->PutMsg(port, &messages[1].message);
        Message* reply = &messages[2].message;
        // This message was never put anywhere: ReplyMsg needs only mn_ReplyPort to queue it.
        reply->mn_ReplyPort = port;
        IExec->ReplyMsg(reply);
    }).join();
    // With an empty mask SetSignal changes nothing and just reads the current signals.
    EXPECT_EQ(IExec->SetSignal(0, 0) & bit, 0u) << "a PA_IGNORE port signalled its task";
    EXPECT_EQ(Queued(port), (std::vector<Message*>{&messages[0].message, &messages[1].message, &messages[2].message}));
    EXPECT_EQ(messages[2].message.mn_Node.ln_Type, NT_REPLYMSG);

    port->mp_Flags = PA_SIGNAL;
    IExec->PutMsg(port, &messages[3].message);
    EXPECT_EQ(IExec->SetSignal(0, bit) & bit, bit);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(IExec->GetMsg(port), &messages[i].message) << i;
    EXPECT_EQ(IExec->GetMsg(port), nullptr);
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Ports, SyncRoundTripBetweenTasksPublishesThePayload)
{
    Task* me = IExec->FindTask(nullptr);
    MsgPort* reply = NewPort();
    ASSERT_NE(reply, nullptr);
    // A plain pointer is enough: the server writes it before it signals CTRL-E, and this task
    // reads it only after its Wait has returned that signal.
    MsgPort* served = nullptr;
    std::thread server([&] {
        MsgPort* port = NewPort();
        served = port;
        IExec->Signal(me, SIGBREAKF_CTRL_E); // port ready
        for (bool done = false; !done;)
        {
            IExec->Wait(BitOf(port));
            while (Message* msg = IExec->GetMsg(port))
            {
                auto* m = reinterpret_cast<Numbered*>(msg);
                // Read before the doubling. A negative number is the request to stop, and it is
                // still answered like the others.
                done = m->number < 0;
                m->number *= 2; // the reply's payload, plain memory
                // After the reply the message belongs to the sender again, whose m is a local that
                // may go out of scope at once, so nothing may touch msg or m past this line.
                IExec->ReplyMsg(msg);
            }
        }
        // Freed by the thread that created it, because the port's signal bit belongs to that task.
        IExec->FreeSysObject(ASOT_PORT, port);
    });
    Deadline bound(me, 20s);
    ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
    for (int i = 1; i <= 300; ++i)
    {
        Numbered m{};
        m.message.mn_ReplyPort = reply;
        // The last round sends -1 to stop the server and gets -2 back; round 7 sends 7 and gets
        // 14.
        m.number = i == 300 ? -1 : i;
        IExec->PutMsg(served, &m.message);
        // GetMsg comes first, so a reply that is already there is taken without waiting. That
        // leaves the port's bit on, and a later Wait may return for it with nothing queued; the
        // loop then simply looks again.
        while (IExec->GetMsg(reply) != &m.message)
            ASSERT_FALSE(IExec->Wait(BitOf(reply) | SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C);
        EXPECT_EQ(m.number, i == 300 ? -2 : 2 * i);
    }
    server.join();
    IExec->FreeSysObject(ASOT_PORT, reply);
}

// A receiver that drains its port on each wake-up often finds its bit on
// for messages it has already taken, and clears it in its next Wait while
// senders queue more. Each burst of messages must still reach it without
// any further signal; a lost one would leave it asleep with messages queued.
TEST(Ports, NoMessageIsLeftUnsignalledWhileTheReceiverClearsAStaleSignal)
{
    Task* me = IExec->FindTask(nullptr);
    constexpr int kBursts = 100000;
    std::atomic<int> taken{0};
    std::atomic<MsgPort*> served{nullptr};
    std::thread receiver([&] {
        MsgPort* port = NewPort();
        served.store(port);
        IExec->Signal(me, SIGBREAKF_CTRL_E); // port ready
        for (;;)
        {
            const uint32 got = IExec->Wait(BitOf(port) | SIGBREAKF_CTRL_C);
            // The release pairs with the acquire load in the sending loop: once the sender sees
            // the count, the message is off the list and may be put again.
            while (IExec->GetMsg(port))
                taken.fetch_add(1, std::memory_order_release);
            if (got & SIGBREAKF_CTRL_C)
                break;
        }
        IExec->FreeSysObject(ASOT_PORT, port);
    });
    {
        // The deadline covers only the wait for the port; the bursts below keep their own time
        // limit.
        Deadline bound(me, 20s);
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
    }
    MsgPort* port = served.load();
    Task* receiver_task = static_cast<Task*>(port->mp_SigTask);
    Message messages[3] = {};
    int sent = 0, unsignalled = 0;
    for (int b = 0; b < kBursts && unsignalled == 0; ++b)
    {
        // Bursts are 1, 2 and 3 messages long in turn. Three messages suffice for all of them,
        // because a burst starts only after the receiver has taken everything sent so far.
        for (int i = 0; i <= b % 3; ++i, ++sent)
            IExec->PutMsg(port, &messages[i]);
        auto give_up = std::chrono::steady_clock::now() + 2s;
        bool woken = false;
        while (taken.load(std::memory_order_acquire) != sent)
        {
            std::this_thread::yield();
            if (std::chrono::steady_clock::now() > give_up)
            {
                // The first time limit, 2 s, counts a failure and wakes the receiver by hand,
                // which also ends the outer loop. Only if 20 s more do not help is the wait
                // abandoned.
                if (woken)
                    break;
                ++unsignalled;
                IExec->Signal(receiver_task, BitOf(port)); // let it drain
                woken = true;
                give_up = std::chrono::steady_clock::now() + 20s;
            }
        }
    }
    EXPECT_EQ(unsignalled, 0) << "a receiver slept with messages queued, after " << sent << " messages";
    // The receiver drains its port once more on CTRL-C, then frees it and ends.
    IExec->Signal(receiver_task, SIGBREAKF_CTRL_C);
    receiver.join();
}

TEST(Ports, WaitPortWaitsAndLeavesTheMessageQueued)
{
    MsgPort* port = NewPort();
    ASSERT_NE(port, nullptr);
    Message m{};
    std::thread sender([&] { IExec->PutMsg(port, &m); });
    // The result is the same whether the sender puts the message before or after this call begins.
    EXPECT_EQ(IExec->WaitPort(port), &m);
    sender.join();
    EXPECT_EQ(IExec->WaitPort(port), &m); // still there: returns at once
    EXPECT_EQ(IExec->GetMsg(port), &m);
    EXPECT_EQ(IExec->GetMsg(port), nullptr);
    IExec->SetSignal(0, BitOf(port));
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Ports, AQueuedMessageStaysOnTheListUntilGetMsgTakesIt)
{
    MsgPort* port = NewPort();
    ASSERT_NE(port, nullptr);
    Message a{}, b{}, c{}, d{};
    using Queue = std::vector<Message*>;
    IExec->PutMsg(port, &a);
    EXPECT_EQ(Queued(port), (Queue{&a})) << "after the first PutMsg";
    IExec->PutMsg(port, &b);
    // Joined at once, so c is certainly behind b and no task changes the list while Queued walks
    // it.
    std::thread([&] { IExec->PutMsg(port, &c); }).join();
    EXPECT_EQ(Queued(port), (Queue{&a, &b, &c})) << "after three PutMsg";
    EXPECT_EQ(IExec->GetMsg(port), &a);
    EXPECT_EQ(Queued(port), (Queue{&b, &c})) << "GetMsg took more than the head off the list";
    EXPECT_EQ(IExec->WaitPort(port), &b);
    EXPECT_EQ(Queued(port), (Queue{&b, &c})) << "WaitPort changed the list";
    // Put after the head was removed, to show that the links at the tail survived the removal.
    IExec->PutMsg(port, &d);
    EXPECT_EQ(Queued(port), (Queue{&b, &c, &d})) << "a PutMsg after a GetMsg";
    EXPECT_EQ(IExec->GetMsg(port), &b);
    EXPECT_EQ(IExec->GetMsg(port), &c);
    EXPECT_EQ(IExec->GetMsg(port), &d);
    EXPECT_TRUE(IsListEmpty(&port->mp_MsgList));
    // Goes beyond IsListEmpty: Queued also checks that lh_TailPred leads back to the header.
    EXPECT_EQ(Queued(port), Queue{});
    EXPECT_EQ(IExec->GetMsg(port), nullptr);
    IExec->SetSignal(0, BitOf(port));
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Ports, APortMayBeFreedWithItsReplyStillQueued)
{
    Task* me = IExec->FindTask(nullptr);
    const hosted::Held before = hosted::HeldBy(me);
    MsgPort* reply = NewPort();
    ASSERT_NE(reply, nullptr);
    Message m{};
    m.mn_ReplyPort = reply;
    // Replied without ever having been put, which is the shortest way to leave a reply waiting on
    // the port.
    IExec->ReplyMsg(&m);
    // m is a local that the port does not own; it outlives the port, so its node stays valid
    // during the free.
    IExec->FreeSysObject(ASOT_PORT, reply);
    EXPECT_EQ(hosted::HeldBy(me), before);
}

} // namespace
