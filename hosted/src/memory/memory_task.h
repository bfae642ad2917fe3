#ifndef HOSTED_MEMORY_TASK_H
#define HOSTED_MEMORY_TASK_H
/* What the tracking of the program's memory (this area) keeps of a task:
   one per task, embedded in Exec's record of it (task_records.h), which
   owns it and never frees it. Exec resets it when a record is made for a
   new task (ResetMemoryTask) and says which one belongs to the calling
   thread (SetCallingMemoryTask) whenever a thread becomes a task or stops
   being one. Everything in it is this area's, written only by the task
   that holds the CPU of a one-CPU schedule. */

#include "src/memory/vector_clock.h"
#include "src/schedule/scheduled_task.h"

#include <stdint.h>

namespace hosted::detail {

struct MemoryTask
{
    /* The task's number in the vector clocks, from 1 in the order in
       which tasks first reach the tracking; 0 until then. */
    uint32_t number = 0;
    /* What happened before the task's present step (its own entry: its
       steps of time so far, from 1). */
    VectorClock clock;
    /* What the signals sent to the task carry, per signal bit, until a
       Wait (or SetSignal) that returns the bit takes it into clock. */
    VectorClock signals[32];
    /* Its own stack, skipped by the tracking: [stack_low, stack_low +
       stack_size); found on the first tracked access (size 0 until). */
    uintptr_t stack_low = 0;
    uintptr_t stack_size = 0;
    /* The memory it was the first to touch so far, for the stable names
       of the heap (address_names.h). */
    uint64_t first_touches = 0;
    /* The task's, set by Exec: its scheduler's state and its name. */
    ScheduledTask* scheduled = nullptr;
    char* const* name = nullptr;
};

/* Exec's, as a record is made for a new task: a fresh state for the task
   of scheduled, named by *name. */
void ResetMemoryTask(MemoryTask* task, ScheduledTask* scheduled, char* const* name);
/* Exec's: the calling thread's task (nullptr: it is no task now). */
void SetCallingMemoryTask(MemoryTask* task);
/* The calling thread's task when the tracking applies to it now (the
   program is instrumented, one task at a time, this task holds the CPU,
   and the thread is neither inside the tracking already nor inside the
   stand-in under one of its host locks), numbered; nullptr otherwise. */
MemoryTask* TrackedTask();

/* Marks the calling thread as inside the tracking for a scope: what the
   tracking's own code reaches of instrumented code (an inline function
   of the standard library whose kept copy is a program's) is not
   tracked. */
class InsideTracking
{
public:
    InsideTracking();
    ~InsideTracking();
    InsideTracking(const InsideTracking&) = delete;
    InsideTracking& operator=(const InsideTracking&) = delete;
};
/* The name of the task numbered number, as it was when it was numbered
   ("?" for none). */
const char* NameOfTaskNumber(uint32_t number);

/* Set by the compiler's instrumentation (entry_points.cpp) when the
   program has an instrumented unit, before anything of the program runs;
   never reset. */
extern bool g_instrumented;

} // namespace hosted::detail

#endif
