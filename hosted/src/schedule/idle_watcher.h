#ifndef HOSTED_IDLE_WATCHER_H
#define HOSTED_IDLE_WATCHER_H
/* The idle watcher of the one-CPU modes (scheduler.h): one
   thread of the stand-in, no task, that waits until no task can run
   (WaitForIdle) and then decides what happens next.

   What can still come is the registered sources' (event_source.h):
   timer.device's requests and the console's keys and breaks. Under
   virtual time (virtual_clock.h) it moves the clock to the earliest
   pending event, a timer.device deadline or the next scripted key, and
   delivers everything due at that time, source by source in their rank's
   order: the timer requests complete with the device's own completion,
   in deadline order, then the keys are raised as the console raises
   keys.
   The scheduler holds the tasks they ready until all is delivered
   (HoldHandOver), then hands the CPU to the one its schedule picks, as
   after the platform's timer interrupt; nothing else runs meanwhile, so
   a run is the same every time. While a live source of breaks is
   open (keys read from a terminal or a pipe, the break socket), or a task
   runs on in host code, set aside by the scheduler (scheduler.h:
   AnySetAside), idle virtual time moves no faster than real time: the
   watcher waits in real time, a small step at a time, and a break (or
   the set-aside task's return) that comes meanwhile ends the wait.

   Under real time, timer.device's thread and the console's reader do
   their own work, and the watcher only looks for the end below.

   The deadlock report: when no task can run, none is set aside, no timer
   request that can come due is pending or being completed, no scripted
   key is left and no live source of breaks is open, nothing can ever
   happen again, once that has held for a moment (kConfirmNs: a thread
   that is no task may have let go of a lock a task waits for, its wake-up
   still to come). The
   watcher then calls the deadlock handler that start-up gave it, which
   gives the terminal back, writes the program's buffered output, a line
   saying that no task can run and the task report on standard error,
   and ends the program with exit status 3. Under real time it looks again every
   kRealTimeRecheck while idle, so the report comes within that of the
   deadlock. */

namespace hosted::detail {

/* Start-up's, once the settings are read, main is a task and the console
   has started: anchors the program's start (program_time.h), and under a
   one-CPU schedule starts the watcher's thread, which calls
   on_deadlock (it must not return) when nothing can happen any more. */
void StartIdleWatcher(void (*on_deadlock)());

} // namespace hosted::detail

#endif
