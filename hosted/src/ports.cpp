// Message ports: PutMsg, GetMsg, ReplyMsg, WaitPort. Messages are queued
// by their own mn_Node links on mp_MsgList and stay there until GetMsg
// takes them, so code that reads the list (an empty-port test, a walk over
// the queued messages) sees what is queued; nothing allocates.
//
// Senders append under the port's `lock`; takers remove the head under
// `take_lock` (a TakeLock, see port_records.h). While the head is not the
// last node the two ends share no link: a sender writes only the last
// node's ln_Succ and lh_TailPred (and lh_Head of an empty list), a taker
// only lh_Head and the next node's ln_Pred. So a taker removes such a head
// under take_lock alone, and a receiver does not queue behind its senders;
// only the last node is taken under both locks. The links that cross
// between the two sides (a node's ln_Succ, lh_Head) are published with
// release order and read with acquire order. The node a sender has just
// linked is the last one until the next sender, after it, takes the lock:
// so no taker sees a message half queued (its node type not yet stored).
//
// A sender's whole part in the port happens under `lock`: it queues the
// message and turns the port's bit on in the port's task there (a bit
// already on is left as it is: the receiver has not looked since; Append
// says why that look cannot come before the message is linked), and
// only the futex call that wakes a sleeping receiver comes after the lock
// is given back, so that the receiver does not run into the held lock.
// So once FreeSysObject has taken and given back the lock, no sender
// touches the port again, and no signal of a message queued there can
// come later, when the bit may already belong to a new port of the task
// (a synchronous message would take that stale signal for its reply). A
// late wake-up is harmless: records of tasks stay, and a woken Wait looks
// again.
#include "port_records.h"
#include "fatal.h"
#include "futex.h"
#include "task_records.h"
#include "task_signals.h"
#include "list_links.h"
#include "scheduler.h"

#include <proto/exec.h>

#include <sched.h>

