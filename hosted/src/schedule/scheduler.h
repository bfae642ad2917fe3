#ifndef HOSTED_SCHEDULER_H
#define HOSTED_SCHEDULER_H
/* The scheduler of the stand-in's one-CPU modes (QOR_HOSTED_SCHEDULE
   platform, random, systematic, pct): the mechanism, which hands the CPU
   where the schedule's policy (policy.h, one per mode) chooses. In the
   default mode, host, tasks run in parallel as host threads and nothing
   here does anything: every entry is one relaxed load and a return.

   One task at a time: a task runs only while it holds the CPU, which the
   scheduler hands from task to task. A task gives it up
   - where it would block: every wait of a task goes through FutexWait
     (futex.h), which under this scheduler parks the task in BlockOnWord
     until a FutexWake on the same word readies it again;
   - at a switch point (SwitchPoint), the end of each of the stand-in's
     calls that can block, signal, or make or end a task, when the policy
     chooses a ready task over the running one;
   - when its task ends (ScheduleLeave).
   Code between two switch points runs without a switch.

   Threads that are no tasks (the console's reader, timer.device's
   thread, the virtual clock) run beside the tasks, outside the scheduler,
   and reach tasks only through Signal, whose FutexWake the scheduler
   sees: a task it readies runs at once when no task runs, or at the
   running task's next switch point.

   When no task runs and none is ready, the scheduler is idle: the
   virtual clock (virtual_clock.h) waits for that in WaitForIdle and then
   moves time on, delivers scripted keys, or ends a program in which
   nothing can happen any more with the deadlock report.

   Locks: one scheduler lock (a host mutex), never held while a task runs
   the program's code; a task parks on its own word (ScheduledTask::run,
   scheduled_task.h) with the host's futex (host_futex.h), not with
   FutexWait.

   The mode (hosted::Mode, <hosted/schedule.h>) is known to the table of
   modes (schedule_settings.h) and to its policies only: the scheduler
   asks the policy, and other areas ask what follows from the mode
   (WaitersMaySpin, SleepsMayBeTimed, VirtualTime of program_time.h). */

#include "src/schedule/scheduled_task.h"
#include "src/schedule/schedule_settings.h"

#include <hosted/schedule.h>

#include "src/schedule/switch_points.h"

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

/* Whether one task runs at a time (a policy chooses): set once, at
   start-up, before the first task is made, and never changed. schedule/'s
   own test of the mode; the areas above ask the entries below. */
extern std::atomic<bool> g_one_at_a_time;
inline bool OneAtATime()
{
    return g_one_at_a_time.load(std::memory_order_relaxed);
}

/* Start-up, once, before the first task of its own (a thread adopted
   earlier becomes the running task): keeps schedule's setting, and under
   a policy takes it over, so that one task runs at a time from now on. */
void StartScheduler(Schedule schedule);
/* The setting as start-up read it. Any thread, after StartScheduler. */
const hosted::Setting& ScheduleSetting();

/* Start-up's, once: the report that ends the program when its policy
   finds that no task makes progress any more (a livelock, fairness.h):
   called with why on the thread of the running task, outside the
   scheduler's lock, and must not return. */
void OnNoProgress(void (*report)(const char* why));

/* The record of the run's choices, for a policy that keeps one
   (systematic, choice_record.h): from now on written to fd, after what
   was met before the call; at the program's end, once its child
   processes have ended, the end of the step of the task that ends it
   and the record's last line. Any task; nothing under the other
   policies and in host mode. */
void SetChoiceRecord(int fd);
void EndChoiceRecord();

/* Whether a task about to wait may first spin or yield for what it waits
   for: not when one task runs at a time, where the signal can only come
   once the waiter gives the CPU away. Any thread; one relaxed load. */
inline bool WaitersMaySpin()
{
    return !OneAtATime();
}

/* Whether a task's sleep may end at a deadline of its own, a timed host
   wait (FutexWaitUntil) that no FutexWake ends: not when one task runs
   at a time, where the scheduler must see every wake-up of a task (the
   device, or the idle watcher, completes the timed request instead).
   Any thread; one relaxed load. */
inline bool SleepsMayBeTimed()
{
    return !OneAtATime();
}

