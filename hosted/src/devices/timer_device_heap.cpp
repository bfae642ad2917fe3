/* The deadline heap of timer.device: a 4-ary heap, shallow enough that a
   push or a removal touches few cache lines among 100,000 entries. */

#include "src/devices/timer_device_heap.h"
#include "src/exec/misuse_stops.h"
#include "src/devices/timer_slot.h"
#include "src/base/fatal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace hosted::detail {

namespace {
// Keeps pending requests in an array heap whose root is the earliest deadline. Push opens a hole
// at the end and Remove opens one where an entry leaves; SiftUp or SiftDown moves the hole until
// the entry in hand fits. Each entry is written through Place, which keeps the slot's heap_index
// equal to its position, the index Remove relies on.
constexpr uint32_t kArity = 4;
} // namespace

DeadlineHeap::~DeadlineHeap()
{
    free(m_Entries);
}

void DeadlineHeap::Reserve(size_t count)
{
    if (count <= m_Capacity)
        return;
    // Doubling keeps growth rare: from 64, a count of 300 gives 128, 256, then 512.
    size_t capacity = m_Capacity < 64 ? 64 : m_Capacity * 2;
    while (capacity < count)
        capacity *= 2;
    // Indices must stay below kSleeperTimed and kNotQueued, which heap_index uses as markers.
    if (capacity >= kSleeperTimed)
        FatalHost("timer.device: too many open requests", EOVERFLOW);
    auto* entries = static_cast<HeapEntry*>(realloc(m_Entries, capacity * sizeof(HeapEntry)));
    if (!entries)
        FatalHost("realloc", ENOMEM);
    m_Entries = entries;
    m_Capacity = capacity;
}

void DeadlineHeap::Place(uint32_t index, const HeapEntry& entry)
{
    m_Entries[index] = entry;
    entry.slot->heap_index = index;
}

void DeadlineHeap::SiftUp(uint32_t index, HeapEntry entry)
{
    while (index > 0)
    {
        // Children of i sit at 4i+1 to 4i+4, so 5 to 8 all give parent 1.
        const uint32_t parent = (index - 1) / kArity;
        if (!Before(entry, m_Entries[parent]))
            break;
        Place(index, m_Entries[parent]);
        index = parent;
    }
    Place(index, entry);
}

void DeadlineHeap::SiftDown(uint32_t index, HeapEntry entry)
{
    const size_t size = m_Size;
    for (;;)
    {
        const size_t first = size_t{index} * kArity + 1;
        if (first >= size)
            break;
        size_t best = first;
        const size_t last = first + kArity < size ? first + kArity : size;
        for (size_t child = first + 1; child < last; ++child)
            if (Before(m_Entries[child], m_Entries[best]))
                best = child;
        if (!Before(m_Entries[best], entry))
            break;
        Place(index, m_Entries[best]);
        index = static_cast<uint32_t>(best);
    }
    Place(index, entry);
}

bool DeadlineHeap::Push(TimerSlot* slot, int64_t deadline)
{
    // Room is counted per open request, so a full heap means this one was never opened.
    if (m_Size >= m_Capacity)
        StopOnMisuse<Misuse::TimerRequestNotOpen>("SendIO", slot->request);
    const uint32_t index = static_cast<uint32_t>(m_Size++);
    SiftUp(index, HeapEntry{deadline, m_Arrivals++, slot});
    return slot->heap_index == 0;
}

TimerSlot* DeadlineHeap::Pop()
{
    TimerSlot* top = m_Entries[0].slot;
    Remove(0);
    return top;
}

void DeadlineHeap::Remove(uint32_t index)
{
    TimerSlot* gone = m_Entries[index].slot;
    gone->heap_index = kNotQueued;
    const uint32_t last = static_cast<uint32_t>(--m_Size);
    if (index == last)
        return;
    const HeapEntry moved = m_Entries[last];
    // The last entry may come from another branch and be earlier than the hole's parent: with 50
    // at the parent and 20 moved in, it must rise, not sink.
    if (index > 0 && Before(moved, m_Entries[(index - 1) / kArity]))
        SiftUp(index, moved);
    else
        SiftDown(index, moved);
}

} // namespace hosted::detail