namespace hosted::detail {

// The two ends of the list on lines apart (see port_records.h).
static_assert(sizeof(void*) != 8 || offsetof(MsgPort, mp_MsgList.lh_Head) / kCacheLine !=
                                        offsetof(MsgPort, mp_MsgList.lh_TailPred) / kCacheLine);

namespace {

// Looks at a held take lock before its taker yields the CPU.
constexpr int kTakeSpins = 100;

Node* LoadLink(Node* const& link)
{
    return std::atomic_ref<Node*>(const_cast<Node*&>(link)).load(std::memory_order_acquire);
}

void PublishLink(Node*& link, Node* node)
{
    std::atomic_ref<Node*>(link).store(node, std::memory_order_release);
}

Node* HeadSentinel(List* list) { return reinterpret_cast<Node*>(&list->lh_Head); }
Node* TailSentinel(List* list) { return reinterpret_cast<Node*>(&list->lh_Tail); }

// Appends node at the tail of port's list; under the senders' lock. The
// node's own links are set before it becomes reachable. The link that
// makes it reachable is swapped in with sequential consistency, so that
// the sender's look at the port's bit afterwards (PostSignal skips a bit
// that is on) cannot come before it: a receiver that clears a bit left on
// by messages it has taken already, and then finds its port empty, would
// otherwise sleep with this message queued and its signal skipped.
void Append(MsgPort* port, Node* node)
{
    List* list = &port->mp_MsgList;
    Node* last = list->lh_TailPred;
    node->ln_Succ = TailSentinel(list);
    node->ln_Pred = last;
    list->lh_TailPred = node;
    // lh_Head when the list was empty
    std::atomic_ref<Node*>(last->ln_Succ).exchange(node, std::memory_order_seq_cst);
}

// Removes the head of port's list, or returns NULL when it is empty;
// under take_lock.
Node* TakeHead(PortRecord* record)
{
    List* list = &record->port.mp_MsgList;
    Node* head = LoadLink(list->lh_Head);
    if (head == TailSentinel(list))
        return nullptr;
    Node* next = LoadLink(head->ln_Succ);
    if (next == TailSentinel(list))
    {
        // The last node: a sender may be appending to it right now.
        LockGuard guard(record->lock);
        ListRemove(head);
        return head;
    }
    // Not the last node: no sender touches head or next's ln_Pred again.
    next->ln_Pred = HeadSentinel(list);
    PublishLink(list->lh_Head, next);
    return head;
}

PortRecord* CheckedRecord(const char* call, MsgPort* port, uint32 PortRecord::*magic)
{
    auto* record = reinterpret_cast<PortRecord*>(port);
    if (!port)
        Fatal(call, port, "no port");
    if (record->*magic != kPortMagic)
        Fatal(call, port, "not a port made by AllocSysObject(ASOT_PORT), or one already freed");
    return record;
}

} // namespace

void TakeLock::LockSlow()
{
    if (OneAtATime())
    {
        while (m_Word.exchange(2, std::memory_order_acquire) != 0)
            FutexWait(&m_Word, 2);
        return;
    }
    for (;;)
    {
        for (int i = 0; i < kTakeSpins; ++i)
        {
            CpuRelax();
            uint32_t expected = 0;
            if (m_Word.load(std::memory_order_relaxed) == 0 &&
                m_Word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
        sched_yield();
    }
}

PortRecord* PortRecordOf(const char* call, MsgPort* port)
{
    return CheckedRecord(call, port, &PortRecord::magic);
}

PortRecord* TakerRecordOf(const char* call, MsgPort* port)
{
    return CheckedRecord(call, port, &PortRecord::take_magic);
}

void QueueMessage(const char* call, MsgPort* port, Message* message, uint8 type)
{
    PortRecord* record = PortRecordOf(call, port);
    if (!message)
        Fatal(call, port, "no message");
    // What the port does is read before the lock is taken: the line it is
    // on is the takers' (lh_Head), and while the lock is held no sender
    // should wait for it.
    const uint8 action = port->mp_Flags & PF_ACTION;
    if (action == PA_SOFTINT)
        Fatal(call, port, "software-interrupt ports are not simulated");
    Task* const sig_task = static_cast<Task*>(port->mp_SigTask);
    const uint32 sig_mask = 1u << (port->mp_SigBit & 31);
    // A message that is in a port's list now (its successor links back to
    // it; a message taken off by GetMsg or WaitIO has no links, and a new
    // one starts without, as QOR_Message and AllocSysObject make it) would
    // be linked twice, and the list would lose what follows it.
    if (const Node* succ = message->mn_Node.ln_Succ; succ && succ->ln_Pred == &message->mn_Node) [[unlikely]]
        FatalF(call, message, "the message is already queued at a port (sent twice, or replied before it was "
                              "taken off); the port it was given to signals task \"%s\"",
               TaskName(sig_task));
    TaskRecord* sleeper = nullptr;
    {
        LockGuard guard(record->lock);
        Append(port, &message->mn_Node);
        StoreNodeType(&message->mn_Node, type);
        // A bit that is on is not written again: GetMsg on an empty port
        // takes no lock, but Append has made this message visible before
        // PostSignal looks at the bit, so a receiver that has just cleared
        // it finds the message.
        if (action == PA_SIGNAL)
            sleeper = PostSignal(sig_task, sig_mask, true);
    }
    if (sleeper)
        WakeTask(sleeper);
}

void UnqueueMessage(MsgPort* port, Message* message)
{
    PortRecord* record = TakerRecordOf("WaitIO", port);
    LockGuard take(record->take_lock);
    LockGuard guard(record->lock);
    Node* node = &message->mn_Node;
    if (node->ln_Succ)
    {
        ListRemove(node);
        node->ln_Succ = node->ln_Pred = nullptr;
    }
}

} // namespace hosted::detail

using namespace hosted::detail;

void ExecIFace::PutMsg(struct MsgPort* port, struct Message* message)
{
    QueueMessage("PutMsg", port, message, NT_MESSAGE);
    SwitchPoint();
}

struct Message* ExecIFace::GetMsg(struct MsgPort* port)
{
    PortRecord* record = TakerRecordOf("GetMsg", port);
    Node* node;
    {
        LockGuard take(record->take_lock);
        node = TakeHead(record);
    }
    if (node)
    {
        // Unlinked links mark a message that is queued nowhere (WaitIO).
        node->ln_Succ = node->ln_Pred = nullptr;
    }
    SwitchPoint();
    return reinterpret_cast<Message*>(node);
}

void ExecIFace::ReplyMsg(struct Message* message)
{
    if (!message)
        Fatal("ReplyMsg", message, "no message");
    if (MsgPort* port = message->mn_ReplyPort)
        QueueMessage("ReplyMsg", port, message, NT_REPLYMSG);
    else
        StoreNodeType(&message->mn_Node, NT_FREEMSG);
    SwitchPoint();
}

struct Message* ExecIFace::WaitPort(struct MsgPort* port)
{
    PortRecord* record = TakerRecordOf("WaitPort", port);
    // The port's signal wakes only its task: anyone else would wait for ever.
    if ((port->mp_Flags & PF_ACTION) == PA_SIGNAL && port->mp_SigTask != CurrentTask())
        FatalF("WaitPort", port, "the port signals task \"%s\"; only that task can wait on it",
               TaskName(static_cast<Task*>(port->mp_SigTask)));
    // The switch point comes before the look: a message queued by a task
    // that runs first is found without a Wait, and the message returned is
    // still the head when the caller reads it.
    SwitchPoint();
    for (;;)
    {
        {
            LockGuard take(record->take_lock);
            Node* head = LoadLink(port->mp_MsgList.lh_Head);
            if (head != TailSentinel(&port->mp_MsgList))
                return reinterpret_cast<Message*>(head);
        }
        Wait(1u << (port->mp_SigBit & 31));
    }
}
