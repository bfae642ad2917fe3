#ifndef HOSTED_TASK_SIGNALS_H
#define HOSTED_TASK_SIGNALS_H
/* A task's signal bits, for the stand-in's own sources (signals.cpp).
   Allocating and freeing a bit is the owning task's alone; signalling is
   open to any thread, also to threads that are no tasks, and wakes the
   task through its wait object (task_records.h) on the futex. Nothing
   here allocates. */

#include <exec/tasks.h>

namespace hosted::detail {

struct TaskRecord;

/* Allocates signal bit n (-1: any free bit from 16 to 31) in the calling
   task, without counting a SignalAlloc fault: -1 when none is free. Counts
   the bit as held. */
int8 AllocSignalBit(int8 n);
/* Gives bit n of the calling task back; call names the API call for the
   misuse message (an unallocated or a system bit is fatal). */
void FreeSignalBit(const char* call, int8 n);

/* Signals task with mask from any thread (IExec->Signal without the
   interface). */
void SignalTask(Task* task, uint32 mask);
/* SignalTask in two steps, for a caller that holds a lock the woken task
   may need: PostSignal turns the bits on and returns the record whose
   task must be woken (NULL when none), and WakeTask, called after the
   lock is given back, wakes it. PostSignal may skip bits already on only
   where a lock orders it after the receiver's last look and the caller
   stored what it signals for with sequential consistency (ports.cpp). */
TaskRecord* PostSignal(Task* task, uint32 mask, bool skip_if_on);
void WakeTask(TaskRecord* record);

} // namespace hosted::detail

#endif
