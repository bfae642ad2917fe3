// The registry of system objects: tells a live object from a freed or
// foreign one, and which task holds it.
#include "src/exec/object_registry.h"
#include "src/exec/misuse_stops.h"
#include "src/exec/task_records.h"

#include <exec/ports.h>

#include <mutex>
#include <stdint.h>
#include <unordered_map>

namespace hosted::detail {

namespace {

struct Entry
{
    Resource kind;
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

const char* KindName(Resource kind)
{
    return KindOf(kind).singular;
}

} // namespace

void RegisterObject(const void* object, Resource kind, Task* holder)
{
    Shard& shard = ShardOf(object);
    std::lock_guard<std::mutex> guard(shard.lock);
    shard.map[object] = Entry{kind, true, holder};
}

Task* UnregisterObject(const char* call, const void* object, Resource kind)
{
    Shard& shard = ShardOf(object);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto& map = shard.map;
    const auto it = map.find(object);
    if (it == map.end())
        StopOnMisuse<Misuse::NotMadeByTheSystem>(call, object, KindName(kind));
    Entry& e = it->second;
    if (!e.live)
        StopOnMisuse<Misuse::FreedTwice>(call, object, KindName(e.kind));
    if (e.kind != kind)
        StopOnMisuse<Misuse::FreedAsAnotherType>(call, object, KindName(kind), KindName(e.kind));
    e.live = false;
    return e.holder;
}

bool TryForEachObject(Resource kind, void (*fn)(const void* object, Task* holder, void* context), void* context)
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
                fn(object, e.holder, context);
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
            if (e.live && e.kind == Resource::Port && port->mp_SigBit == bit && port->mp_SigTask != task)
            {
                owner = port;
                break;
            }
        }
    }
    if (owner)
        StopOnMisuse<Misuse::WaitForAPortsBit>("Wait", owner, bit, TaskName(static_cast<Task*>(owner->mp_SigTask)));
    StopOnMisuse<Misuse::WaitForAnUnallocatedBit>("Wait", task, bit);
}

} // namespace hosted::detail
