// Signal semaphores: exclusive ownership that nests for its owner. The
// owner holds the record's futex lock from its first obtain to its last
// release; nesting is counted in ss_NestCount, which only the owner
// touches. Nothing allocates.
#include "src/exec/semaphore_records.h"
#include "src/base/fatal.h"
#include "src/exec/task_records.h"
#include "src/schedule/scheduler.h"
#include "src/memory/happens_before.h"
#include "src/trace/trace.h"

#include <proto/exec.h>

namespace hosted::detail {

SemaphoreRecord* SemaphoreRecordOf(const char* call, SignalSemaphore* semaphore)
{
    auto* record = reinterpret_cast<SemaphoreRecord*>(semaphore);
    if (!semaphore)
        Fatal(call, semaphore, "no semaphore");
    if (record->magic != kSemaphoreMagic)
        Fatal(call, semaphore, "not a semaphore made by AllocSysObject(ASOT_SEMAPHORE), or one already freed");
    return record;
}

namespace {

void TakeOwnership(SemaphoreRecord* record, Task* task)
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
        Fatal(call, &record->semaphore, "nested too deeply (32767 obtains without a release)");
    ++record->semaphore.ss_NestCount;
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
    // Only this task stores itself as owner, so a relaxed read is exact
    // about whether it is this task.
    if (record->owner.load(std::memory_order_relaxed) == me)
    {
        Nest("ObtainSemaphore", record);
        return SwitchPoint(SwitchAt::ObtainSemaphore, record->stable_name);
    }
    if (!record->lock.TryLock())
    {
        // Another task owns it: the wait is on record for the task report.
        TaskRecord* waiter = RecordOf(me);
        waiter->obtaining.store(semaphore, std::memory_order_relaxed);
        TraceWaitingSemaphore(semaphore, semaphore->ss_Link.ln_Name, record->owner.load(std::memory_order_relaxed));
        record->lock.Lock();
        TraceRunning();
        waiter->obtaining.store(nullptr, std::memory_order_relaxed);
    }
    TakeOwnership(record, me);
    Acquired(semaphore, false);
    SwitchPoint(SwitchAt::ObtainSemaphore, record->stable_name);
}

uint32 ExecIFace::AttemptSemaphore(struct SignalSemaphore* semaphore)
{
    SemaphoreRecord* record = SemaphoreRecordOf("AttemptSemaphore", semaphore);
    Task* me = CurrentTask();
    uint32 got = TRUE;
    if (record->owner.load(std::memory_order_relaxed) == me)
        Nest("AttemptSemaphore", record);
    else if (record->lock.TryLock())
    {
        TakeOwnership(record, me);
        Acquired(semaphore, false);
    }
    else
        got = FALSE;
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
            FatalF("ReleaseSemaphore", semaphore, "the semaphore is owned by task \"%s\", not by this task",
                   TaskName(owner));
        Fatal("ReleaseSemaphore", semaphore, "the semaphore is not owned by anyone");
    }
    if (--semaphore->ss_NestCount == 0)
    {
        semaphore->ss_Owner = nullptr;
        record->owner.store(nullptr, std::memory_order_relaxed);
        RecordOf(me)->owned_semaphores.fetch_sub(1, std::memory_order_relaxed);
        Released(semaphore);
        record->lock.Unlock();
    }
    SwitchPoint(SwitchAt::ReleaseSemaphore, name);
}
