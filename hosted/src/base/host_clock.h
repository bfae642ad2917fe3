#ifndef HOSTED_HOST_CLOCK_H
#define HOSTED_HOST_CLOCK_H
/* Host time: the host's CLOCK_MONOTONIC in nanoseconds, which runs on
   whatever the schedule does. Measures of the host's own work (spins,
   wake-up costs, the scheduler's quantum and watchdog, bounded host
   waits) read it; the program's time is ProgramNowNs (program_time.h of
   schedule/), which is virtual under virtual time. Callable from any
   thread, async-signal-safe, allocates nothing. */

#include <stdint.h>
#include <time.h>

namespace hosted::detail {

/* The host's monotonic clock now, in nanoseconds. */
inline uint64_t HostNowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

} // namespace hosted::detail

#endif
