#ifndef HOSTED_SEMAPHORE_RECORDS_H
#define HOSTED_SEMAPHORE_RECORDS_H
/* Signal semaphores as the stand-in makes them: the record behind a
   SignalSemaphore (semaphores.cpp obtains and releases it) and its making
   and freeing (semaphore_objects.cpp). The record's lock guards who owns
   it and its queue of waiters (ss_WaitQueue) for the few instructions of
   a take, a queueing or a hand-over; a waiter sleeps on a word of its
   own, not on the lock. Other tasks read the owner word without the lock,
   for the misuse checks. */

#include "src/schedule/futex.h"

#include <exec/semaphores.h>

#include <atomic>

namespace hosted::detail {

struct TaskRecord;

/* What AllocSysObject makes of a semaphore: the platform's record, then
   the check word, the lock and the owner, read by other tasks for the
   misuse checks. ss_Owner, ss_NestCount, ss_WaitQueue and ss_QueueCount
   are kept as on the platform: the owner is written under the lock (by
   the task that takes a free semaphore, or by the releaser that hands it
   to the first waiter), the nest count by the owner alone. */
constexpr uint32 kSemaphoreMagic = 0x53454d41u;
struct SemaphoreRecord
{
    SignalSemaphore semaphore;
    uint32 magic = kSemaphoreMagic;
    FutexLock lock;
    std::atomic<Task*> owner{nullptr};
    /* What the scheduler's record of steps calls it (NewStableName). */
    uint64_t stable_name = 0;
};
/* The record of semaphore, or death naming call when it is not a live
   semaphore made by AllocSysObject. */
SemaphoreRecord* SemaphoreRecordOf(const char* call, SignalSemaphore* semaphore);

/* Called by the ending task itself as it ends: when it still owns
   semaphores (a fault on the platform, where they stay owned, as they do
   here), writes a line naming it on the system's debug output. The report
   at exit names it too, and so QOR_HOSTED_STRICT fails the run. */
void NoteOwnedAtEnd(TaskRecord* record);

/* AllocSysObject(ASOT_SEMAPHORE): a fresh semaphore held (for the
   accounting) by the calling task; NULL on no memory or an injected
   fault. */
SignalSemaphore* NewSemaphore();
/* FreeSysObject(ASOT_SEMAPHORE); an owned semaphore is fatal. */
void FreeSemaphore(SignalSemaphore* semaphore);

} // namespace hosted::detail

#endif
