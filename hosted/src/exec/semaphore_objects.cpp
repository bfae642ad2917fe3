// Making and freeing signal semaphores (AllocSysObject and FreeSysObject
// of ASOT_SEMAPHORE): registered and counted as held by the task that made
// them; an owned semaphore is never freed.
#include "src/exec/semaphore_records.h"
#include "src/exec/misuse_stops.h"
#include "src/faults/fault_points.h"
#include "src/exec/holdings.h"
#include "src/exec/object_registry.h"
#include "src/exec/task_records.h"
#include "src/schedule/scheduler.h"

namespace hosted::detail {

SignalSemaphore* NewSemaphore()
{
    if (ShouldFail(hosted::Fault::SemaphoreAlloc))
        return nullptr;
    Task* me = CurrentTask();
    auto* record = NewRecord<SemaphoreRecord>();
    if (!record)
        return nullptr;
    record->stable_name = NewStableName();
    SignalSemaphore* s = &record->semaphore;
    s->ss_Link.ln_Type = NT_SIGNALSEM;
    s->ss_QueueCount = -1;
    MinList& q = s->ss_WaitQueue;
    q.mlh_Head = reinterpret_cast<MinNode*>(&q.mlh_Tail);
    q.mlh_Tail = nullptr;
    q.mlh_TailPred = reinterpret_cast<MinNode*>(&q.mlh_Head);
    RegisterObject(s, Resource::Semaphore, me);
    Account(Resource::Semaphore, me, +1);
    return s;
}

void FreeSemaphore(SignalSemaphore* object)
{
    Task* holder = UnregisterObject("FreeSysObject", object, Resource::Semaphore);
    SemaphoreRecord* record = SemaphoreRecordOf("FreeSysObject", object);
    if (Task* owner = record->owner.load(std::memory_order_relaxed))
        StopOnMisuse<Misuse::SemaphoreFreedWhileOwned>("FreeSysObject", object, TaskName(owner));
    Account(Resource::Semaphore, holder, -1);
    record->magic = 0;
    DeleteRecord(record);
}

} // namespace hosted::detail
