// Signal semaphores: exclusive ownership that nests for its owner, handed
// over in the order the tasks asked. An obtainer that finds the semaphore
// owned queues a SemaphoreRequest (on its own stack) in ss_WaitQueue and
// sleeps on the grant word beside it; the owner's last release makes the
// first waiter the owner there and then, under the record's lock, and
// wakes it. So the releaser's own AttemptSemaphore right after fails, as
// on the platform, and no task that asks later overtakes one that waits.
// Nesting is counted in ss_NestCount, which only the owner touches.
// Nothing allocates.
#include "src/exec/semaphore_records.h"
#include "src/exec/misuse_stops.h"
#include "src/exec/list_links.h"
#include "src/exec/task_records.h"
#include "src/schedule/scheduler.h"
#include "src/memory/happens_before.h"
#include "src/trace/trace.h"

#include <proto/exec.h>
#include <sched.h>

namespace hosted::detail {

SemaphoreRecord* SemaphoreRecordOf(const char* call, SignalSemaphore* semaphore)
{
    auto* record = reinterpret_cast<SemaphoreRecord*>(semaphore);
    if (!semaphore)
        StopOnMisuse<Misuse::NoObject>(call, semaphore, "semaphore");
    if (record->magic != kSemaphoreMagic)
        StopOnMisuse<Misuse::HandBuiltSemaphore>(call, semaphore);
    return record;
}

namespace {

constexpr int kGrantSpins = 100;

// A task queued in ObtainSemaphore: the platform's request, linked in
// ss_WaitQueue, and the word the waiter sleeps on until the releaser
// grants it the semaphore. Lives in the waiter's frame.
struct Waiter
{
    SemaphoreRequest request;
    std::atomic<uint32_t> granted{0};
};

// ss_QueueCount, as on the platform: -1 while free, else the owner's
// obtains less one plus the tasks queued. Nested obtains change it
// without the lock, waiters under it: every change is atomic.
void AddToQueueCount(SignalSemaphore* semaphore, int16 delta)
{
    std::atomic_ref<int16>(semaphore->ss_QueueCount).fetch_add(delta, std::memory_order_relaxed);
}
void SetQueueCount(SignalSemaphore* semaphore, int16 count)
{
    std::atomic_ref<int16>(semaphore->ss_QueueCount).store(count, std::memory_order_relaxed);
}

// Makes task the owner, once: under the record's lock, or by the task
// itself on a free semaphore whose lock it holds.
void GiveTo(SemaphoreRecord* record, Task* task)
{
    RecordOf(task)->owned_semaphores.fetch_add(1, std::memory_order_relaxed);
    record->owner.store(task, std::memory_order_relaxed);
    record->semaphore.ss_Owner = task;
    record->semaphore.ss_NestCount = 1;
}

// The owner's own obtain: one more level.
void Nest(const char* call, SemaphoreRecord* record)
{
    if (record->semaphore.ss_NestCount == INT16_MAX)
        StopOnMisuse<Misuse::NestedTooDeeply>(call, &record->semaphore);
    ++record->semaphore.ss_NestCount;
    AddToQueueCount(&record->semaphore, +1);
}

// Under the record's lock: takes a free semaphore for me. False when it
// is owned.
bool TakeIfFree(SemaphoreRecord* record, Task* me)
{
    if (record->owner.load(std::memory_order_relaxed))
        return false;
    GiveTo(record, me);
    SetQueueCount(&record->semaphore, 0);
    return true;
}

// Sleeps until the releaser has granted waiter the semaphore.
void AwaitGrant(SemaphoreRecord* record, Waiter& waiter)
{
    if (CpusToSpare())
        for (int i = 0; i < kGrantSpins && !waiter.granted.load(std::memory_order_acquire); ++i)
            CpuRelax();
    while (!waiter.granted.load(std::memory_order_acquire))
        FutexWait(&waiter.granted, 0);
    // The releaser grants and wakes under the lock: once this task has
    // had the lock, the releaser is done with this frame and the record.
    LockGuard done(record->lock);
}

} // namespace

void NoteOwnedAtEnd(TaskRecord* record)
{
    const int32_t owned = record->owned_semaphores.load(std::memory_order_relaxed);
    if (owned > 0)
        IExec->DebugPrintF("hosted: %s \"%s\" ends while it owns %ld %s, which %s owned\n",
                           record->is_process ? "process" : "task", TaskName(TaskOf(record)), static_cast<long>(owned),
                           owned == 1 ? "semaphore" : "semaphores", owned == 1 ? "stays" : "stay");
}

} // namespace hosted::detail

using namespace hosted::detail;

