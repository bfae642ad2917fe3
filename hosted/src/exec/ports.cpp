// Message ports: PutMsg, GetMsg, ReplyMsg, WaitPort. Messages are queued
// by their own mn_Node links on mp_MsgList and stay there until GetMsg
// takes them, so code that reads the list (an empty-port test, a walk over
// the queued messages) sees what is queued; nothing allocates.
//
// Senders take no lock. A sender claims the place after the last node by
// swapping its node into lh_TailPred, the one read-modify-write of a send
// (senders that queue to one port at once meet only there), signals the
// port's task, and then links its node behind the node it displaced: that
// node's ln_Succ, or lh_Head when the list was empty. Between the claim
// and the link, a matter of a few instructions, the node is queued (the
// list is not empty by the platform's test, lh_TailPred) but not yet
// reachable from lh_Head; a taker that finds the chain ending before
// lh_TailPred waits for the link (SpinUntil).
//
// The signal comes before the link: once a message is reachable its
// receiver may take it, reply and free the port, and the port's bit may go
// to a new port of the task, where a later signal would be taken for that
// port's (a synchronous message would take it for its reply). A sender
// touches the port for the last time with its link; FreePort waits until
// every claimed node is linked, so every signal of a message queued there
// is out by then. Only a futex call that wakes a sleeping receiver may
// come later, which is harmless: records of tasks stay, and a woken Wait
// looks again.
//
// No wake-up is lost: the claim and the sender's look at the port task's
// bits after it (PostSignal skips a bit that is on) are sequentially
// consistent, as are the receiver's clearing of its bits and its look at
// lh_TailPred afterwards. So one of a sender that claimed before that look
// and a receiver that looks after clearing sees the other.
//
// Takers (GetMsg, WaitPort, WaitIO) exclude each other with `take_lock`.
// A taker takes a node that has a successor with plain link updates (no
// sender writes an inner node's links). The last node it swings back: a
// compare-and-swap of lh_TailPred from the node to its predecessor, then
// one of the predecessor's ln_Succ from the node to the tail sentinel, so
// that a sender that claims in between, whose link to the predecessor
// comes at any time, keeps it. When a sender claimed after the node, the
// taker waits for that sender's link and takes the node as an inner one.
// The links that cross between the two sides (a node's ln_Succ, lh_Head,
// lh_TailPred) are published with release order and read with acquire
// order.
#include "src/exec/port_records.h"
#include "src/exec/misuse_stops.h"
#include "src/schedule/futex.h"
#include "src/exec/task_records.h"
#include "src/exec/task_signals.h"
#include "src/exec/list_links.h"
#include "src/base/asymmetric_fence.h"
#include "src/schedule/scheduler.h"
#include "src/memory/happens_before.h"
#include "src/trace/trace.h"

#include <proto/exec.h>

#include <sched.h>

