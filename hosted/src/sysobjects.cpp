// System objects: AllocSysObject and FreeSysObject for ports, semaphores
// and IO requests, and the registry that tells a live object from a freed
// or foreign one.
#include "internal.h"
#include "task_report.h"

#include <proto/exec.h>
#include <proto/utility.h>

#include <mutex>
#include <new>
#include <stdlib.h>
#include <unordered_map>

namespace hosted::detail {

namespace {

struct Entry
{
    ObjectKind kind;
    bool live;
    Task* holder;
};

// Entries stay after a free (live false), so that a second free is told
// apart from a foreign pointer; an address that the heap hands out again
// becomes live again. The registry is split by address into shards, each
// with its own lock, so that tasks that make and free objects at the same
// time (a reply port per synchronous message) do not queue behind one
// lock. The shards are made on first use and never destroyed: frees may
// come from atexit handlers and static destructors of any order.
constexpr size_t kShards = 64;

struct Shard
{
    std::mutex lock;
    std::unordered_map<const void*, Entry> map;
};

Shard* Shards()
{
    static auto* shards = new Shard[kShards];
    return shards;
}

Shard& ShardOf(const void* object)
{
    // Heap blocks are 16-byte aligned; the bits above that spread them.
    const auto bits = reinterpret_cast<uintptr_t>(object) >> 4;
    return Shards()[(bits ^ (bits >> 6)) % kShards];
}

const char* KindName(ObjectKind kind)
{
    switch (kind)
    {
    case ObjectKind::IORequest: return "IO request";
    case ObjectKind::Port: return "message port";
    case ObjectKind::Semaphore: return "semaphore";
    case ObjectKind::String: return "formatted string";
    }
    return "object";
}

} // namespace

void RegisterObject(const void* object, ObjectKind kind, Task* holder)
{
    Shard& shard = ShardOf(object);
    std::lock_guard<std::mutex> guard(shard.lock);
    shard.map[object] = Entry{kind, true, holder};
}

Task* UnregisterObject(const char* call, const void* object, ObjectKind kind)
{
    Shard& shard = ShardOf(object);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto& map = shard.map;
    const auto it = map.find(object);
    if (it == map.end())
        FatalF(call, object, "not a %s made by the system", KindName(kind));
    Entry& e = it->second;
    if (!e.live)
        FatalF(call, object, "%s freed twice", KindName(e.kind));
    if (e.kind != kind)
        FatalF(call, object, "freed as a %s, but it is a %s", KindName(kind), KindName(e.kind));
    e.live = false;
    return e.holder;
}

bool TryForEachObject(ObjectKind kind, void (*fn)(const void* object, void* context), void* context)
{
    bool whole = true;
    for (size_t i = 0; i < kShards; ++i)
    {
        Shard& shard = Shards()[i];
        if (!shard.lock.try_lock())
        {
            whole = false;
            continue;
        }
        for (const auto& [object, e] : shard.map)
            if (e.live && e.kind == kind)
                fn(object, context);
        shard.lock.unlock();
    }
    return whole;
}

void FatalWaitForForeignSignal(Task* task, uint32 mask)
{
    const uint32 foreign = mask & ~task->tc_SigAlloc & 0xFFFF0000u;
    const int bit = 31 - __builtin_clz(foreign);
    // Ports are the usual owners of such a bit; their fields were written
    // before they were registered, so reading them under the lock is sound.
    const MsgPort* owner = nullptr;
    for (size_t i = 0; i < kShards && !owner; ++i)
    {
        Shard& shard = Shards()[i];
        std::lock_guard<std::mutex> guard(shard.lock);
        for (const auto& [object, e] : shard.map)
        {
            const auto* port = static_cast<const MsgPort*>(object);
            if (e.live && e.kind == ObjectKind::Port && port->mp_SigBit == bit && port->mp_SigTask != task)
            {
                owner = port;
                break;
            }
        }
    }
    if (owner)
        FatalF("Wait", owner, "signal %d is not allocated in this task: it is the signal of this port of task "
                              "\"%s\", which wakes only that task",
               bit, TaskName(static_cast<Task*>(owner->mp_SigTask)));
    FatalF("Wait", task, "signal %d is not allocated in this task: another task's signal never wakes this one",
           bit);
}

} // namespace hosted::detail

using namespace hosted::detail;

namespace {

// Records come from malloc, not from operator new: a program may replace
// operator new (tests count allocations that way) without replacing all
// of its forms, and the stand-in must not mix them.
template <typename T>
T* NewRecord()
{
    void* memory = malloc(sizeof(T));
    return memory ? new (memory) T{} : nullptr;
}

template <typename T>
void DeleteRecord(T* record)
{
    record->~T();
    free(record);
}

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
            FatalF("FreeSysObject", &record->port,
                   "the port still holds message %p, whose sender, task \"%s\", waits for its reply",
                   static_cast<const void*>(message),
                   TaskName(static_cast<Task*>(message->mn_ReplyPort->mp_SigTask)));
    }
}

