#ifndef HOSTED_HAPPENS_BEFORE_H
#define HOSTED_HAPPENS_BEFORE_H
/* The platform's orderings, as the race detector (race_detector.h) sees
   them: each is an edge from what a task did before a call (a release:
   its vector clock goes with the call, and its own entry moves on) to
   what another task does after the call that ends it (an acquire: the
   clock that came is joined into its own). Exec and DOS call these at
   each edge:

     Signal                  -> the Wait (or SetSignal) that returns it
     PutMsg, ReplyMsg        -> the GetMsg (or WaitIO) that takes the message
     ReleaseSemaphore        -> the next obtain (ObtainSemaphore, AttemptSemaphore)
     CreateNewProc           -> the new process's first instruction
     a process's end         -> the end of a wait for ended processes

   A start report or a reply is a message or a signal, so it is one of
   these. Signals are ordered per bit, by the Signal that turns the bit
   on: the one that ends the Wait. A Signal of a bit that is on already
   orders nothing (the waiter cannot tell that it came: a program that
   counts on what came before it has a race).

   Each entry does nothing (one load and a test) unless the program has
   instrumented code and one task runs at a time, and nothing for a
   caller that does not hold the CPU (a thread that is no task, a device's
   thread, a task set aside). */

#include "src/memory/memory_task.h"
#include "src/schedule/scheduler.h"

namespace hosted::detail {

inline bool Tracking()
{
    return g_instrumented && OneAtATime();
}

void SignalSentSlow(MemoryTask* to, uint32_t bits);
void SignalsTakenSlow(uint32_t bits);
void ReleasedSlow(const void* object);
void AcquiredSlow(const void* object, bool consume);
void TaskStartsSlow(MemoryTask* child);
void TaskEndsSlow();
void EndsWaitedForSlow();

/* The calling task turns bits on in to's signals (those that were off). */
inline void SignalSent(MemoryTask* to, uint32_t bits)
{
    if (Tracking()) [[unlikely]]
        SignalSentSlow(to, bits);
}
/* The calling task's Wait or SetSignal returns (and clears) bits it was
   sent. */
inline void SignalsTaken(uint32_t bits)
{
    if (Tracking() && bits != 0) [[unlikely]]
        SignalsTakenSlow(bits);
}
/* The calling task hands object on: a message it queues at a port
   (PutMsg, ReplyMsg), a semaphore it releases. Its clock goes with the
   object (joined to what went with it before and is not yet taken). */
inline void Released(const void* object)
{
    if (Tracking()) [[unlikely]]
        ReleasedSlow(object);
}
/* The calling task has taken object: a message off a port (consume: the
   message's clock is gone with it), a semaphore it obtained (not
   consumed: the semaphore's clock stays, for the next obtain). */
inline void Acquired(const void* object, bool consume)
{
    if (Tracking()) [[unlikely]]
        AcquiredSlow(object, consume);
}
/* The calling task makes child, which has not run yet. */
inline void TaskStarts(MemoryTask* child)
{
    if (Tracking()) [[unlikely]]
        TaskStartsSlow(child);
}
/* The calling task ends. */
inline void TaskEnds()
{
    if (Tracking()) [[unlikely]]
        TaskEndsSlow();
}
/* The calling task has waited for processes to end. */
inline void EndsWaitedFor()
{
    if (Tracking()) [[unlikely]]
        EndsWaitedForSlow();
}

} // namespace hosted::detail

#endif