/* The calling task's switch point (see above). touched is the stable
   name of what the call read or changed (a task's ScheduledTask::
   stable_id for its signals, or for the messages of a port that signals
   it; a semaphore's NewStableName), told to the policy with the
   step's end (an exploration's reduction); 0: the call may touch anything. Does nothing in host mode
   and in a thread that does not hold the CPU (no task, or a task of the
   virtual clock's work). */
inline void SwitchPoint(SwitchAt at, uint64_t touched = 0)
{
    void SwitchPointSlow(SwitchAt at, uint64_t touched);
    if (OneAtATime()) [[unlikely]]
        SwitchPointSlow(at, touched);
}

/* Whether an access of the program's memory that more than one task
   touches is a switch point (SwitchAt::Access, src/memory/): under a
   policy that chooses at every switch point (random, pct, systematic),
   not under platform, whose task runs on until it blocks or its quantum
   ends at a call. Set once with the policy; one load. */
extern bool g_accesses_switch;
inline bool AccessesSwitch()
{
    return OneAtATime() && g_accesses_switch;
}
/* Tells the policy that memory named name (a stable name, as touched
   names it) has now been touched by a second task: a systematic run
   records it, so that an exploration makes that memory's accesses switch
   points in its later runs from their first. The calling task holds the
   CPU; nothing in host mode. */
void NoteSharedMemory(uint64_t name);

/* A name for an object the calling task makes now, the same in every run
   in which each task makes its tasks and named objects in one order (as a
   task's stable_id is); 0 in host mode and outside a task. */
uint64_t NewStableName();

/* futex.cpp's side: FutexWait of a task that holds the CPU parks it
   until a FutexWake of word (true: the wait was the scheduler's, which
   may return spuriously as a futex does); false when the caller is to
   wait on the host (host mode, or no task holding the CPU). */
bool BlockOnWord(std::atomic<uint32_t>* word, uint32_t expected);
/* Readies up to count tasks parked on word. Any thread. */
void WakeWord(std::atomic<uint32_t>* word, int count);

/* A task's life under the scheduler:
   ScheduleNew, by the maker, before the task's thread starts: the task is
   ready. ScheduleEnter, on the task's own thread before its first
   instruction of the program's: waits until it holds the CPU.
   ScheduleLeave, on the task's thread (or the maker's, for a task whose
   thread never started) as it ends: gives the CPU away for good. */
void ScheduleNew(ScheduledTask* task);
void ScheduleEnter(ScheduledTask* task);
void ScheduleLeave(ScheduledTask* task);

/* For the virtual clock, a thread that is no task: blocks until the
   scheduler is idle (no task runs, none is ready) and returns a count
   that changes whenever a task is handed the CPU after it. */
uint64_t WaitForIdle();
/* Whether no task has been handed the CPU since WaitForIdle returned
   generation. */
bool StillIdle(uint64_t generation);
/* Blocks (a thread that is no task) until a task is handed the CPU after
   generation, or until deadline_ns (HostNowNs) passes; true when
   a task was. */
bool WaitWhileIdle(uint64_t generation, uint64_t deadline_ns);
/* For the virtual clock, to deliver the events that fall due together
   (replies of timer requests, scripted keys) as one: HoldHandOver, if no
   task has been handed the CPU since generation (else false, and nothing
   is held), keeps the tasks that FutexWake readies from being handed the
   CPU at once; ReleaseHandOver then hands it to the one the schedule
   picks among all of them, as Exec does after an interrupt. */
bool HoldHandOver(uint64_t generation);
void ReleaseHandOver();

/* Whether a task has been set aside: it held the CPU but stayed out of
   the stand-in's calls too long (a host wait, a long computation), so the
   CPU went on without it while it runs on in host code (scheduler.cpp).
   Such a task may still signal others: the scheduler is idle then, but
   the program is not stuck. */
bool AnySetAside();
/* How many times a task has been set aside in this process so far: a
   run in which one was is no longer a function of its schedule. For the
   policies, under the scheduler's lock. */
uint64_t SetAsidesMade();

/* The switches made so far: their number, and a hash of the sequence of
   tasks (by ScheduledTask::process_id) handed the CPU. Equal for runs of one program
   with one number and one script of keys under virtual time. */
uint64_t SwitchCount();
uint64_t SwitchTraceHash();
/* The switch points made so far by tasks that held the CPU (the steps of
   a run, which FirstFailingPct measures). */
uint64_t StepCount();

} // namespace hosted::detail

#endif