APTR NewPort()
{
    if (ShouldFail(hosted::Fault::PortAlloc))
        return nullptr;
    const int8 bit = AllocSignalBit(-1);
    if (bit < 0)
        return nullptr;
    Task* me = CurrentTask();
    auto* record = NewRecord<PortRecord>();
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
    RegisterObject(port, ObjectKind::Port, me);
    Account(Resource::Port, me, +1);
    return port;
}

APTR NewSemaphore()
{
    if (ShouldFail(hosted::Fault::SemaphoreAlloc))
        return nullptr;
    Task* me = CurrentTask();
    auto* record = NewRecord<SemaphoreRecord>();
    if (!record)
        return nullptr;
    SignalSemaphore* s = &record->semaphore;
    s->ss_Link.ln_Type = NT_SIGNALSEM;
    s->ss_QueueCount = -1;
    MinList& q = s->ss_WaitQueue;
    q.mlh_Head = reinterpret_cast<MinNode*>(&q.mlh_Tail);
    q.mlh_Tail = nullptr;
    q.mlh_TailPred = reinterpret_cast<MinNode*>(&q.mlh_Head);
    RegisterObject(s, ObjectKind::Semaphore, me);
    Account(Resource::Semaphore, me, +1);
    return s;
}

APTR NewIORequest(const TagItem* tags)
{
    if (ShouldFail(hosted::Fault::IORequestAlloc))
        return nullptr;
    const uintptr_t size = IUtility->GetTagData(ASOIOR_Size, sizeof(IORequest), tags);
    // mn_Length holds the size, so it must fit 16 bits.
    if (size < sizeof(IORequest) || size > 0xFFFF)
        return nullptr;
    auto* io = static_cast<IORequest*>(calloc(1, size));
    if (!io)
        return nullptr;
    Task* me = CurrentTask();
    io->io_Message.mn_ReplyPort = reinterpret_cast<MsgPort*>(IUtility->GetTagData(ASOIOR_ReplyPort, 0, tags));
    io->io_Message.mn_Length = static_cast<uint16>(size);
    // An idle request reads as done: CheckIO gives it, WaitIO returns at once.
    io->io_Message.mn_Node.ln_Type = NT_REPLYMSG;
    RegisterObject(io, ObjectKind::IORequest, me);
    Account(Resource::IORequest, me, +1);
    return io;
}

} // namespace

APTR ExecIFace::AllocSysObject(uint32 type, const struct TagItem* tags)
{
    switch (type)
    {
    case ASOT_PORT: return NewPort();
    case ASOT_SEMAPHORE: return NewSemaphore();
    case ASOT_IOREQUEST: return NewIORequest(tags);
    default: return nullptr; // a type the stand-in does not make
    }
}

void ExecIFace::FreeSysObject(uint32 type, APTR object)
{
    if (!object)
        return;
    Task* me = CurrentTask();
    switch (type)
    {
    case ASOT_PORT:
    {
        // The registry first: it knows a freed or foreign object without
        // reading it.
        Task* holder = UnregisterObject("FreeSysObject", object, ObjectKind::Port);
        PortRecord* record = PortRecordOf("FreeSysObject", static_cast<MsgPort*>(object));
        MsgPort* port = &record->port;
        if (port->mp_SigTask != me)
            FatalF("FreeSysObject", object, "the port signals task \"%s\"; only that task may free it",
                   TaskName(static_cast<Task*>(port->mp_SigTask)));
        // The lock taken once more: every sender that queued a message here
        // has given it back, and with it its signal is out (see ports.cpp).
        {
            LockGuard guard(record->lock);
        }
        FatalIfASenderWaits(record);
        FreeSignalBit("FreeSysObject", static_cast<int8>(port->mp_SigBit));
        Account(Resource::Port, holder, -1);
        record->magic = 0;
        DeleteRecord(record);
        return;
    }
    case ASOT_SEMAPHORE:
    {
        Task* holder = UnregisterObject("FreeSysObject", object, ObjectKind::Semaphore);
        SemaphoreRecord* record = SemaphoreRecordOf("FreeSysObject", static_cast<SignalSemaphore*>(object));
        if (Task* owner = record->owner.load(std::memory_order_relaxed))
            FatalF("FreeSysObject", object, "the semaphore is still owned by task \"%s\"", TaskName(owner));
        Account(Resource::Semaphore, holder, -1);
        record->magic = 0;
        DeleteRecord(record);
        return;
    }
    case ASOT_IOREQUEST:
    {
        auto* io = static_cast<IORequest*>(object);
        Task* holder = UnregisterObject("FreeSysObject", object, ObjectKind::IORequest);
        if (LoadNodeType(&io->io_Message.mn_Node) == NT_MESSAGE)
            Fatal("FreeSysObject", object, "the IO request is still in progress (WaitIO it first)");
        if (RequestIsOpen(io))
            Fatal("FreeSysObject", object, "the IO request is still open on its device (CloseDevice it first)");
        Account(Resource::IORequest, holder, -1);
        free(io);
        return;
    }
    default:
        FatalF("FreeSysObject", object, "type %u is not a type of system object the stand-in makes",
               static_cast<unsigned>(type));
    }
}
