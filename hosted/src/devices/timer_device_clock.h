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

/* a + b saturated to [INT64_MIN, kNeverNs]. */
int64_t SaturatingAdd(int64_t a, int64_t b);

} // namespace hosted::detail

#endif
