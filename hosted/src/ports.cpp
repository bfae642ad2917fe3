// Message ports: PutMsg, GetMsg, ReplyMsg, WaitPort. Messages are queued
// by their own mn_Node links; nothing allocates. A port has two queues:
// senders append to mp_MsgList under the port's lock, and GetMsg, when its
// own queue (taken) is empty, moves all of mp_MsgList there at once and
// hands the messages out one by one under take_lock. So a stream of
// messages costs the senders' side one exchange of cache lines per batch
// the receiver takes, not one per message. Messages on taken are older than
// those on mp_MsgList; WaitPort and WaitIO look at both.
// The port's task is signalled after the lock is given back (signalling
// under it would let a woken receiver on the same CPU run into the held
// lock), with the task and the bit read under the lock. A receiver may
// find the message before the signal (WaitPort, GetMsg without a Wait)
// and free the port; the signal must not land later, when the bit may
// already belong to its next port (a synchronous message would take that
// stale signal for its reply). So a sender counts itself in `signalling`
// under the lock until its signal is out, and FreeSysObject waits for
// that count to be 0 before it gives the bit back. A Signal to an ended
// task is harmless (its record stays).
#include "internal.h"

#include <proto/exec.h>

namespace hosted::detail {

PortRecord* PortRecordOf(const char* call, MsgPort* port)
{
    auto* record = reinterpret_cast<PortRecord*>(port);
    if (!port)
        Fatal(call, port, "no port");
    if (record->magic != kPortMagic)
        Fatal(call, port, "not a port made by AllocSysObject(ASOT_PORT), or one already freed");
    return record;
}

void QueueMessage(const char* call, MsgPort* port, Message* message, uint8 type)
{
    PortRecord* record = PortRecordOf(call, port);
    if (!message)
        Fatal(call, port, "no message");
    if ((port->mp_Flags & PF_ACTION) == PA_SOFTINT)
        Fatal(call, port, "software-interrupt ports are not simulated");
    // A message that is in a port's list now (its successor links back to
    // it; a message taken off by GetMsg or WaitIO has no links, and a new
    // one starts without, as QOR_Message and AllocSysObject make it) would
    // be linked twice, and the list would lose what follows it.
    if (const Node* succ = message->mn_Node.ln_Succ; succ && succ->ln_Pred == &message->mn_Node) [[unlikely]]
        FatalF(call, message, "the message is already queued at a port (sent twice, or replied before it was "
                              "taken off); the port it was given to signals task \"%s\"",
               TaskName(static_cast<Task*>(port->mp_SigTask)));
    Task* task;
    uint32 mask;
    {
        LockGuard guard(record->lock);
        ListAddTail(&port->mp_MsgList, &message->mn_Node);
        StoreNodeType(&message->mn_Node, type);
        task = (port->mp_Flags & PF_ACTION) == PA_SIGNAL ? static_cast<Task*>(port->mp_SigTask) : nullptr;
        mask = 1u << (port->mp_SigBit & 31);
        if (task)
            record->signalling.fetch_add(1, std::memory_order_relaxed);
    }
    if (task)
    {
        SignalTask(task, mask);
        // The last access to the port: FreeSysObject may free it now.
        record->signalling.fetch_sub(1, std::memory_order_release);
    }
}

void UnqueueMessage(MsgPort* port, Message* message)
{
    PortRecord* record = PortRecordOf("WaitIO", port);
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
}

struct Message* ExecIFace::GetMsg(struct MsgPort* port)
{
    PortRecord* record = PortRecordOf("GetMsg", port);
    LockGuard take(record->take_lock);
    Node* node = ListRemHead(&record->taken);
    if (!node)
    {
        // Everything queued so far, in one go: the senders' side of the port
        // is touched once per batch, not once per message.
        {
            LockGuard guard(record->lock);
            ListAppendAll(&record->taken, &port->mp_MsgList);
        }
        node = ListRemHead(&record->taken);
        if (!node)
            return nullptr;
    }
    // Unlinked links mark a message that is queued nowhere (WaitIO).
    node->ln_Succ = node->ln_Pred = nullptr;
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
}

struct Message* ExecIFace::WaitPort(struct MsgPort* port)
{
    PortRecord* record = PortRecordOf("WaitPort", port);
    // The port's signal wakes only its task: anyone else would wait for ever.
    if ((port->mp_Flags & PF_ACTION) == PA_SIGNAL && port->mp_SigTask != CurrentTask())
        FatalF("WaitPort", port, "the port signals task \"%s\"; only that task can wait on it",
               TaskName(static_cast<Task*>(port->mp_SigTask)));
    for (;;)
    {
        {
            LockGuard take(record->take_lock);
            Node* head = record->taken.lh_Head;
            if (head->ln_Succ)
                return reinterpret_cast<Message*>(head);
            LockGuard guard(record->lock);
            head = port->mp_MsgList.lh_Head;
            if (head->ln_Succ)
                return reinterpret_cast<Message*>(head);
        }
        Wait(1u << (port->mp_SigBit & 31));
    }
}