namespace hosted::detail {

// The two ends of the list on lines apart (see port_records.h).
static_assert(sizeof(void*) != 8 || offsetof(MsgPort, mp_MsgList.lh_Head) / kCacheLine !=
                                        offsetof(MsgPort, mp_MsgList.lh_TailPred) / kCacheLine);

namespace {

// Looks at a link a sender still owes, or at a held take lock, before the
// waiter yields its CPU.
constexpr int kSpins = 100;

Node* LoadLink(Node* const& link)
{
    return std::atomic_ref<Node*>(const_cast<Node*&>(link)).load(std::memory_order_acquire);
}

void PublishLink(Node*& link, Node* node)
{
    std::atomic_ref<Node*>(link).store(node, std::memory_order_release);
}

std::atomic_ref<Node*> TailPred(List* list)
{
    return std::atomic_ref<Node*>(list->lh_TailPred);
}

Node* HeadSentinel(List* list)
{
    return reinterpret_cast<Node*>(&list->lh_Head);
}
Node* TailSentinel(List* list)
{
    return reinterpret_cast<Node*>(&list->lh_Tail);
}

// Waits until ready() holds: a sender's link, which follows its claim
// within a few instructions unless its thread was preempted there, or a
// taker that holds the take lock for as long. Neither gives the CPU away
// in between, in any schedule (no call of the stand-in there switches),
// so a spin that yields the host's CPU after a while is all the waiting
// needed.
template <typename Ready>
void SpinUntil(Ready ready)
{
    for (;;)
    {
        for (int i = 0; i < kSpins; ++i)
        {
            if (ready())
                return;
            CpuRelax();
        }
        sched_yield();
    }
}

// The node that link leads to once a sender has replaced unlinked there.
Node* AwaitLink(Node* const& link, Node* unlinked)
{
    Node* node;
    SpinUntil([&] { return (node = LoadLink(link)) != unlinked; });
    return node;
}

// Queues node at the tail of port's list and signals the port's task
// (PostSignal, which returns the task that then has to be woken). The
// node's own links and type are set before it is claimed.
TaskRecord* Append(MsgPort* port, Node* node, uint8 type, Task* sig_task, uint32 sig_mask, bool signal)
{
    List* list = &port->mp_MsgList;
    node->ln_Succ = TailSentinel(list);
    std::atomic_ref<Node*>(node->ln_Pred).store(nullptr, std::memory_order_relaxed);
    StoreNodeType(node, type);
    Node* const prev = TailPred(list).exchange(node, std::memory_order_seq_cst);
    TaskRecord* sleeper = signal ? PostSignal(sig_task, sig_mask, true) : nullptr;
    // Released: a taker that finds node here before it is linked (WaitIO)
    // reads prev's links next.
    std::atomic_ref<Node*>(node->ln_Pred).store(prev, std::memory_order_release);
    PublishLink(prev->ln_Succ, node); // lh_Head when the list was empty
    return sleeper;
}

// Takes node, which is linked, off list; under take_lock.
void Unlink(List* list, Node* node)
{
    Node* const pred = LoadLink(node->ln_Pred);
    Node* succ = LoadLink(node->ln_Succ);
    if (succ == TailSentinel(list))
    {
        Node* expected = node;
        if (TailPred(list).compare_exchange_strong(expected, pred, std::memory_order_seq_cst))
        {
            // pred is the last node now; a sender that claims after it
            // links to it at any time, and then keeps its link.
            Node* mine = node;
            std::atomic_ref<Node*>(pred->ln_Succ)
                .compare_exchange_strong(mine, TailSentinel(list), std::memory_order_release,
                                         std::memory_order_relaxed);
            return;
        }
        // A sender claimed the place after node: its link comes.
        succ = AwaitLink(node->ln_Succ, TailSentinel(list));
    }
    // An inner node: no sender writes its links or its neighbours' links
    // to it any more.
    std::atomic_ref<Node*>(succ->ln_Pred).store(pred, std::memory_order_relaxed);
    PublishLink(pred->ln_Succ, succ);
}

// The head of port's list, once linked; NULL when the list is empty.
// Under take_lock.
Node* LinkedHead(List* list)
{
    Node* head = LoadLink(list->lh_Head);
    if (head != TailSentinel(list))
        return head;
    if (TailPred(list).load(std::memory_order_seq_cst) == HeadSentinel(list))
        return nullptr;
    return AwaitLink(list->lh_Head, TailSentinel(list));
}

PortRecord* CheckedRecord(const char* call, MsgPort* port, uint32 PortRecord::*magic)
{
    auto* record = reinterpret_cast<PortRecord*>(port);
    if (!port)
        StopOnMisuse<Misuse::NoObject>(call, port, "port");
    if (record->*magic != kPortMagic)
        StopOnMisuse<Misuse::HandBuiltPort>(call, port);
    return record;
}

} // namespace

bool TakeLock::Lock()
{
    if (m_Owner && m_Owner == CurrentTaskIfAny() && AsymmetricFences())
    {
        for (;;)
        {
            m_OwnerIn.store(1, std::memory_order_relaxed);
            LightFence();
            if (m_VisitorIn.load(std::memory_order_acquire) == 0) [[likely]]
                return true;
            m_OwnerIn.store(0, std::memory_order_release);
            SpinUntil([this] { return m_VisitorIn.load(std::memory_order_relaxed) == 0; });
        }
    }
    m_Visitors.Lock();
    m_VisitorIn.store(1, std::memory_order_relaxed);
    // The owner's raised flag is seen now, or the owner sees the visitors'.
    if (AsymmetricFences())
        HeavyFence();
    SpinUntil([this] { return m_OwnerIn.load(std::memory_order_acquire) == 0; });
    return false;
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
    PortRecordOf(call, port);
    if (!message)
        StopOnMisuse<Misuse::NoObject>(call, port, "message");
    const uint8 action = port->mp_Flags & PF_ACTION;
    if (action == PA_SOFTINT)
        StopOnMisuse<Misuse::SoftwareInterruptPort>(call, port);
    Task* const sig_task = static_cast<Task*>(port->mp_SigTask);
    const uint32 sig_mask = 1u << (port->mp_SigBit & 31);
    // A message that is in a port's list now (its successor links back to
    // it; a message taken off by GetMsg or WaitIO has no links, and a new
    // one starts without, as QOR_Message and AllocSysObject make it) would
    // be linked twice, and the list would lose what follows it.
    if (const Node* succ = message->mn_Node.ln_Succ; succ && LoadLink(succ->ln_Pred) == &message->mn_Node) [[unlikely]]
        StopOnMisuse<Misuse::QueuedTwice>(call, message, TaskName(sig_task));
    TraceFlowFrom(type == NT_MESSAGE ? TraceFlow::Message : TraceFlow::Reply, call, message, 0);
    Released(message);
    if (TaskRecord* sleeper = Append(port, &message->mn_Node, type, sig_task, sig_mask, action == PA_SIGNAL))
        WakeTask(sleeper);
}

void UnqueueMessage(MsgPort* port, Message* message)
{
    PortRecord* record = TakerRecordOf("WaitIO", port);
    TakeGuard take(record->take_lock);
    Node* node = &message->mn_Node;
    // A sender that queues after it may be linking its ln_Succ meanwhile.
    if (!LoadLink(node->ln_Succ))
        return; // taken off already
    // Claimed: once its sender has linked it, its predecessor leads to it.
    SpinUntil([node] {
        Node* pred = LoadLink(node->ln_Pred);
        return pred && LoadLink(pred->ln_Succ) == node;
    });
    Unlink(&port->mp_MsgList, node);
    node->ln_Succ = node->ln_Pred = nullptr;
    TraceFlowTo(TraceFlow::Message, message);
    Acquired(message, true);
}

void AwaitEveryLink(MsgPort* port)
{
    List* list = &port->mp_MsgList;
    SpinUntil([list] {
        Node* const last = TailPred(list).load(std::memory_order_seq_cst);
        Node* n = HeadSentinel(list);
        while (n != last)
        {
            n = LoadLink(n->ln_Succ);
            if (n == TailSentinel(list))
                return false; // a claimed node not yet linked
        }
        return true;
    });
}

} // namespace hosted::detail

