#ifndef HOSTED_PROGRAM_TIME_H
#define HOSTED_PROGRAM_TIME_H
/* Program time: the time the program sees (timer.device's deadlines and
   system time, GetSysTime, hosted::ProgramClock, the key script, the idle
   watcher). It is the host's monotonic time (HostNowNs, host_clock.h of
   base/), or under virtual time the virtual clock that stands in for it
   (virtual_clock.h). Every function here is callable from any thread and
   allocates nothing. */

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

/* A time later than any reachable one: a timer request due then waits
   until aborted, a source with no event to come answers it. */
constexpr int64_t kNeverNs = INT64_MAX;

/* Whether program time is virtual (QOR_HOSTED_TIME=virtual, which brings
   one task at a time): set once by start-up as it reads the settings,
   before any task reads program time or sends a timer request, and never
   changed; false before. */
extern std::atomic<bool> g_virtual_time;
inline bool VirtualTime()
{
    return g_virtual_time.load(std::memory_order_relaxed);
}

/* Program time now, in nanoseconds of the host's monotonic clock. */
int64_t ProgramNowNs();
/* The same for a signal handler, which may have interrupted the virtual
   clock's writer: a bounded number of looks, false when none could read
   it. Async-signal-safe. */
bool TryProgramNowNs(int64_t& now_ns);

/* The host's monotonic time (nanoseconds) of the program's start: its
   first call, made by start-up. Program time starts there under virtual
   time, and the key script counts from it in either kind of time. */
int64_t ProgramStartNs();

} // namespace hosted::detail

#endif
