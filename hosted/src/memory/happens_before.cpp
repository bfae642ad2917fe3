// The platform's orderings between the tracking's tasks
// (happens_before.h).
#include "src/memory/happens_before.h"

#include <unordered_map>

namespace hosted::detail {

namespace {

// Made on first use and never destroyed, as all of the stand-in's state:
// instrumented code may run in any static constructor or destructor.
template <typename T>
T& Kept()
{
    static T& kept = *new T;
    return kept;
}

// The clocks that go with messages and semaphores, by their address.
using ObjectClocks = std::unordered_map<const void*, VectorClock>;
// What every ended task had done.
struct EndedClock : VectorClock
{};

// The calling task gives its clock to clock.
void Release(MemoryTask* me, VectorClock* clock)
{
    clock->Join(me->clock);
    me->clock.Tick(me->number);
}

} // namespace

void SignalSentSlow(MemoryTask* to, uint32_t bits)
{
    MemoryTask* me = TrackedTask();
    if (!me || to == me)
        return;
    InsideTracking inside;
    for (int bit = 0; bit < 32; ++bit)
        if (bits & (1u << bit))
            to->signals[bit] = me->clock;
    me->clock.Tick(me->number);
}

void SignalsTakenSlow(uint32_t bits)
{
    MemoryTask* me = TrackedTask();
    if (!me)
        return;
    InsideTracking inside;
    for (int bit = 0; bit < 32; ++bit)
        if (bits & (1u << bit))
        {
            me->clock.Join(me->signals[bit]);
            me->signals[bit].Clear();
        }
}

void ReleasedSlow(const void* object)
{
    if (MemoryTask* me = TrackedTask())
    {
        InsideTracking inside;
        Release(me, &Kept<ObjectClocks>()[object]);
    }
}

void AcquiredSlow(const void* object, bool consume)
{
    MemoryTask* me = TrackedTask();
    if (!me)
        return;
    InsideTracking inside;
    const auto found = Kept<ObjectClocks>().find(object);
    if (found == Kept<ObjectClocks>().end())
        return;
    me->clock.Join(found->second);
    if (consume)
        Kept<ObjectClocks>().erase(found);
}

void TaskStartsSlow(MemoryTask* child)
{
    if (MemoryTask* me = TrackedTask())
    {
        InsideTracking inside;
        Release(me, &child->clock);
    }
}

void TaskEndsSlow()
{
    if (MemoryTask* me = TrackedTask())
    {
        InsideTracking inside;
        Release(me, &Kept<EndedClock>());
    }
}

void EndsWaitedForSlow()
{
    if (MemoryTask* me = TrackedTask())
    {
        InsideTracking inside;
        me->clock.Join(Kept<EndedClock>());
    }
}

} // namespace hosted::detail
