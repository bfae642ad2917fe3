#ifndef HOSTED_TASK_RECORDS_H
#define HOSTED_TASK_RECORDS_H
/* Tasks of the stand-in: every task is a host thread. A process made by
   CreateNewProc is a pthread with its own record, running on a reused
   stack of the stand-in's (process_stacks.h); any other thread (main
   before start-up, gtest's threads, std::thread) is adopted as a task on
   its first call. The calling task is a thread_local pointer.

   Task priorities (ln_Pri) choose the running task only under the
   platform schedule (QOR_HOSTED_SCHEDULE=platform, scheduler.cpp); in the
   default mode the host schedules the threads and ln_Pri is only stored.
   What is not simulated: Forbid/Permit and interrupts, exceptions and traps
   (tc_SigExcept), software-interrupt ports (PA_SOFTINT), memory lists,
   the platform's memory protection, and the received and wait words of the
   Task record (tc_SigRecvd and tc_SigWait stay 0: the wait object holds
   them). tc_SigAlloc is kept, written only by the owning task.

   The registry of records (tasks.cpp) is guarded by the task lock; a
   record's own task writes its Process fields, others read its atomics.
   Callable from any thread unless a comment says otherwise. */

#include "src/exec/resource_kinds.h"
#include "src/memory/memory_task.h"
#include "src/schedule/scheduled_task.h"

#include <exec/tasks.h>
#include <exec/semaphores.h>
#include <dos/dosextens.h>

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

/* The calling thread's task; adopts a thread that is not a task yet (named
   after its host thread name). Never NULL. */
Task* CurrentTask();
/* The calling thread's task, or NULL when it is none (adopts nothing). */
Task* CurrentTaskIfAny();
/* ln_Name of t, or "?" for NULL or a nameless task. */
const char* TaskName(const Task* t);

/* The process of main, which start-up adopts (SetMainTask) before the
   program's static constructors run; NULL before. */
Task* MainTask();
void SetMainTask(Task* main);

/* What a process tells as it ends, as its maker asked with the
   NP_NotifyOnDeath* tags: the message to reply (NULL: none), and the task
   to signal (NULL: none) with bit. */
struct DeathNotice
{
    DeathMessage* message = nullptr;
    Task* task = nullptr;
    int8 bit = -1;
};

/* The stand-in's record of a task: the platform's Process first (so a
   Task* of the stand-in points at its record), then the wait object and
   the accounting. Records are never given back to the heap (see
   tasks.cpp), so a Task* stays valid memory for the program's life.
   Only a record's own task writes its Process fields after creation. */
struct TaskRecord
{
    Process process;
    /* The wait object: received signals (also the futex word) and the
       mask the task sleeps for (0 while it does not sleep). A task's 32
       signals are this one object, so that Signal from any thread sleeps
       or wakes nobody needlessly. */
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> waiting{0};
    /* How often the task went to sleep in Wait: a signaller that waits for
       an answer spins only while this stays as it was at its signal (the
       task is still running). */
    std::atomic<uint32_t> sleeps{0};
    /* The low 32 bits of HostNowNs (never 0) at the Signal that woke the
       task from its sleep, 0 when none is pending: the woken task measures
       the cost of a wake-up. 32 bits: lock-free on 32-bit hosts too. */
    std::atomic<uint32_t> woken_at{0};
    /* The CPU the task ran on when it last entered or left Wait: a spin
       for its answer on that same CPU would only keep it off the CPU. */
    std::atomic<int> cpu{-1};
    std::atomic<int32_t> held[kResourceKinds] = {};
    std::atomic<bool> ended{false};
    /* How many semaphores the task owns (from its first obtain of one, or
       the release that handed one to it, to its last release); written by
       the task itself and by a releaser that hands it a semaphore, read
       by the report at exit. A task that ends owning one leaves it owned. */
    std::atomic<int32_t> owned_semaphores{0};
    /* The semaphore the task waits for in ObtainSemaphore, NULL while it
       waits for none; for the task report (task_report.h). */
    std::atomic<SignalSemaphore*> obtaining{nullptr};
    /* The scheduler's of the one-CPU modes (scheduled_task.h); its
       priority and process number point into process. */
    ScheduledTask sched;
    /* The tracking's of the program's memory (memory_task.h). */
    MemoryTask memory;
    bool is_process = false; /* made by CreateNewProc or start-up */
    bool is_child = false;   /* NP_Child: its end is waited for */
    TaskRecord* parent = nullptr;
    int live_children = 0;     /* NP_Child processes still running; under the task lock */
    char* name = nullptr;      /* malloc'd copy; ln_Name points here */
    void (*entry)() = nullptr; /* NP_Entry of a process */
    /* What a process's end tells (NP_NotifyOnDeath*, dos/processes.cpp).
       Written by its maker before the process starts. */
    DeathNotice death;
    TaskRecord* next_all = nullptr; /* every record ever made, under the task lock */
};

inline TaskRecord* RecordOf(Task* t)
{
    return reinterpret_cast<TaskRecord*>(t);
}
/* The name of task t's state, as a switch point names what it touched:
   set once, before t runs, under the one-CPU schedules (0 otherwise). */
inline uint64_t StableNameOf(Task* t)
{
    return RecordOf(t)->sched.stable_id;
}
inline Task* TaskOf(TaskRecord* r)
{
    return &r->process.pr_Task;
}

/* A fresh record for a new task named name (copied), type NT_TASK or
   NT_PROCESS, registered for FindTask. Allocates. */
TaskRecord* NewTaskRecord(const char* name, uint8 type);
/* Gives record a new name (copied) and node type (the adoption of main). */
void RenameTask(TaskRecord* record, const char* name, uint8 type);
/* The calling thread becomes record's task (NULL: no task any more), for
   Exec and for the scheduler (SetCallingScheduledTask). */
void SetCurrentTask(TaskRecord* record);
/* The task of record has ended: FindTask no longer finds it; its record
   stays readable (and signalable) for good. Wakes whoever waits for
   child processes. */
void EndTask(TaskRecord* record);
/* Calls fn for every record ever made, under the task lock (fn must not
   call back into the task registry). */
void ForEachTask(void (*fn)(TaskRecord* record, void* context), void* context);
/* The same for the task report, under a try-lock: false, with no call,
   when the task lock is held. */
bool TryForEachTask(void (*fn)(TaskRecord* record, void* context), void* context);

/* child (NP_Child) keeps parent and the program's end waiting until it
   ends or is unmarked (its thread could not be started). */
void MarkChild(TaskRecord* child, TaskRecord* parent);
void UnmarkChild(TaskRecord* child);
/* Blocks until record's NP_Child processes have ended. */
void WaitForChildrenOf(TaskRecord* record);
/* Blocks until every NP_Child process of the program has ended, except
   the caller (the program's end). */
void WaitForChildProcesses();

} // namespace hosted::detail

#endif
