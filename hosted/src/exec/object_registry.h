#ifndef HOSTED_OBJECT_REGISTRY_H
#define HOSTED_OBJECT_REGISTRY_H
/* Registry of what AllocSysObject, ASPrintf and the like handed out: what
   kind each object is and which task holds it, for misuse checks and the
   accounting (object_registry.cpp). Callable from any thread; the
   registry's own locks are held only inside these calls. Also the memory
   that system objects' records come from. */

#include "src/exec/resource_kinds.h"

#include <exec/tasks.h>

#include <new>
#include <stdlib.h>

namespace hosted::detail {

/* Register adds an entry (it allocates); Unregister removes it and returns
   the task that holds it, or dies with a message naming call and object
   when object is not a live one of that kind. Kinds are Port, Semaphore,
   IORequest and String. */
void RegisterObject(const void* object, Resource kind, Task* holder);
Task* UnregisterObject(const char* call, const void* object, Resource kind);
/* Wait's misuse check found bits of mask above the system's that task has
   not allocated: dies naming the port of another task that such a bit
   belongs to, if there is one. */
[[noreturn]] void FatalWaitForForeignSignal(Task* task, uint32 mask);
/* For the task report and the exit report: calls fn for every live object
   of kind, with the task that holds it, each shard under a try-lock; a
   shard whose lock is held is skipped, and the result is then false. */
bool TryForEachObject(Resource kind, void (*fn)(const void* object, Task* holder, void* context), void* context);

/* Records come from malloc, not from operator new: a program may replace
   operator new (tests count allocations that way) without replacing all
   of its forms, and the stand-in must not mix them. NULL when there is
   no memory. */
template <typename T>
T* NewRecord()
{
    void* memory = malloc(sizeof(T));
    return memory ? new (memory) T{} : nullptr;
}

template <typename T>
void DeleteRecord(T* record)
{
    record->~T();
    free(record);
}

} // namespace hosted::detail

#endif
