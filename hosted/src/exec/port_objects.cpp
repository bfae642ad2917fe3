// Making and freeing message ports (AllocSysObject and FreeSysObject of
// ASOT_PORT): a port takes a signal bit of its task, is registered and
// counted as held, and is freed only by that task once no sender is at
// work in it any more.
#include "src/exec/port_records.h"
#include "src/exec/misuse_stops.h"
#include "src/base/freed_poison.h"
#include "src/faults/fault_points.h"
#include "src/exec/holdings.h"
#include "src/exec/list_links.h"
#include "src/exec/object_registry.h"
#include "src/exec/task_records.h"
#include "src/exec/task_signals.h"

#include <memory>
#include <new>
#include <stdlib.h>

namespace hosted::detail {

namespace {

// A message still queued at a port that is freed, which has a reply port
// and has not been replied: its sender waits for a reply that can never
// come. Ports are freed empty or with their own replies in them (a
// synchronous message frees its reply port with the reply in it), so the
// walk is over a message or two. The list is the freeing task's own now
// (no sender is still at work on them, see ports.cpp).
void FatalIfASenderWaits(PortRecord* record)
{
    for (const Node* n = record->port.mp_MsgList.lh_Head; n->ln_Succ; n = n->ln_Succ)
    {
        const auto* message = reinterpret_cast<const Message*>(n);
        if (message->mn_ReplyPort && LoadNodeType(n) == NT_MESSAGE)
            StopOnMisuse<Misuse::PortFreedWithASenderWaiting>(
                "FreeSysObject", &record->port, static_cast<const void*>(message),
                TaskName(static_cast<Task*>(message->mn_ReplyPort->mp_SigTask)));
    }
}

// A record on a cache line of its own (see port_records.h), carved out
// of a plain malloc block a line larger: every synchronous message makes
// and frees a reply port, and malloc serves that size from its per-thread
// cache, where aligned_alloc would split a larger block each time. The
// block's start is kept in the record for FreePortRecord.
PortRecord* NewPortRecord()
{
    void* memory = malloc(sizeof(PortRecord) + alignof(PortRecord));
    if (!memory)
        return nullptr;
    void* aligned = memory;
    size_t space = sizeof(PortRecord) + alignof(PortRecord);
    auto* record = new (std::align(alignof(PortRecord), sizeof(PortRecord), aligned, space)) PortRecord{};
    record->block = memory;
    return record;
}

void FreePortRecord(PortRecord* record)
{
    void* memory = record->block;
    record->~PortRecord();
    PoisonBlock(memory);
    free(memory);
}

} // namespace

MsgPort* NewPort()
{
    if (ShouldFail(hosted::Fault::PortAlloc))
        return nullptr;
    const int8 bit = AllocSignalBit(-1);
    if (bit < 0)
        return nullptr;
    Task* me = CurrentTask();
    auto* record = NewPortRecord();
    if (!record)
    {
        FreeSignalBit("AllocSysObject", bit);
        return nullptr;
    }
    MsgPort* port = &record->port;
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_Flags = PA_SIGNAL;
    port->mp_SigBit = static_cast<uint8>(bit);
    port->mp_SigTask = me;
    ListInit(&port->mp_MsgList);
    record->take_lock.SetOwner(me);
    RegisterObject(port, Resource::Port, me);
    Account(Resource::Port, me, +1);
    return port;
}

void FreePort(MsgPort* object)
{
    Task* me = CurrentTask();
    // The registry first: it knows a freed or foreign object without
    // reading it.
    Task* holder = UnregisterObject("FreeSysObject", object, Resource::Port);
    PortRecord* record = PortRecordOf("FreeSysObject", object);
    MsgPort* port = &record->port;
    if (port->mp_SigTask != me)
        StopOnMisuse<Misuse::PortFreedByAnotherTask>("FreeSysObject", object,
                                                     TaskName(static_cast<Task*>(port->mp_SigTask)));
    // Every sender that queued a message here is done with the port, and
    // its signal is out (see ports.cpp).
    AwaitEveryLink(port);
    FatalIfASenderWaits(record);
    FreeSignalBit("FreeSysObject", static_cast<int8>(port->mp_SigBit));
    Account(Resource::Port, holder, -1);
    record->magic = 0;
    record->take_magic = 0;
    FreePortRecord(record);
}

} // namespace hosted::detail
