#ifndef HOSTED_ADDRESS_NAMES_H
#define HOSTED_ADDRESS_NAMES_H
/* Stable names of the program's memory, for the switch points at
   accesses (what a step touched, scheduler.h) and for the names that an
   exploration carries from run to run (hosted::Setting::shared_memory):
   the same in every run of a program whose tasks are made in one order.

   - Memory of a loaded object (a global, a static): the object's file
     name and the offset in it, whatever address the object was loaded at.
   - Any other memory (the heap, another task's stack): the task that
     touched it first (ScheduledTask::stable_id) and how many 8-byte
     granules that task had touched first before it. The same in runs in
     which that task does the same up to that touch, as the task that
     makes an object usually does; a name of another run may stand for
     other memory where it does not. */

#include "src/memory/memory_task.h"

#include <stdint.h>

namespace hosted::detail {

/* The name of the granule at address, which me touches first (counted in
   me->first_touches when it is no object's). Never 0. */
uint64_t NameOfMemory(uintptr_t address, MemoryTask* me);

} // namespace hosted::detail

#endif
