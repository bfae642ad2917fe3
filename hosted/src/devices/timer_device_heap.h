#ifndef HOSTED_TIMER_DEVICE_HEAP_H
#define HOSTED_TIMER_DEVICE_HEAP_H
/* The pending requests of timer.device, of every task, ordered by
   deadline: a 4-ary min-heap in one array. Each entry names its slot, and
   each slot knows its entry's index, so that a request is removed from
   the middle (AbortIO) in logarithmic time. Requests with equal deadlines
   leave in the order they came.

   Room for one entry per open request is reserved when it opens
   (Reserve), so Push never allocates. Not locked: timer.device's lock
   guards it. */

#include <stddef.h>
#include <stdint.h>

namespace hosted::detail {

/* Where a slot's entry is; kNotQueued while its request is not pending,
   kSleeperTimed while it is pending outside the heap, timed by its
   sender's sleep (exec/wait_deadline.h). */
constexpr uint32_t kNotQueued = UINT32_MAX;
constexpr uint32_t kSleeperTimed = UINT32_MAX - 1;

struct HeapEntry
{
    int64_t deadline; /* CLOCK_MONOTONIC nanoseconds */
    uint64_t order;   /* arrival number: breaks ties */
    struct TimerSlot* slot;
};

class DeadlineHeap
{
public:
    DeadlineHeap() = default;
    ~DeadlineHeap();
    DeadlineHeap(const DeadlineHeap&) = delete;
    DeadlineHeap& operator=(const DeadlineHeap&) = delete;

    /* Makes room for count entries in all. Allocates (only when it grows). */
    void Reserve(size_t count);

    bool Empty() const { return m_Size == 0; }
    size_t Size() const { return m_Size; }
    /* The earliest entry. Not empty. */
    const HeapEntry& Top() const { return m_Entries[0]; }

    /* Adds slot with its deadline; the room must be reserved. Sets the
       slot's index. Returns true when it became the earliest. */
    bool Push(TimerSlot* slot, int64_t deadline);
    /* Removes the earliest entry and returns its slot (index kNotQueued). */
    TimerSlot* Pop();
    /* Removes the entry at index (a slot's index). */
    void Remove(uint32_t index);

private:
    static bool Before(const HeapEntry& a, const HeapEntry& b)
    {
        return a.deadline < b.deadline || (a.deadline == b.deadline && a.order < b.order);
    }
    void Place(uint32_t index, const HeapEntry& entry);
    void SiftUp(uint32_t index, HeapEntry entry);
    void SiftDown(uint32_t index, HeapEntry entry);

    HeapEntry* m_Entries = nullptr;
    size_t m_Size = 0;
    size_t m_Capacity = 0;
    uint64_t m_Arrivals = 0;
};

} // namespace hosted::detail

#endif
