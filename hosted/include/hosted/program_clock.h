#ifndef HOSTED_PROGRAM_CLOCK_H
#define HOSTED_PROGRAM_CLOCK_H
/* The program's own clock, for tests that time what the platform's time
   governs (a timer.device wait, a timeout): under QOR_HOSTED_TIME=virtual
   the virtual clock, which moves only while no task can run and then
   jumps to the next timer deadline, so a 1,500 ms wait lasts 1,500 ms by
   it and no real time; under real time the host's steady clock. A
   std::chrono clock: ProgramClock::now() - start is a duration, as with
   std::chrono::steady_clock. Callable from any thread. */

#include <chrono>

namespace hosted {

struct ProgramClock
{
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ProgramClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

} // namespace hosted

#endif