void ExecIFace::ObtainSemaphore(struct SignalSemaphore* semaphore)
{
    SemaphoreRecord* record = SemaphoreRecordOf("ObtainSemaphore", semaphore);
    Task* me = CurrentTask();
    // Only a grant to this task makes it the owner, so a relaxed read is
    // exact about whether it is this task.
    if (record->owner.load(std::memory_order_relaxed) == me)
    {
        Nest("ObtainSemaphore", record);
        return SwitchPoint(SwitchAt::ObtainSemaphore, record->stable_name);
    }
    Waiter waiter;
    record->lock.Lock();
    bool taken = TakeIfFree(record, me);
    if (!taken && YieldBeforeSleeping())
    {
        // An owner that is runnable (this task took the CPU from it, as a
        // task it signalled does) cannot release while this task holds
        // the one CPU: when its turn brings the release, this task takes
        // the semaphore without a place in line.
        record->lock.Unlock();
        sched_yield();
        record->lock.Lock();
        taken = TakeIfFree(record, me);
    }
    if (taken)
    {
        record->lock.Unlock();
        Acquired(semaphore, false);
        return SwitchPoint(SwitchAt::ObtainSemaphore, record->stable_name);
    }
    // Owned by another task: in line behind those that asked before.
    waiter.request.sr_Waiter = me;
    MinListAddTail(&semaphore->ss_WaitQueue, &waiter.request.sr_Link);
    AddToQueueCount(semaphore, +1);
    Task* owner = record->owner.load(std::memory_order_relaxed);
    record->lock.Unlock();
    // The wait is on record for the task report.
    TaskRecord* mine = RecordOf(me);
    mine->obtaining.store(semaphore, std::memory_order_relaxed);
    TraceWaitingSemaphore(semaphore, semaphore->ss_Link.ln_Name, owner);
    AwaitGrant(record, waiter);
    Acquired(semaphore, false);
    TraceRunning();
    mine->obtaining.store(nullptr, std::memory_order_relaxed);
    SwitchPoint(SwitchAt::ObtainSemaphore, record->stable_name);
}

uint32 ExecIFace::AttemptSemaphore(struct SignalSemaphore* semaphore)
{
    SemaphoreRecord* record = SemaphoreRecordOf("AttemptSemaphore", semaphore);
    Task* me = CurrentTask();
    uint32 got = TRUE;
    if (record->owner.load(std::memory_order_relaxed) == me)
        Nest("AttemptSemaphore", record);
    else
    {
        {
            LockGuard held(record->lock);
            got = TakeIfFree(record, me) ? TRUE : FALSE;
        }
        if (got)
            Acquired(semaphore, false);
    }
    SwitchPoint(SwitchAt::AttemptSemaphore, record->stable_name);
    return got;
}

void ExecIFace::ReleaseSemaphore(struct SignalSemaphore* semaphore)
{
    SemaphoreRecord* record = SemaphoreRecordOf("ReleaseSemaphore", semaphore);
    // Read while it is owned: once released, another task may free it.
    const uint64_t name = record->stable_name;
    Task* me = CurrentTask();
    Task* owner = record->owner.load(std::memory_order_relaxed);
    if (owner != me)
    {
        if (owner)
            StopOnMisuse<Misuse::ReleasedByAnotherTask>("ReleaseSemaphore", semaphore, TaskName(owner));
        StopOnMisuse<Misuse::ReleasedWhileFree>("ReleaseSemaphore", semaphore);
    }
    if (--semaphore->ss_NestCount > 0)
    {
        AddToQueueCount(semaphore, -1);
        return SwitchPoint(SwitchAt::ReleaseSemaphore, name);
    }
    RecordOf(me)->owned_semaphores.fetch_sub(1, std::memory_order_relaxed);
    // The releaser's memory goes with the semaphore to its next owner,
    // which takes it in its own Acquired.
    Released(semaphore);
    {
        LockGuard held(record->lock);
        auto* next = reinterpret_cast<Waiter*>(MinListRemHead(&semaphore->ss_WaitQueue));
        if (!next)
        {
            semaphore->ss_Owner = nullptr;
            SetQueueCount(semaphore, -1);
            record->owner.store(nullptr, std::memory_order_relaxed);
        }
        else
        {
            // The first in line owns it from now on; it is woken under the
            // lock, which it takes once more before its frame goes.
            GiveTo(record, next->request.sr_Waiter);
            AddToQueueCount(semaphore, -1);
            next->granted.store(1, std::memory_order_release);
            FutexWake(&next->granted, 1);
        }
    }
    SwitchPoint(SwitchAt::ReleaseSemaphore, name);
}
