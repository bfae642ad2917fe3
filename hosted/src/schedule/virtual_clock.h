#ifndef HOSTED_VIRTUAL_CLOCK_H
#define HOSTED_VIRTUAL_CLOCK_H
/* The virtual clock of QOR_HOSTED_TIME=virtual, under a one-CPU schedule
   (scheduler.h: OneAtATime). It stands in for CLOCK_MONOTONIC wherever
   the platform's time is read (timer_device_clock.h: MonotonicNowNs, so
   the system time, GetSysTime and every timer.device deadline follow it).

   It starts at the real monotonic time of the program's start and moves
   only forwards, only by the idle watcher (idle_watcher.h), which moves it
   when no task can run: to the earliest pending event (a timer.device
   deadline, the next scripted key), or along with real time while a live
   source of breaks is open. A task therefore reads the same time from its
   last stand-in call until it blocks.

   Program start is also what scripted keys are timed from, in either
   kind of time (console_script.h). Every function here is callable from
   any thread and allocates nothing. */

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

/* Whether the settings ask for the virtual clock: QOR_HOSTED_TIME=virtual
   under a one-CPU schedule (the host schedule has no idle to move it in,
   and keeps real time). Valid once start-up has read the settings. */
bool VirtualTimeChosen();

/* Whether the virtual clock stands in for the monotonic clock: set once
   at start-up (StartIdleWatcher), before any timer request is sent, and
   never changed. (VirtualTimeChosen is what it will be.) */
extern std::atomic<bool> g_virtual_clock;
inline bool VirtualClockRuns()
{
    return g_virtual_clock.load(std::memory_order_relaxed);
}

/* The real CLOCK_MONOTONIC time (nanoseconds) of the program's start: its
   first call, made by start-up. */
int64_t ProgramStartNs();

/* The virtual clock now, in CLOCK_MONOTONIC nanoseconds. */
int64_t VirtualNowNs();

/* Starts the virtual clock at ProgramStartNs (start-up's, once). */
void EnableVirtualClock();

/* Moves the virtual clock on to to_ns; an earlier time leaves it as it
   is. The idle watcher's only, while no task runs. */
void AdvanceVirtualClock(int64_t to_ns);

} // namespace hosted::detail

#endif
