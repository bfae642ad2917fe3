#ifndef HOSTED_TIMER_DEVICE_CLOCK_H
#define HOSTED_TIMER_DEVICE_CLOCK_H
/* timer.device's clocks. Deadlines are program time (program_time.h of
   schedule/: nanoseconds of CLOCK_MONOTONIC, or of the virtual clock that
   stands in for it under virtual time). The system time counts from 1 January 1978; it is
   the monotonic clock plus an offset fixed once, from the wall clock, when
   the program starts (its first use at the latest), so that it never
   jumps with the wall clock; under virtual time it starts as the wall
   clock at the program's start and moves only with the virtual clock.
   Every function here is callable from any thread and allocates nothing. */

#include "src/schedule/program_time.h"

#include <sys/time.h>
#include <stdint.h>

namespace hosted::detail {

/* System time in nanoseconds since 1978 minus monotonic nanoseconds. */
int64_t SystemOffsetNs();

/* t as nanoseconds (tv_usec may be outside 0..999999 and either may be
   negative); saturates at INT64_MIN and kNeverNs instead of overflowing. */
int64_t TimevalToNs(const timeval& t);

/* The system time that monotonic time mono_ns stands for. */
timeval SystemTimeAt(int64_t mono_ns);

/* The system time now as GetSysTime and TR_GETSYSTIME give it: unique and
   increasing from one call to the next, in any tasks, as on the platform.
   A call within the microsecond of the one before (always, while virtual
   time stands still) gets the microsecond after it, so the times given
   may run ahead of the clock by a microsecond a call; the clock catches
   up as it moves on. Lock-free. */
timeval UniqueSystemTime();

/* Program time as far as the program has seen it: now, or the time the
   last UniqueSystemTime stands for when that ran ahead of the clock. A
   relative request counts from here, so that a wait moves the system
   time by exactly what it waited, also after times that ran ahead.
   Lock-free. */
int64_t SeenProgramNowNs();

/* a + b saturated to [INT64_MIN, kNeverNs]. */
int64_t SaturatingAdd(int64_t a, int64_t b);

/* The E-clock: program time in ticks of kEClockHz, counted from the
   monotonic clock's zero (the host's start, as the platform's counts from
   the machine's). 25 MHz: a tick is 40 ns exactly, so E-clock deadlines
   fall on whole nanoseconds of program time, and the rate is neither the
   classic machines' 709,379 Hz nor a microsecond clock, which programs
   that ignore ReadEClock's rate might assume. */
constexpr uint32_t kEClockHz = 25000000;
constexpr int64_t kNsPerEClockTick = 1000000000 / kEClockHz;
static_assert(kNsPerEClockTick * kEClockHz == 1000000000, "an E-clock tick is a whole number of nanoseconds");
/* The E-clock's count at program time ns (0 before the clock's zero). */
uint64_t EClockTicksAt(int64_t ns);
/* The program time of E-clock count ticks, saturated at kNeverNs. */
int64_t EClockTicksToNs(uint64_t ticks);

} // namespace hosted::detail

#endif