using namespace hosted::detail;

namespace {

// What a call on port touches, for the scheduler: the task the port
// signals; 0 (anything) for a port that signals no task.
uint64_t SignalledTaskOf(const MsgPort* port)
{
    if (port && (port->mp_Flags & PF_ACTION) == PA_SIGNAL && port->mp_SigTask)
        return StableNameOf(static_cast<Task*>(port->mp_SigTask));
    return 0;
}

} // namespace

void ExecIFace::PutMsg(struct MsgPort* port, struct Message* message)
{
    // Read before the message is queued: its taker may end the port then.
    const uint64_t touched = SignalledTaskOf(port);
    QueueMessage("PutMsg", port, message, NT_MESSAGE);
    SwitchPoint(SwitchAt::PutMsg, touched);
}

struct Message* ExecIFace::GetMsg(struct MsgPort* port)
{
    PortRecord* record = TakerRecordOf("GetMsg", port);
    Node* node;
    {
        TakeGuard take(record->take_lock);
        node = LinkedHead(&port->mp_MsgList);
        if (node)
            Unlink(&port->mp_MsgList, node);
    }
    if (node)
    {
        // Unlinked links mark a message that is queued nowhere (WaitIO).
        node->ln_Succ = node->ln_Pred = nullptr;
        TraceFlowTo(TraceFlow::Message, node);
        Acquired(node, true);
    }
    SwitchPoint(SwitchAt::GetMsg, SignalledTaskOf(port));
    return reinterpret_cast<Message*>(node);
}

void ExecIFace::ReplyMsg(struct Message* message)
{
    if (!message)
        StopOnMisuse<Misuse::NoObject>("ReplyMsg", message, "message");
    // Read before the reply is queued: its taker may end the port then.
    // Without a reply port: anything (the sender may free the message).
    MsgPort* const port = message->mn_ReplyPort;
    const uint64_t touched = SignalledTaskOf(port);
    if (port)
        QueueMessage("ReplyMsg", port, message, NT_REPLYMSG);
    else
        StoreNodeType(&message->mn_Node, NT_FREEMSG);
    SwitchPoint(SwitchAt::ReplyMsg, touched);
}

struct Message* ExecIFace::WaitPort(struct MsgPort* port)
{
    PortRecord* record = TakerRecordOf("WaitPort", port);
    // The port's signal wakes only its task: anyone else would wait for ever.
    if ((port->mp_Flags & PF_ACTION) == PA_SIGNAL && port->mp_SigTask != CurrentTask())
        StopOnMisuse<Misuse::WaitOnAnotherTasksPort>("WaitPort", port, TaskName(static_cast<Task*>(port->mp_SigTask)));
    // The switch point comes before the look: a message queued by a task
    // that runs first is found without a Wait, and the message returned is
    // still the head when the caller reads it.
    SwitchPoint(SwitchAt::WaitPort);
    for (;;)
    {
        {
            TakeGuard take(record->take_lock);
            if (Node* head = LinkedHead(&port->mp_MsgList))
                return reinterpret_cast<Message*>(head);
        }
        TraceWaitNote("WaitPort", port, port->mp_Node.ln_Name);
        Wait(1u << (port->mp_SigBit & 31));
    }
}
