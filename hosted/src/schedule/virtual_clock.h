#ifndef HOSTED_VIRTUAL_CLOCK_H
#define HOSTED_VIRTUAL_CLOCK_H
/* The virtual clock of QOR_HOSTED_TIME=virtual, under a one-CPU schedule
   (scheduler.h). It stands in for the host's monotonic clock as program
   time (program_time.h: ProgramNowNs, so the system time, GetSysTime and
   every timer.device deadline follow it).

   It starts at the real monotonic time of the program's start and moves
   only forwards, only by the idle watcher (idle_watcher.h), which moves it
   when no task can run: to the earliest pending event (a timer.device
   deadline, the next scripted key), or along with real time while a live
   source of breaks is open. A task therefore reads the same time from its
   last stand-in call until it blocks.

   Every function here is callable from any thread and allocates
   nothing. */

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

/* The virtual clock now, in CLOCK_MONOTONIC nanoseconds. */
int64_t VirtualNowNs();

/* Starts the virtual clock at ProgramStartNs and makes program time
   virtual (program_time.h: VirtualTime). Start-up's, once, as it reads
   the settings. */
void EnableVirtualClock();

/* Moves the virtual clock on to to_ns; an earlier time leaves it as it
   is. The idle watcher's only, while no task runs. */
void AdvanceVirtualClock(int64_t to_ns);

} // namespace hosted::detail

#endif
